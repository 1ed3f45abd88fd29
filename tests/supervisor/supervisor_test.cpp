// The supervisor's logic and concurrency over a fake process layer: relaunch and its records,
// the stop rounds, overlapping stops, stops during launching, signals, broken definitions.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "definitions/loader.h"
#include "poll.h"
#include "process/output_log.h"
#include "recording_logger.h"
#include "supervisor/supervisor.h"
#include "supervisor_fake.h"
#include "supervisor_fixture.h"
#include "supervisor_internal.h"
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

class SupervisorTest : public test::SupervisorFixture {
 protected:
  // A supervisor whose definitions come from `load`, with short delays and a signal hub of its
  // own.
  // `more` sets further options.
  Supervisor& Make(std::function<Result<definitions::ProcessDefinition>(std::string_view)> load,
                   const std::function<void(SupervisorOptions&)>& more = {}) {
    supervisor_.reset();
    hub_ = std::make_unique<SignalHub>();
    SupervisorOptions options;
    options.relaunch_delay = relaunch_delay_;
    options.stop_round_interval = 5ms;
    options.graceful_limit = graceful_limit_;
    options.load_definition = std::move(load);
    options.signals = hub_.get();
    options.launcher = std::make_shared<FakeLauncher>(world_);
    options.logger = logger_;
    options.start_thread = start_thread_;
    if (more) more(options);
    supervisor_ = std::make_unique<Supervisor>(std::move(options));
    return *supervisor_;
  }
  // Definitions by name from a fixed table; unknown names fail like a missing file.
  Supervisor& Make(std::map<std::string, definitions::ProcessDefinition> table) {
    return Make([table = std::move(table)](
                    std::string_view name) -> Result<definitions::ProcessDefinition> {
      auto it = table.find(std::string(name));
      if (it == table.end()) return Error("no definition");
      return it->second;
    });
  }
  void Run(std::vector<std::string> names) {
    runner_ = std::thread([this, names = std::move(names)] {
      supervisor_->Supervise(names);
      run_returned_ = true;
    });
  }
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  std::atomic<bool> run_returned_{false};
  std::function<std::thread(std::function<void()>)> start_thread_;  // for Make
  // The stop rounds alone end the processes, unless a test sends them a Ctrl+C first.
  std::chrono::milliseconds graceful_limit_ = 0ms;
  std::chrono::milliseconds relaunch_delay_ = 5ms;
};

TEST_F(SupervisorTest, AProcessThatEndsCleanlyIsRelaunchedWithoutARecord) {
  Make({{"a", Cfg("exit0")}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 3; }));
  SignalAndJoin(Signal::kInterrupt);
  supervisor_.reset();

  EXPECT_TRUE(logger_->records().empty());
  EXPECT_EQ(world_->Running(), 0);
}

TEST_F(SupervisorTest, AProcessThatFailsIsRelaunchedAndEachEndLogged) {
  Make({{"a", Cfg("exit3")}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 3; }));
  SignalAndJoin(Signal::kInterrupt);
  supervisor_.reset();

  for (const auto& r : logger_->records()) {
    EXPECT_EQ(r.level, log::Level::kError);
    EXPECT_EQ(r.msg, "c.cmd.Wait");
    EXPECT_EQ(r.error, "exit status 3");
  }
  EXPECT_GE(logger_->with_msg("c.cmd.Wait").size(), 2u);
  EXPECT_EQ(world_->Running(), 0);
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

