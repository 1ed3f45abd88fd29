// Kafka 4 without ZooKeeper, end to end under Wine: the service quarneld runs the two example
// definitions of examples/kafka-kraft as they are, a KRaft controller from zookeeper_cfg.json and
// a broker from kafka_cfg.json, over a C:\kafka laid out as Kafka 4's. Its
// bin\windows\kafka-server-start.bat is a stand-in that starts %JAVA_HOME%\bin\java.exe, the
// fixture, which takes its role from the properties file as Kafka does and answers Ctrl+C as a
// JVM does: it runs its shutdown, notes it, and ends by itself with exit code 130. Everything is
// checked from outside: the fixture's files, the records and the output files' marked lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e_win.h"
#include "fixture_win.h"
#include "poll.h"
#include "process_tree_win.h"
#include "service_win.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::e2e {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::WriteFile;

constexpr auto kBound = 60s;
constexpr auto kEvery = 20ms;

constexpr char kRoot[] = "C:\\Program Files\\Quarnel KRaft";
constexpr char kQuarnel[] = "C:\\Program Files\\Quarnel KRaft\\quarnel.exe";
constexpr char kLog[] = "C:\\Program Files\\Quarnel KRaft\\daemon\\log";
// What the example definitions name: Kafka in C:\kafka, Java in its JAVA_HOME.
constexpr char kKafka[] = "C:\\kafka";
constexpr char kJavaBin[] = "C:\\Program Files\\Java\\jdk-17\\bin";

// The stand-in for Kafka 4's start script. Kafka's reads the properties file named by its first
// argument; this one takes two keys from it, process.roles and the stand-in's own
// stand-in.shutdown.ms, and runs the "JVM" with them.
constexpr char kStartScript[] =
    "@echo off\r\n"
    "if \"%~1\"==\"\" (\r\n"
    "  echo USAGE: %0 server.properties 1>&2\r\n"
    "  exit /b 1\r\n"
    ")\r\n"
    "set ROLES=\r\n"
    "set SHUTDOWN_MS=\r\n"
    "for /f \"usebackq eol=# tokens=1,* delims==\" %%a in (\"%~1\") do (\r\n"
    "  if \"%%a\"==\"process.roles\" set \"ROLES=%%b\"\r\n"
    "  if \"%%a\"==\"stand-in.shutdown.ms\" set \"SHUTDOWN_MS=%%b\"\r\n"
    ")\r\n"
    "\"%JAVA_HOME%\\bin\\java.exe\" text \"%ROLES% started\" ctrlc "
    "\"%~dp0..\\..\\run\\events.txt\" "
    "%SHUTDOWN_MS% pidfile \"%~dp0..\\..\\run\\%ROLES%.pid\" hang\r\n";

// The broker takes longer over its shutdown than the controller, as a broker with partitions
// does: a stop that did not wait for its end would let the controller's Ctrl+C overtake it.
constexpr char kControllerProperties[] =
    "# config\\controller.properties: the stand-in reads process.roles and stand-in.shutdown.ms\r\n"
    "process.roles=controller\r\n"
    "node.id=1\r\n"
    "stand-in.shutdown.ms=300\r\n";
constexpr char kBrokerProperties[] =
    "# config\\broker.properties: the stand-in reads process.roles and stand-in.shutdown.ms\r\n"
    "process.roles=broker\r\n"
    "node.id=2\r\n"
    "stand-in.shutdown.ms=2000\r\n";

std::string KafkaFile(const std::string& name) { return std::string(kKafka) + "\\" + name; }
std::string LogFile(const std::string& name) { return std::string(kLog) + "\\" + name; }

Ran Quarnel(const std::string& words) {
  return RunCommand("\"" + std::string(kQuarnel) + "\" " + words);
}

std::vector<nlohmann::json> ErrRecords(const std::string& msg) {
  return Records(LogFile("quarnel-err.log"), msg);
}

// A line that quarnel marked in an output file: "[quarnel] <time> <text>".
struct Mark {
  std::string time, text;
};

std::vector<Mark> Marks(const std::string& output_file) {
  std::vector<Mark> marks;
  for (const std::string& line : test::Lines(ReadFile(output_file))) {
    if (!line.starts_with("[quarnel] ")) continue;
    const std::size_t space = line.find(' ', 10);
    if (space == std::string::npos) continue;
    marks.push_back({line.substr(10, space - 10), line.substr(space + 1)});
  }
  return marks;
}

