// The supervisor's processes: Commands.
#include <utility>
#include <vector>

#include "process/command.h"
#include "supervisor/process_launcher.h"

namespace quarnel::supervisor {
namespace {

// One set of options, fixed at construction, goes into both the definitions' processes and their
// stop commands.
class Commands final : public ProcessLauncher {
 public:
  explicit Commands(process::CommandOptions options) : options_(std::move(options)) {}
  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    // A definition without an environment passes the same empty list as one whose list is empty,
    // so the command cannot tell the two apart.
    return std::make_unique<process::Command>(cfg.exe_path, CommandArgs(cfg), cfg.work_dir,
                                              cfg.env.value_or(std::vector<std::string>{}),
                                              options_);
  }
  // The program's path is also its sole argument, and the working directory and environment list
  // are empty: a stop command takes over none of its definition's settings.
  std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) override {
    // No sinks: the null device for standard output and error.
    return std::make_unique<process::Command>(program, std::vector<std::string>{program}, "",
                                              std::vector<std::string>{}, options_);
  }

 private:
  const process::CommandOptions options_;
};

}  // namespace

// The program's path comes first, as argv[0]: a.exe with arguments x and y gives a.exe, x, y.
std::vector<std::string> CommandArgs(const definitions::ProcessDefinition& cfg) {
  std::vector<std::string> args;
  args.reserve(cfg.args.size() + 1);
  args.push_back(cfg.exe_path);
  args.insert(args.end(), cfg.args.begin(), cfg.args.end());
  return args;
}

std::shared_ptr<ProcessLauncher> SystemProcessLauncher() {
  // Built once, at the first call, then shared by its callers.
  static const std::shared_ptr<ProcessLauncher> kLauncher =
      std::make_shared<Commands>(process::CommandOptions{});
  return kLauncher;
}

std::shared_ptr<ProcessLauncher> CommandLauncher(process::CommandOptions options) {
  return std::make_shared<Commands>(std::move(options));
}

}  // namespace quarnel::supervisor
