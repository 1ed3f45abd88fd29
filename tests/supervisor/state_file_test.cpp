// The file of each process's state, as the supervisor's loop writes it over a fake process
// layer: its members through a start, a crash and its relaunch, a start failure, a load failure
// and a stop; a reader that never finds half a document; a directory that refuses the file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "poll.h"
#include "process/command.h"
#include "recording_logger.h"
#include "supervisor/state_file.h"
#include "supervisor/supervisor.h"
#include "supervisor_fake.h"
#include "supervisor_fixture.h"
#include "test_files.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;
using Json = nlohmann::json;

definitions::ProcessDefinition Cfg(std::string program) {
  definitions::ProcessDefinition cfg;
  cfg.exe_path = std::move(program);
  return cfg;
}

class StateFileTest : public test::SupervisorFixture {
 protected:
  Supervisor& Make(std::map<std::string, definitions::ProcessDefinition> table,
                   std::string state_file, std::chrono::milliseconds relaunch = 5ms) {
    hub_ = std::make_unique<SignalHub>();
    SupervisorOptions options;
    options.relaunch_delay = relaunch;
    options.stop_round_interval = 5ms;
    options.tree_recheck = 5ms;
    options.graceful_limit = 60s;
    options.limits.tree_end_bound = 200ms;
    options.load_definition = [table = std::move(table)](
                                  std::string_view name) -> Result<definitions::ProcessDefinition> {
      auto it = table.find(std::string(name));
      if (it == table.end()) return Error("open " + std::string(name) + ": no such file");
      return it->second;
    };
    options.definition_file = [](std::string_view name) {
      return "C:/svc/daemon/" + std::string(name) + ".json";
    };
    options.signals = hub_.get();
    options.launcher = std::make_shared<test::FakeLauncher>(world_);
    options.logger = logger_;
    options.state_file = std::move(state_file);
    options.state_failure_told = state_failure_told_;
    supervisor_ = std::make_unique<Supervisor>(std::move(options));
    return *supervisor_;
  }
  std::chrono::milliseconds state_failure_told_{1000};
  void Run(std::vector<std::string> names) {
    runner_ = std::thread([this, names = std::move(names)] { supervisor_->Supervise(names); });
  }
  // The file's document, parsed; null while it cannot be read.
  Json Read() {
    const std::string text = test::ReadFile(file_);
    if (text.empty()) return nullptr;
    return Json::parse(text);
  }
  // The document once `pred` holds of it.
  Json ReadWhen(const std::function<bool(const Json&)>& pred) {
    Json doc;
    EXPECT_TRUE(Eventually([&] {
      doc = Read();
      return !doc.is_null() && pred(doc);
    })) << doc.dump(2);
    return doc;
  }

  std::shared_ptr<test::FakeWorld> world_ = std::make_shared<test::FakeWorld>();
  test::TempDir dir_;
  const std::string file_ = dir_.file("quarnel-state.json");
};

