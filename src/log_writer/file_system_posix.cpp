/*
 * Carries out the path operations and the File class with POSIX calls. A failure comes back as an
 * Error that holds both a text and the errno value, and IsExists later reads that number to
 * recognise a name that Rename found taken. An opened descriptor lives in a Native owned by its
 * File; Write uses it until Close empties native_, after which Write reports a closed file and a
 * second Close does nothing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "log_writer/file_system.h"

#include "common/path.h"
namespace quarnel::log_writer::fs {

// Deleting a Native does not close fd, so File::Close has to copy the descriptor out first.
struct File::Native {
  int fd = -1;
};

namespace {

std::string ErrnoText(int e) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf); the XSI one fills buf.
  auto r = ::strerror_r(e, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    return r;
  } else {
    return r == 0 ? std::string(buf) : "errno " + std::to_string(e);
  }
}

Error PathError(std::string_view op, const std::string& path, int e) {
  return Error::Posix(std::string(op) + " " + path + ": " + ErrnoText(e), e);
}

// stat follows symbolic links, so a link to a directory counts as one; a failed stat counts as no
// directory.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

StatResult Stat(const std::string& path) {
  StatResult r;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the error text may change errno.
    const int e = errno;
    // A path through a file does not exist either; making its directory then says why.
    if (e != ENOENT && e != ENOTDIR) r.error = PathError("stat", path, e);
    return r;
  }
  r.exists = true;
  r.size = static_cast<std::int64_t>(st.st_size);
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  r.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return r;
}

Status MkdirAll(const std::string& dir, std::uint32_t mode) {
  if (IsDir(dir)) return Ok();
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return Ok();
  // Kept in e because the IsDir check at the end may overwrite errno before the error is built.
  int e = errno;
  // Only a missing parent is worth a second try. With /a present and /a/b/c wanted, the first
  // mkdir fails, the recursive call makes /a/b, and the mkdir after it makes /a/b/c.
  if (e == ENOENT) {
    const std::string parent = path::Dir(dir);
    // Ends the recursion at a path that is its own parent.
    if (parent != dir) {
      if (Status s = MkdirAll(parent, mode); !s.ok()) return s;
      if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return Ok();
      e = errno;
    }
  }
  if (IsDir(dir)) return Ok();  // made meanwhile by someone else
  return PathError("mkdir", dir, e);
}

Status Rename(const std::string& from, const std::string& to) {
  int e = 0;
  // The kernel checks for the target and moves in one step; a separate check before a plain rename
  // would let another process take the name in between and lose its file.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok();
  e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());  // the move has happened; a name left behind is harmless
      return Ok();
    }
    // The errno of link takes the place of the first one, so a taken name gives EEXIST on this way
    // too and IsExists still holds.
    e = errno;
  }
  return Error::Posix("rename " + from + " " + to + ": " + ErrnoText(e), e);
}

Status Replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Ok();
  const int e = errno;
  return Error::Posix("rename " + from + " " + to + ": " + ErrnoText(e), e);
}

bool IsExists(const Error& error) { return error.posix_code() == EEXIST; }

Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Ok();
  return PathError("remove", path, errno);
}

Result<std::vector<DirEntry>> List(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathError("open", dir, errno);
  std::vector<DirEntry> out;
  while (const dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = false;
    if (ent->d_type == DT_DIR) {
      is_dir = true;
    } else if (ent->d_type == DT_UNKNOWN || ent->d_type == DT_LNK) {
      // Some file systems leave the type unknown, so it is looked up here. lstat does not follow
      // links: a link to a directory is listed with is_dir false, unlike in IsDir.
      struct stat st {};
      is_dir = ::lstat(path::Join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, is_dir});
  }
  ::closedir(d);
  return out;
}

void File::NativeDeleter::operator()(Native* native) const { delete native; }

Result<File> File::OpenAppend(const std::string& path) {
  // Without O_CREAT a missing file fails the open. O_APPEND has the system move to the end for
  // each write, so two processes sharing the log do not overwrite each other from stale offsets.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  return File(NativePtr(new Native{fd}), path);
}

Result<File> File::Create(const std::string& path, std::uint32_t mode) {
  // Neither O_EXCL nor O_TRUNC is given, so an existing file opens with its contents kept. The
  // mode, less the umask, matters only when the file is made here.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return PathError("open", path, errno);
  return File(NativePtr(new Native{fd}), path);
}

Result<File> File::CreateEmpty(const std::string& path, std::uint32_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return PathError("open", path, errno);
  return File(NativePtr(new Native{fd}), path);
}

WriteResult File::Write(std::string_view bytes) {
  WriteResult r;
  if (!native_) {
    r.error = Error("write " + path_ + ": file already closed");
    return r;
  }
  // A write may take only part of the bytes: if 60 of 100 are taken, the next turn starts at
  // offset 60 and asks for 40. After an error, written still counts the earlier parts.
  while (static_cast<std::size_t>(r.written) < bytes.size()) {
    const ssize_t n = ::write(native_->fd, bytes.data() + r.written,
                              bytes.size() - static_cast<std::size_t>(r.written));
    if (n < 0) {
      // A signal arrived before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      r.error = PathError("write", path_, errno);
      break;
    }
    if (n == 0) break;  // the caller reports the short write
    r.written += n;
  }
  return r;
}

Status File::Close() {
  // Also covers a File never opened or moved from, which lets the destructor and move assignment
  // call Close unconditionally.
  if (!native_) return Ok();
  const int fd = native_->fd;
  // Emptied before the close, so that even a failed close is not repeated on a descriptor number
  // that may already belong to another file.
  native_.reset();
  if (::close(fd) != 0) return PathError("close", path_, errno);
  return Ok();
}

}  // namespace quarnel::log_writer::fs
