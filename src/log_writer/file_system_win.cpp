/*
 * Carries out the path operations and the File class with wide-character Win32 calls, converting
 * paths on the way in and listed names on the way out. A failure carries the code from
 * GetLastError, which IsExists compares later. The ways to open a file share OpenFile and differ
 * in the disposition they pass; permission modes are ignored. An open handle stays in Native until
 * Close takes it out, and an empty native_ is what marks a File as closed.
 */
#include "log_writer/file_system.h"

#include "common/path.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
#include "win/write_all.h"

namespace quarnel::log_writer::fs {

struct File::Native {
  win::Handle handle;
};

namespace {

Error PathError(std::string_view op, const std::string& path, DWORD code) {
  return win::PrefixedError(std::string(op) + " " + path + ": ", code);
}

// The first code means that the last name is missing, the second that a directory on the way to it
// is; Stat reports either as a file that does not exist, not as a failure.
bool NotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool IsDir(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a directory.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Others may read and append while the file is open, but not move or delete it (no
// FILE_SHARE_DELETE): the writer closes its own handle before it moves the file to a backup.
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

Result<File> OpenFile(const std::string& path, DWORD access, DWORD disposition) {
  // The null security attributes keep child processes from inheriting the handle.
  win::Handle h(::CreateFileW(win::Widen(path).c_str(), access, kShareReadWrite, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
  File::NativePtr native(new File::Native);
  native->handle = std::move(h);
  return File(std::move(native), path);
}

}  // namespace

StatResult Stat(const std::string& path) {
  StatResult r;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (!NotFound(code)) r.error = PathError("stat", path, code);
    return r;
  }
  r.exists = true;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high half of 1 and a low half of 5 give 4294967301.
  r.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                     data.nFileSizeLow);
  // Only the read-only attribute is consulted, so the mode is one of these two values.
  r.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return r;
}

Status MkdirAll(const std::string& dir, std::uint32_t /*mode: no meaning here*/) {
  const std::wstring wdir = win::Widen(dir);
  if (IsDir(wdir)) return Ok();
  if (::CreateDirectoryW(wdir.c_str(), nullptr)) return Ok();
  // Kept in code because the IsDir check at the end may change the last error.
  DWORD code = ::GetLastError();
  // CreateDirectoryW reports a missing parent this way; the parents are made first and the call is
  // then repeated.
  if (code == ERROR_PATH_NOT_FOUND) {
    const std::string parent = path::Dir(dir);
    // Ends the recursion at a path that is its own parent.
    if (parent != dir) {
      if (Status s = MkdirAll(parent, 0); !s.ok()) return s;
      if (::CreateDirectoryW(wdir.c_str(), nullptr)) return Ok();
      code = ::GetLastError();
    }
  }
  if (IsDir(wdir)) return Ok();  // made meanwhile by someone else, or a drive root
  return PathError("mkdir", dir, code);
}

Status Rename(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING: a name that is taken fails the move.
  if (::MoveFileExW(win::Widen(from).c_str(), win::Widen(to).c_str(), 0)) return Ok();
  const DWORD code = ::GetLastError();
  return win::PrefixedError("rename " + from + " " + to + ": ", code);
}

Status Replace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
  // and a delete, which readers could see half done. The write-through flag holds the return until
  // the move has reached the disk.
  if (::MoveFileExW(win::Widen(from).c_str(), win::Widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Ok();
  }
  const DWORD code = ::GetLastError();
  return win::PrefixedError("rename " + from + " " + to + ": ", code);
}

bool IsExists(const Error& error) {
  // Windows has two codes for a taken name, and either one counts.
  return error.code() == ERROR_ALREADY_EXISTS || error.code() == ERROR_FILE_EXISTS;
}

Status Remove(const std::string& path) {
  if (::DeleteFileW(win::Widen(path).c_str())) return Ok();
  return PathError("remove", path, ::GetLastError());
}

Result<std::vector<DirEntry>> List(const std::string& dir) {
  WIN32_FIND_DATAW data{};
  HANDLE h = ::FindFirstFileExW(win::Widen(path::Join(dir, "*")).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", dir, ::GetLastError());
  std::vector<DirEntry> out;
  // FindFirstFileExW has already filled data with the first entry, so the body runs before the
  // search advances; continue still goes through the FindNextFileW condition.
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    // The name is a view into data, which the next find call overwrites, so it is converted here.
    // A link to a directory has the directory attribute itself and is listed with is_dir true.
    out.push_back({win::Narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return out;
}

void File::NativeDeleter::operator()(Native* native) const { delete native; }

// Append-only access: every write lands at the end of the file, whatever others do to it.
Result<File> File::OpenAppend(const std::string& path) {
  return OpenFile(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING);
}

Result<File> File::Create(const std::string& path, std::uint32_t /*mode*/) {
  // OPEN_ALWAYS keeps the contents of an existing file, and then sets ERROR_ALREADY_EXISTS
  // although it succeeds, so success has to be judged by the handle, as OpenFile does.
  return OpenFile(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
}

Result<File> File::CreateEmpty(const std::string& path, std::uint32_t /*mode*/) {
  // CREATE_ALWAYS empties an existing file, where OPEN_ALWAYS would keep its contents.
  return OpenFile(path, FILE_APPEND_DATA | SYNCHRONIZE, CREATE_ALWAYS);
}

WriteResult File::Write(std::string_view bytes) {
  WriteResult r;
  if (!native_) {
    r.error = Error("write " + path_ + ": file already closed");
    return r;
  }
  const win::WriteOutcome outcome = win::WriteAll(native_->handle.get(), bytes);
  // Copied before the error is looked at, so a write that fails midway still reports the bytes
  // that got through.
  r.written = static_cast<std::int64_t>(outcome.written);
  if (!outcome.error.ok()) {
    r.error = outcome.error->WithPrefix("write " + path_ + ": ");
  }
  return r;
}

Status File::Close() {
  if (!native_) return Ok();
  // The handle is taken out before Native is deleted, so that CloseHandle is called here and its
  // failure can be returned. native_ is empty by then, and a failed close is not tried again.
  HANDLE h = native_->handle.release();
  native_.reset();
  if (!::CloseHandle(h)) return PathError("close", path_, ::GetLastError());
  return Ok();
}

}  // namespace quarnel::log_writer::fs
