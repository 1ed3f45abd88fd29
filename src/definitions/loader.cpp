// Loading of process definitions: the file, its decoding, then the expansion of its texts.
#include "definitions/loader.h"

#include <optional>
#include <string>

#include "definitions/decoder.h"
#include "definitions/definition_file.h"
#include "definitions/executable_directory.h"
#include "definitions/expansion.h"
#include "definitions/steps.h"
#include "process/environment.h"

namespace quarnel::definitions {

Result<ProcessDefinition> LoadDefinition(std::string_view name, log::Logger& logger) {
  Result<std::string> dir = ExecutableDirectory();
  if (!dir.ok()) {
    logger.ErrErr(kStepExecutableDirectory, dir.error());
    return dir.error();
  }
  return LoadDefinitionIn(dir.value(), name, logger);
}

std::string DefinitionFilePath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // With the name web, "C:/" gives C:/daemon/web.json and "C:/app" gives C:/app/daemon/web.json.
  if (!path.ends_with('/')) path += '/';  // a drive root ("C:/") already ends with one
  path += "daemon/";
  path += name;
  path += ".json";
  return path;
}

Result<ProcessDefinition> LoadDefinitionIn(std::string_view dir, std::string_view name,
                                           log::Logger& logger) {
  const std::string path = DefinitionFilePath(dir, name);
  Result<std::string> bytes = ReadDefinitionFile(path);
  if (!bytes.ok()) {
    logger.ErrErr(kStepReadDefinitionFile, bytes.error());
    return bytes.error();
  }
  Result<ProcessDefinition> decoded = DecodeDefinition(bytes.value());
  if (!decoded.ok()) {
    logger.ErrErr(kStepDecodeDefinition, decoded.error());
    return decoded.error();
  }
  ProcessDefinition cfg = std::move(decoded).value();

  // Set before any expansion, so that %work_dir% resolves in all the texts below. The fallback to
  // dir reaches only the environment: cfg.work_dir stays empty, and a given one is kept
  // unexpanded.
  env::Set("work_dir", cfg.work_dir.empty() ? dir : std::string_view(cfg.work_dir));

  // Strictly in this order: each expansion sees the variables the earlier ones set.
  if (cfg.env) {
    std::vector<std::string> expanded;
    expanded.reserve(cfg.env->size());
    // Entries run in the file's order: after BASE=C:/x, the entry BIN=%BASE%/bin sets BIN to
    // C:/x/bin. Swapped, BIN would get whatever BASE held before.
    for (const std::string& entry : *cfg.env) expanded.push_back(ExpandAndAssign(entry));
    cfg.env = std::move(expanded);
  }
  cfg.exe_path = ExpandAndAssign(cfg.exe_path);
  // Arguments assign too: MODE=fast is kept as an argument and also sets MODE in the daemon's own
  // environment, where it outlasts this load and is seen by later ones.
  for (std::string& arg : cfg.args) arg = ExpandAndAssign(arg);
  for (std::string& cmd : cfg.custom_stop_cmds) cmd = ExpandAndAssign(cmd);
  return cfg;
}

}  // namespace quarnel::definitions
