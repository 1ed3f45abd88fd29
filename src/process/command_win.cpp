// The Windows process layer: the program lookup against the real file system, CreateProcessW
// with an explicit handle list into a job of the child's own, pipes drained by one copy thread
// each, and the child's end, its tree's and its streams' told to the port it was started with.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/path.h"
#include "console_ctrl_win.h"
#include "inherit_win.h"
#include "job_win.h"
#include "port_wait_win.h"
#include "process/command.h"
#include "process/command_line.h"
#include "process/command_rules.h"
#include "process/console_ctrl.h"
#include "process/environment.h"
#include "process/steps.h"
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
  static const FileQueries kFiles{Accepted, SameFile};
  return kFiles;
}

Result<std::string> FullPath(const std::string& path) {
  Result<std::wstring> full = win::FullPathName(win::Widen(path));
  if (!full.ok()) return full.error();
  return win::Narrow(full.value());
}

// The null device, for the child: standard input opened for reading, a missing sink for writing.
Result<win::Handle> OpenNul(DWORD access) {
  win::Handle nul(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!nul) return win::PrefixedError("open NUL: ", ::GetLastError());
  return nul;
}

// What CreateProcessW is given, prepared and checked before anything is opened for the child.
struct ChildLaunch {
  std::string program;       // the completed program path, as error texts name it
  std::wstring application;  // the program path, made absolute against a working directory
  std::string command_line;  // from the arguments, the first one the program text as written
  std::vector<wchar_t> environment;  // the block: each entry and a NUL, then one more NUL
  std::wstring dir;                  // empty: the daemon's current directory
};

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

// The extension completion, the environment list, the working directory and the application
// path, in that order; the first that fails is the start's error.
Result<ChildLaunch> PrepareChild(const std::string& path, const std::vector<std::string>& args,
                                 const std::string& dir, const std::vector<std::string>& env) {
  Result<std::string> completed =
      CompleteExtension(path, dir, ExtensionList(env::Get("PATHEXT")), RealFiles());
  if (!completed.ok()) return completed.error();
  ChildLaunch launch;
  launch.program = std::move(completed.value());

  Result<std::vector<std::string>> environment =
      ChildEnvironment(env.empty() ? env::List() : env, env::Get("SYSTEMROOT").value_or(""));
  if (!environment.ok()) return environment.error();

  std::string application = launch.program;
  if (!dir.empty()) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win::Widen(dir).c_str(), GetFileExInfoStandard, &data)) {
      return win::PrefixedError("chdir " + dir + ": ", ::GetLastError());
    }
    Result<std::string> absolute = AbsoluteProgramPath(dir, launch.program, FullPath);
    if (!absolute.ok()) {
      const Error& e = absolute.error();
      const std::string fork_exec = "fork/exec " + launch.program + ": ";
      return e.code() != 0 ? win::PrefixedError(fork_exec, e.code()) : Error(fork_exec + e.text());
    }
    application = std::move(absolute.value());
  }

  launch.application = win::Widen(application);
  launch.command_line = BuildCommandLine(args.empty() ? std::vector{path} : args);
  if (Status e = CheckCommandLineLength(win::Widen(launch.command_line).size()); !e.ok()) {
    return e->WithPrefix("fork/exec " + launch.program + ": ");
  }
  launch.environment = EnvironmentBlock(environment.value());
  launch.dir = win::Widen(dir);
  return launch;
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
    if (!nul.ok()) return nul.error();
    stream.child = std::move(nul.value());
    return stream;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, kPipeBufferSize)) {
    return win::PrefixedError("pipe: ", ::GetLastError());
  }
  stream.parent.reset(read_end);
  stream.child.reset(write_end);
  return stream;
}

// The child's three standard handles: the null device for input, and each output.
struct ChildStreams {
  win::Handle in;
  ChildStream out;
  ChildStream err;
};

Result<ChildStreams> OpenStreams(const std::shared_ptr<OutputSink>& out,
                                 const std::shared_ptr<OutputSink>& err) {
  ChildStreams streams;
  Result<win::Handle> in = OpenNul(GENERIC_READ);
  if (!in.ok()) return in.error();
  streams.in = std::move(in.value());
  Result<ChildStream> out_stream = OpenOutput(out);
  if (!out_stream.ok()) return out_stream.error();
  streams.out = std::move(out_stream.value());
  Result<ChildStream> err_stream = OpenOutput(err);
  if (!err_stream.ok()) return err_stream.error();
  streams.err = std::move(err_stream.value());
  return streams;
}

