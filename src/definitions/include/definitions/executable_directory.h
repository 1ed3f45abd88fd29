// The running executable's path and directory, where the definitions and the log files are
// found.
#pragma once

#include <string>

#include "common/error.h"

namespace quarnel::definitions {

// The running executable's directory: absolute, forward slashes, no trailing slash except at a
// drive root (C:/).
Result<std::string> ExecutableDirectory();

// The running executable's full path: absolute, forward slashes.
Result<std::string> ExecutablePath();

}  // namespace quarnel::definitions
