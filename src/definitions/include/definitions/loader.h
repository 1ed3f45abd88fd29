// Loading process definitions: daemon/<name>.json beside the executable, read, decoded and
// expanded.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"

namespace quarnel::definitions {

// Loads daemon/<name>.json beside the executable; each failed step is logged on `logger`
// ("GetCurrentPath", "readFile", "json.Unmarshal") before the error is returned.
Result<ProcessDefinition> LoadDefinition(std::string_view name, log::Logger& logger);

// The file of definition `name` in the executable's directory `dir`: <dir>/daemon/<name>.json.
std::string DefinitionFilePath(std::string_view dir, std::string_view name);

// LoadDefinition with the executable's directory given: reads <dir>/daemon/<name>.json, and dir is
// the value work_dir gets when the definition has none.
Result<ProcessDefinition> LoadDefinitionIn(std::string_view dir, std::string_view name,
                                           log::Logger& logger);

}  // namespace quarnel::definitions
