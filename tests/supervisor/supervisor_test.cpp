// The supervisor's logic over a fake process layer: relaunch and its records, the stop with its
// Ctrl+C phase, overlapping stops, stops during launching, signals, broken definitions, and the
// faults of trees that do not end as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "definitions/loader.h"
#include "poll.h"
#include "process/output_log.h"
#include "recording_logger.h"
#include "supervisor/stop_bound.h"
#include "supervisor/supervisor.h"
#include "supervisor_fake.h"
#include "supervisor_fixture.h"
#include "supervisor_peer.h"
#include "test_files.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;
using test::FakeLauncher;
using test::FakeWorld;

definitions::ProcessDefinition Cfg(std::string program, std::vector<std::string> stop_cmds = {}) {
  definitions::ProcessDefinition cfg;
  cfg.exe_path = std::move(program);
  cfg.custom_stop_cmds = std::move(stop_cmds);
  return cfg;
}

// A launcher whose Build throws once, as creating a process record may when memory runs out.
class ThrowingOnceLauncher final : public ProcessLauncher {
 public:
  explicit ThrowingOnceLauncher(std::shared_ptr<FakeWorld> world) : real_(std::move(world)) {}
  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    if (!thrown_.exchange(true)) throw std::bad_alloc();
    return real_.Build(cfg);
  }
  std::unique_ptr<process::Process> BuildStopCommand(const std::string& program) override {
    return real_.BuildStopCommand(program);
  }

 private:
  FakeLauncher real_;
  std::atomic<bool> thrown_{false};
};

// `text` with the number between `before` and `after`, if there is one, replaced by `with`.
std::string Unnumbered(std::string text, std::string_view before, std::string_view after,
                       std::string_view with) {
  const std::size_t from = text.find(before);
  if (from == std::string::npos) return text;
  const std::size_t start = from + before.size();
  const std::size_t end = text.find(after, start);
  if (end == std::string::npos || text.find_first_not_of("0123456789.", start) != end ||
      end == start) {
    return text;
  }
  return text.replace(start, end - start, with);
}

class SupervisorTest : public test::SupervisorFixture {
 protected:
  // A supervisor whose definitions come from `load`, with short delays and a signal hub of its
  // own; `more` sets further options.
  Supervisor& Make(std::function<Result<definitions::ProcessDefinition>(std::string_view)> load,
                   const std::function<void(SupervisorOptions&)>& more = {}) {
    supervisor_.reset();
    hub_ = std::make_unique<SignalHub>();
    SupervisorOptions options;
    options.relaunch_delay = relaunch_delay_;
    options.stop_round_interval = 5ms;
    options.tree_recheck = 5ms;
    options.graceful_limit = graceful_limit_;
    options.limits.send_bound = 2s;
    options.limits.stop_command_limit = 100ms;
    options.limits.tree_end_bound = 200ms;
    options.limits.flush_bound = 2s;
    options.load_definition = std::move(load);
    options.signals = hub_.get();
    options.launcher = std::make_shared<FakeLauncher>(world_);
    options.logger = logger_;
    if (more) more(options);
    supervisor_ = std::make_unique<Supervisor>(std::move(options));
    return *supervisor_;
  }
  // Definitions by name from a fixed table; unknown names fail like a missing file.
  Supervisor& Make(std::map<std::string, definitions::ProcessDefinition> table,
                   const std::function<void(SupervisorOptions&)>& more = {}) {
    return Make(
        [table =
             std::move(table)](std::string_view name) -> Result<definitions::ProcessDefinition> {
          auto it = table.find(std::string(name));
          if (it == table.end()) return Error("no definition");
          return it->second;
        },
        more);
  }
  void Run(std::vector<std::string> names, StopBoundKnown stop_bound_known = {}) {
    runner_ = std::thread([this, names = std::move(names), told = std::move(stop_bound_known)] {
      supervisor_->Supervise(names, told);
      run_returned_ = true;
    });
  }
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    for (const auto& r : logger_->records()) records.push_back(r.msg + ": " + r.error);
    return records;
  }
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  std::atomic<bool> run_returned_{false};
  // The stops end the processes by their stop commands and their trees' end, unless a test
  // sends them a Ctrl+C first.
  std::chrono::milliseconds graceful_limit_ = 0ms;
  std::chrono::milliseconds relaunch_delay_ = 5ms;
};

