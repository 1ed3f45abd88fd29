// The supervisor with its production delays (1 s relaunch, 200 ms stop rounds):
// - the relaunch gap, from the moment the supervisor read a child's end (its tree and output
//   ended with it) to the moment the next start returned, against a bare CreateProcessW of the same
//   program measured in the same run (target: median gap <= 1000 ms + bare median + 10 ms);
// - the stop latency, Stop with two running children that end at once at a Ctrl+C: the
//   graceful stop (a Ctrl+C to each tree, one after the other) and, in the same rounds, the hard
//   stop without a Ctrl+C (graceful_limit 0: each tree ended at once; target <= 260 ms),
//   with the ratio of the two, and one Ctrl+C's delivery by itself: through quarnel.exe's helper
//   and from within (the service's way), against a bare CreateProcessW in the same rounds
//   (target: the bare start + 10 ms).
// The benchmark is its own Ctrl+C helper, as quarnel.exe is.
// A start that Wine refused is tried again as the tests do (refused_start.h): the bare start
// at once, the supervisor's one relaunch delay later, with its gap left out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "poll.h"
#include "process/command.h"
#include "process/console_ctrl.h"
#include "refused_start.h"
#include "supervisor/state_file.h"
#include "supervisor/supervisor.h"
#include "test_files.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

namespace bench = quarnel::bench;
namespace te = quarnel::supervisor;
using Clock = std::chrono::steady_clock;

// Keeps the relaunch gaps: from the moment the supervisor read a started process's end (its
// tree and output ended with it) to the next start, when that start succeeded. A start that
// Wine refused is counted and its gap dropped (the supervisor starts again a relaunch delay
// later, as it would after any failed start).
class TimingLauncher final : public te::ProcessLauncher {
 public:
  struct Times {
    std::mutex mu;
    std::vector<double> gaps_ms;
    std::optional<Clock::time_point> ended;  // the last end read of a started process
    std::size_t starts = 0;
    std::size_t refused = 0;
    std::vector<std::string> failures;  // every other failed start
  };

  std::unique_ptr<quarnel::process::Process> Build(
      const quarnel::definitions::ProcessDefinition& cfg) override {
    return std::make_unique<Timed>(real_->Build(cfg), times_);
  }
  std::unique_ptr<quarnel::process::Process> BuildStopCommand(const std::string& program) override {
    return real_->BuildStopCommand(program);
  }
  std::shared_ptr<Times> times() const { return times_; }

 private:
  class Timed final : public quarnel::process::Process {
   public:
    Timed(std::unique_ptr<quarnel::process::Process> p, std::shared_ptr<Times> t)
        : p_(std::move(p)), t_(std::move(t)) {}
    void SetStdout(std::shared_ptr<quarnel::process::OutputSink> s) override {
      p_->SetStdout(std::move(s));
    }
    void SetStderr(std::shared_ptr<quarnel::process::OutputSink> s) override {
      p_->SetStderr(std::move(s));
    }
    quarnel::Status Start(const std::shared_ptr<quarnel::process::EventPort>& port,
                          std::uint64_t key) override {
      quarnel::Status s = p_->Start(port, key);
      const auto now = Clock::now();
      std::lock_guard lock(t_->mu);
      if (s.ok()) {
        ++t_->starts;
        if (t_->ended) {
          t_->gaps_ms.push_back(
              std::chrono::duration<double, std::milli>(now - *t_->ended).count());
        }
      } else if (quarnel::test::RefusedByWine(s)) {
        ++t_->refused;
      } else {
        t_->failures.push_back(s->text());
      }
      t_->ended.reset();
      return s;
    }
    std::uint32_t pid() const override { return p_->pid(); }
    const std::string& command_line() const override { return p_->command_line(); }
    std::optional<quarnel::process::StepError> job_failure() const override {
      return p_->job_failure();
    }
    bool Exited() override { return p_->Exited(); }
    quarnel::Result<quarnel::process::ExitStatus> Exit() override {
      const auto now = Clock::now();
      {
        std::lock_guard lock(t_->mu);
        t_->ended = now;
      }
      return p_->Exit();
    }
    bool TreeEnded() override { return p_->TreeEnded(); }
    bool OutputEnded() override { return p_->OutputEnded(); }
    quarnel::Status OutputError() override { return p_->OutputError(); }
    quarnel::Status EndTree() override { return p_->EndTree(); }
    quarnel::Result<std::unique_ptr<quarnel::process::CtrlCSend>> BeginCtrlC(
        const std::shared_ptr<quarnel::process::EventPort>& port, std::uint64_t key,
        const quarnel::process::TreeMember* only) override {
      return p_->BeginCtrlC(port, key, only);
    }
    std::unique_ptr<quarnel::process::TreeMember> OpenMember(std::uint32_t pid) override {
      return p_->OpenMember(pid);
    }

