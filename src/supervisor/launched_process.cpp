/*
 * Logs a failed start as one error record, built up in the stderr buffer itself.
 */
#include "supervisor/launched_process.h"

namespace quarnel::supervisor {

void LaunchedProcess::LogStartFailure(const Error& err, log::Logger& logger) {
  // The record reads stderr first, then stdout, then the error.
  stderr_capture->Append(stdout_capture->Contents());
  stderr_capture->Append(err.text());
  logger.Error(stderr_capture->Contents());
}

}  // namespace quarnel::supervisor
