// Native builds have no console events: the system hub is fed by tests alone.
#include "supervisor/signal_hub.h"

namespace quarnel::supervisor {

void InstallConsoleHandler(bool) { SystemSignals(); }

SignalHub& SystemSignals() {
  static SignalHub* const kHub = new SignalHub;  // never destroyed, as on Windows
  return *kHub;
}

}  // namespace quarnel::supervisor
