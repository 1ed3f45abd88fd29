/*
 * Turns a command name into a full path: a bare name is first looked up through `env`, then the
 * extension is completed from the PATHEXT list, and the result is made absolute, against
 * `work_dir` when there is one.
 */
#include "process/program_path.h"

#include "common/path.h"

namespace quarnel::process {

Result<std::string> ResolveProgramWith(
    const std::string& program, const std::string& work_dir, const LookupEnvironment& env,
    const FileQueries& fs,
    const std::function<Result<std::string>(const std::string&)>& full_path) {
  if (program.empty()) return Error("exec: no command");
  std::string found = program;
  // A name such as bin\tool skips the lookup and goes to the extension step as given.
  if (!path::HasDirectoryPart(program, path::Style::kWindows)) {
    LookupResult looked = LookPath(program, env, fs);
    if (!looked.error.ok()) return *looked.error;
    found = std::move(looked.path);
  }
  Result<std::string> completed =
      CompleteExtension(found, work_dir, ExtensionList(env.pathext), fs);
  if (!completed.ok()) return completed;
  if (work_dir.empty()) return full_path(completed.value());
  return AbsoluteProgramPath(work_dir, completed.value(), full_path);
}

}  // namespace quarnel::process
