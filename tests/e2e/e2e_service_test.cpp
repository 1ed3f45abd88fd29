// quarnel.exe end to end under Wine: installed in "C:\Program Files\Quarnel" beside a daemon
// directory whose two definitions run the fixture as Kafka's scripts run their servers (through
// a .bat, so that cmd.exe is the direct child), controlled through its own command words and
// checked through the service manager, the registry, reg.exe and sc.exe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_win.h"
#include "fixture_win.h"
#include "poll.h"
#include "process_tree_win.h"
#include "refused_start.h"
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

// The service manager and the children under Wine: generous bounds, unhurried polling.
constexpr auto kBound = 60s;
constexpr auto kEvery = 20ms;

constexpr char kRoot[] = "C:\\Program Files\\Quarnel";
constexpr char kQuarnel[] = "C:\\Program Files\\Quarnel\\quarnel.exe";
constexpr char kErrLog[] = "C:\\Program Files\\Quarnel\\daemon\\log\\quarnel-err.log";
constexpr char kStopped[] = "C:\\Program Files\\Quarnel\\run\\stopped.txt";
const std::string kUnknownReport = "Service Status:\n\n  [ \x1b[31mUnKnown\x1b[0m ]\n\n";
const std::string kRunningReport = "Service Status:\n\n  [ \x1b[36mRunning\x1b[0m ]\n\n";
const std::string kStoppedReport = "Service Status:\n\n  [ \x1b[31mStopped\x1b[0m ]\n\n";

Ran Quarnel(const std::string& words) {
  return RunCommand("\"" + std::string(kQuarnel) + "\"" + (words.empty() ? "" : " " + words));
}

std::optional<SERVICE_STATUS_PROCESS> Query() { return test::QueryService("quarneld"); }

// Records of the error log with message `msg`.
std::vector<nlohmann::json> ErrRecords(const std::string& msg) { return Records(kErrLog, msg); }

constexpr char kEvents[] = "C:\\Program Files\\Quarnel\\run\\events.txt";
constexpr char kStateFile[] = "C:\\Program Files\\Quarnel\\daemon\\log\\quarnel-state.json";

// A server as Kafka's scripts start theirs, that answers Ctrl+C as Java does: Kafka takes 3 s
// over its shutdown, ZooKeeper 200 ms.
std::string Definition(const std::string& name) {
  const std::string shutdown_ms = name == "kafka" ? "3000" : "200";
  return "{\n"
         "  \"work_dir\": \"\",\n"
         "  \"exe_path\": \"%work_dir%/" +
         name +
         "-server-start.bat\",\n"
         "  \"args\": [\"ctrlc\", \"%work_dir%/run/events.txt\", \"" +
         shutdown_ms + "\", \"pidfile\", \"%work_dir%/run/" + name +
         ".pid\", \"hang\"],\n"
         "  \"custom_stop_cmds\": [\"%work_dir%/stop-" +
         name +
         ".bat\"]\n"
         "}\n";
}

class QuarnelE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string root = kRoot;
    for (const char* dir : {"", "\\daemon", "\\run"}) {
      ::CreateDirectoryW(win::Widen(root + dir).c_str(), nullptr);
    }
    for (const char* exe : {"quarnel.exe", "quarnel_fixture.exe"}) {
      ASSERT_TRUE(::CopyFileW(win::Widen(test::ExeDir() + "\\" + exe).c_str(),
                              win::Widen(root + "\\" + exe).c_str(), FALSE))
          << exe;
    }
    for (const char* name : {"zookeeper", "kafka"}) {
      const std::string cfg = root + "\\daemon\\" + name + "_cfg.json";
      EXPECT_TRUE(WriteFile(cfg, Definition(name))) << cfg;
      // The server is the fixture, given the script's arguments; the stop script ends nothing.
      const std::string start = root + "\\" + name + "-server-start.bat";
      EXPECT_TRUE(WriteFile(start, "@\"" + root + "\\quarnel_fixture.exe\" %*\r\n")) << start;
      const std::string bat = root + "\\stop-" + name + ".bat";
      EXPECT_TRUE(WriteFile(bat, std::string("@echo ") + name + ">>\"" + kStopped + "\"\r\n"))
          << bat;
    }
    // Nothing left from an earlier run.
    Quarnel("uninstall");
  }
  void SetUp() override {
    for (const char* f :
         {"\\run\\zookeeper.pid", "\\run\\kafka.pid", "\\run\\stopped.txt", "\\run\\events.txt"}) {
      ::DeleteFileW(win::Widen(std::string(kRoot) + f).c_str());
    }
  }
};

