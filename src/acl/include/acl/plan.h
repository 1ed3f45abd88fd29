// The check plan: the paths that decide what runs as LocalSystem, each once, in the order they
// are checked. Portable: paths follow the Windows rules of common/path.h and are written with
// backslashes, as Windows shows them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::acl {

// What a path is to what runs as LocalSystem, which the warning's last words say.
enum class Role {
  kProgram,     // it runs (quarnel.exe, a program, a stop command, a script's neighbour)
  kDirectory,   // what it holds runs
  kDefinition,  // what it names runs
};

struct PlannedPath {
  std::string path;
  Role role = Role::kProgram;

  friend bool operator==(const PlannedPath&, const PlannedPath&) = default;
};

// One loaded definition: its file, the program its exe_path resolves to (std::nullopt when it
// resolves to none: that start fails), its custom stop commands resolved (those that resolve).
struct DefinitionPaths {
  std::string file;
  std::optional<std::string> program;
  std::vector<std::string> stop_commands;
};

// The files of a directory, not its subdirectories, as full paths; none when it cannot be
// listed.
using ListFiles = std::function<std::vector<std::string>(const std::string& dir)>;

// The full path of the program that a start of `program` with working directory `work_dir`
// runs, or why there is none (process::ResolveProgram).
using ProgramResolver =
    std::function<Result<std::string>(const std::string& program, const std::string& work_dir)>;

// A loaded definition's paths: its file; the program its exe_path resolves to against its
// work_dir; each stop command resolved as it runs, in quarnel's own working directory (no
// work_dir). What resolves to nothing is left out: its start fails, or the stop skips it.
DefinitionPaths ResolveDefinitionPaths(std::string file, const std::string& exe_path,
                                       const std::string& work_dir,
                                       const std::vector<std::string>& stop_commands,
                                       const ProgramResolver& resolve);

// quarnel.exe, its directory and the daemon directory.
std::vector<PlannedPath> GlobalPlan(std::string_view executable, std::string_view daemon_dir);

// The definition file; the program and its directory; each stop command and its directory.
// For a .bat or .cmd program or stop command every file of its directory too (list_files), in
// the order of their names: a script calls its neighbours.
std::vector<PlannedPath> DefinitionPlan(const DefinitionPaths& definition,
                                        const ListFiles& list_files);

// GlobalPlan, then DefinitionPlan of each definition, without repeats.
std::vector<PlannedPath> CheckPlan(std::string_view executable, std::string_view daemon_dir,
                                   const std::vector<DefinitionPaths>& definitions,
                                   const ListFiles& list_files);

// The path as the plan writes it (cleaned, backslashes), and the key that tells two paths of
// one file apart from others: the same without regard to ASCII case.
std::string PlanPath(std::string_view path);
std::string PlanKey(std::string_view path);

}  // namespace quarnel::acl
