// Native builds have no consoles to send to.
#include "process/console_ctrl.h"

namespace quarnel::process {

int RunCtrlCSender(const std::vector<std::string>&) { return kCtrlCNoConsole; }

}  // namespace quarnel::process
