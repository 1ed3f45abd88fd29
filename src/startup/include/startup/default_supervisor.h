// The daemon's own supervisor.
#pragma once

#include <array>
#include <string_view>

#include "supervisor/supervisor.h"

namespace quarnel::startup {

// The definitions the daemon supervises, in the order of their start.
inline constexpr std::array<std::string_view, 2> kDefinitionNames = {"zookeeper_cfg", "kafka_cfg"};

// The process-wide supervisor with the production settings (SystemSignals, Commands,
// LoadDefinition, the daemon's logger as it is when the supervisor is first used, each definition's
// output in daemon/log/<name>.log beside the executable, with the log files' limits).
// Destroyed with the process's static objects, after main has returned: a Supervise of it must
// have returned by then.
supervisor::Supervisor& DefaultSupervisor();

}  // namespace quarnel::startup
