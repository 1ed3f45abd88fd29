// One process definition: what daemon/<name>.json beside the executable gives, decoded and
// expanded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarnel::definitions {

// One process definition, its fields named after the file's keys. After loading, every field
// but work_dir holds expanded text.
struct ProcessDefinition {
  std::string work_dir;
  std::string exe_path;
  std::optional<std::vector<std::string>> env;  // absent when the file gave no entries
  std::vector<std::string> args;
  std::vector<std::string> custom_stop_cmds;

  friend bool operator==(const ProcessDefinition&, const ProcessDefinition&) = default;
};

}  // namespace quarnel::definitions
