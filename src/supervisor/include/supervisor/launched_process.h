// One launched (or launchable) process record of the supervisor.
#pragma once

#include <memory>

#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"
#include "process/capture_buffer.h"
#include "process/output_log.h"
#include "process/process.h"

namespace quarnel::supervisor {

// One launched process: its definition, its process, the two capture buffers, and its start in
// the output file of its name, if any.
struct LaunchedProcess {
  // Never changes once the record is built: read without a lock.
  definitions::ProcessDefinition definition;
  // Where the record is in its life; guarded by the supervisor's slots lock.
  enum class Phase {
    kNew,          // built, not started yet
    kStarting,     // its start is in progress
    kStartFailed,  // its start failed: it never ran
    kRunning,      // started, and its wait has not returned yet
    kEnded,        // its wait has returned
  };
  Phase phase = Phase::kNew;
  std::unique_ptr<process::Process> process;
  std::shared_ptr<process::CaptureBuffer> stdout_capture =
      std::make_shared<process::CaptureBuffer>();
  std::shared_ptr<process::CaptureBuffer> stderr_capture =
      std::make_shared<process::CaptureBuffer>();
  std::shared_ptr<process::OutputLog::Run> output_run;

  // Logs a start failure on `logger` with Error and no fields: whatever was captured, then the
  // error's text.
  void LogStartFailure(const Error& err, log::Logger& logger);
};

}  // namespace quarnel::supervisor