// An owned PROC_THREAD_ATTRIBUTE_LIST of `count` attributes; error() is the failure to make
// it, 0 when there was none.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (::InitializeProcThreadAttributeList(list, count, 0, &size)) {
      list_ = list;
    } else {
      error_ = ::GetLastError();
    }
  }
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  // Adds one attribute; `value` must outlive the list's use.
  DWORD Update(DWORD_PTR attribute, void* value, SIZE_T size) {
    if (error_ != 0) return error_;
    if (!::UpdateProcThreadAttribute(list_, 0, attribute, value, size, nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
    return error_;
  }

 private:
  std::vector<unsigned char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

// One CreateProcessW of the child, suspended: the three standard handles are the only ones it
// inherits, and with a `job` it is in that job from its creation on, before it runs any code.
// The child gets a console of its own, without a window: a console event of the daemon's (a
// console run's Ctrl+C) never reaches it, and a Ctrl+C sent to its console reaches its tree
// alone. Errors name the call that failed; `job_refused` tells that the system would not take
// the job list.
Status CreateProcessIn(ChildLaunch& launch, HANDLE (&inherited)[3], HANDLE job,
                       PROCESS_INFORMATION& pi, bool& job_refused) {
  job_refused = false;
  AttributeList attributes(job != nullptr ? 2 : 1);
  if (attributes.error() != 0) {
    return win::PrefixedError("InitializeProcThreadAttributeList: ", attributes.error());
  }
  if (DWORD e = attributes.Update(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited));
      e != 0) {
    return win::PrefixedError("UpdateProcThreadAttribute: ", e);
  }
  if (job != nullptr) {
    if (DWORD e = attributes.Update(PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof(job)); e != 0) {
      job_refused = true;
      return win::PrefixedError("UpdateProcThreadAttribute: ", e);
    }
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inherited[0];
  si.StartupInfo.hStdOutput = inherited[1];
  si.StartupInfo.hStdError = inherited[2];
  si.lpAttributeList = attributes.get();
  std::wstring command_line = win::Widen(launch.command_line);
  // Never CREATE_NEW_PROCESS_GROUP: a new group ignores Ctrl+C. Always suspended: the child runs
  // no code before it is in its job and its end is watched.
  if (!::CreateProcessW(launch.application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        launch.environment.data(),
                        launch.dir.empty() ? nullptr : launch.dir.c_str(), &si.StartupInfo, &pi)) {
    const DWORD code = ::GetLastError();
    // A job that this process may not put the child into (the daemon's own job forbids it, say)
    // fails the creation as access denied.
    job_refused = job != nullptr && code == ERROR_ACCESS_DENIED;
    return win::PrefixedError("CreateProcessW: ", code);
  }
  return Ok();
}

// A created child, still suspended.
struct Child {
  win::Handle process;
  win::Handle thread;
  DWORD pid = 0;
  std::optional<StepError> job_failure;  // the job could not be given to the child
};

// Creates the process, suspended, in `job` when one is given (and then clears `job` when the
// child runs without it). A child that the system refuses with the job but takes without it
// runs without it, and the job's failure is told. This side's copies of the standard handles are
// closed whatever the outcome, so the pipes reach their end once the child (and whatever it
// passed them on to) has finished.
Result<Child> CreateChild(ChildLaunch& launch, ChildStreams& streams, Job& job) {
  HANDLE inherited[3] = {streams.in.get(), streams.out.child.get(), streams.err.child.get()};
  Child child;
  PROCESS_INFORMATION pi{};
  Status failed;
  // The child's handles are inheritable only from here until they are closed below.
  std::unique_lock one_start(InheritableHandlesLock());
  for (HANDLE h : inherited) {
    if (failed.ok() && !::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      failed = win::PrefixedError("SetHandleInformation: ", ::GetLastError());
    }
  }
  if (failed.ok()) {
    bool job_refused = false;
    failed = CreateProcessIn(launch, inherited, job.job.get(), pi, job_refused);
    if (!failed.ok() && job_refused) {
      // Refused with its job, the child may still run without one. If it is refused then too,
      // the job was not the cause, and the start fails as it would have without a job. Any other
      // failure is the start's own: a child never runs without its job for a passing fault.
      Status alone = CreateProcessIn(launch, inherited, nullptr, pi, job_refused);
      if (alone.ok()) child.job_failure = StepError{kStepAssignJob, *failed};
      job = Job{};
      failed = std::move(alone);
    }
  }
  streams.in.reset();
  streams.out.child.reset();
  streams.err.child.reset();
  one_start.unlock();
  if (!failed.ok()) return win::PrefixedError("fork/exec " + launch.program + ": ", failed->code());
  child.process = win::Handle(pi.hProcess);
  child.thread = win::Handle(pi.hThread);
  child.pid = pi.dwProcessId;
  if (job.job) {
    if (Status s = EnterJob(job.job.get(), child.process.get()); !s.ok()) {
      child.job_failure = StepError{kStepAssignJob, *s};
      job = Job{};
    }
  }
  return child;
}

// What the copies of one command share with it: how many streams have ended, and the first
// failure to read one. The copies post to the port, when there is one, as their stream ends.
struct CopyState {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<bool> ended;  // per copy
  Status error;
  std::shared_ptr<EventPort> port;
  std::uint64_t key = 0;

  void End(std::size_t index, Status failure) {
    {
      std::lock_guard lock(mu);
      ended[index] = true;
      if (!failure.ok() && error.ok()) error = std::move(failure);
    }
    changed.notify_all();
    if (port) port->Post({key, PortEventKind::kOutputEnded, 0});
  }
  bool AllEnded() {
    std::lock_guard lock(mu);
    return std::all_of(ended.begin(), ended.end(), [](bool e) { return e; });
  }
};

// Reads the pipe until the end of the stream (every writer has closed it), appending to sink. A
// sink that fails (it throws) loses what it was given; the pipe is still read to its end, so
// the child never blocks on it.
void CopyToSink(win::Handle pipe, const std::shared_ptr<OutputSink>& sink,
                const std::shared_ptr<CopyState>& state, std::size_t index, const char* stream) {
  Status failure;
  try {
    std::vector<char> buf(kCopyChunk);
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(pipe.get(), buf.data(), kCopyChunk, &n, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_BROKEN_PIPE) {
          failure = win::PrefixedError(std::string("read ") + stream + ": ", code);
        }
        break;
      }
      // A zero-byte write by the child reads as zero bytes; only a broken pipe ends the stream.
      if (n == 0) continue;
      try {
        sink->Append(std::string_view(buf.data(), n));
      } catch (const std::exception& e) {
        if (failure.ok()) failure = Error(std::string("copy ") + stream + ": " + e.what());
      }
    }
    sink->End();
  } catch (const std::exception& e) {
    if (failure.ok()) failure = Error(std::string("copy ") + stream + ": " + e.what());
  } catch (...) {
    if (failure.ok()) failure = Error(std::string("copy ") + stream + ": unknown failure");
  }
  state->End(index, std::move(failure));
}

