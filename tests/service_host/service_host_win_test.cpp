// The service host against Wine's real service manager and registry, and in a console run. Each
// test uses a service name of its own; the whole executable runs under the "scm" lock, so nothing
// else changes the service database meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include "fixture_win.h"
#include "poll.h"
#include "registry_win.h"
#include "service_host/service_host.h"
#include "service_rules.h"
#include "service_win.h"
#include "start_process_win.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::service_host {
namespace {

using namespace std::chrono_literals;
using test::Lines;
using test::ReadFile;

// The service manager under Wine answers slowly: a generous bound.
constexpr auto kBound = 30s;
constexpr auto kEvery = 10ms;

constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = win::Narrow(std::wstring_view(buf, n));
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD v = 0;
  DWORD size = sizeof(v);
  if (::RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return v;
}

// The preshutdown time-out registered for service `name`, in milliseconds.
std::optional<DWORD> PreshutdownTimeout(const std::string& name) {
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::ServiceHandle service(
      ::OpenServiceW(manager.get(), win::Widen(name).c_str(), SERVICE_QUERY_CONFIG));
  SERVICE_PRESHUTDOWN_INFO info{};
  DWORD needed = 0;
  if (!service || !::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                          reinterpret_cast<BYTE*>(&info), sizeof(info), &needed)) {
    return std::nullopt;
  }
  return info.dwPreshutdownTimeout;
}

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
  ::RegCloseKey(raw);
  return true;
}

class NullProgram : public ServiceProgram {
 public:
  Status Start(ServiceHost&) override { return Ok(); }
  Status Stop(ServiceHost&) override { return Ok(); }
};

