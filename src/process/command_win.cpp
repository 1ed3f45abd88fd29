// The Windows process layer: the program lookup against the real file system, CreateProcessW
// with an explicit handle list, pipes drained by one copy thread each, wait and termination.
#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/path.h"
#include "process/command.h"
#include "process/command_line.h"
#include "process/command_rules.h"
#include "process/environment.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::process {
namespace {

constexpr DWORD kPipeBufferSize = 64 * 1024;
constexpr DWORD kCopyChunk = 64 * 1024;

bool Accepted(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  win::Handle file(::CreateFileW(win::Widen(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && ::GetFileInformationByHandle(file.get(), &info);
}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

const FileQueries& RealFiles() {
  static const FileQueries fs{Accepted, SameFile};
  return fs;
}

Result<std::string> FullPath(const std::string& path) {
  Result<std::wstring> full = win::FullPathName(win::Widen(path));
  if (!full) return full.error();
  return win::Narrow(full.value());
}

Error SystemError(const std::string& prefix, DWORD code) {
  return Error(prefix + win::ErrorText(code), code);
}

// The null device, for the child: standard input opened for reading, a missing sink for writing.
Result<win::Handle> OpenNul(DWORD access) {
  win::Handle nul(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!nul) return SystemError("open NUL: ", ::GetLastError());
  return nul;
}

struct CopyTask {
  std::thread thread;
  std::shared_ptr<Status> result;  // written by the thread, read after it is joined
};

// Reads the pipe until the end of the stream (every writer has closed it), appending to sink.
void CopyToSink(win::Handle pipe, std::shared_ptr<OutputSink> sink, std::shared_ptr<Status> result,
                const char* stream) {
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe.get(), buf.data(), kCopyChunk, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_BROKEN_PIPE) {
        *result = SystemError(std::string("read ") + stream + ": ", code);
      }
      return;
    }
    // A zero-byte write by the child reads as zero bytes; only a broken pipe ends the stream.
    if (n != 0) sink->Append(std::string_view(buf.data(), n));
  }
}

// One child standard stream: a pipe whose reading end stays here, or the null device.
struct ChildStream {
  win::Handle child;   // the handle the child gets
  win::Handle parent;  // the reading end of the pipe, when there is a sink
};

Result<ChildStream> OpenOutput(const std::shared_ptr<OutputSink>& sink) {
  ChildStream stream;
  if (!sink) {
    Result<win::Handle> nul = OpenNul(GENERIC_WRITE);
    if (!nul) return nul.error();
    stream.child = std::move(nul.value());
    return stream;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBufferSize)) {
    return SystemError("pipe: ", ::GetLastError());
  }
  stream.parent.reset(read_end);
  stream.child.reset(write_end);
  return stream;
}