struct CopyTask {
  std::thread thread;
  std::size_t index = 0;
};

// One copy thread for each stream that has a pipe.
std::vector<CopyTask> StartCopies(ChildStreams& streams, const std::shared_ptr<OutputSink>& out,
                                  const std::shared_ptr<OutputSink>& err,
                                  const std::shared_ptr<CopyState>& state) {
  struct Stream {
    ChildStream& stream;
    const std::shared_ptr<OutputSink>& sink;
    const char* name;
  };
  const Stream both[] = {{streams.out, out, "standard output"},
                         {streams.err, err, "standard error"}};
  std::vector<CopyTask> copies;
  for (const Stream& s : both) {
    if (!s.stream.parent) continue;
    const std::size_t index = state->ended.size();
    state->ended.push_back(false);
    copies.push_back({std::thread(), index});
  }
  for (std::size_t i = 0, next = 0; i < std::size(both); ++i) {
    const Stream& s = both[i];
    if (!s.stream.parent) continue;
    CopyTask& task = copies[next++];
    try {
      task.thread =
          std::thread(CopyToSink, std::move(s.stream.parent), s.sink, state, task.index, s.name);
    } catch (const std::exception& e) {
      // The child runs but this stream cannot be drained: its reading end is closed (the child
      // sees a broken pipe) and the output's failure says so.
      s.stream.parent.reset();
      state->End(task.index, Error(std::string("exec: cannot copy ") + s.name + ": " + e.what()));
    }
  }
  return copies;
}

