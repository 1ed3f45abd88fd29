/*
 * Builds the ordered list of paths whose permissions are to be checked. ResolveDefinitionPaths
 * first turns commands into program paths; DefinitionPlan then expands one definition, and
 * CheckPlan puts the global paths ahead of those of the definitions. They collect through
 * PlanBuilder, which cleans a path and drops it if its PlanKey was seen before. So order matters:
 * a path named twice keeps the place, spelling and role of its first mention.
 */
#include "acl/plan.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/path.h"

namespace quarnel::acl {
namespace {

constexpr path::Style kWindows = path::Style::kWindows;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsScript(std::string_view path) {
  const std::string key = PlanKey(path);
  return key.ends_with(".bat") || key.ends_with(".cmd");
}

// Paths in order, each once.
class PlanBuilder {
 public:
  void Add(std::string_view path, Role role) {
    if (path.empty()) return;
    std::string cleaned = PlanPath(path);
    // The key is made before `cleaned` is moved from. After "C:\App", a later "c:\app" has the
    // same key and is dropped, even when its role differs.
    if (seen_.insert(PlanKey(cleaned)).second) plan_.push_back({std::move(cleaned), role});
  }
  void Add(const std::vector<PlannedPath>& plan) {
    for (const PlannedPath& p : plan) Add(p.path, p.role);
  }
  // A program and its directory, and for a script the directory's files.
  void AddProgram(const std::string& program, const ListFiles& list_files) {
    Add(program, Role::kProgram);
    const std::string dir = path::Dir(PlanPath(program), kWindows);
    Add(dir, Role::kDirectory);
    // The directory's files are added because a script can call its neighbours. An empty
    // `list_files` leaves just the script and its directory.
    if (!IsScript(program) || !list_files) return;
    std::vector<std::string> files = list_files(dir);
    // Sorting by key makes the plan independent of the order in which the directory was listed.
    // The script itself is usually among the files and is dropped as a duplicate.
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return PlanKey(a) < PlanKey(b); });
    for (const std::string& file : files) Add(file, Role::kProgram);
  }
  // Moves the plan out but leaves `seen_` filled, so it must be the last call on a builder.
  std::vector<PlannedPath> Take() { return std::move(plan_); }

 private:
  std::vector<PlannedPath> plan_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::string PlanPath(std::string_view path) { return path::Clean(path, kWindows); }

std::string PlanKey(std::string_view path) {
  std::string key = PlanPath(path);
  // Only A to Z are folded: names that differ in the case of other letters keep separate keys and
  // are both checked.
  std::transform(key.begin(), key.end(), key.begin(), AsciiLower);
  return key;
}

DefinitionPaths ResolveDefinitionPaths(std::string file, const std::string& exe_path,
                                       const std::string& work_dir,
                                       const std::vector<std::string>& stop_commands,
                                       const ProgramResolver& resolve) {
  DefinitionPaths paths{std::move(file), std::nullopt, {}};
  // A program that does not resolve leaves `paths.program` empty, and DefinitionPlan then skips
  // it; the failure is not reported from here.
  if (Result<std::string> program = resolve(exe_path, work_dir); program.ok()) {
    paths.program = std::move(program.value());
  }
  for (const std::string& stop : stop_commands) {
    // Stop commands are resolved with no working directory. Those that fail are left out, so
    // indexes need not match those of `stop_commands`.
    if (Result<std::string> resolved = resolve(stop, ""); resolved.ok()) {
      paths.stop_commands.push_back(std::move(resolved.value()));
    }
  }
  return paths;
}

std::vector<PlannedPath> GlobalPlan(std::string_view executable, std::string_view daemon_dir) {
  PlanBuilder plan;
  plan.Add(executable, Role::kProgram);
  plan.Add(path::Dir(PlanPath(executable), kWindows), Role::kDirectory);
  plan.Add(daemon_dir, Role::kDirectory);
  return plan.Take();
}

std::vector<PlannedPath> DefinitionPlan(const DefinitionPaths& definition,
                                        const ListFiles& list_files) {
  PlanBuilder plan;
  plan.Add(definition.file, Role::kDefinition);
  if (definition.program) plan.AddProgram(*definition.program, list_files);
  for (const std::string& stop : definition.stop_commands) plan.AddProgram(stop, list_files);
  return plan.Take();
}

std::vector<PlannedPath> CheckPlan(std::string_view executable, std::string_view daemon_dir,
                                   const std::vector<DefinitionPaths>& definitions,
                                   const ListFiles& list_files) {
  PlanBuilder plan;
  plan.Add(GlobalPlan(executable, daemon_dir));
  for (const DefinitionPaths& definition : definitions) {
    plan.Add(DefinitionPlan(definition, list_files));
  }
  return plan.Take();
}

}  // namespace quarnel::acl
