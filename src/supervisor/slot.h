// The supervisor's cell of one definition's name.
#pragma once

#include <memory>
#include <string>

#include "process/output_log.h"
#include "supervisor/launched_process.h"

namespace quarnel::supervisor {

// One name's cell: its current record, or none when the definition failed to load, and the file
// of its processes' output.
struct Slot {
  std::string name;
  std::shared_ptr<LaunchedProcess> record;         // guarded by the supervisor's slots lock
  std::shared_ptr<process::OutputLog> output_log;  // set at creation; may be null
};

}  // namespace quarnel::supervisor
