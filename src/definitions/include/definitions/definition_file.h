// Reading a definition file: the whole file, up to a limit.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace quarnel::definitions {

// The largest definition file that is read: 1 MiB.
inline constexpr std::uint64_t kMaxDefinitionBytes = 1 << 20;

// The whole file; a missing file is reported from its status query, without reading. A file
// larger than kMaxDefinitionBytes is refused as it is read (FileTooLargeError).
Result<std::string> ReadDefinitionFile(const std::string& path);

// "read <path>: file size <size> exceeds the limit of 1048576 bytes".
Error FileTooLargeError(const std::string& path, std::uint64_t size);

}  // namespace quarnel::definitions
