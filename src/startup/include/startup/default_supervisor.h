// The daemon's own supervisor.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "service_host/service_host.h"
#include "supervisor/supervisor.h"

namespace quarnel::startup {

// The process-wide supervisor with the production settings (SystemSignals, Commands,
// LoadDefinition, the daemon's logger as it is when the supervisor is first used, each definition's
// output in daemon/log/<name>.log beside the executable, with the log files' limits).
// Destroyed with the process's static objects, after main has returned: a Supervise of it must
// have returned by then.
supervisor::Supervisor& DefaultSupervisor();

// Runs the daemon's supervision on the calling thread (Supervisor::Supervise of its definitions):
// once they are loaded, `host` renews the service's preshutdown time-out from the stop's bound
// (a service only; a failure is logged as "s.RenewStopBound").
void SuperviseDaemon(service_host::ServiceHost& host);

// The definitions the daemon supervises, in their order: "zookeeper_cfg", then "kafka_cfg".
const std::vector<std::string>& DefinitionNames();

// The longest a stop of the daemon's supervisor can take with the definition files as they are
// now beside the executable: each read and decoded (not expanded, and nothing logged); one that
// cannot be counts with no stop commands.
std::chrono::milliseconds DefinitionsStopBound();

}  // namespace quarnel::startup
