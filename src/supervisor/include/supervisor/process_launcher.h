// How the supervisor makes its processes. The system's processes are Commands
// (process/command.h); tests of the supervisor put fakes behind process::Process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "definitions/process_definition.h"
#include "process/command.h"
#include "process/process.h"

namespace quarnel::supervisor {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // The process-start description of a definition: program exe_path (looked up now, against the
  // daemon's environment of this moment), arguments exe_path then args, working directory
  // work_dir, environment list env.
  virtual std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) = 0;
  // One custom stop command: the whole text is the program, without arguments or working
  // directory, with the daemon's environment and the null device as standard handles, in a job
  // of its own.
  virtual std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) = 0;
};

// The system's launcher: Commands.
std::shared_ptr<ProcessLauncher> SystemProcessLauncher();
// Commands made with `options` (their Ctrl+C sent from within, say), and stop commands too.
std::shared_ptr<ProcessLauncher> CommandLauncher(process::CommandOptions options);

// The arguments a definition's process is started with: exe_path, then args.
std::vector<std::string> CommandArgs(const definitions::ProcessDefinition& cfg);

}  // namespace quarnel::supervisor
