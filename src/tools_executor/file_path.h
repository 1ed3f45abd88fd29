// Path helpers of the executable's directory, on paths written with forward slashes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::tools_executor {

// Length of the volume prefix: a drive ("C:") or a share ("//server/share") when windows is
// true; 0 otherwise.
std::size_t volumeLen(std::string_view path, bool windows);

// The directory part of path: everything before its last slash, keeping the slash of a root
// ("C:/x.exe" gives "C:/", "/x" gives "/"); "." (after any volume) when there is no slash.
std::string dirPart(std::string_view path, bool windows);

// The path with repeated slashes, "." and ".." elements removed and no trailing slash except at
// a root ("C:/", "//server/share/", "/"). An empty relative path becomes ".".
std::string cleanSlashPath(std::string_view path, bool windows);

// "\\?\C:\x" and "\\?\UNC\server\share\x" in slash form ("//?/...") to the plain form.
std::string stripLongPathPrefix(std::string path);

}  // namespace quarnel::tools_executor
