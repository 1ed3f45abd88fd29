/*
 * Finds out who can change the files that the service runs, by turning the executable's path and
 * the definitions into a list of paths and handing that to an acl::Checker. CheckLayout does this
 * in one pass over everything and reports to the logger and standard error. AddLayoutChecks
 * instead installs two callbacks that return their reports to the supervisor, one for the global
 * paths and one for a single definition.
 */
#include "layout_check.h"

#include <memory>
#include <string>
#include <vector>

#include "acl/steps.h"
#include "acl/system.h"
#include "common/path.h"
#include "definitions/executable_directory.h"
#include "definitions/loader.h"
#include "log/discard.h"
#include "process/program_path.h"
#include "startup/default_supervisor.h"

namespace quarnel::startup {
namespace {

// The paths of each definition that loads, loaded in the supervision's order.
std::vector<acl::DefinitionPaths> LoadedDefinitions(const std::string& dir,
                                                    const LayoutCheckDependencies& deps) {
  std::vector<acl::DefinitionPaths> loaded;
  for (std::string_view name : DefinitionNames()) {
    Result<definitions::ProcessDefinition> cfg = deps.load_definition(dir, name);
    // The load error is dropped here, so one broken definition does not keep the others from being
    // checked.
    if (!cfg.ok()) continue;
    loaded.push_back(acl::ResolveDefinitionPaths(
        definitions::DefinitionFilePath(dir, name), cfg.value().exe_path, cfg.value().work_dir,
        cfg.value().custom_stop_cmds, deps.resolve_program));
  }
  return loaded;
}

// Shared by the early exit and the failure loop of CheckLayout, so both kinds of failure read the
// same in the log and on standard error.
void ReportFailure(log::Logger& logger, const std::function<void(std::string_view)>& write_stderr,
                   const Error& error) {
  logger.ErrErr(acl::kStepAcl, error);
  write_stderr(std::string(acl::kStepAcl) + ": " + error.text() + "\n");
}

}  // namespace

LayoutCheckDependencies SystemLayoutCheck() {
  return LayoutCheckDependencies{
      .executable_path = definitions::ExecutablePath,
      .load_definition =
          [](std::string_view dir, std::string_view name) {
            // The loader needs a logger to report to; the discarding one keeps its failures out of
            // the check's output.
            return definitions::LoadDefinitionIn(dir, name, *log::DiscardLogger());
          },
      .resolve_program = process::ResolveProgram,
      .list_files = acl::DirectoryFiles,
      .system = acl::SystemCheck(),
  };
}

void CheckLayout(log::Logger& logger, const std::function<void(std::string_view)>& write_stderr,
                 const LayoutCheckDependencies& deps) {
  Result<std::string> executable = deps.executable_path();
  // Every planned path depends on the executable's location, so without it this one failure is the
  // whole result.
  if (!executable.ok()) {
    ReportFailure(logger, write_stderr, executable.error());
    return;
  }
  // For example, C:\quarnel\quarnel.exe gives C:/quarnel, which is also the directory passed to
  // the definition loader.
  const std::string dir =
      path::ToSlash(path::Dir(executable.value(), path::Style::kWindows), path::Style::kWindows);
  const std::vector<acl::PlannedPath> plan =
      acl::CheckPlan(executable.value(), path::Join(dir, "daemon", path::Style::kWindows),
                     LoadedDefinitions(dir, deps), deps.list_files);
  acl::Checker checker(deps.system);
  const acl::CheckReport report = checker.Check(plan);
  // Findings and failures are independent: a path that could not be checked does not suppress the
  // warnings found for others, which are written first.
  for (const acl::Finding& finding : report.findings) {
    logger.Warn(acl::kStepAcl, {log::LogField::String(acl::kFieldPath, finding.path),
                                log::LogField::String(acl::kFieldChangedBy, finding.changed_by)});
    write_stderr(finding.line + "\n");
  }
  for (const Error& failure : report.failures) ReportFailure(logger, write_stderr, failure);
}

// The callbacks are stored in `options` and can run after this function has returned, so they
// capture `deps` by value and share ownership of the checker.
void AddLayoutChecks(supervisor::SupervisorOptions& options, const LayoutCheckDependencies& deps) {
  auto checker = std::make_shared<acl::Checker>(deps.system);
  options.check_layout = [checker, deps] {
    Result<std::string> executable = deps.executable_path();
    // The callback has no error return of its own, so the lookup failure travels as a report with
    // no findings and one failure.
    if (!executable.ok()) return acl::CheckReport{{}, {executable.error()}};
    const std::string dir =
        path::ToSlash(path::Dir(executable.value(), path::Style::kWindows), path::Style::kWindows);
    return checker->Check(
        acl::GlobalPlan(executable.value(), path::Join(dir, "daemon", path::Style::kWindows)));
  };
  // Works on the definition the caller has already loaded, so nothing is loaded again and the
  // executable's path is not needed.
  options.check_definition = [checker, deps](const std::string& file,
                                             const definitions::ProcessDefinition& cfg) {
    return checker->Check(
        acl::DefinitionPlan(acl::ResolveDefinitionPaths(file, cfg.exe_path, cfg.work_dir,
                                                        cfg.custom_stop_cmds, deps.resolve_program),
                            deps.list_files));
  };
}

void CheckInstalledLayout(log::Logger& logger,
                          const std::function<void(std::string_view)>& write_stderr) {
  CheckLayout(logger, write_stderr, SystemLayoutCheck());
}

}  // namespace quarnel::startup