   private:
    std::unique_ptr<quarnel::process::Process> p_;
    std::shared_ptr<Times> t_;
  };

  std::shared_ptr<te::ProcessLauncher> real_ = te::SystemProcessLauncher();
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

// CreateProcessW alone, timed; the process is waited for afterwards, untimed.
std::optional<double> BareCreateMs(const std::wstring& fixture, std::size_t* refused) {
  quarnel::win::Handle process;
  const std::optional<double> ms = bench::TimeLaunchMs(
      [&]() -> quarnel::Status {
        std::wstring line = L"\"" + fixture + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(fixture.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &pi)) {
          return quarnel::win::LastError();
        }
        process.reset(pi.hProcess);
        quarnel::win::Handle thread(pi.hThread);
        return quarnel::Ok();
      },
      refused);
  if (process) ::WaitForSingleObject(process.get(), INFINITE);
  return ms;
}

struct Run {
  te::SignalHub hub;
  std::shared_ptr<TimingLauncher> launcher = std::make_shared<TimingLauncher>();
  quarnel::test::TempDir dir;
  std::unique_ptr<te::Supervisor> supervisor;
  std::thread runner;

  explicit Run(quarnel::definitions::ProcessDefinition cfg, int slots, bool graceful = true) {
    te::SupervisorOptions options;  // production delays
    if (!graceful) options.graceful_limit = std::chrono::milliseconds::zero();
    // As the daemon's: its state file written at every change, inside the relaunch gap too.
    options.state_file = dir.file("quarnel-state.json");
    options.load_definition =
        [cfg](std::string_view) -> quarnel::Result<quarnel::definitions::ProcessDefinition> {
      return cfg;
    };
    options.signals = &hub;
    options.launcher = launcher;
    supervisor = std::make_unique<te::Supervisor>(std::move(options));
    std::vector<std::string> names(static_cast<std::size_t>(slots), "x");
    runner = std::thread([this, names] { supervisor->Supervise(names); });
  }
  std::size_t Starts() {
    std::lock_guard lock(launcher->times()->mu);
    return launcher->times()->starts;
  }
  std::size_t Gaps() {
    std::lock_guard lock(launcher->times()->mu);
    return launcher->times()->gaps_ms.size();
  }
  ~Run() {
    supervisor->Stop().IgnoreError();
    quarnel::test::Eventually([&] { return hub.Deliver(te::Signal::kInterrupt); },
                              std::chrono::seconds(10));
    runner.join();
  }
};

// Failed starts other than Wine's refusals, printed; true when there were none.
bool NoFailedStarts(Run& run) {
  auto t = run.launcher->times();
  std::lock_guard lock(t->mu);
  for (const std::string& f : t->failures) std::fprintf(stderr, "a start failed: %s\n", f.c_str());
  return t->failures.empty();
}

