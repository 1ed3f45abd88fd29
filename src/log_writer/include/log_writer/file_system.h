// The file operations the rotating writer needs, per operating system. Error texts name the
// operation and the path, then the system's own text ("rename a b: <text>").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::log_writer::fs {

struct StatResult {
  bool exists = false;
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits where the system has them
  Status error;            // a failure other than "does not exist"
};
StatResult Stat(const std::string& path);

// Creates dir and its missing parents.
Status MkdirAll(const std::string& dir, std::uint32_t mode);

// Moves from to the name to; never replaces a file there: fails, with IsExists true of the
// error, when to exists.
Status Rename(const std::string& from, const std::string& to);

// The error says that the target name is taken.
bool IsExists(const Error& error);

// Moves `from` onto `to`, replacing a file of that name in one step: a reader finds the old file
// or the new one, never neither and never half of one. Fails while a reader holds `to` without
// sharing deletion, as Windows refuses the replace then.
Status Replace(const std::string& from, const std::string& to);

Status Remove(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;
};
Result<std::vector<DirEntry>> List(const std::string& dir);

struct WriteResult {
  std::int64_t written = 0;
  Status error;
};

// An open log file: write-only, every write at the end. Others may read it and append to it
// while it is open (the service and the control tool write the same file), but not move or
// delete it: a move or delete of a live log file is refused instead of sending every later
// record into a file that has gone. Not inherited by child processes.
class File {
 public:
  File();
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();  // closes, ignoring failure

  // Opens an existing file for appending; fails when it does not exist.
  static Result<File> OpenAppend(const std::string& path);
  // Creates the file; one that exists meanwhile (another writer has just made it) is opened for
  // appending, never emptied.
  static Result<File> Create(const std::string& path, std::uint32_t mode);
  // Creates the file, emptying one that is there: for a file that this writer alone writes.
  static Result<File> CreateEmpty(const std::string& path, std::uint32_t mode);

  bool is_open() const { return native_ != nullptr; }
  // Writes all of bytes unless the system fails; reports how many were written.
  WriteResult Write(std::string_view bytes);
  Status Close();

  // The backend's own state (file_system_posix.cpp, file_system_win.cpp), and its deleter, which
  // each backend defines: the rest of File is shared (file_system.cpp).
  struct Native;
  struct NativeDeleter {
    void operator()(Native* native) const;
  };
  using NativePtr = std::unique_ptr<Native, NativeDeleter>;
  // For the backends.
  File(NativePtr native, std::string path);

 private:
  NativePtr native_;
  std::string path_;
};

}  // namespace quarnel::log_writer::fs
