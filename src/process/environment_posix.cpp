/*
 * Reads and changes the process environment through the C library, copying each name into a
 * std::string first because a string_view need not end in a NUL.
 */
#include <cstdlib>

#include "process/environment.h"

extern char** environ;

namespace quarnel::env {

std::optional<std::string> Get(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool Set(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return false;
  // The final 1 replaces an existing value; with 0, setenv would keep the old one and still report
  // success.
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool Unset(std::string_view name) {
  if (name.empty()) return false;
  return ::unsetenv(std::string(name).c_str()) == 0;
}

std::vector<std::string> List() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace quarnel::env