// One Ctrl+C's delivery to a running child that has its handler: from the request to the moment
// the sender says it generated the event (kSent, which the stop's time counts from), through the
// helper `helper` (empty: in this process, which then has no console of its own).
std::optional<double> CtrlCDeliveryMs(const std::string& fixture, const std::string& helper,
                                      const quarnel::test::TempDir& dir) {
  auto port = quarnel::process::EventPort::Create();
  if (!port.ok()) return std::nullopt;
  quarnel::process::CommandOptions options;
  options.ctrl_c_helper = helper;
  options.ctrl_c_in_process = helper.empty();
  const std::string pidfile = dir.file("delivery.pid");
  std::remove(pidfile.c_str());
  quarnel::process::Command child(
      fixture, {fixture, "ctrlc", dir.file("delivery.txt"), "0", "pidfile", pidfile, "hang"}, "",
      {}, options);
  if (!child.Start(port.value(), 1).ok()) return std::nullopt;
  if (!quarnel::test::Eventually([&] { return !quarnel::test::ReadFile(pidfile).empty(); })) {
    return std::nullopt;
  }
  std::optional<double> ms;
  const auto start = Clock::now();
  auto send = child.BeginCtrlC(port.value(), 2, nullptr);
  if (send.ok()) {
    for (auto e = port.value()->WaitUntil(start + std::chrono::seconds(10)); e;
         e = port.value()->WaitUntil(start + std::chrono::seconds(10))) {
      if (e->key == 2 && e->kind == quarnel::process::PortEventKind::kSent) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
    }
  }
  child.EndTree().IgnoreError();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == quarnel::process::kCtrlCWord) {
    return quarnel::process::RunCtrlCSender(std::vector<std::string>(argv + 2, argv + argc));
  }
  // As the service: no console of its own, so that a Ctrl+C can be sent from within; its own
  // handler takes the event that reaches it then.
  ::FreeConsole();
  ::SetConsoleCtrlHandler([](DWORD event) -> BOOL { return event == CTRL_C_EVENT; }, TRUE);
  const int gaps = argc > 1 ? std::atoi(argv[1]) : 12;
  const int stops = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string fixture = quarnel::test::FixturePath();
  const std::wstring fixture_w = quarnel::win::Widen(fixture);
  std::size_t refused = 0;

  // Relaunch gap: a child that exits at once, relaunched until there are `gaps` gaps.
  std::vector<double> gap_ms, bare_ms;
  {
    quarnel::definitions::ProcessDefinition cfg;
    cfg.exe_path = fixture;
    Run run(cfg, 1);
    for (int i = 0; i < gaps; ++i) {
      // Interleaved with the relaunches.
      if (const std::optional<double> b = BareCreateMs(fixture_w, &refused)) bare_ms.push_back(*b);
    }
    if (!quarnel::test::Eventually([&] { return run.Gaps() >= static_cast<std::size_t>(gaps); },
                                   std::chrono::seconds(10 + 3 * gaps))) {
      std::fprintf(stderr, "relaunches did not happen\n");
      return 1;
    }
    if (!NoFailedStarts(run)) return 1;
    auto t = run.launcher->times();
    std::lock_guard lock(t->mu);
    gap_ms = t->gaps_ms;
    refused += t->refused;
  }
  if (bare_ms.size() != static_cast<std::size_t>(gaps)) return 1;  // a bare start failed
  const bench::Summary gap = bench::Summarize(gap_ms);
  const bench::Summary bare = bench::Summarize(bare_ms);
  bench::Print("relaunch gap (end read -> next started)", gap);
  bench::Print("bare CreateProcessW", bare);
  const double gap_bound = 1000.0 + bare.median_ms + 10.0;
  std::printf("%-44s %.3f ms over 1000 ms (bound %.3f ms: %s)\n", "relaunch gap median",
              gap.median_ms - 1000.0, gap_bound, gap.median_ms <= gap_bound ? "met" : "NOT met");

  // Stop latency: Stop with two running children, the graceful stop and the hard one taking
  // turns, and one Ctrl+C's delivery alone.
  std::vector<double> graceful_ms, hard_ms, ctrl_c_ms, in_process_ms, bare_again_ms;
  quarnel::test::TempDir delivery_dir;
  // quarnel.exe, as installed (stripped), beside the benchmark: the service's and a console
  // run's helper.
  const std::string helper = quarnel::test::ExeDir() + "\\quarnel.exe";
  for (int i = 0; i < 2 * stops; ++i) {
    const bool graceful = i % 2 == 0;
    quarnel::definitions::ProcessDefinition cfg;
    cfg.exe_path = fixture;
    cfg.args = {"hang"};  // no handler of its own: a Ctrl+C ends it at once
    Run run(cfg, 2, graceful);
    if (!quarnel::test::Eventually([&] { return run.Starts() >= 2; }, std::chrono::seconds(20))) {
      std::fprintf(stderr, "children did not start\n");
      return 1;
    }
    if (!NoFailedStarts(run)) return 1;
    (graceful ? graceful_ms : hard_ms).push_back(bench::TimeMs([&] {
      run.supervisor->Stop().IgnoreError();
    }));
    std::lock_guard lock(run.launcher->times()->mu);
    refused += run.launcher->times()->refused;
    if (graceful) {
      if (const std::optional<double> ms = CtrlCDeliveryMs(fixture, helper, delivery_dir)) {
        ctrl_c_ms.push_back(*ms);
      }
      if (const std::optional<double> ms = CtrlCDeliveryMs(fixture, "", delivery_dir)) {
        in_process_ms.push_back(*ms);
      }
      if (const std::optional<double> b = BareCreateMs(fixture_w, &refused)) {
        bare_again_ms.push_back(*b);
      }
    }
  }
  const bench::Summary graceful = bench::Summarize(graceful_ms);
  const bench::Summary hard = bench::Summarize(hard_ms);
  const bench::Summary ctrl_c = bench::Summarize(ctrl_c_ms);
  const bench::Summary in_process = bench::Summarize(in_process_ms);
  const bench::Summary bare_again = bench::Summarize(bare_again_ms);
  bench::Print("Stop, graceful (a Ctrl+C to each tree)", graceful);
  bench::Print("Stop, hard (each tree ended at once)", hard);
  bench::Print("one Ctrl+C delivered, quarnel.exe's helper", ctrl_c);
  bench::Print("one Ctrl+C delivered, from within", in_process);
  bench::Print("bare CreateProcessW (same rounds)", bare_again);
  std::printf("%-44s %.3f ms over the bare start (target <= 10 ms: %s)\n", "helper's delivery",
              ctrl_c.median_ms - bare_again.median_ms,
              ctrl_c.median_ms <= bare_again.median_ms + 10.0 ? "met" : "NOT met");
  std::printf("%-44s %.3f ms over the bare start (target <= 10 ms: %s)\n",
              "delivery from within (the service's)", in_process.median_ms - bare_again.median_ms,
              in_process.median_ms <= bare_again.median_ms + 10.0 ? "met" : "NOT met");
  bench::PrintRoundRatios("graceful / hard stop", graceful_ms, hard_ms);
  const double worst = hard.samples ? *std::max_element(hard_ms.begin(), hard_ms.end()) : 0;
  std::printf("%-44s max %.3f ms (target <= 260 ms: %s)\n", "hard stop latency", worst,
              worst <= 260.0 ? "met" : "NOT met");
  std::printf("%-44s median %.3f ms (main's stop, which terminated at the first round: 206 ms)\n",
              "graceful stop latency", graceful.median_ms);
  // One write of the state file, with two definitions, as the loop makes it at each change.
  {
    quarnel::test::TempDir dir;
    te::SupervisionState state;
    state.pid = 4242;
    state.started = std::chrono::system_clock::now();
    for (const char* name : {"zookeeper_cfg", "kafka_cfg"}) {
      te::ProcessState& p = state.processes.emplace_back();
      p.name = name;
      p.file = "C:/Program Files/Quarnel/daemon/" + std::string(name) + ".json";
      p.loaded = true;
      p.state = "running";
      p.pid = 1234;
      p.started = state.started;
      p.starts = 3;
      p.last_end = te::LastEnd{"exit status 1", state.started, std::chrono::seconds(42)};
    }
    std::vector<double> write_ms;
    for (int i = 0; i < 50; ++i) {
      state.processes[0].starts = i;  // a change
      const std::string document = te::StateDocument(state);
      write_ms.push_back(bench::TimeMs(
          [&] { te::WriteStateFile(dir.file("quarnel-state.json"), document).IgnoreError(); }));
    }
    const bench::Summary write = bench::Summarize(write_ms);
    bench::Print("state file written (one change)", write);
    std::printf("%-44s median %.3f ms (target <= 1 ms: %s)\n", "state file per change",
                write.median_ms, write.median_ms <= 1.0 ? "met" : "NOT met");
  }
  std::printf("%zu starts refused by Wine and tried again\n", refused);
  return 0;
}