// A host whose registered executable is the probe, serving with `behaviour` (Use). The tests of
// a console run and of New build hosts of their own.
class ServiceHostWinTest : public ::testing::Test {
 protected:
  void Use(const std::string& name, const std::string& behaviour, HostOptions options = {}) {
    name_ = name;
    report_ = TempDir() + "\\" + name + ".report";
    ::DeleteFileW(win::Widen(report_).c_str());
    config_.name = name;
    config_.executable = test::ExeDir() + "\\quarnel_svc_probe.exe";
    config_.arguments = {"run", name, report_, behaviour};
    host_ = std::move(New(program_, config_, std::move(options)).value());
    Cleanup();
  }
  void TearDown() override {
    if (host_) Cleanup();
  }
  // Leaves no service or event-log key of this name behind, also after a failed test.
  void Cleanup() {
    if (auto s = test::QueryService(name_); s && s->dwCurrentState != SERVICE_STOPPED) {
      host_->Stop().IgnoreError();
      if (auto left = test::QueryService(name_); left && left->dwCurrentState != SERVICE_STOPPED) {
        // Wine's service manager keeps the state of a service whose process was killed, and
        // deletes it all the same.
        win::Handle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, left->dwProcessId));
        if (p && ::TerminateProcess(p.get(), 1)) ::WaitForSingleObject(p.get(), 10000);
      }
    }
    host_->Uninstall().IgnoreError();
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kEventLogKey) + win::Widen(name_)).c_str());
  }
  std::vector<std::string> Report() { return Lines(ReadFile(report_)); }
  bool ReportHas(const std::string& prefix) {
    for (const auto& l : Report()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  std::wstring ServiceKey() const {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + win::Widen(name_);
  }
  std::wstring EventLogKey() const { return kEventLogKey + win::Widen(name_); }

  NullProgram program_;
  ServiceConfig config_;
  std::unique_ptr<ServiceHost> host_;
  std::string name_;
  std::string report_;
};

TEST_F(ServiceHostWinTest, InstallStartStatusStopUninstall) {
  Use("quarnel_probe_cycle", "ok");
  auto [before, before_err] = host_->QueryState();
  EXPECT_EQ(before, RunState::kUnknown);
  ASSERT_FALSE(before_err.ok());
  EXPECT_EQ(before_err->text(), "the service is not installed");
  Status not_installed = host_->Uninstall();
  ASSERT_FALSE(not_installed.ok());
  EXPECT_EQ(not_installed->text(), "service quarnel_probe_cycle is not installed");

  ASSERT_TRUE(host_->Install().ok());
  const std::wstring key = ServiceKey();
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, key, L"Start"), 2u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, key, L"Type"), 0x10u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, key, L"ErrorControl"), 0u);
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, key.c_str(), L"ObjectName"), "LocalSystem");
  const std::string image = config_.executable + " run quarnel_probe_cycle " + report_ + " ok";
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, key.c_str(), L"ImagePath"), image);
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, key.c_str(), L"DisplayName"), std::nullopt);
  // Windows waits for the service at shutdown as long as the longest stop, 60 s by default,
  // plus 5 s.
  EXPECT_EQ(PreshutdownTimeout(name_), 65000u);
  const std::wstring source = EventLogKey();
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, source, L"CustomSource"), 1u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, source, L"TypesSupported"), 7u);
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, source.c_str(), L"EventMessageFile"),
            "%SystemRoot%\\System32\\EventCreate.exe");
  {  // The failure actions, where the service manager keeps them; Wine's refuses the query.
    win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    win::ServiceHandle service(
        ::OpenServiceW(manager.get(), win::Widen(name_).c_str(), SERVICE_QUERY_CONFIG));
    alignas(SERVICE_FAILURE_ACTIONSW) BYTE buffer[8192];
    DWORD needed = 0;
    if (::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer,
                               sizeof(buffer), &needed)) {
      const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer);
      EXPECT_EQ(failure->dwResetPeriod, 86400u);
      ASSERT_EQ(failure->cActions, 3u);
      for (DWORD i = 0; i < failure->cActions; ++i) {
        EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(failure->lpsaActions[i].Delay, 1000u);
      }
    } else {
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    }
  }

  // A second install fails and leaves the registration as it was.
  Status again = host_->Install();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again->text(), "service quarnel_probe_cycle already exists");
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, key.c_str(), L"ImagePath"), image);

  auto [installed, installed_err] = host_->QueryState();
  EXPECT_EQ(installed, RunState::kStopped);
  EXPECT_TRUE(installed_err.ok());
  // Stopping a service that does not run fails at once with the SCM's error.
  Status not_running = host_->Stop();
  ASSERT_FALSE(not_running.ok());
  EXPECT_EQ(not_running->code(), static_cast<std::uint32_t>(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_TRUE(host_->Start().ok());
  ASSERT_TRUE(
      test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound, kEvery));
  auto [running, running_err] = host_->QueryState();
  EXPECT_EQ(running, RunState::kRunning);
  EXPECT_TRUE(running_err.ok());
  // Stop, shutdown and preshutdown; check point and wait hint 0 while running.
  EXPECT_EQ(test::QueryService(name_)->dwControlsAccepted, 0x105u);
  EXPECT_EQ(test::QueryService(name_)->dwCheckPoint, 0u);
  EXPECT_EQ(test::QueryService(name_)->dwWaitHint, 0u);

  {  // Interrogate reports the running state again.
    win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    win::ServiceHandle service(::OpenServiceW(manager.get(), win::Widen(name_).c_str(),
                                              SERVICE_INTERROGATE | SERVICE_STOP));
    SERVICE_STATUS st{};
    ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    // Only the service manager sends shutdown and preshutdown: a client's is refused, so the
    // relay's handling of them is tested natively.
    for (DWORD control : {SERVICE_CONTROL_PRESHUTDOWN, SERVICE_CONTROL_SHUTDOWN}) {
      EXPECT_FALSE(::ControlService(service.get(), control, &st));
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }

  // Stop returns once the service has stopped.
  ASSERT_TRUE(host_->Stop().ok());
  auto stopped = test::QueryService(name_);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
  EXPECT_EQ(stopped->dwServiceSpecificExitCode, 0u);
  EXPECT_EQ(stopped->dwCheckPoint, 0u);
  EXPECT_EQ(stopped->dwWaitHint, 0u);
  auto [after, after_err] = host_->QueryState();
  EXPECT_EQ(after, RunState::kStopped);
  EXPECT_TRUE(after_err.ok());

  // The probe served in service mode; Start and Stop ran on one thread, not the dispatcher's.
  ASSERT_TRUE(test::Eventually([&] { return ReportHas("run-returned"); }, kBound, kEvery));
  const auto report = Report();
  ASSERT_EQ(report.size(), 4u) << ReadFile(report_);
  EXPECT_EQ(report[0].rfind("mode service main ", 0), 0u) << report[0];
  const std::string main_tid = report[0].substr(std::string("mode service main ").size());
  ASSERT_EQ(report[1].rfind("start ", 0), 0u);
  EXPECT_EQ(report[2], "stop " + report[1].substr(6));
  EXPECT_NE(report[1].substr(6), main_tid);
  EXPECT_EQ(report[3], "run-returned ok");

  ASSERT_TRUE(host_->Uninstall().ok());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, source));
  auto [gone, gone_err] = host_->QueryState();
  EXPECT_EQ(gone, RunState::kUnknown);
  ASSERT_FALSE(gone_err.ok());
  EXPECT_EQ(gone_err->text(), "the service is not installed");
}

