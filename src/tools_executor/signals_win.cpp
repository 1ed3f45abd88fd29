// The console control handler: the one place where the system's console events enter the
// daemon.
#include "tools_executor/signals.h"
#include "win/windows.h"

namespace quarnel::tools_executor {
namespace {

static_assert(CTRL_C_EVENT == 0 && CTRL_BREAK_EVENT == 1 && CTRL_CLOSE_EVENT == 2 &&
              CTRL_LOGOFF_EVENT == 5 && CTRL_SHUTDOWN_EVENT == 6);

BOOL WINAPI consoleCtrlHandler(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleEvent(std::uint32_t event) {
  const std::optional<Signal> s = SignalForConsoleEvent(event);
  if (!s) return false;
  if (!SystemSignals().Deliver(*s)) return false;
  if (*s == Signal::Terminate) {
    // Returning would let the system end the process at once; block instead, for the rest of the
    // process's life, while the stop sequence runs on the other threads.
    for (;;) ::Sleep(INFINITE);
  }
  return true;
}

SignalHub& SystemSignals() {
  static SignalHub* const hub = [] {
    auto* h = new SignalHub;  // never destroyed: the handler may run during process exit
    ::SetConsoleCtrlHandler(consoleCtrlHandler, TRUE);
    return h;
  }();
  return *hub;
}

}  // namespace quarnel::tools_executor
