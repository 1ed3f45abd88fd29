#include "console_ctrl_win.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "inherit_win.h"
#include "job_win.h"
#include "port_wait_win.h"
#include "process/command_line.h"
#include "process/console_ctrl.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/paths.h"
#include "win/utf16.h"

namespace quarnel::process {
namespace {

std::optional<HANDLE> ParseHandle(const std::string& text) {
  std::uintptr_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return std::bit_cast<HANDLE>(value);
}

bool Running(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// Attaches to the console of `process` while it is held, so that its id names it.
bool AttachTo(HANDLE process) {
  return Running(process) && ::AttachConsole(::GetProcessId(process));
}

// A process that has ended, one that serves a console rather than using it (conhost.exe is in
// the tree too), or one without its console yet cannot be attached to: the next is tried.
bool AttachToTree(const std::vector<HANDLE>& first, HANDLE job) {
  if (std::any_of(first.begin(), first.end(), AttachTo)) return true;
  if (job == nullptr) return false;
  for (const std::uint32_t pid : JobProcessIds(job)) {
    // Wine refuses IsProcessInJob on a handle with the limited query right alone.
    const win::Handle member(::OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL in_job = FALSE;
    if (member && ::IsProcessInJob(member.get(), job, &in_job) && in_job &&
        AttachTo(member.get())) {
      return true;
    }
  }
  return false;
}

bool AnyLeft(const std::vector<HANDLE>& first, HANDLE job) {
  return std::any_of(first.begin(), first.end(), Running) || (job != nullptr && !JobEmpty(job));
}

Result<std::wstring> HelperPath(const std::string& helper) {
  if (!helper.empty()) return win::Widen(helper);
  return win::ModuleFileName();
}

Error StartError(const std::wstring& path, DWORD code) {
  return win::PrefixedError("ctrl-c: starting " + win::Narrow(path) + ": ", code);
}

// An inheritable copy of `h` with `access`, for the helper.
Result<win::Handle> InheritableCopy(HANDLE h, DWORD access, const std::wstring& path) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, h, self, &copy, access, TRUE, 0)) {
    return StartError(path, ::GetLastError());
  }
  return win::Handle(copy);
}

class HelperSend final : public CtrlCSend {
 public:
  HelperSend(win::Handle helper, win::Handle sent_event)
      : helper_(std::move(helper)), sent_event_(std::move(sent_event)) {}
  ~HelperSend() override {
    // The registrations first: they post nothing once they are gone.
    sent_wait_.reset();
    done_wait_.reset();
    if (Running(helper_.get())) ::TerminateProcess(helper_.get(), 1);
  }
  HelperSend(const HelperSend&) = delete;
  HelperSend& operator=(const HelperSend&) = delete;

  Status Watch(const std::shared_ptr<EventPort>& port, std::uint64_t key) {
    Result<std::unique_ptr<PortWait>> sent =
        PortWait::Register(sent_event_.get(), port, {key, PortEventKind::kSent, 0});
    if (!sent.ok()) return sent.error();
    sent_wait_ = std::move(sent.value());
    Result<std::unique_ptr<PortWait>> done =
        PortWait::Register(helper_.get(), port, {key, PortEventKind::kSenderEnded, 0});
    if (!done.ok()) return done.error();
    done_wait_ = std::move(done.value());
    return Ok();
  }

  bool sent() override { return ::WaitForSingleObject(sent_event_.get(), 0) == WAIT_OBJECT_0; }

  Status result() override {
    if (Running(helper_.get())) return Error("ctrl-c: the sender has not ended");
    DWORD code = 0;
    if (!::GetExitCodeProcess(helper_.get(), &code)) {
      return Error("ctrl-c: " + win::LastError().text(), ::GetLastError());
    }
    switch (code) {
      case kCtrlCSent:
        return Ok();
      case kCtrlCNoConsole:
        return Error("ctrl-c: no process of the tree has a console to send it to");
      case kCtrlCNotGenerated:
        return Error("ctrl-c: the console refused the event");
      default:
        return Error("ctrl-c: the sender ended with exit code " + std::to_string(code));
    }
  }

  HANDLE helper() const { return helper_.get(); }

 private:
  win::Handle helper_;
  win::Handle sent_event_;
  std::unique_ptr<PortWait> sent_wait_;
  std::unique_ptr<PortWait> done_wait_;
};

// A send that has ended before it was handed over: the one made in this process.
class DoneSend final : public CtrlCSend {
 public:
  explicit DoneSend(Status result) : result_(std::move(result)) {}
  Status result() override { return result_; }
  bool sent() override { return result_.ok(); }

 private:
  Status result_;
};

// The helper, started without a console, inheriting only the handles named in its command line.
Result<std::unique_ptr<HelperSend>> StartHelper(const std::string& helper, HANDLE job,
                                                HANDLE process) {
  Result<std::wstring> path = HelperPath(helper);
  if (!path.ok()) return path.error().WithPrefix("ctrl-c: ");
  win::Handle sent_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!sent_event) return StartError(path.value(), ::GetLastError());