TEST_F(ServiceHostWinTest, ProgramFailuresEndTheServiceWithTheirExitCodes) {
  struct Case {
    const char* name;
    const char* behaviour;
    DWORD specific;
    const char* run_result;
  };
  const Case cases[] = {
      {"quarnel_probe_startfail", "start-fail", 1, "run-returned probe start failed"},
      {"quarnel_probe_stopfail", "stop-fail", 2, "run-returned probe stop failed"},
  };
  for (const auto& c : cases) {
    Use(c.name, c.behaviour);
    ASSERT_TRUE(host_->Install().ok());
    if (Status started = host_->Start(); !started.ok()) {
      // Wine's service manager reads the state only once the first status report has arrived:
      // a service that has already stopped by then makes the start fail with 1053.
      ASSERT_STREQ(c.behaviour, "start-fail") << started->text();
      EXPECT_EQ(started->code(), static_cast<std::uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT))
          << started->text();
    }
    ASSERT_TRUE(test::Eventually([&] { return ReportHas("start "); }, kBound, kEvery)) << c.name;
    if (std::string(c.behaviour) == "stop-fail") {
      ASSERT_TRUE(test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound,
                                   kEvery));
      ASSERT_TRUE(host_->Stop().ok());
    }
    ASSERT_TRUE(
        test::Eventually([&] { return test::ServiceIn(name_, SERVICE_STOPPED); }, kBound, kEvery))
        << c.name;
    auto s = test::QueryService(name_);
    EXPECT_EQ(s->dwWin32ExitCode, 1066u) << c.name;
    EXPECT_EQ(s->dwServiceSpecificExitCode, c.specific) << c.name;
    ASSERT_TRUE(test::Eventually([&] { return ReportHas("run-returned"); }, kBound, kEvery))
        << c.name;
    EXPECT_EQ(Report().back(), c.run_result);
    Cleanup();
  }
}