bool Running(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// The file name of a process's image, in lower case; empty when it cannot be read.
std::wstring ImageName(HANDLE process) {
  std::wstring path(MAX_PATH, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  const std::size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
  return name;
}

class Member final : public TreeMember {
 public:
  Member(win::Handle process, std::uint32_t pid) : process_(std::move(process)), pid_(pid) {}
  std::uint32_t pid() const override { return pid_; }
  bool Running() override { return process::Running(process_.get()); }
  // Wine gives a process's image name only once the process has begun to run.
  bool ServesConsole() override { return ImageName(process_.get()) == L"conhost.exe"; }
  Status End() override {
    if (!::TerminateProcess(process_.get(), 1) && Running()) {
      return win::PrefixedError("TerminateProcess: ", ::GetLastError());
    }
    return Ok();
  }
  HANDLE handle() const { return process_.get(); }

 private:
  win::Handle process_;
  std::uint32_t pid_;
};

}  // namespace

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::mutex& InheritableHandlesLock() {
  static std::mutex lock;
  return lock;
}

struct Command::Impl {
  // Guards process and job against a Terminate on another thread while a blocking wait closes
  // them; a command started with a port is used by one thread.
  mutable std::mutex mutex;
  win::Handle process;
  Job job;  // empty without one
  std::optional<StepError> job_failure;
  std::atomic<bool> started{false};
  std::atomic<std::uint32_t> pid{0};
  std::string command_line;
  std::unique_ptr<PortWait> exit_wait;  // with a port
  std::shared_ptr<CopyState> copy_state = std::make_shared<CopyState>();
  std::vector<CopyTask> copies;
  bool wait_called = false;
  bool waited = false;  // a blocking wait completed and closed the handles
  // Set by Interrupt: the child's own end leaves the rest of its tree to end by itself.
  bool keep_tree = false;
};

Command::Command(std::string program, std::vector<std::string> args, std::string dir,
                 std::vector<std::string> env, CommandOptions options)
    : path_(std::move(program)),
      args_(std::move(args)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {
  if (path_.empty() || path::HasDirectoryPart(path_)) return;
  LookupEnvironment lookup_env{env::Get("PATH"), env::Get("PATHEXT"),
                               env::Get("NoDefaultCurrentDirectoryInExePath").has_value()};
  LookupResult found = LookPath(path_, lookup_env, RealFiles());
  if (!found.path.empty()) path_ = std::move(found.path);
  lookup_error_ = std::move(found.error);
}

Command::~Command() {
  // Nothing is posted once the registration is gone.
  impl_->exit_wait.reset();
  // Closing the job ends its tree, and with it the streams: each copy thread is joined once it
  // has seen its stream end. Without a job nothing here ends the process, and it, or a process
  // it started, may hold the pipes for as long as it runs: the copy threads, which own their
  // pipe and sink, are left to end with the streams. So is one whose stream outlives the bound
  // (a process outside the job holding the pipe).
  const bool tree_ends = static_cast<bool>(impl_->job.job);
  impl_->job = Job{};
  CopyState& state = *impl_->copy_state;
  std::unique_lock lock(state.mu);
  if (tree_ends) {
    state.changed.wait_for(lock, kTreeEndBound, [&] {
      return std::all_of(state.ended.begin(), state.ended.end(), [](bool e) { return e; });
    });
  }
  for (CopyTask& copy : impl_->copies) {
    if (!copy.thread.joinable()) continue;
    if (state.ended[copy.index]) {
      lock.unlock();
      copy.thread.join();
      lock.lock();
    } else {
      copy.thread.detach();
    }
  }
}

void Command::SetStdout(std::shared_ptr<OutputSink> sink) { stdout_ = std::move(sink); }
void Command::SetStderr(std::shared_ptr<OutputSink> sink) { stderr_ = std::move(sink); }

bool Command::started() const { return impl_->started.load(); }
std::uint32_t Command::pid() const { return impl_->pid.load(); }
const std::string& Command::path() const { return path_; }
const std::string& Command::command_line() const { return impl_->command_line; }

Status Command::Start(const std::shared_ptr<EventPort>& port, std::uint64_t key) {
  if (!port) return Error("exec: no port to watch the process through");
  return StartWith(port, key);
}

Status Command::Start() { return StartWith(nullptr, 0); }

Status Command::StartWith(const std::shared_ptr<EventPort>& port, std::uint64_t key) {
  if (impl_->started.load()) return Error("exec: already started");
  if (path_.empty() && lookup_error_.ok()) return Error("exec: no command");
  if (!lookup_error_.ok()) return lookup_error_;

  Result<ChildLaunch> launch = PrepareChild(path_, args_, dir_, env_);
  if (!launch.ok()) return launch.error();
  Result<ChildStreams> streams = OpenStreams(stdout_, stderr_);
  if (!streams.ok()) return streams.error();
  Job job;
  std::optional<StepError> job_failure;
  if (options_.own_tree) {
    Result<Job> made = options_.make_job ? options_.make_job() : NewJob(port.get(), key);
    if (made.ok()) {
      job = std::move(made.value());
    } else {
      job_failure = StepError{kStepNewJob, made.error()};
    }
  }
  Result<Child> created = CreateChild(launch.value(), streams.value(), job);
  if (!created.ok()) return created.error();
  Child& child = created.value();
  if (child.job_failure) job_failure = std::move(child.job_failure);

  std::unique_ptr<PortWait> exit_wait;
  if (port) {
    Result<std::unique_ptr<PortWait>> watched =
        PortWait::Register(child.process.get(), port, {key, PortEventKind::kExited, 0});
    if (!watched.ok()) {
      ::TerminateProcess(child.process.get(), 1);  // nothing would ever see it end
      return watched.error().WithPrefix("fork/exec " + launch.value().program + ": ");
    }
    exit_wait = std::move(watched.value());
  }
  impl_->copy_state->port = port;
  impl_->copy_state->key = key;
  std::vector<CopyTask> copies = StartCopies(streams.value(), stdout_, stderr_, impl_->copy_state);
  if (::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(child.process.get(), 1);  // it would never run
    impl_->exit_wait = std::move(exit_wait);
    impl_->copies = std::move(copies);
    impl_->job = std::move(job);
    return win::PrefixedError("fork/exec " + launch.value().program + ": ", code);
  }

  std::lock_guard lock(impl_->mutex);
  impl_->process = std::move(child.process);
  impl_->job = std::move(job);
  impl_->job_failure = std::move(job_failure);
  impl_->pid = child.pid;
  impl_->command_line = std::move(launch.value().command_line);
  impl_->exit_wait = std::move(exit_wait);
  impl_->copies = std::move(copies);
  impl_->started = true;
  return Ok();
}

std::optional<StepError> Command::job_failure() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->job_failure;
}

bool Command::Exited() {
  std::lock_guard lock(impl_->mutex);
  return impl_->started && (!impl_->process || !Running(impl_->process.get()));
}

Result<ExitStatus> Command::Exit() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started) return Error("exec: not started");
  if (!impl_->process) return Error("exec: Wait was already called");
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return win::LastError();
  if (code == STILL_ACTIVE && Running(impl_->process.get())) {
    return Error("exec: the process has not ended");
  }
  return ExitStatus{code};
}

