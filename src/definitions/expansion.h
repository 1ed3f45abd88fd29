// The expansion of %NAME% references in a definition's texts.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::tools_executor {

// Expands %NAME% references against the daemon's environment and applies a NAME=value
// assignment to it. Never fails.
std::string replaceArg(std::string_view text);

}  // namespace quarnel::tools_executor