TEST_F(ServiceHostWinTest, ASlowStopShowsProgressAndStopWaitsForStopped) {
  // The old wait would have given up after 400 ms.
  test::WaitToKillSetting setting(L"300");
  ASSERT_TRUE(setting.set());
  Use("quarnel_probe_slow", "slow-stop-3000");
  ASSERT_TRUE(host_->Install().ok());
  ASSERT_TRUE(host_->Start().ok());
  ASSERT_TRUE(
      test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound, kEvery));
  // Wine's service manager may refuse a handle of this process with ERROR_INVALID_HANDLE while
  // another thread of it opens and closes handles: the sampling keeps one pair open.
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::ServiceHandle service(
      ::OpenServiceW(manager.get(), win::Widen(name_).c_str(), SERVICE_QUERY_STATUS));
  ASSERT_TRUE(service);
  std::atomic<bool> returned{false};
  Status result;
  std::thread stop([&] {
    result = host_->Stop();
    returned = true;
  });
  std::vector<SERVICE_STATUS_PROCESS> seen;
  while (!returned) {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                               sizeof(s), &needed)) {
      seen.push_back(s);
    }
    std::this_thread::sleep_for(kEvery);
  }
  stop.join();
  EXPECT_TRUE(result.ok()) << result->text();
  // Stop returned at STOPPED, after the program's Stop had returned.
  EXPECT_EQ(test::QueryService(name_)->dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_TRUE(ReportHas("stop-returned"));
  // Meanwhile STOP_PENDING, accepting nothing, its check point rising from 1, a hint of at
  // least 3 s; check point and hint 0 in any other state.
  std::vector<DWORD> check_points;
  for (const SERVICE_STATUS_PROCESS& s : seen) {
    if (s.dwCurrentState != SERVICE_STOP_PENDING) {
      EXPECT_EQ(s.dwCheckPoint, 0u) << s.dwCurrentState;
      EXPECT_EQ(s.dwWaitHint, 0u) << s.dwCurrentState;
      continue;
    }
    EXPECT_EQ(s.dwControlsAccepted, 0u);
    EXPECT_GE(s.dwWaitHint, 3000u);
    if (check_points.empty() || check_points.back() != s.dwCheckPoint) {
      check_points.push_back(s.dwCheckPoint);
    }
  }
  ASSERT_GE(check_points.size(), 2u) << "check points seen: " << check_points.size();
  EXPECT_EQ(check_points.front(), 1u);
  EXPECT_TRUE(std::is_sorted(check_points.begin(), check_points.end()));
}

TEST_F(ServiceHostWinTest, AStuckStopFailsOnceTheBoundHasPassed) {
  test::WaitToKillSetting setting(L"300");
  ASSERT_TRUE(setting.set());
  HostOptions options;
  options.stop_bound = [] { return 0ms; };  // the wait's bound: the margin, 5 s
  Use("quarnel_probe_stuck", "stuck-stop", std::move(options));
  ASSERT_TRUE(host_->Install().ok());
  ASSERT_TRUE(host_->Start().ok());
  ASSERT_TRUE(
      test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound, kEvery));
  // The service stays alive and keeps raising its check point, so only the bound ends the wait.
  Status stuck = host_->Stop();
  ASSERT_FALSE(stuck.ok());
  const std::string want =
      "the service did not stop within 5000 ms: SERVICE_STOP_PENDING, check point ";
  EXPECT_EQ(stuck->text().rfind(want, 0), 0u) << stuck->text();
  EXPECT_EQ(stuck->code(), static_cast<std::uint32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_EQ(test::QueryService(name_)->dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
}

// The stop bound is asked when Install runs. The running service renews it from a thread of the
// program's own: a longer bound raises the registered preshutdown time-out, a shorter one leaves
// it as it is, and a console run changes nothing.
TEST_F(ServiceHostWinTest, TheStopBoundIsAskedAtInstallAndTheServiceOnlyRaisesIt) {
  auto bound = std::make_shared<std::chrono::milliseconds>(999s);
  HostOptions options;
  options.stop_bound = [bound] { return *bound; };
  Use("quarnel_probe_renew", "renew-120000", std::move(options));
  *bound = 10s;
  ASSERT_TRUE(host_->Install().ok());
  EXPECT_EQ(PreshutdownTimeout(name_), 15000u);
  ASSERT_TRUE(host_->Start().ok());
  ASSERT_TRUE(test::Eventually([&] { return ReportHas("renew "); }, kBound, kEvery));
  EXPECT_TRUE(ReportHas("renew ok 1")) << ReadFile(report_);
  EXPECT_EQ(PreshutdownTimeout(name_), 125000u);
  for (const bool service_mode : {true, false}) {
    SCOPED_TRACE(service_mode);
    HostOptions mode;
    mode.service_mode = service_mode;
    auto host = std::move(New(program_, config_, std::move(mode)).value());
    EXPECT_TRUE(host->RenewStopBound(service_mode ? 30s : 600s).ok());
    EXPECT_EQ(PreshutdownTimeout(name_), 125000u);
  }
  ASSERT_TRUE(
      test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound, kEvery));
  ASSERT_TRUE(host_->Stop().ok());
  EXPECT_EQ(test::QueryService(name_)->dwWin32ExitCode, 0u);
}

