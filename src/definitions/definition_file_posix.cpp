// Whole-file reads of definitions on POSIX hosts (the portable test builds).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "definitions/definition_file.h"
#include "path_error_posix.h"

namespace quarnel::definitions {

Result<std::string> ReadDefinitionFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file or path component ends here. Any other failed status falls through to
    // the open, whose own error is then reported.
    if (errno == ENOENT || errno == ENOTDIR) return PathError("open", path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    return Error("read " + path + ": is a directory");
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxDefinitionBytes) {
    // A file of exactly 1048576 bytes passes; one byte more is refused before it is opened.
    return FileTooLargeError(path, static_cast<std::uint64_t>(st.st_size));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's code is saved first.
      const int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    // A read of zero bytes marks the end of the file, so an empty file gives an empty string, not
    // an error.
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxDefinitionBytes) {  // it grew after its status was taken
      ::close(fd);
      return FileTooLargeError(path, bytes.size());
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace quarnel::definitions
