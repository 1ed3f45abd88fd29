// Native builds start no programs (command_posix.cpp), so none is found either.
#include "process/program_path.h"

namespace quarnel::process {

Result<std::string> ResolveProgram(const std::string&, const std::string&) {
  return Error("exec: programs are not found on this system");
}

}  // namespace quarnel::process