bool Command::TreeEnded() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started) return true;
  if (impl_->job.job) return JobEmpty(impl_->job.job.get());
  return !impl_->process || !Running(impl_->process.get());
}

bool Command::OutputEnded() { return impl_->copy_state->AllEnded(); }

Status Command::OutputError() {
  std::lock_guard lock(impl_->copy_state->mu);
  return impl_->copy_state->error;
}

Status Command::EndTree() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started) return Error("exec: not started");
  if (impl_->job.job) return EndJob(impl_->job);
  if (!impl_->process || !Running(impl_->process.get())) return Ok();
  if (!::TerminateProcess(impl_->process.get(), 1) && Running(impl_->process.get())) {
    return win::PrefixedError("TerminateProcess: ", ::GetLastError());
  }
  return Ok();
}

Result<std::unique_ptr<CtrlCSend>> Command::BeginCtrlC(const std::shared_ptr<EventPort>& port,
                                                       std::uint64_t key, const TreeMember* only) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->started) return Error("exec: not started");
  if (!impl_->process) return Error("os: process already finished");
  HANDLE job = impl_->job.job.get();
  HANDLE target = impl_->process.get();
  if (only != nullptr) {
    const auto* member = dynamic_cast<const Member*>(only);
    if (member == nullptr) return Error("ctrl-c: not a process of this tree");
    job = nullptr;
    target = member->handle();
  } else {
    impl_->keep_tree = true;
  }
  if (options_.ctrl_c_in_process) {
    if (std::optional<Status> sent = SendCtrlCInProcess(job, target)) {
      return SentInProcess(std::move(*sent), port, key);
    }
  }
  return StartCtrlCSender(options_.ctrl_c_helper, job, target, port, key);
}

