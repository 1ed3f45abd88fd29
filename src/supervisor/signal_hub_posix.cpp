// Native builds (sanitizer runs of the portable code): the system hub exists but no operating
// system event is connected to it; tests deliver to it directly.
#include "supervisor/signal_hub.h"

namespace quarnel::supervisor {

SignalHub& SystemSignals() {
  static SignalHub* const kHub = new SignalHub;
  return *kHub;
}

}  // namespace quarnel::supervisor