TEST_F(SupervisorTest, AProcessIsRelaunchedAfterEveryEndAndANonZeroExitLogged) {
  struct Case {
    const char* program;
    const char* record;  // null: nothing logged
  };
  for (const Case& c : {Case{"exit0", nullptr}, Case{"exit3", "c.cmd.Wait: exit status 3"}}) {
    SCOPED_TRACE(c.program);
    world_ = std::make_shared<FakeWorld>();
    logger_->clear();
    Make({{"a", Cfg(c.program)}});
    Run({"a"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 3; }));
    SignalAndJoin(Signal::kInterrupt);
    supervisor_.reset();
    const std::vector<std::string> records = Records();
    if (c.record == nullptr) {
      EXPECT_TRUE(records.empty()) << records.front();
    } else {
      EXPECT_GE(records.size(), 2u);
      for (const std::string& r : records) EXPECT_EQ(r, c.record);
    }
    EXPECT_EQ(world_->Running(), 0);
  }
}

TEST_F(SupervisorTest, AStartThatFailsIsRelaunchedAndLoggedWithItsWait) {
  Make({{"a", Cfg("fail")}});
  Run({"a"});
  // Three launches: three start records.
  ASSERT_TRUE(Eventually([&] { return logger_->with_msg("exec: no command").size() >= 3; }));
  SignalAndJoin(Signal::kInterrupt);
  supervisor_.reset();

  // Each start's failure, then its wait, in turn; the start failure is the message itself, with
  // no fields.
  const auto records = logger_->records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.level, log::Level::kError) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(r.msg, "exec: no command") << i;
      EXPECT_FALSE(r.has_error) << i;
    } else {
      EXPECT_EQ(r.msg, "c.cmd.Wait") << i;
      EXPECT_EQ(r.error, "exec: not started") << i;
    }
  }
}

