// ResolveProgram against the real file system and the daemon's environment.
#include "process/environment.h"
#include "process/program_path.h"
#include "win/handle.h"
#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::process {
namespace {

// The file queries of the program lookup, as a start makes them.
bool Accepted(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A path whose attributes cannot be read counts as not accepted, just as a directory does.
  if (!::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Access 0 is enough to query metadata, and sharing everything lets the open succeed while
  // others read, write or delete the file. FILE_FLAG_BACKUP_SEMANTICS is what allows a directory
  // to be opened too.
  win::Handle file(::CreateFileW(win::Widen(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && ::GetFileInformationByHandle(file.get(), &info);
}

// Compares volume serial number and 64-bit file index, so two spellings or hard links of one file
// match. If either path cannot be opened the answer is false, even when both strings are equal.
bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Result<std::string> FullPath(const std::string& path) {
  Result<std::wstring> full = win::FullPathName(win::Widen(path));
  if (!full.ok()) return full.error();
  return win::Narrow(full.value());
}

}  // namespace

Result<std::string> ResolveProgram(const std::string& program, const std::string& work_dir) {
  // The query functions keep no state, so one static set serves all calls, while the environment
  // is asked again on each call. For NoDefaultCurrentDirectoryInExePath only its presence counts.
  static const FileQueries kFiles{Accepted, SameFile};
  const LookupEnvironment env{env::Get("PATH"), env::Get("PATHEXT"),
                              env::Get("NoDefaultCurrentDirectoryInExePath").has_value()};
  return ResolveProgramWith(program, work_dir, env, kFiles, FullPath);
}

}  // namespace quarnel::process
