// Process definitions: daemon/<name>.json beside the executable, decoded and expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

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

// The running executable's directory: absolute, forward slashes, no trailing slash except at a
// drive root (C:/).
Result<std::string> GetCurrentPath();

// Loads daemon/<name>.json beside the executable; each failed step is logged on DaemonLogger()
// ("GetCurrentPath", "readFile", "json.Unmarshal") before the error is returned.
Result<exeCfg> loadCfg(std::string_view name);

// The file of definition `name` in the executable's directory `dir`: <dir>/daemon/<name>.json.
std::string definitionFile(std::string_view dir, std::string_view name);

// loadCfg with the executable's directory given: reads <dir>/daemon/<name>.json, and dir is the
// value work_dir gets when the definition has none.
Result<exeCfg> loadCfgIn(std::string_view dir, std::string_view name);

// The largest definition file that is read: 1 MiB.
inline constexpr std::uint64_t kMaxDefinitionBytes = 1 << 20;

// The whole file; a missing file is reported from its status query, without reading. A file
// larger than kMaxDefinitionBytes is refused as it is read (fileTooLarge).
Result<std::string> readFile(const std::string& path);

// "read <path>: file size <size> exceeds the limit of 1048576 bytes".
Error fileTooLarge(const std::string& path, std::uint64_t size);

// Decodes the bytes of a definition file by its rules (no expansion).
//
// The file is one JSON value (RFC 8259) with only space, tab, CR or LF after it; a byte-order
// mark is refused. The value is an object or null. A key selects a field on exact match, else
// on a match without regard to case (Unicode simple case folding); other keys are ignored and a
// later duplicate wins. null leaves a text as it is, empties a list, and gives "" as a list
// element. Escapes are decoded; a lone surrogate escape becomes U+FFFD, and so does each byte
// that begins no valid UTF-8 sequence. Env is std::nullopt when the file gave no entries.
//
// Errors: a syntax error names its byte offset (from 0) in the file; a value of the wrong type
// names the kind found, the key and the expected type, and the first such mismatch is reported
// once the whole file has been decoded (a syntax error anywhere takes precedence).
Result<exeCfg> decodeCfg(std::string_view bytes);

// decodeCfg into cfg: on a type mismatch cfg holds everything else the file gave.
Status decodeCfgInto(std::string_view bytes, exeCfg& cfg);

// Expands %NAME% references against the daemon's environment and applies a NAME=value
// assignment to it. Never fails.
std::string replaceArg(std::string_view text);

}  // namespace quarnel::tools_executor