TEST_F(StateFileTest, SaysWhatEachProcessDoesThroughStartsEndsFailuresAndAStop) {
  Make({{"crash", Cfg("exit3 crash")}, {"fails", Cfg("fail")}, {"server", Cfg("deaf server")}},
       file_, 100ms);
  Run({"crash", "missing", "fails", "server"});
  // The crashing one has been started again; the server runs.
  Json doc = ReadWhen([](const Json& d) {
    return d["processes"][0]["starts"] >= 2 && d["processes"][3]["state"] == "running";
  });
  EXPECT_EQ(doc["pid"], process::CurrentProcessId());
  EXPECT_TRUE(doc["started"].get<std::string>().ends_with("Z")) << doc["started"];
  EXPECT_EQ(doc["stopping"], false);
  EXPECT_EQ(doc["ended"], false);
  ASSERT_EQ(doc["processes"].size(), 4u);

  const Json& crash = doc["processes"][0];
  EXPECT_EQ(crash["name"], "crash");
  EXPECT_EQ(crash["file"], "C:/svc/daemon/crash.json");
  EXPECT_EQ(crash["loaded"], true);
  EXPECT_TRUE(crash["loadError"].is_null());
  EXPECT_EQ(crash["lastEnd"]["status"], "exit status 3");
  EXPECT_TRUE(crash["lastEnd"]["at"].is_string());
  EXPECT_TRUE(crash["lastEnd"]["ranSeconds"].is_number());

  const Json& missing = doc["processes"][1];
  EXPECT_EQ(missing["loaded"], false);
  EXPECT_EQ(missing["loadError"], "open missing: no such file");
  EXPECT_EQ(missing["state"], "not loaded");
  EXPECT_EQ(missing["starts"], 0);
  EXPECT_TRUE(missing["pid"].is_null());

  const Json& fails = doc["processes"][2];
  EXPECT_EQ(fails["loaded"], true);
  EXPECT_EQ(fails["state"], "paused");  // until its next start, which fails again
  EXPECT_EQ(fails["starts"], 0);
  EXPECT_TRUE(fails["lastEnd"].is_null());

  const Json& server = doc["processes"][3];
  EXPECT_EQ(server["pid"], 1);
  EXPECT_EQ(server["starts"], 1);
  EXPECT_TRUE(server["started"].is_string());
  EXPECT_TRUE(server["stopStep"].is_null());
  EXPECT_TRUE(server["stopDeadline"].is_null());

  // The stop: the server ignores its Ctrl+C and has its time; the file says so.
  std::thread stop([&] { supervisor_->Stop().IgnoreError(); });
  doc = ReadWhen([](const Json& d) { return d["processes"][3]["state"] == "ctrl-c sent"; });
  EXPECT_EQ(doc["stopping"], true);
  EXPECT_EQ(doc["processes"][3]["stopStep"], "ctrl-c sent");
  EXPECT_TRUE(doc["processes"][3]["stopDeadline"].is_string());
  ASSERT_TRUE(world_->End("deaf server", 0));
  stop.join();
  SignalAndJoin(Signal::kInterrupt);

  doc = Read();
  EXPECT_EQ(doc["ended"], true);
  EXPECT_EQ(doc["stopping"], false);
  for (const Json& p : doc["processes"]) {
    EXPECT_EQ(p["state"], "stopped") << p.dump();
    EXPECT_TRUE(p["pid"].is_null()) << p.dump();
  }
  EXPECT_EQ(doc["processes"][3]["lastEnd"]["status"], "exit status 0");
  EXPECT_TRUE(logger_->with_msg("stateFile").empty());
}

TEST_F(StateFileTest, AReaderNeverFindsHalfADocument) {
  Make({{"a", Cfg("exit0 a")}, {"b", Cfg("exit3 b")}}, file_, 0ms);
  Run({"a", "b"});
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = test::ReadFile(file_);
      if (text.empty()) continue;  // not written yet, or between the two names of a replace
      EXPECT_TRUE(Json::accept(text)) << text;
      ++reads;
    }
  });
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= 300 && reads >= 300; }));
  done = true;
  reader.join();
  SignalAndJoin(Signal::kInterrupt);
}

TEST_F(StateFileTest, ADirectoryThatRefusesTheFileIsOneRecordAndTheSupervisionGoesOn) {
  const std::string taken = dir_.file("log");
  ASSERT_TRUE(test::WriteFile(taken, "not a directory"));
  state_failure_told_ = 100ms;
  Make({{"a", Cfg("exit3 a")}}, taken + "/quarnel-state.json");
  Run({"a"});
  // Told once the failure has lasted its time, and not again at the changes after it.
  ASSERT_TRUE(Eventually([&] { return !logger_->with_msg("stateFile").empty(); }));
  const int starts = world_->Starts();
  ASSERT_TRUE(Eventually([&] { return world_->Starts() >= starts + 20; }));
  SignalAndJoin(Signal::kInterrupt);
  const auto records = logger_->with_msg("stateFile");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].error.find("quarnel-state.json.tmp"), std::string::npos) << records[0].error;
}

}  // namespace
}  // namespace quarnel::supervisor
