// The running executable's directory, where the definitions and the log files are found.
#pragma once

#include <string>

#include "common/error.h"

namespace quarnel::tools_executor {

// The running executable's directory: absolute, forward slashes, no trailing slash except at a
// drive root (C:/).
Result<std::string> GetCurrentPath();

}  // namespace quarnel::tools_executor
