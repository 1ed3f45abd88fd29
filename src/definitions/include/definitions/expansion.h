// The expansion of %NAME% references in a definition's texts.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::definitions {

// Expands %NAME% references against the daemon's environment and applies a NAME=value
// assignment to it. Never fails.
std::string ExpandAndAssign(std::string_view text);

}  // namespace quarnel::definitions
