// Starting, waiting for and terminating one child process on Windows, its standard output and
// error drained into sinks. The portable rules (program lookup, environment list, texts) live
// in command_rules.h and build natively too; on other systems every start fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "process/process.h"

namespace quarnel::process {

// The job object that holds a child's tree (a Windows one: job_win.h).
struct Job;

struct CommandOptions {
  // The child belongs to a job of its own from its creation on, and so does every process it
  // starts (no breakaway): Terminate ends the whole tree, the wait ends whatever is left once
  // the child itself has ended, and when the job's last handle closes (this command's end, or
  // the daemon's, however it ends) the system ends the tree. When the job cannot be made or
  // given to the child, the child runs without one (job_failure() says why).
  bool own_tree = true;
  // Makes the job of the tree, with own_tree; empty: the system's. A job it refuses is a job
  // that cannot be made.
  std::function<Result<Job>()> make_job = {};
  // The program that sends Interrupt's Ctrl+C (console_ctrl.h); empty: the running executable,
  // which must then take the helper's command word.
  std::string ctrl_c_helper = {};
};

// One process-start description and, once started, its process. Built once, started at most
// once, waited for at most once.
class Command final : public Process {
 public:
  // Performs the program lookup for `program` (against the daemon's environment of this moment)
  // and keeps its result or its error. args[0] is the program text as written. An empty `env`
  // means the daemon's environment at the start; an empty `dir` the daemon's current directory.
  Command(std::string program, std::vector<std::string> args, std::string dir,
          std::vector<std::string> env, CommandOptions options = {});
  // Closes what the command still holds. A started command that was never waited for keeps
  // running only without a job: with one, closing the job ends its tree, and the destructor
  // joins its copy tasks once they have drained the pipes to the end (waiting 5 s at most for
  // that; a stream held open longer is left to its task). Without one, its copy tasks go on
  // draining the pipes on their own until the end of the streams.
  ~Command() override;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Sinks for standard output and error; nullptr (the default) is the null device. Set them
  // before Start.
  void SetStdout(std::shared_ptr<OutputSink> sink) override;
  void SetStderr(std::shared_ptr<OutputSink> sink) override;

  // Starts the process: "exec: no command", lookup errors, "exec: ...: file does not exist",
  // "exec: environment variable contains NUL", "chdir ...", "fork/exec ...". A second call gives
  // "exec: already started".
  Status Start() override;
  bool started() const override;

  // Waits for the process, then ends whatever is left of its tree (with a job) and waits for
  // both copy tasks: "exec: not started", "exit status N" (the child's own code), a copy failure
  // when the exit code was 0, "exec: Wait was already called".
  Status Wait() override;
  // Wait, when the process ends within `limit`; std::nullopt when it is still running then, and
  // the wait can be made again.
  std::optional<Status> WaitFor(std::chrono::milliseconds limit);

  // Sends one console Ctrl+C to the process's tree (each child has a console of its own, so it
  // reaches that tree alone). From then on the child's own end no longer ends the rest of its
  // tree: Wait returns once every process of the tree has ended, by itself or by Terminate;
  // also when the Ctrl+C could not be sent, after which the caller ends the tree. Errors:
  // "exec: not started", "os: process already finished", "ctrl-c: ...".
  Status Interrupt() override;

  // Ends the process with exit code 1, and with a job the whole tree, through a duplicate of
  // the handle with terminate access only. Safe to call from any thread at any time, also while
  // Wait runs; after Wait has completed it only returns an error (the handles are closed and
  // never reused).
  Status Terminate() override;

  std::optional<StepError> job_failure() const override;

  const std::string& path() const;  // the program path the lookup gave
  std::uint32_t pid() const override;

 private:
  struct Impl;  // the platform's process state (command_win.cpp, command_posix.cpp)

  std::string path_;
  Status lookup_error_;
  std::vector<std::string> args_;
  std::string dir_;
  std::vector<std::string> env_;
  CommandOptions options_;
  std::shared_ptr<OutputSink> stdout_;
  std::shared_ptr<OutputSink> stderr_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel::process
