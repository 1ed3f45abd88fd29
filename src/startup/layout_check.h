// The check of the installed layout that install makes: who can change what the service will run
// as LocalSystem (acl/check.h), with the definitions loaded as the supervision loads them. For
// this library and its tests only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "acl/check.h"
#include "acl/plan.h"
#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"
#include "supervisor/supervisor.h"

namespace quarnel::startup {

// What the check reads of the system.
struct LayoutCheckDependencies {
  // The running executable's full path (definitions::ExecutablePath).
  std::function<Result<std::string>()> executable_path;
  // Definition `name` of the executable's directory `dir`: read, decoded and expanded as the
  // supervision does, in the same order, without records of its failures.
  std::function<Result<definitions::ProcessDefinition>(std::string_view dir, std::string_view name)>
      load_definition;
  // The program that a start runs (process::ResolveProgram).
  acl::ProgramResolver resolve_program;
  acl::ListFiles list_files;
  acl::CheckSystem system;
};

// The real ones: ExecutablePath, LoadDefinitionIn with the discarding logger, ResolveProgram,
// acl::DirectoryFiles, acl::SystemCheck.
LayoutCheckDependencies SystemLayoutCheck();

// Checks quarnel.exe, its directory, daemon\ and, of each definition that loads, its file, its
// program and its stop commands (acl::CheckPlan); a definition that does not load is left out.
// Each exposed path is one record of level warn on `logger` (acl::kStepAcl, with its path and
// who can change it) and its warning on standard error; each failure one error record and
// "acl: <error>" on standard error. Never refuses or stops anything.
void CheckLayout(log::Logger& logger, const std::function<void(std::string_view)>& write_stderr,
                 const LayoutCheckDependencies& deps);

// The checks of each start of the supervision (SupervisorOptions::check_layout and
// check_definition), with `deps` and one checker for both, so that a path is checked once.
void AddLayoutChecks(supervisor::SupervisorOptions& options, const LayoutCheckDependencies& deps);

// CheckLayout of the running executable's layout, with SystemLayoutCheck().
void CheckInstalledLayout(log::Logger& logger,
                          const std::function<void(std::string_view)>& write_stderr);

}  // namespace quarnel::startup
