// One process definition: what daemon/<name>.json beside the executable gives, decoded and
// expanded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools_executor {

// One process definition. After loading, every field but WorkDir holds expanded text.
struct exeCfg {
  std::string WorkDir;
  std::string ExePath;
  std::optional<std::vector<std::string>> Env;  // absent when the file gave no entries
  std::vector<std::string> Args;
  std::vector<std::string> CustomStopCmds;

  friend bool operator==(const exeCfg&, const exeCfg&) = default;
};

}  // namespace quarnel::tools_executor
