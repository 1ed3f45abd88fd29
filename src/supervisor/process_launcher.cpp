// The supervisor's processes: Commands.
#include <utility>
#include <vector>

#include "common/text.h"
#include "process/command.h"
#include "supervisor/process_launcher.h"
#include "supervisor/steps.h"

namespace quarnel::supervisor {
namespace {

class CommandLauncher final : public ProcessLauncher {
 public:
  explicit CommandLauncher(process::CommandOptions options) : options_(std::move(options)) {}

  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<process::Command>(cfg.exe_path, CommandArgs(cfg), cfg.work_dir,
                                              cfg.env.value_or(std::vector<std::string>{}),
                                              options_);
  }

  std::vector<process::StepError> RunStopCommand(const std::string& program,
                                                 std::chrono::milliseconds limit) override {
    // No sinks: the null device for standard output and error.
    process::Command command(program, {program}, "", {}, options_);
    if (!command.Start().ok()) return {};  // failed to start: skipped, nothing logged
    std::vector<process::StepError> records;
    if (std::optional<process::StepError> job = command.job_failure()) records.push_back(*job);
    // Exit codes and wait failures are of no interest.
    if (!command.WaitFor(limit).has_value()) {
      command.Terminate().IgnoreError();
      command.Wait().IgnoreError();
      records.push_back(
          {kStepWaitStopCommand, Error("exec: " + QuoteText(program) + ": not ended within " +
                                       DurationText(limit) + ", its process tree ended")});
    }
    return records;
  }

 private:
  const process::CommandOptions options_;
};

}  // namespace

std::vector<std::string> CommandArgs(const definitions::ProcessDefinition& cfg) {
  std::vector<std::string> args;
  args.reserve(cfg.args.size() + 1);
  args.push_back(cfg.exe_path);
  args.insert(args.end(), cfg.args.begin(), cfg.args.end());
  return args;
}

std::shared_ptr<ProcessLauncher> SystemProcessLauncher() {
  static const std::shared_ptr<ProcessLauncher> kLauncher =
      std::make_shared<CommandLauncher>(process::CommandOptions{});
  return kLauncher;
}

std::shared_ptr<ProcessLauncher> CommandProcessLauncher(process::CommandOptions options) {
  return std::make_shared<CommandLauncher>(std::move(options));
}

}  // namespace quarnel::supervisor