TEST_F(QuarnelE2E, WithoutTheServiceEveryWordExitsZero) {
  ASSERT_FALSE(Query().has_value()) << "quarneld is installed";
  const std::size_t logged_before = ErrRecords("s.Status").size();
  // No word, "status", and words that only look like commands print the report, and the reason
  // that the state is unknown goes to standard error.
  for (const char* words : {"", "status", "Run", "STOP", "-stop", "\"stop \""}) {
    const Ran r = Quarnel(words);
    EXPECT_EQ(r.exit_code, 0u) << words;
    EXPECT_EQ(r.out, kUnknownReport) << words;
    EXPECT_EQ(r.err, "s.Status: the service is not installed\n") << words;
  }
  const auto records = ErrRecords("s.Status");
  ASSERT_EQ(records.size(), logged_before + 6);
  EXPECT_EQ(records.back().value("error", ""), "the service is not installed");
  EXPECT_EQ(records.back().value("level", ""), "error");
  // The control words print nothing on standard output and exit 0, fail or not; a failure is
  // one record in the error log and the same text on standard error.
  struct Case {
    const char* word;
    const char* step;
    std::string error;  // empty: the system's text, whatever it is
  };
  const Case cases[] = {
      {"start", "s.Start", ""},
      {"stop", "s.Stop", ""},
      {"uninstall", "s.Uninstall", "service quarneld is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::size_t before = ErrRecords(c.step).size();
    const Ran r = Quarnel(c.word);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "");
    const auto failures = ErrRecords(c.step);
    ASSERT_EQ(failures.size(), before + 1);
    const std::string error = failures.back().value("error", "");
    EXPECT_FALSE(error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(r.err, std::string(c.step) + ": " + error + "\n");
  }
  EXPECT_FALSE(Query().has_value());
}

TEST_F(QuarnelE2E, InstallStartStatusStopUninstall) {
  Ran r = Quarnel("install");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(Query().has_value());
  EXPECT_EQ(Query()->dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

  // The registration, through reg.exe.
  const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\quarneld";
  const Ran service_key = RunCommand("reg query \"" + key + "\"");
  EXPECT_NE(service_key.out.find("Start    REG_DWORD    0x2"), std::string::npos)
      << service_key.out;
  EXPECT_NE(service_key.out.find("ObjectName    REG_SZ    LocalSystem"), std::string::npos);
  const std::string image = "ImagePath    REG_SZ    \"" + std::string(kQuarnel) + "\" run\r\n";
  EXPECT_NE(service_key.out.find(image), std::string::npos) << service_key.out;
  const Ran source = RunCommand(
      "reg query \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\quarneld\"");
  EXPECT_NE(source.out.find("CustomSource    REG_DWORD    0x1"), std::string::npos) << source.out;
  EXPECT_NE(source.out.find("EventMessageFile    REG_EXPAND_SZ    "
                            "%SystemRoot%\\System32\\EventCreate.exe"),
            std::string::npos);
  EXPECT_NE(source.out.find("TypesSupported    REG_DWORD    0x7"), std::string::npos);

  // Installing again, also with further words, changes nothing and prints nothing.
  for (const char* words : {"install", "install extra words"}) {
    r = Quarnel(words);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RunCommand("reg query \"" + key + "\"").out, service_key.out);
  }

  r = Quarnel("start");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(test::Eventually([] { return test::ServiceIn("quarneld", SERVICE_RUNNING); }, kBound,
                               kEvery));
  EXPECT_NE(RunCommand("sc query quarneld").out.find("RUNNING"), std::string::npos);
  win::Handle zookeeper, kafka;
  ASSERT_TRUE(test::Eventually(
      [&] {
        if (!zookeeper) zookeeper = RunningChild(std::string(kRoot) + "\\run\\zookeeper.pid");
        if (!kafka) kafka = RunningChild(std::string(kRoot) + "\\run\\kafka.pid");
        return zookeeper && kafka;
      },
      kBound, kEvery))
      << ReadFile(kErrLog);
  // The cmd.exe running each script.
  win::Handle zookeeper_script = Parent(zookeeper.get());
  win::Handle kafka_script = Parent(kafka.get());
  ASSERT_TRUE(zookeeper_script && kafka_script);

  r = Quarnel("status");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, kRunningReport);

  // The state file names both as running, each with the id of its cmd.exe.
  nlohmann::json state;
  ASSERT_TRUE(test::Eventually(
      [&] {
        const std::string text = ReadFile(kStateFile);
        if (!nlohmann::json::accept(text)) return false;
        state = nlohmann::json::parse(text);
        return state["processes"].size() == 2 && state["processes"][1]["state"] == "running";
      },
      kBound, kEvery))
      << ReadFile(kStateFile);
  EXPECT_EQ(state["processes"][0]["name"], "zookeeper_cfg");
  EXPECT_EQ(state["processes"][0]["state"], "running");
  EXPECT_EQ(state["processes"][0]["pid"], ::GetProcessId(zookeeper_script.get()));
  EXPECT_EQ(state["processes"][1]["pid"], ::GetProcessId(kafka_script.get()));
  EXPECT_EQ(state["stopping"], false);
  // The preshutdown time-out follows the definitions: for each tree the Ctrl+C's delivery (5 s),
  // its 30 s, its one stop command (5 s) and the end of its tree (5 s); the output files' 2 s;
  // then the margin of 5 s: 97 s.
  EXPECT_NE(RunCommand("reg query \"" + key + "\" /v PreshutdownTimeout")
                .out.find("PreshutdownTimeout    REG_DWORD    0x17ae8"),
            std::string::npos)
      << RunCommand("reg query \"" + key + "\" /v PreshutdownTimeout").out;

  // stop sends each server one Ctrl+C, Kafka's first, and returns once the service has stopped,
  // although the stop outlasts WaitToKillServiceTimeout: meanwhile the service shows a check
  // point that rises, and a wait hint. Both servers end by themselves; no stop command runs.
  const std::string kafka_pid = std::to_string(::GetProcessId(kafka.get()));
  const std::string zookeeper_pid = std::to_string(::GetProcessId(zookeeper.get()));
  test::WaitToKillSetting wait_to_kill(L"1000");
  ASSERT_TRUE(wait_to_kill.set());
  std::atomic<bool> stop_returned{false};
  std::thread stop([&] {
    r = Quarnel("stop");
    stop_returned = true;
  });
  DWORD highest_check_point = 0;
  std::size_t rises = 0;
  DWORD wait_hint = 0;
  while (!stop_returned) {
    if (const auto now = Query()) {
      if (now->dwCurrentState == SERVICE_STOP_PENDING) {
        if (now->dwCheckPoint > highest_check_point) {
          highest_check_point = now->dwCheckPoint;
          ++rises;
        }
        wait_hint = std::max(wait_hint, now->dwWaitHint);
      }
    }
    ::Sleep(50);
  }
  stop.join();
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_GE(rises, 2u) << "the check point did not rise while Kafka shut down";
  EXPECT_GT(wait_hint, 0u);
  ASSERT_TRUE(Query().has_value());
  EXPECT_EQ(Query()->dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(Query()->dwWin32ExitCode, 0u);
  for (HANDLE ended : {zookeeper.get(), kafka.get(), zookeeper_script.get(), kafka_script.get()}) {
    EXPECT_EQ(::WaitForSingleObject(ended, 0), WAIT_OBJECT_0);
  }
  // Ended by their own shutdown (130), not terminated (1); Kafka before ZooKeeper's Ctrl+C.
  EXPECT_EQ(ExitCode(kafka.get()), 130u);
  EXPECT_EQ(ExitCode(zookeeper.get()), 130u);
  EXPECT_EQ(test::Lines(ReadFile(kEvents)),
            (std::vector<std::string>{"ctrl-c " + kafka_pid, "exit " + kafka_pid,
                                      "ctrl-c " + zookeeper_pid, "exit " + zookeeper_pid}));
  EXPECT_EQ(ReadFile(kStopped), "");
  const std::string kafka_log = ReadFile(std::string(kRoot) + "\\daemon\\log\\kafka_cfg.log");
  EXPECT_NE(kafka_log.find(" stopping: sent Ctrl+C\n"), std::string::npos) << kafka_log;
  EXPECT_NE(kafka_log.find(" ms after Ctrl+C\n"), std::string::npos) << kafka_log;

  r = Quarnel("status");
  EXPECT_EQ(r.out, kStoppedReport);
  state = nlohmann::json::parse(ReadFile(kStateFile));
  EXPECT_EQ(state["ended"], true) << state.dump(2);
  EXPECT_EQ(state["processes"][1]["lastEnd"]["status"], "exit status 0") << state.dump(2);

  r = Quarnel("uninstall");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(Query().has_value());
  EXPECT_NE(RunCommand("reg query \"" + key + "\"").exit_code, 0u);
  EXPECT_NE(
      RunCommand("reg query "
                 "\"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\quarneld\"")
          .exit_code,
      0u);
  r = Quarnel("uninstall");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "");
}