TEST_F(SupervisorTest, AStopRunsEachTreesStopCommandsInOrderThenEndsIt) {
  Supervisor& s = Make({{"a", Cfg("hang a", {"a1", "a2"})},
                        {"never", Cfg("fail", {"n1"})},
                        {"b", Cfg("hang b", {"b1"})}});
  Run({"a", "missing", "never", "b"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  EXPECT_EQ(s.Stop(), std::nullopt);

  EXPECT_EQ(world_->Running(), 0);
  // The last definition first, one tree at a time; a definition whose start failed, or that
  // did not load, has nothing to stop.
  EXPECT_EQ(world_->StopCommands(), (std::vector<std::string>{"b1", "a1", "a2"}));
  EXPECT_EQ(world_->Events(), (std::vector<std::string>{"terminate hang b", "ended hang b",
                                                        "terminate hang a", "ended hang a"}));
  // Ended by the stop: exit status 1, and no record of it (the only waits logged are the
  // failing slot's).
  for (const auto& r : logger_->with_msg("c.cmd.Wait")) EXPECT_EQ(r.error, "exec: not started");
  SignalAndJoin(Signal::kInterrupt);  // its own stop is done already
}

TEST_F(SupervisorTest, AJobFailureAndAStopCommandAtItsLimitAreLoggedAndTheStopGoesOn) {
  Supervisor& s = Make({{"a", Cfg("nojob", {"endless", "after"})}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  EXPECT_EQ(s.Stop(), std::nullopt);
  EXPECT_EQ(world_->StopCommands(), (std::vector<std::string>{"endless", "after"}));
  EXPECT_EQ(
      Records(),
      (std::vector<std::string>{
          "newJob: CreateJobObjectW: Access is denied.",
          "stopCmd.Wait: exec: \"endless\": not ended within 100ms, its process tree ended"}));
  EXPECT_EQ(world_->Running(), 0);
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, OverlappingStopsAllReturnOnceTheOneStopHasEnded) {
  Supervisor& s = Make({{"a", Cfg("hang a", {"stop-a"})}, {"b", Cfg("hang b", {"endless"})}});
  Run({"a", "b"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  std::vector<std::thread> stops;
  std::atomic<int> returned{0};
  for (int i = 0; i < 3; ++i) {
    stops.emplace_back([&] {
      EXPECT_EQ(s.Stop(), std::nullopt);
      // Nothing is left once any of them returns.
      EXPECT_EQ(world_->Running(), 0);
      ++returned;
    });
  }
  for (auto& t : stops) t.join();
  EXPECT_EQ(returned, 3);
  // One stop ran: each stop command once.
  EXPECT_EQ(world_->StopCommands(), (std::vector<std::string>{"endless", "stop-a"}));
  EXPECT_EQ(s.Stop(), std::nullopt);  // done: returns at once
  EXPECT_FALSE(run_returned_);
  SignalAndJoin(Signal::kTerminate);
  EXPECT_TRUE(run_returned_);
}

TEST_F(SupervisorTest, AStopSendsEachTreeOneCtrlCTheLastFirstAndEndsWhatDoesNotEnd) {
  // ZooKeeper's definition comes first, Kafka's second: Kafka is stopped first, and ZooKeeper's
  // Ctrl+C waits until Kafka's tree has ended, by itself or by its stop commands and the end of
  // its tree at the limit.
  struct Case {
    const char* kafka;
    std::vector<std::string> events;
    std::vector<std::string> stop_commands;
    const char* record;  // the one error record, "msg: error"; null for none
  };
  const Case cases[] = {
      {"ctrlc kafka",
       {"ctrl-c ctrlc kafka", "ended ctrlc kafka", "ctrl-c ctrlc zk", "ended ctrlc zk"},
       {},
       nullptr},
      {"deaf kafka",
       {"ctrl-c deaf kafka", "terminate deaf kafka", "ended deaf kafka", "ctrl-c ctrlc zk",
        "ended ctrlc zk"},
       {"stop-kafka"},
       "ctrlC.Wait: kafka: not ended within 500ms of Ctrl+C, its process tree is being ended"},
      {"nosend kafka",
       {"terminate nosend kafka", "ended nosend kafka", "ctrl-c ctrlc zk", "ended ctrlc zk"},
       {"stop-kafka"},
       "ctrlC.Send: kafka: ctrl-c: no process of the tree has a console"},
      // It ends by itself just as the Ctrl+C is on its way: no record, no stop commands.
      {"vanish kafka", {"ended vanish kafka", "ctrl-c ctrlc zk", "ended ctrlc zk"}, {}, nullptr},
      // Its sender cannot be started at first: it is tried again within its bound.
      {"flaky kafka",
       {"ctrl-c flaky kafka", "ended flaky kafka", "ctrl-c ctrlc zk", "ended ctrlc zk"},
       {},
       nullptr},
  };
  graceful_limit_ = 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kafka);
    world_ = std::make_shared<FakeWorld>();
    logger_->clear();
    Supervisor& s =
        Make({{"zk", Cfg("ctrlc zk", {"stop-zk"})}, {"kafka", Cfg(c.kafka, {"stop-kafka"})}});
    Run({"zk", "kafka"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
    // Two stops at once, as in a console run: one Ctrl+C for each tree all the same.
    std::thread other([&] { s.Stop().IgnoreError(); });
    EXPECT_EQ(s.Stop(), std::nullopt);
    other.join();
    EXPECT_EQ(world_->Events(), c.events);
    EXPECT_EQ(world_->StopCommands(), c.stop_commands);
    EXPECT_EQ(Records(),
              c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{});
    SignalAndJoin(Signal::kInterrupt);
    runner_ = std::thread();
    supervisor_.reset();
  }
}

TEST_F(SupervisorTest, TheOutputFileSaysWhatTheStopDidToTheTree) {
  // The marked lines of a stop, with the times and durations taken out: "<ms>" and "<s>".
  struct Case {
    const char* program;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"ctrlc kafka",
       {"started pid 1: ctrlc kafka", "stopping: sent Ctrl+C", "ended: exit status 130, ran <s> s",
        "stopped: its tree ended by itself <ms> ms after Ctrl+C"}},
      {"deaf kafka",
       {"started pid 1: deaf kafka", "stopping: sent Ctrl+C",
        "stopping: its tree did not end within 200ms of Ctrl+C, ending it",
        "ended: exit status 1, ran <s> s; its tree was ended by the stop"}},
      {"nosend kafka",
       {"started pid 1: nosend kafka",
        "stopping: Ctrl+C could not be sent, ending its tree: ctrl-c: no process of the tree has a "
        "console",
        "ended: exit status 1, ran <s> s; its tree was ended by the stop"}},
  };
  graceful_limit_ = 200ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    world_ = std::make_shared<FakeWorld>();
    test::TempDir dir;
    const std::string file = dir.file("kafka.log");
    Supervisor& s = Make({{"kafka", Cfg(c.program)}}, [&](SupervisorOptions& o) {
      o.open_output_log = [file](std::string_view) {
        process::OutputLogConfig config;
        config.writer.path = file;
        return process::OutputLog::Open(std::move(config));
      };
    });
    Run({"kafka"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
    s.Stop().IgnoreError();  // the stop's end flushes the file
    std::vector<std::string> said;
    for (const std::string& line : test::Lines(test::ReadFile(file))) {
      ASSERT_TRUE(line.starts_with(process::kMark)) << line;
      std::string text = line.substr(line.find(' ', process::kMark.size()) + 1);  // no time
      said.push_back(Unnumbered(Unnumbered(text, "ran ", " s", "<s>"), "itself ", " ms", "<ms>"));
    }
    EXPECT_EQ(said, c.lines);
    SignalAndJoin(Signal::kInterrupt);
    runner_ = std::thread();
    supervisor_.reset();
  }
}

TEST_F(SupervisorTest, WhoCanChangeWhatRunsIsToldBeforeEachStartWithoutHoldingItUp) {
  test::TempDir dir;
  const auto finding = [](const std::string& path) {
    return acl::Finding{path, "Users (modify)",
                        "warning: " + path +
                            " can be changed by Users (modify): it runs as "
                            "LocalSystem"};
  };
  std::vector<std::string> checked;  // each check, with the starts made before it
  Make({{"zk", Cfg("hang zk")}, {"kafka", Cfg("hang kafka")}}, [&](SupervisorOptions& o) {
    o.definition_file = [](std::string_view name) { return "C:/q/daemon/" + std::string(name); };
    o.open_output_log = [&dir](std::string_view name) {
      process::OutputLogConfig c;
      c.writer.path = dir.file(std::string(name) + ".log");
      return process::OutputLog::Open(std::move(c));
    };
    o.check_layout = [&] {
      checked.push_back("global after " + std::to_string(world_->Starts()));
      return acl::CheckReport{{finding("C:\\q\\quarnel.exe")}, {}};
    };
    o.check_definition = [&](const std::string& file, const definitions::ProcessDefinition& cfg) {
      checked.push_back(file + " after " + std::to_string(world_->Starts()));
      if (cfg.exe_path != "hang kafka") return acl::CheckReport{};
      return acl::CheckReport{{finding("C:\\kafka\\bin\\windows\\kafka-server-start.bat")},
                              {Error("cannot read the security descriptor of C:\\kafka: denied")}};
    };
  });
  Run({"zk", "kafka"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  EXPECT_EQ(supervisor_->Stop(), std::nullopt);  // its end flushes the files
  // Each before the start it concerns.
  EXPECT_EQ(checked, (std::vector<std::string>{"global after 0", "C:/q/daemon/zk after 0",
                                               "C:/q/daemon/kafka after 1"}));
  std::vector<std::string> records;
  for (const auto& r : logger_->records()) {
    std::string text = r.msg + ":";
    for (const auto& [key, value] : r.strings) text += " " + key + "=" + value;
    if (r.has_error) text += " " + r.error;
    records.push_back(text);
  }
  EXPECT_EQ(
      records,
      (std::vector<std::string>{
          "acl: path=C:\\q\\quarnel.exe changedBy=Users (modify)",
          "acl: path=C:\\kafka\\bin\\windows\\kafka-server-start.bat changedBy=Users (modify)",
          "acl: cannot read the security descriptor of C:\\kafka: denied"}));
  EXPECT_EQ(logger_->with_msg("acl")[0].level, log::Level::kWarn);
  // The global one in both files, each definition's own in its own.
  const auto warnings = [&](const std::string& name) {
    std::vector<std::string> lines;
    for (const std::string& line : test::Lines(test::ReadFile(dir.file(name + ".log")))) {
      const std::size_t at = line.find(" warning: ");
      if (at != std::string::npos) lines.push_back(line.substr(at + 1));
    }
    return lines;
  };
  const std::string global = finding("C:\\q\\quarnel.exe").line;
  EXPECT_EQ(warnings("zk"), std::vector<std::string>{global});
  EXPECT_EQ(warnings("kafka"),
            (std::vector<std::string>{
                global, finding("C:\\kafka\\bin\\windows\\kafka-server-start.bat").line}));
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, AProcessThatJoinsTheTreeAfterItsCtrlCGetsOneOfItsOwnOrIsEnded) {
  // A batch file's server created just after its cmd.exe got the Ctrl+C, or just before it: it
  // gets one of its own once it has a console; one that never has one (left suspended) is ended
  // at once, without waiting out its tree's time.
  struct Case {
    const char* program;
    std::vector<std::string> events;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"late kafka", {"ctrl-c late kafka", "ended late kafka", "follow-up late kafka"}, {}},
      // One that joined just before the Ctrl+C, which may not have had its console for it.
      {"early kafka", {"ctrl-c early kafka", "ended early kafka", "follow-up early kafka"}, {}},
      {"suspended kafka",
       {"ctrl-c suspended kafka", "ended suspended kafka", "follow-up suspended kafka",
        "ended member suspended kafka"},
       {"ctrlC.Send: kafka: process 2 joined the tree after its Ctrl+C, it was ended: ctrl-c: no "
        "process of the tree has a console to send it to"}},
  };
  graceful_limit_ = 60s;  // nothing here waits for it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    world_ = std::make_shared<FakeWorld>();
    logger_->clear();
    Supervisor& s = Make({{"kafka", Cfg(c.program, {"stop-kafka"})}});
    Run({"kafka"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
    EXPECT_EQ(s.Stop(), std::nullopt);
    EXPECT_EQ(world_->Events(), c.events);
    EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{});
    EXPECT_EQ(Records(), c.records);
    SignalAndJoin(Signal::kInterrupt);
    runner_ = std::thread();
    supervisor_.reset();
  }
}

TEST_F(SupervisorTest, ATreeWhoseOutputStaysHeldIsGivenUpAtItsBoundAndItsStopCommandsRunOnce) {
  // The child ends at its Ctrl+C, but a process outside its tree holds its output: the stop
  // goes on within its bounds, runs each stop command once, and says what it gave up.
  graceful_limit_ = 200ms;
  Supervisor& s = Make({{"zk", Cfg("ctrlc zk")}, {"kafka", Cfg("held kafka", {"stop-kafka"})}});
  Run({"zk", "kafka"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  const Status stopped = s.Stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped->text(),
            "kafka: its output is still held open 200ms after its end, by a process outside its "
            "tree");
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{"stop-kafka"});
  EXPECT_EQ(world_->Running(), 0);
  EXPECT_EQ(Records(),
            (std::vector<std::string>{
                "ctrlC.Wait: kafka: not ended within 200ms of Ctrl+C, its process tree is being "
                "ended",
                "stop.EndTree: kafka: its output is still held open 200ms after its end, by a "
                "process outside its tree"}));
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, TheStopBoundCoversEveryStepOfEveryTree) {
  StopLimits limits;  // the production limits
  // Five stop commands: each is counted at its limit.
  EXPECT_EQ(StopBound({{10s, 5}, {10s, 0}}, limits),
            2s + (5s + 10s + 5 * 5s + 5s) + (5s + 10s + 5s));
  // Without a Ctrl+C, its stop commands and its end.
  EXPECT_EQ(TreeStopBound({0ms, 2}, limits), 2 * 5s + 5s);
  EXPECT_EQ(StopBound({}, limits), 2s);
  // Saturated, not wrapped.
  EXPECT_EQ(StopBound({{std::chrono::milliseconds::max(), 1}}, limits),
            std::chrono::milliseconds::max());

  // A definition's stop_timeout_s stands for the default; without a Ctrl+C it is not counted.
  definitions::ProcessDefinition timed = Cfg("ctrlc kafka", {"1", "2", "3", "4", "5"});
  timed.stop_timeout = 120s;
  EXPECT_EQ(BudgetOf(timed, 10s).graceful, 120s);
  EXPECT_EQ(BudgetOf(timed, 10s).stop_commands, 5u);
  EXPECT_EQ(BudgetOf(Cfg("ctrlc zk"), 10s).graceful, 10s);
  EXPECT_EQ(BudgetOf(timed, 0ms).graceful, 0ms);

  // The supervisor's bound follows the definitions it loaded, and is told once all are.
  std::promise<std::chrono::milliseconds> told;
  graceful_limit_ = 10s;
  Supervisor& s = Make({{"zk", Cfg("ctrlc zk")}, {"kafka", timed}},
                       [&](SupervisorOptions& o) { o.limits = StopLimits{}; });
  Run({"zk", "kafka"}, [&](std::chrono::milliseconds b) { told.set_value(b); });
  auto bound = told.get_future();
  ASSERT_EQ(bound.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(bound.get(), StopBound({{10s, 0}, {120s, 5}}, limits));
  EXPECT_TRUE(Eventually([&] {
    return s.StopBound() == StopBound({{10s, 0}, {120s, 5}}, limits);
  }));
}

TEST_F(SupervisorTest, ADefinitionsStopTimeoutIsItsTreesTimeAfterItsCtrlC) {
  graceful_limit_ = 60s;  // the default, which the definition's own time stands for
  definitions::ProcessDefinition kafka = Cfg("deaf kafka", {"stop-kafka"});
  kafka.stop_timeout = 1s;
  Supervisor& s = Make({{"zk", Cfg("ctrlc zk")}, {"kafka", kafka}});
  Run({"zk", "kafka"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  EXPECT_EQ(s.Stop(), std::nullopt);
  EXPECT_EQ(Records(), std::vector<std::string>{"ctrlC.Wait: kafka: not ended within 1s of "
                                                "Ctrl+C, its process tree is being ended"});
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{"stop-kafka"});
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, AStopTellsHowLongItsCurrentStepMayStillTake) {
  graceful_limit_ = 20s;
  Supervisor& s = Make({{"a", Cfg("deaf a")}});
  EXPECT_EQ(s.StopStepLeft(), 0ms);  // no loop
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  // Before the stop: its first step, begun now, the Ctrl+C's delivery and its tree's time.
  ASSERT_TRUE(Eventually([&] { return s.StopStepLeft() == 2s + 20s; }));
  std::thread stop([&] { s.Stop().IgnoreError(); });
  ASSERT_TRUE(Eventually([&] { return !world_->Events().empty(); }));
  // Published by the loop once it has taken the step.
  ASSERT_TRUE(Eventually([&] { return s.StopStepLeft() > 0ms; }));
  EXPECT_LE(s.StopStepLeft(), 20s);
  // The tree ends after all: the stop goes on at once and is done.
  ASSERT_TRUE(world_->End("deaf a", 0));
  stop.join();
  EXPECT_EQ(s.StopStepLeft(), 0ms);
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, AStopDuringTheRelaunchPauseStartsNothingAndStopsNothingThatEnded) {
  relaunch_delay_ = 30s;  // the stop comes long before the pause would end
  graceful_limit_ = 5s;
  Supervisor& s = Make({{"a", Cfg("exit3", {"stop-a"})}, {"b", Cfg("ctrlc b", {"stop-b"})}});
  Run({"a", "b"});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(world_->mu);
    return world_->starts == 2 && world_->exits.size() == 1;
  }));
  EXPECT_EQ(s.Stop(), std::nullopt);
  EXPECT_EQ(world_->Starts(), 2);
  EXPECT_EQ(world_->Events(),
            (std::vector<std::string>{"ended exit3", "ctrl-c ctrlc b", "ended ctrlc b"}));
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{});
  // a failed before the stop began: that is logged all the same.
  EXPECT_EQ(Records(), std::vector<std::string>{"c.cmd.Wait: exit status 3"});
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, EmptyListWaitsForASignalThenReturns) {
  Make(std::map<std::string, definitions::ProcessDefinition>{});
  Run({});
  ASSERT_TRUE(Eventually([&] {
    EXPECT_FALSE(run_returned_);  // nothing but the signal ends it
    return hub_->Deliver(Signal::kInterrupt);
  }));
  runner_.join();
  EXPECT_TRUE(run_returned_);
  EXPECT_EQ(world_->Starts(), 0);
}

TEST_F(SupervisorTest, InterruptAndTerminateEachEndSupervisionAndASecondSignalDoesNothing) {
  for (Signal first : {Signal::kInterrupt, Signal::kTerminate}) {
    SCOPED_TRACE(static_cast<int>(first));
    world_ = std::make_shared<FakeWorld>();
    Make({{"a", Cfg("hang", {"stop"})}});
    Run({"a"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
    SignalAndJoin(first);
    EXPECT_EQ(world_->Running(), 0);
    const auto stops = world_->StopCommands().size();
    // Still registered: the signal is taken, and nothing happens. The hub has settled, so a
    // console handler's Terminate returns at once.
    EXPECT_TRUE(hub_->Deliver(Signal::kInterrupt));
    auto handler =
        std::async(std::launch::async, [&] { return HandleConsoleEvent(*hub_, 2, false); });
    ASSERT_EQ(handler.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(handler.get());
    EXPECT_EQ(world_->Starts(), 1);
    EXPECT_EQ(world_->StopCommands().size(), stops);
    supervisor_.reset();
  }
}

TEST_F(SupervisorTest, ASettledHubEndsTheWaitForASignalOnceAStopRanElsewhere) {
  // As the service's stop does: the stop from outside, then the hub settled.
  Supervisor& s = Make({{"a", Cfg("hang", {"stop"})}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  EXPECT_EQ(s.Stop(), std::nullopt);
  EXPECT_FALSE(run_returned_);
  hub_->Settle();
  EXPECT_TRUE(Eventually([&] { return run_returned_.load(); }));
  runner_.join();
  EXPECT_EQ(world_->Starts(), 1);
  EXPECT_EQ(world_->Running(), 0);
}

TEST_F(SupervisorTest, StopDuringLaunchingEndsWhatWasLaunchedAndLaunchesNoMore) {
  std::mutex mu;
  std::vector<std::string> loaded;
  std::atomic<bool> stop_called{false};
  Supervisor& s = Make([&](std::string_view name) -> Result<definitions::ProcessDefinition> {
    {
      std::lock_guard lock(mu);
      loaded.emplace_back(name);
    }
    // The second definition takes until the stop has been asked for.
    if (name == "b") Eventually([&] { return stop_called.load(); });
    return Cfg("hang " + std::string(name), {std::string(name)});
  });
  Run({"a", "b", "c"});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return loaded.size() == 2;
  }));
  std::thread stop([&] { s.Stop().IgnoreError(); });
  ASSERT_TRUE(Eventually([&] { return SupervisorPeer::StopRequested(s); }));
  stop_called = true;  // the loader lets go; the stop is in the loop's port by now
  stop.join();
  // b's launch had begun before the stop, but nothing starts once a stop has begun.
  EXPECT_EQ(world_->Starts(), 1);
  EXPECT_EQ(world_->Running(), 0);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(loaded, (std::vector<std::string>{"a", "b"}));
  }
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, StopBeforeSuperviseLaunchesNothing) {
  Supervisor& s = Make({{"a", Cfg("hang")}});
  EXPECT_EQ(s.Stop(), std::nullopt);  // no loop yet: at once
  Run({"a"});
  SignalAndJoin(Signal::kInterrupt);
  EXPECT_EQ(world_->Starts(), 0);
}

TEST_F(SupervisorTest, RapidRelaunchesRacingAStopLeaveNothingRunning) {
  relaunch_delay_ = 0ms;
  graceful_limit_ = 1ms;  // "hang" ignores its Ctrl+C
  Make([](std::string_view name) -> Result<definitions::ProcessDefinition> {
    return Cfg(std::string(name), {"stop"});
  });
  Run({"exit0", "exit3", "hang", "fail", "exit0 again"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 300; }));
  std::thread other([&] { supervisor_->Stop().IgnoreError(); });
  SignalAndJoin(Signal::kTerminate);
  other.join();
  EXPECT_EQ(world_->Running(), 0);
}

TEST_F(SupervisorTest, AFailedStepOfTheLoopIsLoggedAndTheSupervisionGoesOn) {
  Make({{"a", Cfg("hang a", {"stop-a"})}, {"b", Cfg("hang b")}},
       [&](SupervisorOptions& o) { o.launcher = std::make_shared<ThrowingOnceLauncher>(world_); });
  Run({"a", "b"});
  // a's launch failed with the exception; b runs, and the stop still stops it.
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  EXPECT_EQ(supervisor_->Stop(), std::nullopt);
  EXPECT_EQ(world_->Running(), 0);
  const auto failed = logger_->with_msg("supervisor: std::bad_alloc");
  EXPECT_EQ(failed.size(), 1u);
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, BrokenDefinitionsAreLoggedThreeTimesNamedInTheirOwnFilesAndTheOthersRun) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "daemon");
  ASSERT_TRUE(test::WriteFile(dir.file("daemon/bad.json"), R"({"exe_path": "hang", "args": [1]})"));
  ASSERT_TRUE(test::WriteFile(dir.file("daemon/good.json"),
                              R"({"exe_path": "hang", "custom_stop_cmds": ["stop-good"]})"));
  const std::string root = dir.str();
  auto output_file = [root](std::string_view name) {
    return root + "/log/" + std::string(name) + ".log";
  };
  Supervisor& s = Make(
      [this, root](std::string_view name) {
        return definitions::LoadDefinitionIn(root, name, *logger_);
      },
      [&](SupervisorOptions& options) {
        options.definition_file = [root](std::string_view name) {
          return definitions::DefinitionFilePath(root, name);
        };
        options.open_output_log = [output_file](std::string_view name) {
          process::OutputLogConfig c;
          c.writer.path = output_file(name);
          return process::OutputLog::Open(std::move(c));
        };
      });
  Run({"bad", "missing", "good"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));

  const auto records = logger_->records();
  ASSERT_EQ(records.size(), 6u);
  const char* expected[] = {"json.Unmarshal", "loadCfg", "newCmdFromCfg",
                            "readFile",       "loadCfg", "newCmdFromCfg"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].msg, expected[i]);
    EXPECT_TRUE(records[i].has_error);
    EXPECT_EQ(records[i].error, records[i / 3 * 3].error);  // the same error three times
    EXPECT_FALSE(records[i].error.empty());
  }
  // Each broken definition's output file holds one line: its file and its error.
  const std::pair<std::string, std::string> broken[] = {{"bad", records[0].error},
                                                        {"missing", records[3].error}};
  for (const auto& [name, error] : broken) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines;
    ASSERT_TRUE(Eventually([&] {
      lines = test::Lines(test::ReadFile(output_file(name)));
      return !lines.empty();
    }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(process::kMark)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" failed to load " +
                                   definitions::DefinitionFilePath(root, name) + ": " + error))
        << lines[0];
  }
  EXPECT_EQ(test::ReadFile(output_file("good")).find("failed to load"), std::string::npos);
  {
    std::lock_guard lock(world_->mu);
    EXPECT_EQ(world_->started_programs, (std::vector<std::string>{"hang"}));
  }
  // The empty slots have nothing to stop; only the good one has something to stop.
  EXPECT_EQ(s.Stop(), std::nullopt);
  EXPECT_EQ(world_->Running(), 0);
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{"stop-good"});
  EXPECT_EQ(logger_->records().size(), 6u);
}

}  // namespace
}  // namespace quarnel::supervisor
