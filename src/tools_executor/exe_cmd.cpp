// The supervisor's processes: Commands.
#include <utility>
#include <vector>

#include "process/command.h"
#include "tools_executor/exe_cmd.h"

namespace quarnel::tools_executor {
namespace {

class CommandLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<process::Process> Build(const exeCfg& cfg) override {
    std::vector<std::string> args;
    args.reserve(cfg.Args.size() + 1);
    args.push_back(cfg.ExePath);
    args.insert(args.end(), cfg.Args.begin(), cfg.Args.end());
    return std::make_unique<process::Command>(cfg.ExePath, std::move(args), cfg.WorkDir,
                                              cfg.Env.value_or(std::vector<std::string>{}));
  }

  void RunStopCommand(const std::string& program) override {
    // No sinks: the null device for standard output and error.
    process::Command command(program, {program}, "", {});
    if (command.Start().has_value()) return;  // failed to start: skipped, nothing logged
    command.Wait().IgnoreError();             // exit code and wait failures are of no interest
  }
};

}  // namespace

std::shared_ptr<ProcessLauncher> SystemProcessLauncher() {
  static const std::shared_ptr<ProcessLauncher> launcher = std::make_shared<CommandLauncher>();
  return launcher;
}

}  // namespace quarnel::tools_executor
