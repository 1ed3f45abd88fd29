/*
 * Runs start-up in order, the file logger and then the stop flag, through functions passed in, so
 * that the sequence does not depend on the production ones.
 */
#include "tools_executor/cmds.h"
#include "tools_executor/exe_cfg.h"
#include "tools_executor/startup.h"
#include "tools_executor/startup_internal.h"

namespace quarnel::tools_executor {

Status initWith(std::string_view name, log::Logger& logger, const InitDeps& deps) {
  if (Status err = initLoggerWith(name, logger, deps)) {
    // initLoggerWith has already logged the step that failed on this same logger, so one failure
    // leaves two records.
    logger.ErrErr("initLogger", *err);
    return err;
  }
  deps.init_exit_flag();
  return Ok();
}

Status Init(std::string_view name, log::Logger& logger) {
  return initWith(name, logger, productionInitDeps());
}

InitDeps productionInitDeps() {
  return InitDeps{
      .get_current_path = [] { return GetCurrentPath(); },
      .new_file_logger = [](const log::FileLoggerConfig& c) { return log::NewFileLogger(c); },
      .init_exit_flag = [] { initExitFlag(); },
  };
}

}  // namespace quarnel::tools_executor
