// Package-wide state of tools_executor, written once during start-up on the entry task before
// any other task starts, and only read afterwards.
#pragma once

#include <memory>

#include "log/log.h"

namespace quarnel::tools_executor {

// The file logger pair that every record after start-up goes through.
inline std::shared_ptr<log::Logger> daemonLogger;

}  // namespace quarnel::tools_executor