std::unique_ptr<TreeMember> Command::OpenMember(std::uint32_t pid) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->job.job || pid == impl_->pid) return nullptr;
  // Wine refuses IsProcessInJob on a handle with the limited query right alone, and the image's
  // name on one without it: both.
  win::Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION |
                                        PROCESS_QUERY_LIMITED_INFORMATION,
                                    FALSE, pid));
  BOOL in_job = FALSE;
  if (!process || !::IsProcessInJob(process.get(), impl_->job.job.get(), &in_job) || !in_job) {
    return nullptr;
  }
  return std::make_unique<Member>(std::move(process), pid);
}

Status Command::Wait() { return *WaitFor(std::chrono::milliseconds::max()); }

std::optional<Status> Command::WaitFor(std::chrono::milliseconds limit) {
  HANDLE process;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) return Status(Error("exec: not started"));
    if (impl_->wait_called) return Status(Error("exec: Wait was already called"));
    impl_->wait_called = true;
    // Only this wait closes the handles, so they stay valid outside the lock until then.
    process = impl_->process.get();
  }

  const DWORD timeout = limit.count() >= static_cast<std::int64_t>(INFINITE)
                            ? INFINITE
                            : static_cast<DWORD>(std::max<std::int64_t>(limit.count(), 0));
  const DWORD waited = ::WaitForSingleObject(process, timeout);
  if (waited == WAIT_TIMEOUT) {
    std::lock_guard lock(impl_->mutex);
    impl_->wait_called = false;
    return std::nullopt;
  }
  Status result;
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0 && waited != WAIT_FAILED) {
    result = Error("os: unexpected result from WaitForSingleObject");
  } else if (waited == WAIT_FAILED || !::GetExitCodeProcess(process, &code)) {
    result = win::LastError();
  } else if (code != 0) {
    result = Error(ExitStatusText(code));
  }
  // The child has ended: so does what it left in its job, which lets go of the pipes. After a
  // Ctrl+C the rest of the tree is still shutting down (cmd.exe ends at once, its server takes
  // its time): it is waited for instead, until it has ended or Terminate has ended it.
  bool keep_tree = false;
  {
    std::lock_guard lock(impl_->mutex);
    keep_tree = impl_->keep_tree;
  }
  if (keep_tree) {
    WaitTreeEmpty(impl_->job, std::chrono::milliseconds::max());
  } else {
    EndJob(impl_->job).IgnoreError();
    WaitTreeEmpty(impl_->job, kTreeEndBound);
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->exit_wait.reset();
    impl_->process.reset();
    impl_->job = Job{};
    impl_->waited = true;
  }

  // The streams end when every holder of their writing end has closed it, the child's own
  // children included (without a job, they may hold them long after the child has ended).
  for (CopyTask& copy : impl_->copies) {
    if (copy.thread.joinable()) copy.thread.join();
  }
  impl_->copies.clear();
  if (result.ok()) result = OutputError();
  return result;
}

Status Command::Interrupt() {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) return Error("exec: not started");
    if (!impl_->process) return Error("os: process already finished");
    impl_->keep_tree = true;
    job = impl_->job.job.get();
    process = impl_->process.get();
  }
  // The handles stay open: only the wait closes them, and it waits for the tree, which this
  // Ctrl+C is to end.
  if (options_.ctrl_c_in_process) {
    if (std::optional<Status> sent = SendCtrlCInProcess(job, process)) return *sent;
  }
  return SendCtrlC(options_.ctrl_c_helper, job, process, kCtrlCSendBound);
}

Status Command::Terminate() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) return Error("exec: not started");
    if (impl_->waited) return Error("os: process already finished");
  }
  return EndTree();
}

}  // namespace quarnel::process
