// Native builds run only the portable code; the daemon's children are Windows processes, so
// here every start fails and the supervisor is driven by test launchers instead.
#include "process/command.h"

#include <unistd.h>

namespace quarnel::process {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

// Exists so that command_line() has a string to return a reference to; it stays empty, since no
// start succeeds.
struct Command::Impl {
  std::string command_line;
};

// The arguments are only stored: no lookup is done, so path() gives back the program exactly as it
// was passed.
Command::Command(std::string program, std::vector<std::string> args, std::string dir,
                 std::vector<std::string> env, CommandOptions options)
    : path_(std::move(program)),
      args_(std::move(args)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {}

Command::~Command() = default;

// The sinks are kept but never appended to or ended, as no child writes to them.
void Command::SetStdout(std::shared_ptr<OutputSink> sink) { stdout_ = std::move(sink); }
void Command::SetStderr(std::shared_ptr<OutputSink> sink) { stderr_ = std::move(sink); }

Status Command::Start(const std::shared_ptr<EventPort>& port, std::uint64_t key) {
  return StartWith(port, key);
}
Status Command::Start() { return StartWith(nullptr, 0); }
// Both Start overloads end here. The port and the key are ignored, so nothing is ever posted to
// the port.
Status Command::StartWith(const std::shared_ptr<EventPort>&, std::uint64_t) {
  return Error("exec: processes are not supported on this system");
}
bool Command::started() const { return false; }
std::uint32_t Command::pid() const { return 0; }
const std::string& Command::command_line() const { return impl_->command_line; }
std::optional<StepError> Command::job_failure() const { return std::nullopt; }

// With nothing started there is no exit to report, yet TreeEnded and OutputEnded are true, so a
// caller that waits for the tree or the streams to finish is not held up.
bool Command::Exited() { return false; }
Result<ExitStatus> Command::Exit() { return Error("exec: not started"); }
bool Command::TreeEnded() { return true; }
bool Command::OutputEnded() { return true; }
Status Command::OutputError() { return Ok(); }
Status Command::EndTree() { return Error("exec: not started"); }
Result<std::unique_ptr<CtrlCSend>> Command::BeginCtrlC(const std::shared_ptr<EventPort>&,
                                                       std::uint64_t, const TreeMember*) {
  return Error("exec: not started");
}
std::unique_ptr<TreeMember> Command::OpenMember(std::uint32_t) { return nullptr; }

Status Command::Wait() { return Error("exec: not started"); }
// Gives Wait's error at once whatever the limit; std::nullopt would tell the caller that a process
// is still running.
std::optional<Status> Command::WaitFor(std::chrono::milliseconds) { return Wait(); }
Status Command::Interrupt() { return Error("exec: not started"); }
Status Command::Terminate() { return Error("exec: not started"); }

const std::string& Command::path() const { return path_; }

}  // namespace quarnel::process
