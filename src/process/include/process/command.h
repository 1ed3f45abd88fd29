// Starting, watching and ending one child process and its tree on Windows, its standard output
// and error drained into sinks. The portable rules (program lookup, environment list, texts)
// live in command_rules.h and build natively too; on other systems every start fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "process/event_port.h"
#include "process/process.h"

namespace quarnel::process {

// The job object that holds a child's tree (a Windows one: job_win.h).
struct Job;

// How long the system is given to end what is left of a tree once it has been ended (a blocking
// wait, a Command's destructor, and the supervisor's stop all wait so long).
inline constexpr std::chrono::milliseconds kTreeEndBound{5000};

struct CommandOptions {
  // The child belongs to a job of its own from its creation on, and so does every process it
  // starts (no breakaway): EndTree ends the whole tree, and when the job's last handle closes
  // (this command's end, or the daemon's, however it ends) the system ends the tree. When the
  // job cannot be made or given to the child, the child runs without one (job_failure() says
  // why).
  bool own_tree = true;
  // Makes the job of the tree, with own_tree; empty: the system's. A job it refuses is a job
  // that cannot be made.
  std::function<Result<Job>()> make_job = {};
  // The program that sends a Ctrl+C (console_ctrl.h); empty: the running executable, which
  // must then take the helper's command word.
  std::string ctrl_c_helper = {};
  // Send a Ctrl+C from this process itself when it has no console of its own (the service):
  // some 2 ms, where the helper takes a process start. Its console control handler must take
  // CTRL_C_EVENT (the service's ignores it), as the event reaches it too. Where it cannot
  // attach, the helper sends it.
  bool ctrl_c_in_process = false;
};

// The id of the running process (the daemon's own).
std::uint32_t CurrentProcessId();

// One process-start description and, once started, its process and tree. Built once, started
// at most once.
//
// Started with a port (the supervisor's loop), it is used by one thread and never blocks. Started
// without one (Start()), it offers blocking waits instead, for callers that have no loop.
class Command final : public Process {
 public:
  // Performs the program lookup for `program` (against the daemon's environment of this moment)
  // and keeps its result or its error. args[0] is the program text as written. An empty `env`
  // means the daemon's environment at the start; an empty `dir` the daemon's current directory.
  Command(std::string program, std::vector<std::string> args, std::string dir,
          std::vector<std::string> env, CommandOptions options = {});
  // Closes what the command still holds. With a job, closing it ends the tree, and the
  // destructor then joins the output copies once they have drained the pipes to the end (5 s at
  // most). Without one, nothing here ends the process, and the copies, which own their pipe and
  // sink, go on draining on their own until their streams end.
  ~Command() override;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void SetStdout(std::shared_ptr<OutputSink> sink) override;
  void SetStderr(std::shared_ptr<OutputSink> sink) override;

  // Starts the process: "exec: no command", lookup errors, "exec: ...: file does not exist",
  // "exec: environment variable contains NUL", "chdir ...", "fork/exec ...". A second call gives
  // "exec: already started".
  Status Start(const std::shared_ptr<EventPort>& port, std::uint64_t key) override;
  std::uint32_t pid() const override;
  const std::string& command_line() const override;
  std::optional<StepError> job_failure() const override;

  bool Exited() override;
  Result<ExitStatus> Exit() override;
  bool TreeEnded() override;
  bool OutputEnded() override;
  Status OutputError() override;
  Status EndTree() override;
  Result<std::unique_ptr<CtrlCSend>> BeginCtrlC(const std::shared_ptr<EventPort>& port,
                                                std::uint64_t key, const TreeMember* only) override;
  std::unique_ptr<TreeMember> OpenMember(std::uint32_t pid) override;

  const std::string& path() const;  // the program path the lookup gave

  // ---- Without a port --------------------------------------------------------------------
  // Start, with no port to post to.
  Status Start();
  bool started() const;
  // Waits for the process, then ends whatever is left of its tree (or, after Interrupt, waits
  // until the whole tree has ended by itself or by Terminate), then for both output streams:
  // "exec: not started", "exit status N" (the child's own code), a copy failure when the exit
  // code was 0, "exec: Wait was already called".
  Status Wait();
  // Wait, when the process ends within `limit`; std::nullopt when it is still running then, and
  // the wait can be made again.
  std::optional<Status> WaitFor(std::chrono::milliseconds limit);
  // Sends one Ctrl+C to the tree's console and waits for the sender. From then on the child's
  // own end no longer ends the rest of its tree. Errors: "exec: not started", "os: process
  // already finished", "ctrl-c: ...".
  Status Interrupt();
  // EndTree, safe from any thread, also while Wait runs; after Wait has completed it only
  // returns "os: process already finished" (the handles are closed and never reused).
  Status Terminate();

 private:
  struct Impl;  // the platform's process state (command_win.cpp, command_posix.cpp)

  Status StartWith(const std::shared_ptr<EventPort>& port, std::uint64_t key);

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