TEST_F(SupervisorTest, StopRoundRunsStopCommandsInOrderThenTerminatesStartedRecordsOnly) {
  Supervisor& s = Make({{"a", Cfg("hang", {"a1", "a2"})},
                        {"never", Cfg("fail", {"n1"})},
                        {"b", Cfg("hang", {"b1"})}});
  Run({"a", "missing", "never", "b"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  s.Stop();

  EXPECT_EQ(world_->Running(), 0);
  const auto stops = world_->StopCommands();
  ASSERT_GE(stops.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(stops.begin(), stops.begin() + 3),
            (std::vector<std::string>{"a1", "a2", "b1"}));
  for (const auto& cmd : stops) EXPECT_NE(cmd, "n1");
  // Terminated during the stop: ended with exit status 1, and no record of it (the only waits
  // logged are the failing slot's).
  for (const auto& r : logger_->with_msg("c.cmd.Wait")) EXPECT_EQ(r.error, "exec: not started");
  {
    std::lock_guard lock(world_->mu);
    for (const auto& w : world_->wait_results) EXPECT_EQ(w, "exit status 1");
  }
  SignalAndJoin(Signal::kInterrupt);  // its own Stop returns at once: nothing is left
}

TEST_F(SupervisorTest, AJobFailureAndAStopCommandTimeOutAreLoggedAndNothingElseChanges) {
  Supervisor& s = Make({{"a", Cfg("nojob", {"endless", "after"})}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  s.Stop();
  // The process ran without its job: one record for its start. The stop command at its limit:
  // one record for each run, and the round went on with the next command and the termination.
  const auto jobs = logger_->with_msg("newJob");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].error, "CreateJobObjectW: Access is denied.");
  const auto stops = world_->StopCommands();
  ASSERT_GE(stops.size(), 2u);
  EXPECT_EQ(stops[0], "endless");
  EXPECT_EQ(stops[1], "after");
  const auto timeouts = logger_->with_msg("stopCmd.Wait");
  ASSERT_EQ(timeouts.size(), stops.size() / 2);
  EXPECT_EQ(timeouts[0].error, "not ended within 5000ms");  // the production limit
  EXPECT_EQ(world_->Running(), 0);
  EXPECT_EQ(logger_->records().size(), jobs.size() + timeouts.size());
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(SupervisorTest, OverlappingStopsAllReturnOnceEverythingEnded) {
  Supervisor& s = Make({{"a", Cfg("hang", {"stop-a"})}, {"b", Cfg("hang")}});
  Run({"a", "b"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
  std::thread first([&] { s.Stop(); });
  std::thread second([&] { s.Stop(); });
  first.join();
  second.join();
  EXPECT_EQ(world_->Running(), 0);
  EXPECT_EQ(SupervisorPeer::ActiveCount(s), 0);
  s.Stop();  // nothing left: returns at once
  EXPECT_FALSE(run_returned_);
  SignalAndJoin(Signal::kTerminate);
  EXPECT_TRUE(run_returned_);
}

TEST_F(SupervisorTest, OverlappingStopsWithSlowStopCommandsDoNotKeepEachOtherGoing) {
  Supervisor& s = Make({{"a", Cfg("hang", {"slow"})}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  std::atomic<int> returned{0};
  std::vector<std::thread> stops;
  // Each later stop begins while the previous one's round is held in its stop command, so that
  // three rounds overlap once the gate opens.
  world_->slow_gate_closed = true;
  bool overlapped = true;
  for (int i = 0; i < 3 && overlapped; ++i) {
    stops.emplace_back([&] {
      s.Stop();
      ++returned;
    });
    overlapped = Eventually([&] { return world_->slow_started > i; });
  }
  world_->slow_gate_closed = false;
  EXPECT_TRUE(overlapped) << "a stop began no round of its own";
  // Rounds that kept the latch open for one another would go on for seconds; here every stop
  // returns after a round or two.
  EXPECT_TRUE(Eventually([&] { return returned == static_cast<int>(stops.size()); }, 5s))
      << "the stops keep each other going";
  for (auto& t : stops) t.join();
  EXPECT_EQ(world_->Running(), 0);
}

TEST_F(SupervisorTest, NoStopReturnsWhileAnotherStopsRoundIsInAStopCommand) {
  Supervisor& s = Make({{"a", Cfg("hang", {"slow"})}});
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  world_->slow_gate_closed = true;
  std::thread first([&] { s.Stop(); });
  ASSERT_TRUE(Eventually([&] { return world_->slow_started >= 1; }));
  // The stop command makes the process end, as kafka-server-stop does, so its watcher ends (and
  // the count reaches zero) while the first stop's round is still inside that command.
  SupervisorPeer::CurrentRecord(s, 0)->process->Terminate().IgnoreError();
  ASSERT_TRUE(Eventually([&] { return SupervisorPeer::ActiveCount(s) == 0; }));
  std::atomic<bool> second_returned{false};
  std::size_t stop_commands_done = 0;  // when the second stop returned
  std::thread second([&] {
    s.Stop();
    stop_commands_done = world_->StopCommands().size();
    second_returned = true;
  });
  EXPECT_FALSE(Eventually([&] { return second_returned.load(); }, 200ms))
      << "a stop returned while the other's round was in its stop command";
  world_->slow_gate_closed = false;
  first.join();
  second.join();
  EXPECT_GE(stop_commands_done, 1u);
}

TEST_F(SupervisorTest, AWatcherThatCannotStartIsLoggedAndItsProcessStopped) {
  std::atomic<int> threads{0};
  start_thread_ = [&](std::function<void()> body) {
    if (threads++ == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  Supervisor& s = Make({{"a", Cfg("hang", {"stop-a"})}, {"b", Cfg("hang", {"stop-b"})}});
  Run({"a", "b"});
  ASSERT_TRUE(
      Eventually([&] { return world_->Starts() == 2 && SupervisorPeer::ActiveCount(s) == 1; }));
  const auto records = logger_->with_msg("watchSlot");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error.rfind("starting the watcher of a: ", 0), 0u) << records[0].error;
  // a runs unwatched no longer: its stop commands ran and it was ended; b goes on.
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{"stop-a"});
  EXPECT_EQ(world_->Terminations(), 1);
  EXPECT_EQ(SupervisorPeer::CurrentRecord(s, 0), nullptr);  // released: no round comes back to it
  SignalAndJoin(Signal::kInterrupt);                        // the stop waits for b's watcher alone
  EXPECT_EQ(world_->Terminations(), 2);
  const auto stops = world_->StopCommands();
  EXPECT_EQ(std::count(stops.begin(), stops.end(), "stop-a"), 1);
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
       "ctrlC.Wait: kafka: not ended within 1s of Ctrl+C, its process tree is being ended"},
      {"nosend kafka",
       {"terminate nosend kafka", "ended nosend kafka", "ctrl-c ctrlc zk", "ended ctrlc zk"},
       {"stop-kafka"},
       "ctrlC.Send: kafka: ctrl-c: no process of the tree has a console"},
  };
  // Long enough for a fake that ends at its Ctrl+C to be seen ending, also on a loaded machine.
  graceful_limit_ = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kafka);
    world_ = std::make_shared<FakeWorld>();
    logger_->clear();
    Supervisor& s =
        Make({{"zk", Cfg("ctrlc zk", {"stop-zk"})}, {"kafka", Cfg(c.kafka, {"stop-kafka"})}});
    Run({"zk", "kafka"});
    ASSERT_TRUE(Eventually([&] { return world_->Starts() == 2; }));
    // Two stops at once, as in a console run: one Ctrl+C for each tree all the same.
    std::thread other([&] { s.Stop(); });
    s.Stop();
    other.join();
    EXPECT_EQ(world_->Events(), c.events);
    EXPECT_EQ(world_->StopCommands(), c.stop_commands);
    std::vector<std::string> records;
    for (const auto& r : logger_->records()) records.push_back(r.msg + ": " + r.error);
    EXPECT_EQ(records, c.record ? std::vector<std::string>{c.record} : std::vector<std::string>{});
    SignalAndJoin(Signal::kInterrupt);
    runner_ = std::thread();
    supervisor_.reset();
  }
}

TEST_F(SupervisorTest, AStopTellsHowLongItsCurrentStepMayStillTake) {
  graceful_limit_ = 20s;
  Supervisor& s = Make({{"a", Cfg("deaf a")}});
  EXPECT_EQ(s.StopStepLeft(), 0ms);
  Run({"a"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() == 1; }));
  std::thread stop([&] { s.Stop(); });
  ASSERT_TRUE(Eventually([&] { return !world_->Events().empty(); }));
  const auto left = s.StopStepLeft();
  EXPECT_GT(left, 0ms);
  EXPECT_LE(left, 20s);
  // The tree ends after all: the stop goes on at once and is done.
  SupervisorPeer::CurrentRecord(s, 0)->process->Terminate().IgnoreError();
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
    return world_->starts == 2 && world_->wait_results.size() == 1;
  }));
  s.Stop();
  EXPECT_EQ(world_->Starts(), 2);
  EXPECT_EQ(world_->Events(),
            (std::vector<std::string>{"ended exit3", "ctrl-c ctrlc b", "ended ctrlc b"}));
  EXPECT_EQ(world_->StopCommands(), std::vector<std::string>{});
  // a failed before the stop began: that is logged all the same.
  EXPECT_EQ(logger_->with_msg("c.cmd.Wait").size(), 1u);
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
  s.Stop();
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
  Supervisor* s = nullptr;
  s = &Make([&](std::string_view name) -> Result<definitions::ProcessDefinition> {
    {
      std::lock_guard lock(mu);
      loaded.emplace_back(name);
    }
    // The second definition takes until the stop has begun.
    if (name == "b") Eventually([&] { return SupervisorPeer::CurrentStopFlag(*s)->IsSet(); });
    return Cfg("hang", {std::string(name)});
  });
  Run({"a", "b", "c"});
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return loaded.size() == 2;
  }));
  s->Stop();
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
  s.Stop();  // no watcher yet: at once
  Run({"a"});
  SignalAndJoin(Signal::kInterrupt);
  EXPECT_EQ(world_->Starts(), 0);
}

