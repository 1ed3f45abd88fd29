// Native builds have no consoles to send to.
#include "process/console_ctrl.h"

namespace quarnel::process {

int RunCtrlCSender(const std::vector<std::string>&) { return kCtrlCNoConsole; }

Status SendCtrlC(const std::string&, const std::vector<std::uint32_t>&, std::chrono::milliseconds) {
  return Error("ctrl-c: consoles are not supported on this system");
}

}  // namespace quarnel::process
