// A process layer for supervisor tests that starts nothing: each fake process behaves by the
// first word of its exe_path (the rest only names it: "ctrlc kafka"; "fail": the start fails with
// "exec: no command"; "exit0": ends at once with no error; "exit3": ends at once with "exit status
// 3"; "nojob": runs like "hang" but without the job of its tree; "ctrlc": ends with "exit status
// 130" at its Ctrl+C, as a server that shuts down; "nosend": a Ctrl+C cannot be sent to it;
// anything else ignores Ctrl+C and runs until terminated, then ends with "exit status 1"). Shared
// state counts starts and running processes and keeps the order of the Ctrl+Cs and terminations.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/process_launcher.h"

namespace quarnel::test {

struct FakeWorld {
  std::mutex mu;
  std::condition_variable changed;
  int starts = 0;
  int running = 0;
  int terminations = 0;  // processes ended by Terminate
  std::atomic<int> slow_started{0};
  std::atomic<bool> slow_gate_closed{false};  // "slow" stop commands wait while it is set
  std::vector<std::string> started_programs;
  std::vector<std::string> stop_commands;
  // "ctrl-c <program>", "terminate <program>" and "ended <program>" in the order they happened.
  std::vector<std::string> events;
  std::vector<std::string> wait_results;  // "" for no error

  int Starts() {
    std::lock_guard lock(mu);
    return starts;
  }
  int Running() {
    std::lock_guard lock(mu);
    return running;
  }
  int Terminations() {
    std::lock_guard lock(mu);
    return terminations;
  }
  std::vector<std::string> StopCommands() {
    std::lock_guard lock(mu);
    return stop_commands;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu);
    return events;
  }
};

class FakeProcess final : public process::Process {
 public:
  FakeProcess(std::shared_ptr<FakeWorld> world, std::string program)
      : world_(std::move(world)),
        program_(std::move(program)),
        kind_(program_.substr(0, program_.find(' '))) {}
  void SetStdout(std::shared_ptr<process::OutputSink>) override {}
  void SetStderr(std::shared_ptr<process::OutputSink>) override {}
  Status Start() override {
    std::lock_guard lock(world_->mu);
    if (kind_ == "fail") return Error("exec: no command");
    started_ = true;
    ++world_->starts;
    ++world_->running;
    world_->started_programs.push_back(program_);
    return Ok();
  }
  bool started() const override {
    std::lock_guard lock(world_->mu);
    return started_;
  }
  std::uint32_t pid() const override { return started() ? 1 : 0; }
  Status Wait() override {
    std::unique_lock lock(world_->mu);
    if (!started_) return Error("exec: not started");
    Status result;
    if (kind_ == "exit3") {
      result = Error("exit status 3");
    } else if (kind_ != "exit0") {
      world_->changed.wait(lock, [&] { return terminated_ || interrupted_; });
      result = Error(terminated_ ? "exit status 1" : "exit status 130");
    }
    waited_ = true;
    world_->events.push_back("ended " + program_);
    --world_->running;
    world_->wait_results.push_back(!result.ok() ? result->text() : "");
    world_->changed.notify_all();
    return result;
  }
  Status Interrupt() override {
    std::lock_guard lock(world_->mu);
    if (!started_ || waited_) return Error("os: process already finished");
    if (kind_ == "nosend") return Error("ctrl-c: no process of the tree has a console");
    world_->events.push_back("ctrl-c " + program_);
    if (kind_ == "ctrlc") interrupted_ = true;
    world_->changed.notify_all();
    return Ok();
  }
  Status Terminate() override {
    std::lock_guard lock(world_->mu);
    if (!started_ || waited_) return Error("os: process already finished");
    if (!terminated_) {
      ++world_->terminations;
      world_->events.push_back("terminate " + program_);
    }
    terminated_ = true;
    world_->changed.notify_all();
    return Ok();
  }
  std::optional<process::StepError> job_failure() const override {
    if (kind_ != "nojob") return std::nullopt;
    return process::StepError{"newJob", Error("CreateJobObjectW: Access is denied.")};
  }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::string program_;
  std::string kind_;
  bool started_ = false;
  bool interrupted_ = false;
  bool terminated_ = false;
  bool waited_ = false;
};

class FakeLauncher final : public supervisor::ProcessLauncher {
 public:
  explicit FakeLauncher(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<FakeProcess>(world_, cfg.exe_path);
  }
  // "slow" stands for a stop command that runs longer than the test's round interval: it waits
  // while the world's gate is closed (a test's bound at most), then runs 30 ms more. "endless"
  // stands for one that is still running at its limit, ended with its tree.
  std::vector<process::StepError> RunStopCommand(const std::string& program,
                                                 std::chrono::milliseconds limit) override {
    if (program == "slow") {
      ++world_->slow_started;
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (world_->slow_gate_closed && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::lock_guard lock(world_->mu);
    world_->stop_commands.push_back(program);
    if (program != "endless") return {};
    return {{"stopCmd.Wait", Error("not ended within " + std::to_string(limit.count()) + "ms")}};
  }

 private:
  std::shared_ptr<FakeWorld> world_;
};

}  // namespace quarnel::test
