// The executable's directory and whole-file reads on POSIX hosts (the portable test builds).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/path.h"
#include "tools_executor/exe_cfg.h"

namespace quarnel::tools_executor {
namespace {

// The number goes in twice, as readable text and as the error's code, so callers can still tell
// failures apart without parsing the message.
Error pathError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " +
                   std::error_code(err, std::generic_category()).message(),
               static_cast<std::uint32_t>(err));
}

}  // namespace

Result<std::string> GetCurrentPath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return pathError("readlink", "/proc/self/exe", errno);
    // readlink cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete. With 256 bytes, n == 256 leads to another try with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  const std::string dir = path::Dir(buf);
  if (path::IsAbs(dir)) return dir;
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return pathError("getcwd", dir, errno);
  // getcwd writes a terminated string into the larger buffer; cutting at the first NUL keeps the
  // padding out of the joined path.
  cwd.resize(cwd.find('\0'));
  return path::Join(cwd, dir);
}

Result<std::string> readFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing path ends here. After other stat failures the open below is still tried and
    // reports its own error.
    if (errno == ENOENT || errno == ENOTDIR) return pathError("open", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    return Error("read " + path + ": is a directory");
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxDefinitionBytes) {
    return fileTooLarge(path, static_cast<std::uint64_t>(st.st_size));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Checked after each chunk, so memory use passes the limit by at most one 64 KiB chunk. A file
    // of exactly kMaxDefinitionBytes is accepted.
    if (bytes.size() > kMaxDefinitionBytes) {  // it grew after its status was taken
      ::close(fd);
      return fileTooLarge(path, bytes.size());
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace quarnel::tools_executor
