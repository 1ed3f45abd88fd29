// Process trees for Windows tests: a directory with a space in its name holding copies of the
// fixture under names no other test uses, batch files that start them, and the live processes
// of a name, so that a test can tell what of its own is left.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

#include <tlhelp32.h>

namespace quarnel::test {

struct ProcessEntry {
  DWORD pid = 0;
  DWORD parent = 0;
  std::wstring exe;  // the executable's file name
};

inline std::vector<ProcessEntry> ProcessList() {
  std::vector<ProcessEntry> out;
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    out.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
  }
  return out;
}

// The console host that serves a console of its own, as every child of the daemon has: the
// child's, not one it started.
inline bool IsConsoleHost(const ProcessEntry& e) {
  return ::CompareStringOrdinal(e.exe.c_str(), -1, L"conhost.exe", -1, TRUE) == CSTR_EQUAL;
}

// When the process `pid` was created, or nullopt once it can no longer be opened.
inline std::optional<ULONGLONG> CreationTime(DWORD pid) {
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!h || !::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

// The live children of `parent`, but for the host of its console; none once `parent` has ended,
// as its id may be another's by then. Wine hands a process id out again at once: a process that
// another test's ended process started names that id as its parent too, but it was created
// before `parent` was.
inline std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> pids;
  const std::optional<ULONGLONG> parent_created = CreationTime(parent);
  if (!parent_created) return pids;
  for (const ProcessEntry& e : ProcessList()) {
    if (e.parent != parent || IsConsoleHost(e)) continue;
    const std::optional<ULONGLONG> created = CreationTime(e.pid);
    if (created && *created >= *parent_created) pids.push_back(e.pid);
  }
  return pids;
}

inline DWORD ParentOf(DWORD pid) {
  for (const ProcessEntry& e : ProcessList()) {
    if (e.pid == pid) return e.parent;
  }
  return 0;
}

// Whether the process `pid` is still running.
inline bool Alive(DWORD pid) {
  win::Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

class TreeDir {
 public:
  TreeDir() : dir_(tmp_.path() / "tree dir") {
    std::filesystem::create_directories(dir_);
    id_ = std::to_string(std::random_device()());
  }

  // A file of the directory, with backslashes, as cmd.exe reads paths.
  std::string File(const std::string& name) const { return win::Narrow((dir_ / name).wstring()); }

  // A copy of the fixture named after `stem` and this directory alone.
  std::string Program(const std::string& stem) const {
    const std::string path = File(stem + "-" + id_ + ".exe");
    std::filesystem::copy_file(win::Widen(FixturePath()), win::Widen(path),
                               std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  // NAME.bat with the one command line `line`; returns its path.
  std::string Batch(const std::string& name, const std::string& line) const {
    const std::string path = File(name + ".bat");
    WriteFile(path, "@" + line + "\r\n");
    return path;
  }

  // The live processes started from `program` (a path this directory gave).
  std::vector<DWORD> Running(const std::string& program) const {
    const std::wstring name = std::filesystem::path(win::Widen(program)).filename().wstring();
    std::vector<DWORD> pids;
    for (const ProcessEntry& e : ProcessList()) {
      if (::CompareStringOrdinal(e.exe.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
        pids.push_back(e.pid);
      }
    }
    return pids;
  }

 private:
  TempDir tmp_;
  std::filesystem::path dir_;
  std::string id_;
};

// `path` between double quotes, as a command line element.
inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace quarnel::test
