// The executable's path and directory on Windows.
#include "common/path.h"
#include "definitions/executable_directory.h"
#include "win/paths.h"
#include "win/utf16.h"

namespace quarnel::definitions {

Result<std::string> ExecutablePath() {
  Result<std::wstring> module = win::ModuleFileName();
  // Only the error is passed on, since a wide-string result cannot be returned as a narrow one.
  if (!module.ok()) return module.error();
  Result<std::wstring> full = win::FullPathName(module.value());
  if (!full.ok()) return full.error();
  // The order runs from the inside out: the long-path prefix comes off before the path is cleaned,
  // and the slashes are turned last.
  return path::ToSlash(path::Clean(path::StripLongPathPrefix(win::Narrow(full.value()))));
}

Result<std::string> ExecutableDirectory() {
  Result<std::string> executable = ExecutablePath();
  if (!executable.ok()) return executable;
  return path::ToSlash(path::Dir(executable.value()));
}

}  // namespace quarnel::definitions
