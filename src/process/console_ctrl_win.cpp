#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "process/command_line.h"
#include "process/console_ctrl.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::process {
namespace {

// Starts the helper tries this often in all: a start that the system refuses now and then
// (Wine's "Internal error." under load) would otherwise leave a tree without its Ctrl+C.
constexpr int kStartAttempts = 3;

std::optional<DWORD> ParsePid(const std::string& text) {
  DWORD pid = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, pid);
  if (ec != std::errc() || ptr != end || pid == 0) return std::nullopt;
  return pid;
}

Result<std::wstring> HelperPath(const std::string& helper) {
  if (!helper.empty()) return win::Widen(helper);
  return win::ModuleFileName();
}

// The helper, started without a console and without any handle of the daemon's.
Result<win::Handle> StartHelper(const std::wstring& path, const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> args{win::Narrow(path), std::string(kCtrlCWord)};
  for (std::uint32_t pid : pids) args.push_back(std::to_string(pid));
  std::wstring command_line = win::Widen(BuildCommandLine(args));
  DWORD code = 0;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                         DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
      win::Handle thread(pi.hThread);
      return win::Handle(pi.hProcess);
    }
    code = ::GetLastError();
    if (code != ERROR_INTERNAL_ERROR) break;
  }
  return Error("ctrl-c: starting " + win::Narrow(path) + ": " + win::ErrorText(code), code);
}

bool AttachToFirstConsole(const std::vector<DWORD>& pids) {
  // A process that has ended, one that serves a console rather than using it (conhost.exe is in
  // the tree too), or one without its console yet cannot be attached to: try the next.
  return std::any_of(pids.begin(), pids.end(), [](DWORD pid) { return ::AttachConsole(pid); });
}

bool AnyRunning(const std::vector<DWORD>& pids) {
  return std::any_of(pids.begin(), pids.end(), [](DWORD pid) {
    const win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  });
}

}  // namespace

int RunCtrlCSender(const std::vector<std::string>& pids) {
  if (pids.empty()) return kCtrlCBadArguments;
  std::vector<DWORD> parsed;
  for (const std::string& text : pids) {
    const std::optional<DWORD> pid = ParsePid(text);
    if (!pid) return kCtrlCBadArguments;
    parsed.push_back(*pid);
  }
  // Started detached, the helper has no console of its own to leave.
  ::FreeConsole();
  const auto give_up_at = std::chrono::steady_clock::now() + kCtrlCAttachFor;
  for (;;) {
    if (AttachToFirstConsole(parsed)) {
      // The event reaches every process of the console, this one included: it must not end
      // here.
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? kCtrlCSent : kCtrlCNotGenerated;
    }
    // A stop right after a start finds a child that is still setting itself up: its console
    // comes with its start-up, which takes a while on a busy machine.
    if (!AnyRunning(parsed) || std::chrono::steady_clock::now() >= give_up_at) break;
    ::Sleep(static_cast<DWORD>(kCtrlCAttachEvery.count()));
  }
  return kCtrlCNoConsole;
}

Status SendCtrlC(const std::string& helper, const std::vector<std::uint32_t>& pids,
                 std::chrono::milliseconds bound) {
  if (pids.empty()) return Error("ctrl-c: no process is left to send it to");
  Result<std::wstring> path = HelperPath(helper);
  if (!path.ok()) return Error("ctrl-c: " + path.error().text(), path.error().code());
  Result<win::Handle> process = StartHelper(path.value(), pids);
  if (!process.ok()) return process.error();
  const HANDLE h = process.value().get();
  const DWORD waited = ::WaitForSingleObject(h, static_cast<DWORD>(bound.count()));
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(h, 1);
    return Error("ctrl-c: the sender did not end within " + std::to_string(bound.count()) + " ms");
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(h, &code)) return Error("ctrl-c: " + win::LastError().text());
  switch (code) {
    case kCtrlCSent:
      return Ok();
    case kCtrlCNoConsole:
      return Error("ctrl-c: no process of the tree has a console to send it to");
    case kCtrlCNotGenerated:
      return Error("ctrl-c: the console refused the event");
    default:
      return Error("ctrl-c: the sender ended with exit code " + std::to_string(code));
  }
}

}  // namespace quarnel::process
