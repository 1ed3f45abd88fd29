// How the supervisor makes its processes. The system's processes are Commands
// (process/command.h); tests of the supervisor's concurrency may put a fake behind
// process::Process.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "definitions/process_definition.h"
#include "process/command.h"
#include "process/process.h"

namespace quarnel::supervisor {

// How the supervisor creates processes.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The process-start description of a definition: program exe_path (looked up now, against the
  // daemon's environment of this moment), arguments exe_path then args, working directory
  // work_dir, environment list env.
  virtual std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) = 0;
  // Runs one custom stop command: the whole text is the program, without arguments or working
  // directory, with the daemon's environment and the null device as standard handles, in a job
  // of its own. It is waited for at most `limit`; past that its tree is ended. Its own failures
  // and exit code give nothing; what it returns is for the caller to log: a job it ran
  // without, and the time-out.
  virtual std::vector<process::StepError> RunStopCommand(const std::string& program,
                                                         std::chrono::milliseconds limit) = 0;
};

// The system's launcher: Commands.
std::shared_ptr<ProcessLauncher> SystemProcessLauncher();
// A launcher of Commands made with `options` (their Ctrl+C helper, say).
std::shared_ptr<ProcessLauncher> CommandProcessLauncher(process::CommandOptions options);

// The arguments a definition's process is started with: exe_path, then args.
std::vector<std::string> CommandArgs(const definitions::ProcessDefinition& cfg);

}  // namespace quarnel::supervisor
