// The executable's path and directory on POSIX hosts (the portable test builds).
#include <unistd.h>

#include <cerrno>

#include "common/path.h"
#include "definitions/executable_directory.h"
#include "path_error_posix.h"

namespace quarnel::definitions {

Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return PathError("readlink", "/proc/self/exe", errno);
    // readlink cuts a long target silently and adds no terminator, so a count equal to the
    // buffer's size may mean a cut path. It is then read again with 512 bytes, 1024 and so on,
    // until a byte is left over.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  if (path::IsAbs(buf)) return path::Clean(buf);
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return PathError("getcwd", buf, errno);
  // getcwd ends its text with a NUL; the padding after it must go before the join.
  cwd.resize(cwd.find('\0'));
  return path::Join(cwd, buf);
}

Result<std::string> ExecutableDirectory() {
  Result<std::string> executable = ExecutablePath();
  if (!executable.ok()) return executable;
  return path::Dir(executable.value());
}

}  // namespace quarnel::definitions