// The first mark whose text begins with `prefix`.
std::optional<Mark> FirstMark(const std::string& output_file, const std::string& prefix) {
  for (const Mark& m : Marks(output_file)) {
    if (m.text.starts_with(prefix)) return m;
  }
  return std::nullopt;
}

std::size_t CountMarks(const std::string& output_file, const std::string& prefix) {
  const std::vector<Mark> marks = Marks(output_file);
  return static_cast<std::size_t>(std::count_if(
      marks.begin(), marks.end(), [&](const Mark& m) { return m.text.starts_with(prefix); }));
}

// What the test shows when it fails: the daemon's records and the children's output.
std::string Logs() {
  std::string all;
  for (const char* name : {"quarnel-err.log", "zookeeper_cfg.log", "kafka_cfg.log"}) {
    all += std::string("--- ") + name + "\n" + ReadFile(LogFile(name));
  }
  return all + "--- events.txt\n" + ReadFile(KafkaFile("run\\events.txt"));
}

class KafkaKraftE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const std::string& dir :
         {std::string(kRoot), std::string(kRoot) + "\\daemon", KafkaFile(""), KafkaFile("bin"),
          KafkaFile("bin\\windows"), KafkaFile("config"), KafkaFile("run"),
          std::string("C:\\Program Files\\Java"), std::string("C:\\Program Files\\Java\\jdk-17"),
          std::string(kJavaBin)}) {
      ::CreateDirectoryW(win::Widen(dir).c_str(), nullptr);
    }
    const std::string bin = test::ExeDir();
    const std::pair<std::string, std::string> copies[] = {
        {bin + "\\quarnel.exe", kQuarnel},
        {test::FixturePath(), std::string(kJavaBin) + "\\java.exe"},
        // The examples as they are in the repository.
        {bin + "\\examples\\kafka-kraft\\zookeeper_cfg.json",
         std::string(kRoot) + "\\daemon\\zookeeper_cfg.json"},
        {bin + "\\examples\\kafka-kraft\\kafka_cfg.json",
         std::string(kRoot) + "\\daemon\\kafka_cfg.json"},
    };
    for (const auto& [from, to] : copies) {
      ASSERT_TRUE(::CopyFileW(win::Widen(from).c_str(), win::Widen(to).c_str(), FALSE)) << from;
    }
    ASSERT_TRUE(WriteFile(KafkaFile("bin\\windows\\kafka-server-start.bat"), kStartScript));
    ASSERT_TRUE(WriteFile(KafkaFile("config\\controller.properties"), kControllerProperties));
    ASSERT_TRUE(WriteFile(KafkaFile("config\\broker.properties"), kBrokerProperties));
    // Nothing left from an earlier run.
    Quarnel("uninstall");
  }

  void SetUp() override {
    for (const std::string& f :
         {KafkaFile("run\\controller.pid"), KafkaFile("run\\broker.pid"),
          KafkaFile("run\\events.txt"), LogFile("quarnel-err.log"), LogFile("quarnel-info.log"),
          LogFile("zookeeper_cfg.log"), LogFile("kafka_cfg.log")}) {
      ::DeleteFileW(win::Widen(f).c_str());
    }
  }

  void TearDown() override { Quarnel("uninstall"); }
};

