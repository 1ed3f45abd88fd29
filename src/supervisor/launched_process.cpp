#include "supervisor/launched_process.h"

namespace quarnel::tools_executor {

void exeCmd::logErr(const Error& err, log::Logger& logger) {
  errput->Append(output->Contents());
  errput->Append(err.text());
  logger.Error(errput->Contents());
}

}  // namespace quarnel::tools_executor
