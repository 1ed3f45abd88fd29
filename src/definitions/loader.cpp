// Loading of process definitions: the file, its decoding, then the expansion of its texts.
#include "definitions/loader.h"

#include <optional>
#include <string>

#include "definitions/decoder.h"
#include "definitions/definition_file.h"
#include "definitions/executable_directory.h"
#include "definitions/expansion.h"
#include "process/environment.h"

namespace quarnel::tools_executor {

Result<exeCfg> loadCfg(std::string_view name, log::Logger& logger) {
  Result<std::string> dir = GetCurrentPath();
  if (!dir) {
    logger.ErrErr("GetCurrentPath", dir.error());
    return dir.error();
  }
  return loadCfgIn(dir.value(), name, logger);
}

std::string definitionFile(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';  // a drive root ("C:/") already ends with one
  path += "daemon/";
  path += name;
  path += ".json";
  return path;
}

Result<exeCfg> loadCfgIn(std::string_view dir, std::string_view name, log::Logger& logger) {
  const std::string path = definitionFile(dir, name);
  Result<std::string> bytes = readFile(path);
  if (!bytes) {
    logger.ErrErr("readFile", bytes.error());
    return bytes.error();
  }
  Result<exeCfg> decoded = decodeCfg(bytes.value());
  if (!decoded) {
    logger.ErrErr("json.Unmarshal", decoded.error());
    return decoded.error();
  }
  exeCfg cfg = std::move(decoded).value();

  env::Set("work_dir", cfg.WorkDir.empty() ? dir : std::string_view(cfg.WorkDir));

  // Strictly in this order: each expansion sees the variables the earlier ones set.
  if (cfg.Env) {
    std::vector<std::string> expanded;
    expanded.reserve(cfg.Env->size());
    for (const std::string& entry : *cfg.Env) expanded.push_back(replaceArg(entry));
    cfg.Env = std::move(expanded);
  }
  cfg.ExePath = replaceArg(cfg.ExePath);
  for (std::string& arg : cfg.Args) arg = replaceArg(arg);
  for (std::string& cmd : cfg.CustomStopCmds) cmd = replaceArg(cmd);
  return cfg;
}

}  // namespace quarnel::tools_executor
