// One launched (or launchable) process record of the supervisor.
#pragma once

#include <memory>

#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"
#include "process/capture_buffer.h"
#include "process/output_log.h"
#include "process/process.h"

namespace quarnel::tools_executor {

// One launched process: its definition (the record is a definition extended by the rest), its
// command, the two capture buffers, and its start in the output file of its name, if any.
struct exeCmd : definitions::ProcessDefinition {
  // Where the record is in its life; guarded by the supervisor's slots lock.
  enum class Phase {
    kNew,          // built, not started yet
    kStarting,     // its start is in progress
    kStartFailed,  // its start failed: it never ran
    kRunning,      // started, and its wait has not returned yet
    kEnded,        // its wait has returned
  };
  Phase phase = Phase::kNew;
  std::unique_ptr<process::Process> cmd;
  std::shared_ptr<process::CaptureBuffer> output = std::make_shared<process::CaptureBuffer>();
  std::shared_ptr<process::CaptureBuffer> errput = std::make_shared<process::CaptureBuffer>();
  std::shared_ptr<process::OutputLog::Run> run;

  const definitions::ProcessDefinition& cfg() const { return *this; }

  // Logs a start failure on `logger` with Error and no fields: whatever was captured, then the
  // error's text.
  void logErr(const Error& err, log::Logger& logger);
};

}  // namespace quarnel::tools_executor
