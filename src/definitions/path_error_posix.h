// The error of a failed file operation on POSIX hosts, for this library's POSIX files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error.h"

namespace quarnel::definitions {

// "<op> <path>: <the system's text for err>", with err as its code.
inline Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::Posix(std::string(op) + " " + std::string(path) + ": " +
                          std::error_code(err, std::generic_category()).message(),
                      err);
}

}  // namespace quarnel::definitions
