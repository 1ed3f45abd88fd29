// Native builds run only the portable code; the daemon's children are Windows processes, so
// here every start fails and the supervisor is driven by test launchers instead.
#include "tools_executor/exe_cmd.h"

namespace quarnel::tools_executor {
namespace {

class UnsupportedProcess final : public Process {
 public:
  void SetStdout(std::shared_ptr<process::CaptureBuffer>) override {}
  void SetStderr(std::shared_ptr<process::CaptureBuffer>) override {}
  Status Start() override { return Error("exec: processes are not supported on this system"); }
  bool started() const override { return false; }
  Status Wait() override { return Error("exec: not started"); }
  Status Terminate() override { return Error("exec: not started"); }
};

class UnsupportedLauncher final : public ProcessLauncher {
 public:
  std::unique_ptr<Process> Build(const exeCfg&) override {
    return std::make_unique<UnsupportedProcess>();
  }
  void RunStopCommand(const std::string&) override {}
};

}  // namespace

std::shared_ptr<ProcessLauncher> SystemProcessLauncher() {
  static const std::shared_ptr<ProcessLauncher> launcher = std::make_shared<UnsupportedLauncher>();
  return launcher;
}

}  // namespace quarnel::tools_executor
