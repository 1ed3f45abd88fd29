// What the supervisor tests over real processes share: a launcher that watches the real one,
// and a fixture whose supervisor uses it, with definitions given by their index.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/command.h"
#include "process/command_rules.h"
#include "refused_start.h"
#include "supervisor/process_launcher.h"
#include "supervisor/supervisor.h"
#include "supervisor_fixture.h"
#include "win/utf16.h"

namespace quarnel::test {

// Counts starts and keeps every end's status of the real processes it builds; with a probe, it
// also keeps what the probe finds the moment the supervisor reads each end's status (once the
// process, its tree and its output have ended, before any relaunch). A start that Wine refused,
// a stop command's too, is tried again with a new process (refused_start.h), so the supervisor
// sees only the starts that tests are about.
class ObservingLauncher final : public supervisor::ProcessLauncher {
 public:
  struct Log {
    std::mutex mu;
    int starts = 0;
    std::vector<std::string> waits;  // "" for a clean end
    std::function<std::size_t()> probe;
    std::vector<std::size_t> probed;
  };

  explicit ObservingLauncher(
      std::shared_ptr<supervisor::ProcessLauncher> real = supervisor::SystemProcessLauncher())
      : real_(std::move(real)) {}

  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<Observed>([real = real_, cfg] { return real->Build(cfg); }, log_);
  }
  // Not counted: its starts and ends are not the definitions'.
  std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) override {
    return std::make_unique<Observed>(
        [real = real_, program] { return real->BuildStopCommand(program); }, nullptr);
  }

  int Starts() {
    std::lock_guard lock(log_->mu);
    return log_->starts;
  }
  std::vector<std::string> Waits() {
    std::lock_guard lock(log_->mu);
    return log_->waits;
  }
  void ProbeAfterEachWait(std::function<std::size_t()> probe) {
    std::lock_guard lock(log_->mu);
    log_->probe = std::move(probe);
  }
  std::vector<std::size_t> Probed() {
    std::lock_guard lock(log_->mu);
    return log_->probed;
  }

 private:
  // A process that `build` makes, made again for each refused start; with a log, counted.
  class Observed final : public process::Process {
   public:
    Observed(std::function<std::unique_ptr<process::Process>()> build, std::shared_ptr<Log> log)
        : build_(std::move(build)), p_(build_()), log_(std::move(log)) {}
    void SetStdout(std::shared_ptr<process::OutputSink> s) override {
      out_ = s;
      p_->SetStdout(std::move(s));
    }
    void SetStderr(std::shared_ptr<process::OutputSink> s) override {
      err_ = s;
      p_->SetStderr(std::move(s));
    }
    Status Start(const std::shared_ptr<process::EventPort>& port, std::uint64_t key) override {
      bool first = true;
      Status s = RetryRefusedStart(
          [&] {
            if (!std::exchange(first, false)) {
              p_ = build_();
              if (out_) p_->SetStdout(out_);
              if (err_) p_->SetStderr(err_);
            }
            return p_->Start(port, key);
          },
          [](const Status& attempt) -> const Status& { return attempt; });
      if (log_ && s.ok()) {
        std::lock_guard lock(log_->mu);
        ++log_->starts;
      }
      return s;
    }
    std::uint32_t pid() const override { return p_->pid(); }
    const std::string& command_line() const override { return p_->command_line(); }
    std::optional<process::StepError> job_failure() const override { return p_->job_failure(); }
    bool Exited() override { return p_->Exited(); }
    Result<process::ExitStatus> Exit() override {
      Result<process::ExitStatus> exit = p_->Exit();
      if (log_ && !std::exchange(read_, true)) {
        std::lock_guard lock(log_->mu);
        if (!exit.ok()) {
          log_->waits.push_back(exit.error().text());
        } else {
          log_->waits.push_back(
              exit.value().code == 0 ? "" : process::ExitStatusText(exit.value().code));
        }
        if (log_->probe) log_->probed.push_back(log_->probe());
      }
      return exit;
    }
    bool TreeEnded() override { return p_->TreeEnded(); }
    bool OutputEnded() override { return p_->OutputEnded(); }
    Status OutputError() override { return p_->OutputError(); }
    Status EndTree() override { return p_->EndTree(); }
    Result<std::unique_ptr<process::CtrlCSend>> BeginCtrlC(
        const std::shared_ptr<process::EventPort>& port, std::uint64_t key,
        const process::TreeMember* only) override {
      return p_->BeginCtrlC(port, key, only);
    }
    std::unique_ptr<process::TreeMember> OpenMember(std::uint32_t pid) override {
      return p_->OpenMember(pid);
    }

   private:
    std::function<std::unique_ptr<process::Process>()> build_;
    std::unique_ptr<process::Process> p_;
    std::shared_ptr<process::OutputSink> out_, err_;
    std::shared_ptr<Log> log_;
    bool read_ = false;
  };

  std::shared_ptr<supervisor::ProcessLauncher> real_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// The system's processes, Commands, made with `options` (a job that is refused, say).
class CommandLauncherWith final : public supervisor::ProcessLauncher {
 public:
  explicit CommandLauncherWith(process::CommandOptions options) : options_(std::move(options)) {}
  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<process::Command>(
        cfg.exe_path, supervisor::CommandArgs(cfg), cfg.work_dir,
        cfg.env.value_or(std::vector<std::string>{}), options_);
  }
  std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) override {
    return std::make_unique<process::Command>(program, std::vector<std::string>{program}, "",
                                              std::vector<std::string>{}, options_);
  }

 private:
  const process::CommandOptions options_;
};

// The lines that cmd.exe wrote to `file`, without their carriage returns and trailing spaces.
inline std::vector<std::string> BatchOutputLines(const std::string& file) {
  std::ifstream in(std::filesystem::path(win::Widen(file)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

class SupervisorWinFixture : public SupervisorFixture {
 protected:
  supervisor::Supervisor& Make(std::vector<definitions::ProcessDefinition> cfgs,
                               std::chrono::milliseconds relaunch = std::chrono::milliseconds(20)) {
    supervisor_.reset();
    hub_ = std::make_unique<supervisor::SignalHub>();
    launcher_ = std::make_shared<ObservingLauncher>(real_launcher_);
    supervisor::SupervisorOptions options;
    options.relaunch_delay = relaunch;
    options.stop_round_interval = std::chrono::milliseconds(20);
    options.graceful_limit = graceful_limit_;
    if (more_) more_(options);
    options.load_definition =
        [cfgs = std::move(cfgs)](std::string_view name) -> Result<definitions::ProcessDefinition> {
      return cfgs.at(std::stoul(std::string(name)));
    };
    options.signals = hub_.get();
    options.launcher = launcher_;
    options.logger = logger_;
    supervisor_ = std::make_unique<supervisor::Supervisor>(std::move(options));
    return *supervisor_;
  }
  void Run(std::vector<std::string> names) {
    runner_ = std::thread([this, names = std::move(names)] { supervisor_->Supervise(names); });
  }
  std::shared_ptr<ObservingLauncher> launcher_;
  // What the observing launcher builds with; the system's unless a test changes it.
  std::shared_ptr<supervisor::ProcessLauncher> real_launcher_ = supervisor::SystemProcessLauncher();
  // A stop ends each tree by its stop commands and its end alone, unless a test sends it a
  // Ctrl+C first.
  std::chrono::milliseconds graceful_limit_{0};
  // Sets further options, for Make.
  std::function<void(supervisor::SupervisorOptions&)> more_;
};

}  // namespace quarnel::test