TEST_F(QuarnelE2E, AStopRightAfterAStartOrAServersEndLetsEachServerEndByItself) {
  // A batch file's cmd.exe may get the stop's Ctrl+C before it has started its server, or just
  // as it does: the server gets one of its own, and ends by itself. No stop waits out its tree's
  // 30 s for that (no ctrlC.Wait); none needs a stop command.
  ASSERT_EQ(Quarnel("install").err, "");
  const std::size_t waits_before = ErrRecords("ctrlC.Wait").size();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Quarnel("start").err, "");
    ASSERT_TRUE(test::Eventually([] { return test::ServiceIn("quarneld", SERVICE_RUNNING); },
                                 kBound, kEvery));
    const Ran stopped = Quarnel("stop");
    EXPECT_EQ(stopped.err, "");
    ASSERT_TRUE(test::ServiceIn("quarneld", SERVICE_STOPPED));
    EXPECT_EQ(Query()->dwWin32ExitCode, 0u);
  }
  // A stop 0.9 to 1.05 s after a server ended: in its relaunch pause, or just after it.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    SetUp();  // the pid files of the last round
    ASSERT_EQ(Quarnel("start").err, "");
    win::Handle kafka;
    ASSERT_TRUE(test::Eventually(
        [&] {
          return static_cast<bool>(kafka = RunningChild(std::string(kRoot) + "\\run\\kafka.pid"));
        },
        kBound, kEvery));
    ASSERT_TRUE(::TerminateProcess(kafka.get(), 7));
    ::Sleep(static_cast<DWORD>(900 + 50 * i));
    const Ran stopped = Quarnel("stop");
    EXPECT_EQ(stopped.err, "");
    ASSERT_TRUE(test::ServiceIn("quarneld", SERVICE_STOPPED));
  }
  EXPECT_EQ(ErrRecords("ctrlC.Wait").size(), waits_before);
  EXPECT_EQ(ReadFile(kStopped), "");
  EXPECT_EQ(Quarnel("uninstall").err, "");
}

