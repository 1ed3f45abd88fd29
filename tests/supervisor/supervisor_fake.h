// A process layer for supervisor tests that starts nothing. Each fake process behaves by the
// first word of its exe_path (the rest only names it: "ctrlc kafka"):
//   fail     the start fails with "exec: no command"
//   exit0    ends at once with exit code 0;  exit3: with exit code 3
//   ctrlc    ends with exit code 130 at its Ctrl+C, as a server that shuts down
//   nosend   a Ctrl+C cannot be sent to it ("ctrl-c: no process of the tree has a console")
//   flaky    its Ctrl+C's sender cannot be started twice; then as ctrlc
//   vanish   ends by itself just as its Ctrl+C is on its way: the sender finds no console
//   nojob    runs like hang, but without the job of its tree (job_failure says so)
//   held     ends at its Ctrl+C, but its output stays held open (a grandchild outside the tree)
//   late     at its Ctrl+C a second process joins its tree; the first ends, the second ends at
//            a Ctrl+C of its own
//   early    a second process joins its tree right after its start, which its Ctrl+C misses
//            (no console yet); the first ends at it, the second at a Ctrl+C of its own
//   suspended  at its Ctrl+C a second process joins its tree that never gets a console
//   anything else (hang, deaf) ignores Ctrl+C and runs until its tree is ended (exit code 1)
// Stop commands end at once, but "endless", which runs until its tree is ended. Every event
// reaches the supervisor's port as the real processes' do, posted from the thread that caused
// it (the loop's own, or a test's through End()).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "process/event_port.h"
#include "supervisor/process_launcher.h"

namespace quarnel::test {

struct FakeWorld {
  std::mutex mu;
  int starts = 0;
  int running = 0;
  int terminations = 0;  // trees ended by EndTree
  std::vector<std::string> started_programs;
  std::vector<std::string> stop_commands;
  // "ctrl-c <program>", "terminate <program>", "ended <program>", "follow-up <program>" and
  // "ended member <program>" in the order they happened.
  std::vector<std::string> events;
  std::vector<std::string> exits;  // each ended process's exit status, "exit status N"
  // The running fakes by program, so that a test can end one (End).
  std::map<std::string, std::function<void(std::uint32_t)>> enders;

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
  // Ends the running process of `program` with `code`, as if it ended by itself.
  bool End(const std::string& program, std::uint32_t code) {
    std::function<void(std::uint32_t)> end;
    {
      std::lock_guard lock(mu);
      const auto it = enders.find(program);
      if (it == enders.end()) return false;
      end = it->second;
    }
    end(code);
    return true;
  }
};

class FakeSend final : public process::CtrlCSend {
 public:
  explicit FakeSend(Status result) : result_(std::move(result)) {}
  Status result() override { return result_; }
  bool sent() override { return result_.ok(); }

 private:
  Status result_;
};

// One fake process's state, shared with the world's ender so that a test can end it from its
// own thread while the loop may drop the process.
struct FakeState {
  std::shared_ptr<FakeWorld> world;
  std::string program;
  std::string kind;
  bool stop_command = false;
  std::shared_ptr<process::EventPort> port;
  std::uint64_t key = 0;
  bool started = false;  // guarded by world->mu, as the rest below
  bool exited = false;
  std::uint32_t code = 0;
  bool output_held = false;
  std::shared_ptr<bool> member_running;
  int refused_senders = 0;

  void Post(process::PortEventKind kind_of, std::uint32_t value = 0) {
    port->Post({key, kind_of, value});
  }
  // Ends the process with `code`, as if it ended by itself.
  void End(std::uint32_t with) {
    {
      std::lock_guard lock(world->mu);
      if (exited || !started) return;
      exited = true;
      code = with;
      if (!stop_command) {
        --world->running;
        world->events.push_back("ended " + program);
        world->exits.push_back("exit status " + std::to_string(with));
      }
    }
    Post(process::PortEventKind::kExited);
  }
};

class FakeMember final : public process::TreeMember {
 public:
  explicit FakeMember(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  std::uint32_t pid() const override { return 2; }
  bool Running() override {
    std::lock_guard lock(s_->world->mu);
    return *s_->member_running;
  }
  bool ServesConsole() override { return false; }
  Status End() override {
    {
      std::lock_guard lock(s_->world->mu);
      *s_->member_running = false;
      s_->world->events.push_back("ended member " + s_->program);
    }
    s_->Post(process::PortEventKind::kTreeEmpty);
    return Ok();
  }

 private:
  std::shared_ptr<FakeState> s_;
};

class FakeProcess final : public process::Process {
 public:
  FakeProcess(std::shared_ptr<FakeWorld> world, std::string program, bool stop_command = false)
      : s_(std::make_shared<FakeState>()) {
    s_->world = std::move(world);
    s_->program = std::move(program);
    s_->kind = s_->program.substr(0, s_->program.find(' '));
    s_->stop_command = stop_command;
  }
  ~FakeProcess() override {
    std::lock_guard lock(s_->world->mu);
    s_->world->enders.erase(s_->program);
  }
  void SetStdout(std::shared_ptr<process::OutputSink>) override {}
  void SetStderr(std::shared_ptr<process::OutputSink>) override {}

