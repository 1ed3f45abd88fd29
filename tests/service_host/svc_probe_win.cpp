// quarnel_svc_probe.exe: a service built on the service host with a program that only records
// what happens to it, so the host is tested against the real service manager.
//
//   quarnel_svc_probe.exe run <service name> <report file> <behaviour>
//   quarnel_svc_probe.exe install <service name> <report file> <behaviour>
//
// "run" serves (under the SCM) or runs in the foreground; "install" registers the running
// executable with the arguments "run <name> <report> <behaviour>". Behaviours: ok, start-fail,
// stop-fail, stuck-stop (Stop never returns), slow-stop-MS (Stop takes MS milliseconds, and
// StopStepLeft says how many are left), renew-MS (Start renews the stop bound to MS milliseconds
// from a thread of its own, which Stop joins), renew-loop-MS (that thread renews it again and
// again until Stop begins). Each event is one line appended to the report.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service_host/service_host.h"
#include "win/utf16.h"
#include "win/windows.h"

#include <shellapi.h>

namespace {

using namespace quarnel;

std::string report_path;

void Note(const std::string& line) {
  const std::wstring path = win::Widen(report_path);
  const HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(f);
}

std::string ThreadId() {
  std::ostringstream s;
  s << ::GetCurrentThreadId();
  return s.str();
}

class ProbeProgram : public service_host::ServiceProgram {
 public:
  explicit ProbeProgram(std::string behaviour) : behaviour_(std::move(behaviour)) {}
  ~ProbeProgram() override {
    stopping_ = true;
    if (renewer_.joinable()) renewer_.join();
  }
  Status Start(service_host::ServiceHost& host) override {
    Note("start " + ThreadId());
    if (behaviour_ == "start-fail") return Error("probe start failed");
    constexpr std::string_view kRenew = "renew-";
    constexpr std::string_view kRenewLoop = "renew-loop-";
    if (behaviour_.rfind(kRenew, 0) == 0) {
      const bool loop = behaviour_.rfind(kRenewLoop, 0) == 0;
      const auto bound = std::chrono::milliseconds(
          std::stoll(behaviour_.substr(loop ? kRenewLoop.size() : kRenew.size())));
      renewer_ = std::thread([this, &host, bound, loop] { Renew(host, bound, loop); });
    }
    return Ok();
  }
  Status Stop(service_host::ServiceHost&) override {
    stopping_ = true;
    if (renewer_.joinable()) renewer_.join();
    Note("stop " + ThreadId());
    if (behaviour_ == "stuck-stop") {
      for (;;) ::Sleep(INFINITE);
    }
    if (behaviour_ == "stop-fail") return Error("probe stop failed");
    constexpr std::string_view kSlow = "slow-stop-";
    if (behaviour_.rfind(kSlow, 0) == 0) {
      const auto takes = std::chrono::milliseconds(std::stoll(behaviour_.substr(kSlow.size())));
      const auto end = Clock::now() + takes;
      stop_end_ = end.time_since_epoch().count();
      std::this_thread::sleep_until(end);
      Note("stop-returned");
    }
    return Ok();
  }
  std::chrono::milliseconds StopStepLeft() const override {
    const Clock::rep end = stop_end_;
    if (end == 0) return std::chrono::milliseconds::zero();
    const auto left = Clock::time_point(Clock::duration(end)) - Clock::now();
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                    std::chrono::milliseconds::zero());
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Renew(service_host::ServiceHost& host, std::chrono::milliseconds bound, bool loop) {
    int renewals = 0;
    do {
      if (const Status e = host.RenewStopBound(bound); !e.ok()) {
        Note("renew " + e->text());
        return;
      }
      ++renewals;
    } while (loop && !stopping_);
    Note("renew ok " + std::to_string(renewals));
  }
  std::string behaviour_;
  std::thread renewer_;  // renews the stop bound; joined by Stop
  std::atomic<bool> stopping_{false};
  std::atomic<Clock::rep> stop_end_{0};  // while a slow Stop runs: when it ends
};

}  // namespace

int main() {
  const Status mode = service_host::DecideMode();
  int argc = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(win::Narrow(wargv[i]));
  ::LocalFree(wargv);
  if (args.size() != 5) return 2;
  report_path = args[3];
  if (!mode.ok()) {
    Note("mode-error " + mode->text());
    return 3;
  }
  ProbeProgram program(args[4]);
  service_host::ServiceConfig config;
  config.name = args[2];
  config.arguments = {"run", args[2], args[3], args[4]};
  auto host = service_host::New(program, config);
  if (!host.ok()) return 4;
  if (args[1] == "install") {
    const Status e = host.value()->Install();
    Note("install " + (!e.ok() ? e->text() : std::string("ok")));
    return 0;
  }
  Note(std::string("mode ") + (service_host::ServiceMode() ? "service" : "console") + " main " +
       ThreadId());
  const Status e = host.value()->Run();
  Note("run-returned " + (!e.ok() ? e->text() : std::string("ok")));
  return 0;
}
