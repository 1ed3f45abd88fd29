// Loading of process definitions and the expansion of %NAME% references in them.
#include "tools_executor/exe_cfg.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "process/environment.h"
#include "tools_executor/state.h"

namespace quarnel::tools_executor {
std::string replaceArg(std::string_view text) {
  std::string out;
  std::string name;  // the reference being collected
  bool in_reference = false;
  std::optional<std::size_t> assign_name;  // length of the output that names the assignment

  for (std::size_t i = 0; i < text.size();) {
    const Utf8Decoded d = DecodeUtf8(text, i);
    const char32_t cp = d.cp;
    i += d.length;
    if (cp == '%') {
      if (in_reference) {
        if (!name.empty()) {
          if (std::optional<std::string> value = env::Get(name)) out += *value;
        }
        name.clear();
      }
      in_reference = !in_reference;
      continue;
    }
    if (cp == '=' && !assign_name) assign_name = out.size();
    AppendUtf8(in_reference ? name : out, cp);
  }
  // An unclosed reference is dropped with the name collected so far.

  // The output reads NAME=value when the first equals sign stood outside a reference. When it
  // stood inside one, it went into that reference's name instead; the assignment then applies
  // only if the output still has an equals sign right after the recorded name. A name that
  // holds an equals sign of its own (from a reference's value) names no variable: the system
  // refuses to set it.
  if (assign_name && *assign_name > 0 && *assign_name < out.size() && out[*assign_name] == '=') {
    env::Set(std::string_view(out).substr(0, *assign_name),
             std::string_view(out).substr(*assign_name + 1));
  }
  return out;
}

Error fileTooLarge(const std::string& path, std::uint64_t size) {
  return Error("read " + path + ": file size " + std::to_string(size) + " exceeds the limit of " +
               std::to_string(kMaxDefinitionBytes) + " bytes");
}

Result<exeCfg> loadCfg(std::string_view name) {
  Result<std::string> dir = GetCurrentPath();
  if (!dir) {
    DaemonLogger()->ErrErr("GetCurrentPath", dir.error());
    return dir.error();
  }
  return loadCfgIn(dir.value(), name);
}

std::string definitionFile(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';  // a drive root ("C:/") already ends with one
  path += "daemon/";
  path += name;
  path += ".json";
  return path;
}

Result<exeCfg> loadCfgIn(std::string_view dir, std::string_view name) {
  const std::string path = definitionFile(dir, name);
  Result<std::string> bytes = readFile(path);
  if (!bytes) {
    DaemonLogger()->ErrErr("readFile", bytes.error());
    return bytes.error();
  }
  Result<exeCfg> decoded = decodeCfg(bytes.value());
  if (!decoded) {
    DaemonLogger()->ErrErr("json.Unmarshal", decoded.error());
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
