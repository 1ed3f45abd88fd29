// The program a start runs, found as the start finds it, for those who check it beforehand.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "process/command_rules.h"

namespace quarnel::process {

// The full path of the program that a Command of `program` with working directory `work_dir`
// starts: a bare name looked up on PATH with PATHEXT (LookPath), then the extension completion
// against work_dir (CompleteExtension), made absolute against work_dir (AbsoluteProgramPath), or
// against the current directory without one. Reads the daemon's environment of this moment, as
// the Command's constructor does. Errors: those the start would fail with ("exec: no command",
// the lookup's, "exec: ...: file does not exist", ...). Only the Windows build finds programs;
// elsewhere it fails.
Result<std::string> ResolveProgram(const std::string& program, const std::string& work_dir);

// The rule of ResolveProgram, with the environment, the file system and GetFullPathNameW given.
Result<std::string> ResolveProgramWith(
    const std::string& program, const std::string& work_dir, const LookupEnvironment& env,
    const FileQueries& fs, const std::function<Result<std::string>(const std::string&)>& full_path);

}  // namespace quarnel::process