  Status Start(const std::shared_ptr<process::EventPort>& port, std::uint64_t key) override {
    if (s_->kind == "fail") return Error("exec: no command");
    s_->port = port;
    s_->key = key;
    {
      std::lock_guard lock(s_->world->mu);
      s_->started = true;
      if (s_->stop_command) {
        s_->world->stop_commands.push_back(s_->program);
      } else {
        ++s_->world->starts;
        ++s_->world->running;
        s_->world->started_programs.push_back(s_->program);
        s_->world->enders[s_->program] = [s = s_](std::uint32_t code) { s->End(code); };
      }
    }
    if (s_->kind == "exit0") s_->End(0);
    if (s_->kind == "exit3") s_->End(3);
    if (s_->kind == "early") {
      {
        std::lock_guard lock(s_->world->mu);
        s_->member_running = std::make_shared<bool>(true);
      }
      s_->Post(process::PortEventKind::kNewProcess, 2);
    }
    if (s_->stop_command && s_->program != "endless") s_->End(0);
    return Ok();
  }
  std::uint32_t pid() const override { return 1; }
  const std::string& command_line() const override { return s_->program; }
  std::optional<process::StepError> job_failure() const override {
    if (s_->kind != "nojob") return std::nullopt;
    return process::StepError{"newJob", Error("CreateJobObjectW: Access is denied.")};
  }

  bool Exited() override {
    std::lock_guard lock(s_->world->mu);
    return s_->exited;
  }
  Result<process::ExitStatus> Exit() override {
    std::lock_guard lock(s_->world->mu);
    if (!s_->exited) return Error("exec: the process has not ended");
    return process::ExitStatus{s_->code};
  }
  bool TreeEnded() override {
    std::lock_guard lock(s_->world->mu);
    return s_->exited && (!s_->member_running || !*s_->member_running);
  }
  bool OutputEnded() override {
    std::lock_guard lock(s_->world->mu);
    return s_->exited && !s_->output_held;
  }
  Status OutputError() override { return Ok(); }
  Status EndTree() override {
    bool end = false;
    bool member = false;
    {
      std::lock_guard lock(s_->world->mu);
      if (!s_->exited) {
        ++s_->world->terminations;
        s_->world->events.push_back("terminate " + s_->program);
        end = true;
      }
      if (s_->member_running && *s_->member_running) {
        *s_->member_running = false;
        member = true;
      }
    }
    if (end) s_->End(1);
    if (member) s_->Post(process::PortEventKind::kTreeEmpty);
    return Ok();
  }

  Result<std::unique_ptr<process::CtrlCSend>> BeginCtrlC(
      const std::shared_ptr<process::EventPort>& port, std::uint64_t key,
      const process::TreeMember* only) override {
    const auto send = [&](Status result) -> std::unique_ptr<process::CtrlCSend> {
      if (result.ok()) port->Post({key, process::PortEventKind::kSent, 0});
      port->Post({key, process::PortEventKind::kSenderEnded, 0});
      return std::make_unique<FakeSend>(std::move(result));
    };
    if (only != nullptr) return send(FollowUp());
    if (s_->kind == "flaky" && s_->refused_senders++ < 2) {
      return Error("ctrl-c: starting quarnel.exe: Internal error.");
    }
    if (s_->kind == "nosend") return send(Error("ctrl-c: no process of the tree has a console"));
    if (s_->kind == "vanish") {
      s_->End(0);
      return send(Error("ctrl-c: no process of the tree has a console to send it to"));
    }
    {
      std::lock_guard lock(s_->world->mu);
      s_->world->events.push_back("ctrl-c " + s_->program);
      if (s_->kind == "late" || s_->kind == "suspended") {
        s_->member_running = std::make_shared<bool>(true);
      }
      if (s_->kind == "held") s_->output_held = true;
    }
    std::unique_ptr<process::CtrlCSend> sent = send(Ok());
    if (s_->kind == "early") s_->End(0);
    if (s_->kind == "late" || s_->kind == "suspended") {
      // cmd.exe ends at once; its server has only just been created, after the event.
      s_->Post(process::PortEventKind::kNewProcess, 2);
      s_->End(0);
    }
    if (s_->kind == "ctrlc" || s_->kind == "held" || s_->kind == "flaky") s_->End(130);
    return sent;
  }
  std::unique_ptr<process::TreeMember> OpenMember(std::uint32_t pid) override {
    std::lock_guard lock(s_->world->mu);
    if (!s_->member_running || !*s_->member_running || pid != 2) return nullptr;
    return std::make_unique<FakeMember>(s_);
  }

 private:
  Status FollowUp() {
    std::lock_guard lock(s_->world->mu);
    s_->world->events.push_back("follow-up " + s_->program);
    if (s_->kind == "suspended") {
      return Error("ctrl-c: no process of the tree has a console to send it to");
    }
    *s_->member_running = false;  // it ends at its own Ctrl+C
    s_->Post(process::PortEventKind::kTreeEmpty);
    return Ok();
  }

  std::shared_ptr<FakeState> s_;
};

class FakeLauncher final : public supervisor::ProcessLauncher {
 public:
  explicit FakeLauncher(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<FakeProcess>(world_, cfg.exe_path);
  }
  std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) override {
    return std::make_unique<FakeProcess>(world_, program, true);
  }

 private:
  std::shared_ptr<FakeWorld> world_;
};

}  // namespace quarnel::test