TEST_F(QuarnelE2E, TheServicesLiveErrorLogCannotBeMovedOrDeletedAndLosesNoRecord) {
  const std::string zookeeper_cfg = std::string(kRoot) + "\\daemon\\zookeeper_cfg.json";
  // ZooKeeper ends at once with exit code 3: the service logs "c.cmd.Wait" once a second.
  ASSERT_TRUE(WriteFile(
      zookeeper_cfg, R"({"exe_path": "%work_dir%/quarnel_fixture.exe", "args": ["exit", "3"]})"));
  struct Restore {
    std::string path;
    ~Restore() { WriteFile(path, Definition("zookeeper")); }
  } restore{zookeeper_cfg};
  ASSERT_EQ(Quarnel("install").err, "");
  ASSERT_EQ(Quarnel("start").err, "");
  const std::size_t before = ErrRecords("c.cmd.Wait").size();
  ASSERT_TRUE(
      test::Eventually([&] { return ErrRecords("c.cmd.Wait").size() > before; }, kBound, kEvery));

  // The service holds the file without delete sharing: Windows refuses both.
  const std::string moved = std::string(kRoot) + "\\moved.log";
  RunCommand("cmd /c move \"" + std::string(kErrLog) + "\" \"" + moved + "\"");
  RunCommand("cmd /c del \"" + std::string(kErrLog) + "\"");
  EXPECT_EQ(::GetFileAttributesW(win::Widen(moved).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(::GetFileAttributesW(win::Widen(kErrLog).c_str()), INVALID_FILE_ATTRIBUTES);
  const std::size_t after = ErrRecords("c.cmd.Wait").size();
  EXPECT_TRUE(test::Eventually([&] { return ErrRecords("c.cmd.Wait").size() >= after + 2; }, kBound,
                               kEvery))
      << "no further record reached quarnel-err.log";

  EXPECT_EQ(Quarnel("stop").err, "");
  EXPECT_EQ(Quarnel("uninstall").err, "");
  EXPECT_FALSE(Query().has_value());
}

TEST_F(QuarnelE2E, ABrokenDefinitionIsNamedInItsOwnOutputFile) {
  const std::string kafka_cfg = std::string(kRoot) + "\\daemon\\kafka_cfg.json";
  const std::string kafka_log = std::string(kRoot) + "\\daemon\\log\\kafka_cfg.log";
  // Single backslashes, the likeliest Windows typo: "\k" is no JSON escape.
  ASSERT_TRUE(
      WriteFile(kafka_cfg, "{\"exe_path\": \"C:\\kafka\\bin\\windows\\kafka-server-start.bat\"}"));
  struct Restore {
    std::string path;
    ~Restore() { WriteFile(path, Definition("kafka")); }
  } restore{kafka_cfg};
  auto load_failures = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : test::Lines(ReadFile(kafka_log))) {
      if (line.find(" failed to load ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  const std::size_t lines_before = load_failures().size();
  const std::size_t records_before = ErrRecords("json.Unmarshal").size();
  ASSERT_EQ(Quarnel("install").err, "");
  ASSERT_EQ(Quarnel("start").err, "");
  // ZooKeeper runs; Kafka's file names the broken definition.
  ASSERT_TRUE(test::Eventually(
      [&] { return RunningChild(std::string(kRoot) + "\\run\\zookeeper.pid").get() != nullptr; },
      kBound, kEvery));
  ASSERT_TRUE(
      test::Eventually([&] { return load_failures().size() > lines_before; }, kBound, kEvery))
      << ReadFile(kafka_log);
  const auto records = ErrRecords("json.Unmarshal");
  ASSERT_EQ(records.size(), records_before + 1);
  const std::string error = records.back().value("error", "");
  EXPECT_NE(error.find("invalid character 'k' in string escape code"), std::string::npos) << error;
  // The same error, still three times in the error log.
  EXPECT_EQ(ErrRecords("loadCfg").back().value("error", ""), error);
  EXPECT_EQ(ErrRecords("newCmdFromCfg").back().value("error", ""), error);
  const std::vector<std::string> lines = load_failures();
  ASSERT_EQ(lines.size(), lines_before + 1);
  const std::string& line = lines.back();
  EXPECT_TRUE(line.starts_with("[quarnel] ")) << line;
  EXPECT_TRUE(
      line.ends_with(" failed to load C:/Program Files/Quarnel/daemon/kafka_cfg.json: " + error))
      << line;
  // The service runs all the same, and says so.
  const auto status = Quarnel("status");
  EXPECT_EQ(status.exit_code, 0u);
  EXPECT_EQ(status.out, kRunningReport);

  EXPECT_EQ(Quarnel("stop").err, "");
  EXPECT_EQ(Quarnel("uninstall").err, "");
}

TEST_F(QuarnelE2E, AConsoleRunBesideTheRunningServiceWarnsAndStillSupervises) {
  const std::string pid_files[] = {std::string(kRoot) + "\\run\\zookeeper.pid",
                                   std::string(kRoot) + "\\run\\kafka.pid"};
  ASSERT_EQ(Quarnel("install").err, "");
  ASSERT_EQ(Quarnel("start").err, "");
  win::Handle served[2];
  ASSERT_TRUE(test::Eventually(
      [&] {
        for (int i = 0; i < 2; ++i) {
          if (!served[i]) served[i] = RunningChild(pid_files[i]);
        }
        return served[0] && served[1];
      },
      kBound, kEvery))
      << ReadFile(kErrLog);

  // "quarnel run" from this console, its standard error in a file.
  const std::string err_file = std::string(kRoot) + "\\run\\console-err.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  win::Handle err(::CreateFileW(win::Widen(err_file).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  win::Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
  ASSERT_TRUE(err && null);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null.get();
  si.hStdOutput = null.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  std::wstring cmd = win::Widen("\"" + std::string(kQuarnel) + "\" run");
  BOOL started = FALSE;
  for (int attempt = 0; attempt < test::kStartAttempts && !started; ++attempt) {
    started = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &pi);
    if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;  // not Wine's refusal
  }
  ASSERT_TRUE(started) << ::GetLastError();
  win::Handle console(pi.hProcess);
  win::Handle thread(pi.hThread);
  err.reset();
  const std::string warning =
      "warning: the service quarneld is running; the service and this console run will both "
      "supervise their own processes\n";
  // It supervises all the same: each server that its own scripts started is running.
  win::Handle own[2];
  const bool supervised = test::Eventually(
      [&] {
        for (int i = 0; i < 2; ++i) {
          if (own[i]) continue;
          win::Handle child = RunningChild(pid_files[i]);
          const DWORD script = child ? test::ParentOf(::GetProcessId(child.get())) : 0;
          if (script != 0 && test::ParentOf(script) == pi.dwProcessId) own[i] = std::move(child);
        }
        return own[0] && own[1];
      },
      kBound, kEvery);
  ::TerminateProcess(console.get(), 1);  // its job ends its servers' trees
  ASSERT_EQ(::WaitForSingleObject(console.get(), 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(supervised) << ReadFile(kErrLog);
  EXPECT_EQ(ReadFile(err_file), warning);
  for (const win::Handle& h : own) {
    if (h) {
      EXPECT_EQ(::WaitForSingleObject(h.get(), 30000), WAIT_OBJECT_0);
    }
  }
  for (const win::Handle& h : served) EXPECT_EQ(::WaitForSingleObject(h.get(), 0), WAIT_TIMEOUT);

  EXPECT_EQ(Quarnel("stop").err, "");
  EXPECT_EQ(Quarnel("uninstall").err, "");
}

}  // namespace
}  // namespace quarnel::e2e
