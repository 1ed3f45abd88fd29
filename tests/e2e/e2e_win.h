// What the end-to-end tests see of a running quarnel.exe from outside: the commands they run,
// the records of its log files and the children that the fixture's pid files name.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "process_tree_win.h"
#include "refused_start.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::e2e {

struct Ran {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Runs a command line with standard output and error captured, and waits for it. A start that
// Wine refused is tried again.
inline Ran RunCommand(const std::string& command_line) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
  ::CreatePipe(&out_r, &out_w, &inherit, 0);
  win::Handle out_read(out_r), out_write(out_w);
  ::CreatePipe(&err_r, &err_w, &inherit, 0);
  win::Handle err_read(err_r), err_write(err_w);
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.get();
  si.hStdOutput = out_write.get();
  si.hStdError = err_write.get();
  PROCESS_INFORMATION pi{};
  Ran ran;
  BOOL started = FALSE;
  for (int attempt = 0; attempt < test::kStartAttempts && !started; ++attempt) {
    std::wstring cmd = win::Widen(command_line);
    started = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &pi);
    if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;  // not Wine's refusal
  }
  if (!started) {
    ran.exit_code = 0xFFFFFFFF;
    ran.err = "CreateProcessW failed: " + std::to_string(::GetLastError());
    return ran;
  }
  win::Handle process(pi.hProcess), thread(pi.hThread);
  out_write.reset();
  err_write.reset();
  auto drain = [](HANDLE h, std::string* to) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) to->append(buf, n);
  };
  std::thread err_thread(drain, err_read.get(), &ran.err);
  drain(out_read.get(), &ran.out);
  err_thread.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  ::GetExitCodeProcess(process.get(), &ran.exit_code);
  return ran;
}

// The records of the log file `log` (one JSON object a line) with message `msg`.
inline std::vector<nlohmann::json> Records(const std::string& log, const std::string& msg) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : test::Lines(test::ReadFile(log))) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("msg", "") == msg) out.push_back(j);
  }
  return out;
}

// A running child found through its pid file; empty while the file or the process is missing.
inline win::Handle RunningChild(const std::string& pid_file) {
  const std::string text = test::ReadFile(pid_file);
  if (text.empty()) return {};
  const DWORD pid = static_cast<DWORD>(std::stoul(text));
  win::Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                              FALSE, pid));
  if (h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) return h;
  return {};
}

// The running parent of a process, for waiting on it and reading its id; empty when it is gone.
inline win::Handle Parent(HANDLE child) {
  const DWORD parent = test::ParentOf(::GetProcessId(child));
  win::Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent));
  if (h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) return h;
  return {};
}

// The exit code of an ended process.
inline DWORD ExitCode(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  ::GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace quarnel::e2e