std::vector<wchar_t> EnvironmentBlock(const std::vector<std::string>& entries) {
  std::vector<wchar_t> block;
  for (const std::string& entry : entries) {
    const std::wstring w = win::Widen(entry);
    block.insert(block.end(), w.begin(), w.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');
  return block;
}

}  // namespace

struct Command::Impl {
  mutable std::mutex mutex;  // guards process, wait_called
  win::Handle process;       // closed by the completed wait, under mutex
  std::atomic<bool> started{false};
  std::atomic<std::uint32_t> pid{0};
  bool wait_called = false;
  std::vector<CopyTask> copies;  // touched only by Start and then Wait (or the destructor)
};

Command::Command(std::string program, std::vector<std::string> args, std::string dir,
                 std::vector<std::string> env)
    : path_(std::move(program)),
      args_(std::move(args)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      impl_(std::make_unique<Impl>()) {
  if (path_.empty() || path::HasDirectoryPart(path_)) return;
  LookupEnvironment lookup_env{env::Get("PATH"), env::Get("PATHEXT"),
                               env::Get("NoDefaultCurrentDirectoryInExePath").has_value()};
  LookupResult found = LookPath(path_, lookup_env, RealFiles());
  if (!found.path.empty()) path_ = std::move(found.path);
  lookup_error_ = std::move(found.error);
}

Command::~Command() {
  // An unwaited process keeps running; its copy threads own their pipe and sink and end with
  // the streams.
  for (CopyTask& copy : impl_->copies) {
    if (copy.thread.joinable()) copy.thread.detach();
  }
}

void Command::SetStdout(std::shared_ptr<OutputSink> sink) { stdout_ = std::move(sink); }
void Command::SetStderr(std::shared_ptr<OutputSink> sink) { stderr_ = std::move(sink); }

bool Command::started() const { return impl_->started.load(); }
std::uint32_t Command::pid() const { return impl_->pid.load(); }
const std::string& Command::path() const { return path_; }

Status Command::Start() {
  if (impl_->started.load()) return Error("exec: already started");
  if (path_.empty() && !lookup_error_) return Error("exec: no command");
  if (lookup_error_) return lookup_error_;

  Result<std::string> completed =
      CompleteExtension(path_, dir_, ExtensionList(env::Get("PATHEXT")), RealFiles());
  if (!completed) return completed.error();
  const std::string& program = completed.value();

  Result<win::Handle> in = OpenNul(GENERIC_READ);
  if (!in) return in.error();
  Result<ChildStream> out = OpenOutput(stdout_);
  if (!out) return out.error();
  Result<ChildStream> err = OpenOutput(stderr_);
  if (!err) return err.error();

  Result<std::vector<std::string>> environment =
      ChildEnvironment(env_.empty() ? env::List() : env_, env::Get("SYSTEMROOT").value_or(""));
  if (!environment) return environment.error();

  if (!dir_.empty()) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win::Widen(dir_).c_str(), GetFileExInfoStandard, &data)) {
      return SystemError("chdir " + dir_ + ": ", ::GetLastError());
    }
  }

  const std::string fork_exec = "fork/exec " + program + ": ";
  std::string application = program;
  if (!dir_.empty()) {
    Result<std::string> absolute = AbsoluteProgramPath(dir_, program, FullPath);
    if (!absolute) {
      const Error& e = absolute.error();
      return e.code() != 0 ? SystemError(fork_exec, e.code()) : Error(fork_exec + e.text());
    }
    application = std::move(absolute.value());
  }

  const std::wstring application_w = win::Widen(application);
  std::wstring command_line =
      win::Widen(BuildCommandLine(args_.empty() ? std::vector{path_} : args_));
  std::vector<wchar_t> block = EnvironmentBlock(environment.value());
  const std::wstring dir_w = win::Widen(dir_);

  HANDLE inherited[3] = {in.value().get(), out.value().child.get(), err.value().child.get()};
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
    return SystemError(fork_exec, ::GetLastError());
  }
  struct AttrListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListOwner() { ::DeleteProcThreadAttributeList(list); }
  } attrs_owner{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr)) {
    return SystemError(fork_exec, ::GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherited[0];
  si.StartupInfo.hStdOutput = inherited[1];
  si.StartupInfo.hStdError = inherited[2];
  si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  DWORD create_error = ERROR_SUCCESS;
  {
    // The child's handles are inheritable only from here until they are closed below; the
    // handle list keeps every other inheritable handle of the daemon out of the child.
    for (HANDLE h : inherited) {
      if (create_error == ERROR_SUCCESS &&
          !::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        create_error = ::GetLastError();
      }
    }
    if (create_error == ERROR_SUCCESS &&
        !::CreateProcessW(application_w.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                          dir_.empty() ? nullptr : dir_w.c_str(), &si.StartupInfo, &pi)) {
      create_error = ::GetLastError();
    }
    // The child has its copies; ours go at once, so the pipes reach their end once the child
    // (and whatever it passed them on to) has finished.
    in.value().reset();
    out.value().child.reset();
    err.value().child.reset();
  }
  if (create_error != ERROR_SUCCESS) return SystemError(fork_exec, create_error);
  win::Handle process(pi.hProcess);
  win::Handle(pi.hThread).reset();

  std::lock_guard lock(impl_->mutex);
  impl_->process = std::move(process);
  impl_->pid = pi.dwProcessId;
  const std::pair<ChildStream*, const std::shared_ptr<OutputSink>*> streams[] = {
      {&out.value(), &stdout_}, {&err.value(), &stderr_}};
  const char* names[] = {"standard output", "standard error"};
  for (int i = 0; i < 2; ++i) {
    ChildStream& stream = *streams[i].first;
    if (!stream.parent) continue;
    CopyTask task{std::thread(), std::make_shared<Status>()};
    try {
      task.thread = std::thread(CopyToSink, std::move(stream.parent), *streams[i].second,
                                task.result, names[i]);
    } catch (const std::system_error& e) {
      // The child runs but this stream cannot be drained: its reading end is closed (the child
      // sees a broken pipe) and the wait reports the failure.
      *task.result = Error(std::string("exec: cannot copy ") + names[i] + ": " + e.what());
    }
    impl_->copies.push_back(std::move(task));
  }
  impl_->started = true;
  return Ok();
}

Status Command::Wait() {
  HANDLE process;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) return Error("exec: not started");
    if (impl_->wait_called) return Error("exec: Wait was already called");
    impl_->wait_called = true;
    // Only this wait closes the handle, so it stays valid outside the lock until then.
    process = impl_->process.get();
  }

  Status result;
  const DWORD waited = ::WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (waited == WAIT_FAILED) {
    result = win::LastError();
  } else if (waited != WAIT_OBJECT_0) {
    result = Error("os: unexpected result from WaitForSingleObject");
  } else if (!::GetExitCodeProcess(process, &code)) {
    result = win::LastError();
  } else if (code != 0) {
    result = Error(ExitStatusText(code));
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->process.reset();
  }

  // The streams end when every holder of their writing end has closed it, the child's own
  // children included.
  Status copy_error;
  for (CopyTask& copy : impl_->copies) {
    if (copy.thread.joinable()) copy.thread.join();
    if (*copy.result && !copy_error) copy_error = *copy.result;
  }
  impl_->copies.clear();
  if (!result) result = copy_error;
  return result;
}

Status Command::Terminate() {
  win::Handle terminator;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) return Error("exec: not started");
    if (!impl_->process) return Error("os: process already finished");
    HANDLE dup = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, impl_->process.get(), self, &dup, PROCESS_TERMINATE, FALSE, 0)) {
      return SystemError("DuplicateHandle: ", ::GetLastError());
    }
    terminator.reset(dup);
  }
  if (!::TerminateProcess(terminator.get(), 1)) {
    return SystemError("TerminateProcess: ", ::GetLastError());
  }
  return Ok();
}

}  // namespace quarnel::process