// The service's reports and a renewal on another thread of its process do not meet at the
// service manager: interrogates answered while the program renews its stop bound again and
// again all succeed, and the service stops cleanly.
TEST_F(ServiceHostWinTest, RenewalsBesideTheReportsLeaveEveryReportMade) {
  Use("quarnel_probe_renew_loop", "renew-loop-120000");
  ASSERT_TRUE(host_->Install().ok());
  ASSERT_TRUE(host_->Start().ok());
  ASSERT_TRUE(
      test::Eventually([&] { return test::ServiceIn(name_, SERVICE_RUNNING); }, kBound, kEvery));
  {
    win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    win::ServiceHandle service(
        ::OpenServiceW(manager.get(), win::Widen(name_).c_str(), SERVICE_INTERROGATE));
    ASSERT_TRUE(service);
    for (int i = 0; i < 300; ++i) {
      SERVICE_STATUS st{};
      ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &st))
          << i << ": " << ::GetLastError();
      ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << i;
    }
  }
  ASSERT_TRUE(host_->Stop().ok());
  auto stopped = test::QueryService(name_);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->dwWin32ExitCode, 0u);
  EXPECT_EQ(stopped->dwServiceSpecificExitCode, 0u);
  ASSERT_TRUE(test::Eventually([&] { return ReportHas("run-returned"); }, kBound, kEvery));
  EXPECT_TRUE(ReportHas("renew ok ")) << ReadFile(report_);
  EXPECT_TRUE(ReportHas("run-returned ok")) << ReadFile(report_);
}

TEST_F(ServiceHostWinTest, InstallRegistersARestartAfterEveryFailure) {
  std::vector<FailureActions> registered;
  HostOptions options;
  options.set_failure_actions = [&](const FailureActions& failure) -> Status {
    registered.push_back(failure);
    return Ok();
  };
  Use("quarnel_probe_recovery", "ok", std::move(options));
  ASSERT_TRUE(host_->Install().ok());
  const FailureActions restart{std::chrono::hours(24), {1000ms, 1000ms, 1000ms}};
  EXPECT_EQ(registered, std::vector<FailureActions>{restart});
  // An existing service keeps its registration: nothing is registered again.
  ASSERT_FALSE(host_->Install().ok());
  EXPECT_EQ(registered.size(), 1u);

  // Failure actions that the service manager refuses undo the install.
  HostOptions refusing;
  refusing.set_failure_actions = [](const FailureActions&) -> Status {
    return Error("Access is denied.", ERROR_ACCESS_DENIED);
  };
  Use("quarnel_probe_recovery", "ok", std::move(refusing));
  Status refused = host_->Install();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused->text(), "setting the failure actions: Access is denied.");
  EXPECT_EQ(refused->code(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(test::QueryService(name_).has_value());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EventLogKey()));
}

TEST_F(ServiceHostWinTest, LeftoverEventLogSourceIsKeptAsItIs) {
  Use("quarnel_probe_leftover", "ok");
  const std::wstring source = EventLogKey();
  const DWORD marker = 5;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, source.c_str(), L"CustomSource", REG_DWORD,
                              &marker, sizeof(marker)),
            ERROR_SUCCESS);
  EXPECT_TRUE(host_->Install().ok());
  EXPECT_TRUE(test::QueryService(name_).has_value());
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, source, L"CustomSource"), 5u);
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, source, L"TypesSupported"), std::nullopt);
}

TEST_F(ServiceHostWinTest, FailedCreateLeavesNoEventLogSource) {
  Use("quarnel_probe_bad", "ok");
  ServiceConfig bad = config_;
  bad.name = "quarnel/probe\\bad";  // a name the service manager refuses
  auto host = std::move(New(program_, bad, {}).value());
  Status e = host->Install();
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e->code(), 0u);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kEventLogKey) + L"quarnel"));
}