TEST_F(SupervisorTest, RapidRelaunchesRacingAStopLeaveNothingRunning) {
  SupervisorOptions options;
  options.relaunch_delay = 0ms;
  options.stop_round_interval = 1ms;
  options.graceful_limit = 1ms;  // "hang" ignores its Ctrl+C
  options.load_definition = [](std::string_view name) -> Result<definitions::ProcessDefinition> {
    return Cfg(std::string(name), {"stop"});
  };
  options.signals = hub_.get();
  options.launcher = std::make_shared<FakeLauncher>(world_);
  options.logger = logger_;
  supervisor_ = std::make_unique<Supervisor>(std::move(options));
  Run({"exit0", "exit3", "hang", "fail", "exit0"});
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 300; }));
  std::thread other([&] { supervisor_->Stop(); });
  SignalAndJoin(Signal::kTerminate);
  other.join();
  EXPECT_EQ(world_->Running(), 0);
  EXPECT_EQ(SupervisorPeer::ActiveCount(*supervisor_), 0);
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
  // The empty slots' watchers end with the stop; only the good one has something to stop.
  s.Stop();
  EXPECT_EQ(world_->Running(), 0);
  for (const auto& cmd : world_->StopCommands()) EXPECT_EQ(cmd, "stop-good");
  EXPECT_EQ(logger_->records().size(), 6u);
}

}  // namespace
}  // namespace quarnel::supervisor
