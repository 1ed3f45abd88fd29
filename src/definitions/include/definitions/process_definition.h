// One process definition: what daemon/<name>.json beside the executable gives, decoded and
// expanded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::definitions {

// The range of stop_timeout_s, in whole seconds.
inline constexpr std::chrono::seconds kMinStopTimeout{1};
inline constexpr std::chrono::seconds kMaxStopTimeout{600};

// One process definition, its fields named after the file's keys. After loading, every field
// but work_dir holds expanded text.
struct ProcessDefinition {
  std::string work_dir;
  std::string exe_path;
  std::optional<std::vector<std::string>> env;  // absent when the file gave no entries
  std::vector<std::string> args;
  std::vector<std::string> custom_stop_cmds;
  // stop_timeout_s: how long a stop waits for the process's tree to end by itself after its
  // Ctrl+C, within [kMinStopTimeout, kMaxStopTimeout]. Absent when the file gave none (or null):
  // the supervisor's default applies.
  std::optional<std::chrono::seconds> stop_timeout;

  friend bool operator==(const ProcessDefinition&, const ProcessDefinition&) = default;
};

}  // namespace quarnel::definitions