TEST_F(ServiceHostWinTest, InstallRegistersTheRunningExecutableQuoted) {
  // A copy of the probe in a directory whose path holds spaces, installing itself. (Paths
  // beyond MAX_PATH, which Wine's CreateProcessW refuses, are covered from the shell.)
  const std::string dir = TempDir() + "\\quarnel probe dir";
  ::CreateDirectoryW(win::Widen(dir).c_str(), nullptr);
  const std::string exe = dir + "\\quarnel_svc_probe.exe";
  ASSERT_TRUE(::CopyFileW(win::Widen(test::ExeDir() + "\\quarnel_svc_probe.exe").c_str(),
                          win::Widen(exe).c_str(), FALSE));
  Use("quarnel_probe_quoted", "ok");
  Result<win::Handle> started =
      test::StartProcess("\"" + exe + "\" install " + name_ + " \"" + report_ + "\" ok");
  ASSERT_TRUE(started.ok()) << started.error().text();
  const win::Handle process = std::move(started).value();
  ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(ReportHas("install ok")) << ReadFile(report_);
  EXPECT_EQ(ReadStringValue(HKEY_LOCAL_MACHINE, ServiceKey().c_str(), L"ImagePath"),
            "\"" + exe + "\" run " + name_ + " " + report_ + " ok");
}

// Console mode: Start, the wait for the interrupt, Stop; no service manager involved.
class ConsoleProgram : public ServiceProgram {
 public:
  Status Start(ServiceHost&) override {
    ++starts;
    return start_result;
  }
  Status Stop(ServiceHost&) override {
    ++stops;
    return stop_result;
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  Status start_result;
  Status stop_result;
};

TEST_F(ServiceHostWinTest, AConsoleRunStartsWaitsForTheInterruptThenStops) {
  ConsoleProgram program;
  program.stop_result = Error("stop result");
  win::Handle interrupt(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> listening{0};
  HostOptions options;
  options.service_mode = false;
  options.listen_interrupt = [&] {
    ++listening;
    const HANDLE h = interrupt.get();
    return std::function<void()>([h] { ::WaitForSingleObject(h, INFINITE); });
  };
  ServiceConfig config;
  config.name = "quarnel_console_run";
  auto host = std::move(New(program, config, std::move(options)).value());
  std::atomic<bool> returned{false};
  Status result;
  std::thread run([&] {
    result = host->Run();
    returned = true;
  });
  ASSERT_TRUE(test::Eventually([&] { return program.starts == 1; }, kBound, kEvery));
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(program.stops, 0);
  EXPECT_FALSE(returned);
  ::SetEvent(interrupt.get());
  run.join();
  EXPECT_EQ(program.stops, 1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(*result, Error("stop result"));
}

TEST_F(ServiceHostWinTest, AConsoleRunWhoseStartFailsReturnsAtOnce) {
  ConsoleProgram program;
  program.start_result = Error("start result");
  HostOptions options;
  options.service_mode = false;
  options.listen_interrupt = [] { return std::function<void()>([] { std::abort(); }); };
  ServiceConfig config;
  config.name = "quarnel_console_run";
  auto host = std::move(New(program, config, std::move(options)).value());
  Status result = host->Run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(*result, Error("start result"));
  EXPECT_EQ(program.stops, 0);
}

TEST_F(ServiceHostWinTest, ThisProcessWasNotStartedByTheServiceManager) {
  EXPECT_TRUE(DecideMode().ok());
  EXPECT_FALSE(ServiceMode());
  // Serving anyway fails at the dispatcher, without calling the program.
  ConsoleProgram program;
  HostOptions options;
  options.service_mode = true;
  ServiceConfig config;
  config.name = "quarnel_not_a_service";
  auto host = std::move(New(program, config, std::move(options)).value());
  Status result = host->Run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result->code(), static_cast<std::uint32_t>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(program.starts, 0);
}

TEST_F(ServiceHostWinTest, NewRefusesAnEmptyName) {
  NullProgram program;
  auto host = New(program, ServiceConfig{}, {});
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error().text(), "the service name is empty");
}

}  // namespace
}  // namespace quarnel::service_host