TEST_F(KafkaKraftE2E, TheControllerStartsFirstAndStopsLastAndAKilledBrokerIsStartedAgain) {
  const std::string controller_log = LogFile("zookeeper_cfg.log");
  const std::string broker_log = LogFile("kafka_cfg.log");
  ASSERT_EQ(Quarnel("install").err, "");
  ASSERT_EQ(Quarnel("start").err, "");
  win::Handle controller, broker;
  ASSERT_TRUE(test::Eventually(
      [&] {
        if (!controller) controller = RunningChild(KafkaFile("run\\controller.pid"));
        if (!broker) broker = RunningChild(KafkaFile("run\\broker.pid"));
        return controller && broker;
      },
      kBound, kEvery))
      << Logs();
  // Each definition ran its own properties file, and its output reached its own file.
  EXPECT_TRUE(test::Eventually(
      [&] {
        return ReadFile(controller_log).find("\ncontroller started") != std::string::npos &&
               ReadFile(broker_log).find("\nbroker started") != std::string::npos;
      },
      kBound, kEvery))
      << Logs();

  // The controller was started first: its first start (or failed start) is marked no later
  // than the broker's, and when both first starts made the scripts that run now, the
  // controller's cmd.exe was created first.
  const std::vector<Mark> controller_marks = Marks(controller_log);
  const std::vector<Mark> broker_marks = Marks(broker_log);
  ASSERT_FALSE(controller_marks.empty() || broker_marks.empty()) << Logs();
  EXPECT_LE(controller_marks.front().time, broker_marks.front().time) << Logs();
  const DWORD controller_script = test::ParentOf(::GetProcessId(controller.get()));
  const DWORD broker_script = test::ParentOf(::GetProcessId(broker.get()));
  const auto started = [](DWORD pid) { return "started pid " + std::to_string(pid) + ": "; };
  if (controller_marks.front().text.starts_with(started(controller_script)) &&
      broker_marks.front().text.starts_with(started(broker_script))) {
    const std::optional<ULONGLONG> controller_created = test::CreationTime(controller_script);
    const std::optional<ULONGLONG> broker_created = test::CreationTime(broker_script);
    ASSERT_TRUE(controller_created && broker_created);
    EXPECT_LT(*controller_created, *broker_created);
  }

  // The broker's JVM killed: its script ends with it, and the broker is started again; the
  // controller runs on.
  ASSERT_TRUE(::DeleteFileW(win::Widen(KafkaFile("run\\broker.pid")).c_str()));
  ASSERT_TRUE(::TerminateProcess(broker.get(), 7));
  ASSERT_EQ(::WaitForSingleObject(broker.get(), 30000), WAIT_OBJECT_0);
  win::Handle relaunched;
  ASSERT_TRUE(test::Eventually(
      [&] {
        relaunched = RunningChild(KafkaFile("run\\broker.pid"));
        return relaunched.get() != nullptr;
      },
      kBound, kEvery))
      << Logs();
  EXPECT_TRUE(
      FirstMark(broker_log, "ended: exit status 7, ran ").has_value())  // the script's own status
      << Logs();
  EXPECT_GE(CountMarks(broker_log, "started pid "), 2u) << Logs();
  const std::vector<nlohmann::json> waits = ErrRecords("c.cmd.Wait");
  ASSERT_EQ(waits.size(), 1u) << Logs();
  EXPECT_EQ(waits[0].value("error", ""), "exit status 7");
  EXPECT_EQ(::WaitForSingleObject(controller.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(CountMarks(controller_log, "started pid "), 1u) << Logs();

  // The stop: the broker's Ctrl+C first; the controller's only once the broker's tree has ended.
  // Both end by themselves.
  const std::string broker_pid = std::to_string(::GetProcessId(relaunched.get()));
  const std::string controller_pid = std::to_string(::GetProcessId(controller.get()));
  ASSERT_EQ(Quarnel("stop").err, "");
  EXPECT_TRUE(test::ServiceIn("quarneld", SERVICE_STOPPED));
  for (HANDLE jvm : {relaunched.get(), controller.get()}) {
    ASSERT_EQ(::WaitForSingleObject(jvm, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCode(jvm), 130u);  // its own shutdown's end, not a termination's (1)
  }
  EXPECT_EQ(test::Lines(ReadFile(KafkaFile("run\\events.txt"))),
            (std::vector<std::string>{"ctrl-c " + broker_pid, "exit " + broker_pid,
                                      "ctrl-c " + controller_pid, "exit " + controller_pid}));
  const std::optional<Mark> broker_ended =
      FirstMark(broker_log, "stopped: its tree ended by itself");
  const std::optional<Mark> controller_sent = FirstMark(controller_log, "stopping: sent Ctrl+C");
  ASSERT_TRUE(broker_ended && controller_sent) << Logs();
  EXPECT_LE(broker_ended->time, controller_sent->time) << Logs();
  EXPECT_TRUE(FirstMark(controller_log, "stopped: its tree ended by itself").has_value()) << Logs();
  EXPECT_TRUE(ErrRecords("ctrlC.Wait").empty()) << Logs();
  EXPECT_TRUE(ErrRecords("ctrlC.Send").empty()) << Logs();
}

}  // namespace
}  // namespace quarnel::e2e
