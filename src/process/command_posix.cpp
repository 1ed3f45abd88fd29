// Native builds run only the portable code; the daemon's children are Windows processes, so
// here every start fails and the supervisor is driven by test launchers instead.
#include "process/command.h"

namespace quarnel::process {

struct Command::Impl {};

Command::Command(std::string program, std::vector<std::string> args, std::string dir,
                 std::vector<std::string> env, CommandOptions options)
    : path_(std::move(program)),
      args_(std::move(args)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {}

Command::~Command() = default;

void Command::SetStdout(std::shared_ptr<OutputSink> sink) { stdout_ = std::move(sink); }
void Command::SetStderr(std::shared_ptr<OutputSink> sink) { stderr_ = std::move(sink); }

Status Command::Start() { return Error("exec: processes are not supported on this system"); }
bool Command::started() const { return false; }
Status Command::Wait() { return Error("exec: not started"); }
std::optional<Status> Command::WaitFor(std::chrono::milliseconds) { return Wait(); }
Status Command::Interrupt() { return Error("exec: not started"); }
Status Command::Terminate() { return Error("exec: not started"); }

const std::string& Command::path() const { return path_; }
std::uint32_t Command::pid() const { return 0; }
std::optional<StepError> Command::job_failure() const { return std::nullopt; }

}  // namespace quarnel::process
