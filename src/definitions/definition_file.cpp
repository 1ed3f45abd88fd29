// The portable part of reading a definition file.
#include "definitions/definition_file.h"

#include <string>

namespace quarnel::definitions {

Error FileTooLargeError(const std::string& path, std::uint64_t size) {
  return Error("read " + path + ": file size " + std::to_string(size) + " exceeds the limit of " +
               std::to_string(kMaxDefinitionBytes) + " bytes");
}

}  // namespace quarnel::definitions
