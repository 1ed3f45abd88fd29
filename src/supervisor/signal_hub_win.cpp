// The console control handler: the one place where the system's console events enter the
// daemon.
#include <atomic>

#include "supervisor/signal_hub.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

static_assert(CTRL_C_EVENT == 0 && CTRL_BREAK_EVENT == 1 && CTRL_CLOSE_EVENT == 2 &&
              CTRL_LOGOFF_EVENT == 5 && CTRL_SHUTDOWN_EVENT == 6);

// The system hub and the process's mode, set before the handler is installed. The handler may
// run while the process ends, after main has returned and static objects are being destroyed:
// it reaches only these, which are never destroyed.
struct SystemHub {
  SignalHub hub;
  bool service_mode = false;
};

std::atomic<bool> service_mode_at_install{false};

BOOL WINAPI ConsoleCtrlHandler(DWORD event);

SystemHub& System() {
  static SystemHub* const kSystem = [] {
    auto* system = new SystemHub;  // never destroyed, see above
    system->service_mode = service_mode_at_install.load();
    ::SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
    return system;
  }();
  return *kSystem;
}

BOOL WINAPI ConsoleCtrlHandler(DWORD event) {
  SystemHub& system = System();
  return HandleConsoleEvent(system.hub, event, system.service_mode) ? TRUE : FALSE;
}

}  // namespace

void InstallConsoleHandler(bool service_mode) {
  service_mode_at_install = service_mode;
  System();
}

SignalHub& SystemSignals() { return System().hub; }

}  // namespace quarnel::supervisor