  // From the first inheritable copy until the last is closed again.
  std::unique_lock one_start(InheritableHandlesLock());
  std::vector<win::Handle> inherited;
  std::vector<std::string> args{win::Narrow(path.value()), std::string(kCtrlCWord)};
  const struct {
    HANDLE handle;
    DWORD access;
  } handed[] = {
      {sent_event.get(), EVENT_MODIFY_STATE | SYNCHRONIZE},
      {job, JOB_OBJECT_QUERY},
      {process, SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION}};
  for (const auto& h : handed) {
    if (h.handle == nullptr) {
      args.emplace_back("0");
      continue;
    }
    Result<win::Handle> copy = InheritableCopy(h.handle, h.access, path.value());
    if (!copy.ok()) return copy.error();
    args.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(copy.value().get())));
    inherited.push_back(std::move(copy.value()));
  }
  std::vector<HANDLE> list;
  list.reserve(inherited.size());
  for (const win::Handle& h : inherited) list.push_back(h.get());

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> buffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return StartError(path.value(), ::GetLastError());
  }
  struct Deleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~Deleter() { ::DeleteProcThreadAttributeList(list); }
  } deleter{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                   list.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return StartError(path.value(), ::GetLastError());
  }
  std::wstring command_line = win::Widen(BuildCommandLine(args));
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  const bool created = ::CreateProcessW(path.value().c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD code = created ? 0 : ::GetLastError();
  inherited.clear();  // the helper has its copies, if it was made
  one_start.unlock();
  if (!created) return StartError(path.value(), code);
  win::Handle thread(pi.hThread);
  return std::make_unique<HelperSend>(win::Handle(pi.hProcess), std::move(sent_event));
}

}  // namespace

int RunCtrlCSender(const std::vector<std::string>& words) {
  if (words.size() < 3) return kCtrlCBadArguments;
  std::vector<HANDLE> handles;
  for (const std::string& text : words) {
    const std::optional<HANDLE> h = ParseHandle(text);
    if (!h) return kCtrlCBadArguments;
    handles.push_back(*h);
  }
  const HANDLE sent = handles[0];
  const HANDLE job = handles[1];
  std::vector<HANDLE> first(handles.begin() + 2, handles.end());
  std::erase(first, nullptr);
  if (sent == nullptr || (first.empty() && job == nullptr)) return kCtrlCBadArguments;
  // Started detached, the helper has no console of its own to leave.
  ::FreeConsole();
  const auto give_up_at = std::chrono::steady_clock::now() + kCtrlCAttachFor;
  for (;;) {
    if (AttachToTree(first, job)) {
      // The event reaches every process of the console, this one included: it must not end
      // here.
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return kCtrlCNotGenerated;
      ::SetEvent(sent);
      return kCtrlCSent;
    }
    // A stop right after a start finds a child that is still setting itself up: its console
    // comes with its start-up, which takes a while on a busy machine.
    if (!AnyLeft(first, job) || std::chrono::steady_clock::now() >= give_up_at) break;
    ::Sleep(static_cast<DWORD>(kCtrlCAttachEvery.count()));
  }
  return kCtrlCNoConsole;
}

Result<std::unique_ptr<CtrlCSend>> StartCtrlCSender(const std::string& helper, HANDLE job,
                                                    HANDLE process,
                                                    const std::shared_ptr<EventPort>& port,
                                                    std::uint64_t key) {
  Result<std::unique_ptr<HelperSend>> send = StartHelper(helper, job, process);
  if (!send.ok()) return send.error();
  if (port) {
    if (Status watched = send.value()->Watch(port, key); !watched.ok()) {
      return watched->WithPrefix("ctrl-c: ");  // the helper is ended
    }
  }
  return std::unique_ptr<CtrlCSend>(std::move(send.value()));
}

std::optional<Status> SendCtrlCInProcess(HANDLE job, HANDLE process) {
  // A process that has a console of its own is refused the attach (ERROR_ACCESS_DENIED), and its
  // console is left as it was.
  std::vector<HANDLE> first;
  if (process != nullptr) first.push_back(process);
  if (!AttachToTree(first, job)) return std::nullopt;
  ::SetConsoleCtrlHandler(nullptr, TRUE);  // the event reaches this process too
  const bool generated = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::FreeConsole();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  if (!generated) return Status(Error("ctrl-c: the console refused the event"));
  return Status(Ok());
}

Result<std::unique_ptr<CtrlCSend>> SentInProcess(Status result,
                                                 const std::shared_ptr<EventPort>& port,
                                                 std::uint64_t key) {
  // Done already: its events are posted at once.
  if (port) {
    if (result.ok()) port->Post({key, PortEventKind::kSent, 0});
    port->Post({key, PortEventKind::kSenderEnded, 0});
  }
  return std::unique_ptr<CtrlCSend>(new DoneSend(std::move(result)));
}

Status SendCtrlC(const std::string& helper, HANDLE job, HANDLE process,
                 std::chrono::milliseconds bound) {
  Result<std::unique_ptr<HelperSend>> send = StartHelper(helper, job, process);
  if (!send.ok()) return send.error();
  if (::WaitForSingleObject(send.value()->helper(), static_cast<DWORD>(bound.count())) !=
      WAIT_OBJECT_0) {
    if (send.value()->sent()) return Ok();  // it stands; the helper is ended
    return Error("ctrl-c: the sender did not end within " + std::to_string(bound.count()) + " ms");
  }
  return send.value()->result();
}

}  // namespace quarnel::process
