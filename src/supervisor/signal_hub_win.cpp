// The console control handler: the one place where the system's console events enter the
// daemon.
#include "service_host/service_host.h"
#include "supervisor/signal_hub.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

static_assert(CTRL_C_EVENT == 0 && CTRL_BREAK_EVENT == 1 && CTRL_CLOSE_EVENT == 2 &&
              CTRL_LOGOFF_EVENT == 5 && CTRL_SHUTDOWN_EVENT == 6);

BOOL WINAPI ConsoleCtrlHandler(DWORD event) {
  return HandleConsoleEvent(SystemSignals(), event, service_host::ServiceMode()) ? TRUE : FALSE;
}

}  // namespace

SignalHub& SystemSignals() {
  static SignalHub* const kHub = [] {
    auto* h = new SignalHub;  // never destroyed: the handler may run during process exit
    ::SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
    return h;
  }();
  return *kHub;
}

}  // namespace quarnel::supervisor
