// The executable's directory on Windows.
#include "common/path.h"
#include "definitions/executable_directory.h"
#include "win/paths.h"
#include "win/utf16.h"

namespace quarnel::definitions {

Result<std::string> ExecutableDirectory() {
  Result<std::wstring> module = win::ModuleFileName();
  if (!module.ok()) return module.error();
  Result<std::wstring> full = win::FullPathName(win::Widen(path::Dir(win::Narrow(module.value()))));
  if (!full.ok()) return full.error();
  return path::ToSlash(path::Clean(path::StripLongPathPrefix(win::Narrow(full.value()))));
}

}  // namespace quarnel::definitions
