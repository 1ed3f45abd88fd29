// The daemon's own environment variables: process-wide, serialised by the system.
// On Windows names compare without regard to case, as the system's own lookup does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::env {

// The variable's value; std::nullopt when it is not set (a variable set to "" is set).
std::optional<std::string> Get(std::string_view name);

// Sets the variable; false when the system refuses (an empty name, or one with an equals sign
// past its first character).
bool Set(std::string_view name, std::string_view value);

// Removes the variable; false when the system refuses.
bool Unset(std::string_view name);

// The whole environment as the system lists it, one NAME=value text per entry, in the system's
// order (on Windows this includes the entries whose name begins with "=").
std::vector<std::string> List();

}  // namespace quarnel::env
