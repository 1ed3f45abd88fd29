// The service host on Windows: the SCM's service database, the event-log source, and the
// service-mode run under the SCM's dispatcher.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "registry_win.h"
#include "relay.h"
#include "service_host/service_host.h"
#include "service_rules.h"
#include "stop_wait.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::service_host {
namespace {

constexpr DWORD kManagerLowRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;  // 5
constexpr DWORD kServiceLowRights =
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;  // 0x35
constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr wchar_t kEventMessageFile[] = L"%SystemRoot%\\System32\\EventCreate.exe";
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;  // 7
constexpr wchar_t kControlKey[] = L"SYSTEM\\CurrentControlSet\\Control";
constexpr wchar_t kWaitToKillValue[] = L"WaitToKillServiceTimeout";

static_assert(static_cast<DWORD>(ServiceState::kStopped) == SERVICE_STOPPED);
static_assert(static_cast<DWORD>(ServiceState::kStartPending) == SERVICE_START_PENDING);
static_assert(static_cast<DWORD>(ServiceState::kStopPending) == SERVICE_STOP_PENDING);
static_assert(static_cast<DWORD>(ServiceState::kRunning) == SERVICE_RUNNING);
static_assert(static_cast<DWORD>(ServiceState::kContinuePending) == SERVICE_CONTINUE_PENDING);
static_assert(static_cast<DWORD>(ServiceState::kPausePending) == SERVICE_PAUSE_PENDING);
static_assert(static_cast<DWORD>(ServiceState::kPaused) == SERVICE_PAUSED);
static_assert(static_cast<DWORD>(ServiceControl::kStop) == SERVICE_CONTROL_STOP);
static_assert(static_cast<DWORD>(ServiceControl::kPause) == SERVICE_CONTROL_PAUSE);
static_assert(static_cast<DWORD>(ServiceControl::kContinue) == SERVICE_CONTROL_CONTINUE);
static_assert(static_cast<DWORD>(ServiceControl::kInterrogate) == SERVICE_CONTROL_INTERROGATE);
static_assert(static_cast<DWORD>(ServiceControl::kShutdown) == SERVICE_CONTROL_SHUTDOWN);
static_assert(static_cast<DWORD>(ServiceControl::kPreshutdown) == SERVICE_CONTROL_PRESHUTDOWN);
static_assert(AcceptedControls{.stop = true}.bits() == SERVICE_ACCEPT_STOP);
static_assert(AcceptedControls{.shutdown = true}.bits() == SERVICE_ACCEPT_SHUTDOWN);
static_assert(AcceptedControls{.preshutdown = true}.bits() == SERVICE_ACCEPT_PRESHUTDOWN);
static_assert(kErrorServiceRequestTimeout == ERROR_SERVICE_REQUEST_TIMEOUT);

Result<win::ServiceHandle> OpenManager(DWORD access) {
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) return win::LastError();
  return manager;
}

Status SetRegistryValue(HKEY key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  const LSTATUS rc = ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  if (rc != ERROR_SUCCESS) return win::ErrorFromCode(static_cast<std::uint32_t>(rc));
  return Ok();
}

// The service's failure actions, each a restart after its delay (SERVICE_CONFIG_FAILURE_ACTIONS).
// The flag that would count stops with an error exit code as failures too stays FALSE.
Status SetFailureActions(SC_HANDLE service, const FailureActions& failure) {
  std::vector<SC_ACTION> actions;
  actions.reserve(failure.restart_delays.size());
  for (const std::chrono::milliseconds delay : failure.restart_delays) {
    actions.push_back({SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
  }
  SERVICE_FAILURE_ACTIONSW info{};
  info.dwResetPeriod = static_cast<DWORD>(failure.reset_period.count());
  info.cActions = static_cast<DWORD>(actions.size());
  info.lpsaActions = actions.data();
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &info)) {
    return win::LastError();
  }
  return Ok();
}

// What SetUpEventLogSource found: no source of that name, now made, or one already there (left
// from an earlier installation), kept as it is.
enum class EventLogSource { kCreated, kAlreadyExisted };

Result<EventLogSource> SetUpEventLogSource(const std::string& name) {
  HKEY raw = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_CREATE_SUB_KEY, &raw);
  if (rc != ERROR_SUCCESS) return win::ErrorFromCode(static_cast<std::uint32_t>(rc));
  win::RegKey parent(raw);
  DWORD disposition = 0;
  raw = nullptr;
  rc = ::RegCreateKeyExW(parent.get(), win::Widen(name).c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, &disposition);
  if (rc != ERROR_SUCCESS) return win::ErrorFromCode(static_cast<std::uint32_t>(rc));
  win::RegKey source(raw);
  if (disposition == REG_OPENED_EXISTING_KEY) return EventLogSource::kAlreadyExisted;
  const DWORD custom_source = 1;
  if (Status e = SetRegistryValue(source.get(), L"CustomSource", REG_DWORD, &custom_source,
                                  sizeof(custom_source));
      !e.ok()) {
    return *e;
  }
  if (Status e = SetRegistryValue(source.get(), L"EventMessageFile", REG_EXPAND_SZ,
                                  kEventMessageFile, sizeof(kEventMessageFile));
      !e.ok()) {
    return *e;
  }
  if (Status e = SetRegistryValue(source.get(), L"TypesSupported", REG_DWORD, &kTypesSupported,
                                  sizeof(kTypesSupported));
      !e.ok()) {
    return *e;
  }
  return EventLogSource::kCreated;
}

// How long Windows waits for the service at shutdown, from the preshutdown control on.
Status SetPreshutdownTimeout(SC_HANDLE service, std::uint32_t timeout_ms) {
  SERVICE_PRESHUTDOWN_INFO info{};
  info.dwPreshutdownTimeout = timeout_ms;
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &info)) {
    return win::LastError();
  }
  return Ok();
}

// The status record of a stop control's answer (no process id) or of a query.
template <class Answer>
ScmStatus ScmStatusOf(const Answer& s) {
  ScmStatus r;
  r.state = static_cast<ServiceState>(s.dwCurrentState);
  r.accepts = s.dwControlsAccepted;
  r.check_point = s.dwCheckPoint;
  r.wait_hint = s.dwWaitHint;
  if constexpr (std::is_same_v<Answer, SERVICE_STATUS_PROCESS>) r.process_id = s.dwProcessId;
  r.win32_exit_code = s.dwWin32ExitCode;
  r.service_specific_exit_code = s.dwServiceSpecificExitCode;
  return r;
}

Status RemoveEventLogSource(const std::string& name) {
  HKEY raw = nullptr;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_SET_VALUE, &raw);
  if (rc != ERROR_SUCCESS) return win::ErrorFromCode(static_cast<std::uint32_t>(rc));
  win::RegKey parent(raw);
  rc = ::RegDeleteKeyW(parent.get(), win::Widen(name).c_str());
  if (rc != ERROR_SUCCESS) return win::ErrorFromCode(static_cast<std::uint32_t>(rc));
  return Ok();
}

// The recorded error of the last Run: the program's, or a failed status report's.
class ErrorCell {
 public:
  void Set(Status e) {
    std::lock_guard lock(mu_);
    error_ = std::move(e);
  }
  Status Get() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  mutable std::mutex mu_;
  Status error_;
};

// "<doing>: <reason>", keeping the reason's code: the form of the host's own failure texts.
Error Prefixed(std::string_view doing, const Error& e) {
  return e.WithPrefix(std::string(doing) + ": ");
}

// The service manager and a service in it, opened with the rights given; the service is closed
// first.
struct OpenedService {
  win::ServiceHandle manager;
  win::ServiceHandle service;
};

class WindowsServiceHost;
// The host whose Run is inside the dispatcher; the SCM's service entry finds it here.
std::atomic<WindowsServiceHost*> dispatching_host{nullptr};

class WindowsServiceHost final : public ServiceHost {
 public:
  WindowsServiceHost(ServiceProgram& program, ServiceConfig config, HostOptions options)
      : program_(program), config_(std::move(config)), options_(std::move(options)) {}

  Status Install() override;
  Status Uninstall() override;
  Status Start() override;
  Status Stop() override;
  std::pair<RunState, Status> QueryState() override;
  Status Run() override;
  Status RenewStopBound(std::chrono::milliseconds bound) override;

  static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD WINAPI ControlHandler(DWORD control, DWORD event_type, LPVOID event_data,
                                     LPVOID context);

 private:
  // How a failure to open the service reads; unset: as Windows gave it.
  using ServiceOpenFailure = std::function<Error(const Error&)>;

  Status RunConsole();
  Status RunService();
  void ServiceEntry();
  void Serve();
  bool InServiceMode() const { return options_.service_mode.value_or(ServiceMode()); }
  std::chrono::milliseconds StopBound() const {
    return options_.stop_bound ? options_.stop_bound() : kDefaultStopBound;
  }
  Result<std::wstring> Executable() const;
  // The service just created: its failure actions, its preshutdown time-out and its event-log
  // source; the first failure is returned.
  Status ConfigureCreated(SC_HANDLE service) const;
  Result<win::ServiceHandle> OpenOwnService(SC_HANDLE manager, DWORD access) const;
  Result<OpenedService> OpenOwn(DWORD manager_access, DWORD service_access,
                                const ServiceOpenFailure& service_failure = {}) const;

  ServiceProgram& program_;
  const ServiceConfig config_;
  const HostOptions options_;
  std::shared_ptr<ErrorCell> recorded_ = std::make_shared<ErrorCell>();
  // Held around the service's reports and a renewal of its stop bound, which come from two
  // threads: Wine's service manager can refuse one thread's handle while another thread of the
  // process opens and closes its own (seen with queries; a refused report would stop the
  // service).
  std::shared_ptr<std::mutex> scm_calls_ = std::make_shared<std::mutex>();
  std::shared_ptr<ServiceRelay> relay_;  // service mode: lives until the dispatcher returns
};

Result<win::ServiceHandle> WindowsServiceHost::OpenOwnService(SC_HANDLE manager,
                                                              DWORD access) const {
  win::ServiceHandle service(::OpenServiceW(manager, win::Widen(config_.name).c_str(), access));
  if (!service) return win::LastError();
  return service;
}

Result<OpenedService> WindowsServiceHost::OpenOwn(DWORD manager_access, DWORD service_access,
                                                  const ServiceOpenFailure& service_failure) const {
  Result<win::ServiceHandle> manager = OpenManager(manager_access);
  if (!manager.ok()) return manager.error();
  Result<win::ServiceHandle> service = OpenOwnService(manager.value().get(), service_access);
  if (!service.ok()) return service_failure ? service_failure(service.error()) : service.error();
  return OpenedService{std::move(manager).value(), std::move(service).value()};
}

Result<std::wstring> WindowsServiceHost::Executable() const {
  if (config_.executable.empty()) return win::ModuleFileName();
  return win::Widen(config_.executable);
}

Status WindowsServiceHost::Install() {
  Result<std::wstring> exe = Executable();
  if (!exe.ok()) return exe.error();
  Result<win::ServiceHandle> manager = OpenManager(SC_MANAGER_ALL_ACCESS);
  if (!manager.ok()) return manager.error();
  if (OpenOwnService(manager.value().get(), SERVICE_ALL_ACCESS).ok()) {
    return Error("service " + config_.name + " already exists");
  }
  const std::string command_line = ServiceCommandLine(win::Narrow(exe.value()), config_.arguments);
  // Dependencies as a list of NUL-terminated names ending in an empty one.
  std::wstring dependencies;
  for (const std::string& d : config_.dependencies) {
    dependencies += win::Widen(d);
    dependencies += L'\0';
  }
  const std::wstring display_name = win::Widen(config_.display_name);
  const std::wstring account = win::Widen(config_.user_name);

  win::ServiceHandle service(
      ::CreateServiceW(manager.value().get(), win::Widen(config_.name).c_str(),
                       display_name.empty() ? nullptr : display_name.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                       win::Widen(command_line).c_str(), nullptr, nullptr,
                       dependencies.empty() ? nullptr : dependencies.c_str(),
                       account.empty() ? nullptr : account.c_str(), nullptr));
  if (!service) return win::LastError();
  if (Status e = ConfigureCreated(service.get()); !e.ok()) {
    ::DeleteService(service.get());  // best effort: the install has failed already
    return e;
  }
  return Ok();
}

Status WindowsServiceHost::ConfigureCreated(SC_HANDLE service) const {
  const FailureActions failure = RestartAfterFailure();
  if (Status e = options_.set_failure_actions ? options_.set_failure_actions(failure)
                                              : SetFailureActions(service, failure);
      !e.ok()) {
    return Prefixed("setting the failure actions", *e);
  }
  if (Status e = SetPreshutdownTimeout(service, PreshutdownTimeout(StopBound())); !e.ok()) {
    return Prefixed("setting the preshutdown time-out", *e);
  }
  // A source left from an earlier installation (kAlreadyExisted) is fine as it is.
  if (Result<EventLogSource> source = SetUpEventLogSource(config_.name); !source.ok()) {
    return source.error().WithPrefix("SetupEventLogSource() failed: ");
  }
  return Ok();
}

Status WindowsServiceHost::Uninstall() {
  Result<OpenedService> opened =
      OpenOwn(SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS, [this](const Error& e) {
        return Error("service " + config_.name + " is not installed", e.code());
      });
  if (!opened.ok()) return opened.error();
  if (!::DeleteService(opened.value().service.get())) return win::LastError();
  if (Status e = RemoveEventLogSource(config_.name); !e.ok()) {
    return e->WithPrefix("RemoveEventLogSource() failed: ");
  }
  return Ok();
}

Status WindowsServiceHost::Start() {
  Result<OpenedService> opened = OpenOwn(kManagerLowRights, kServiceLowRights);
  if (!opened.ok()) return opened.error();
  if (!::StartServiceW(opened.value().service.get(), 0, nullptr)) return win::LastError();
  return Ok();
}

Status WindowsServiceHost::Stop() {
  Result<OpenedService> opened = OpenOwn(kManagerLowRights, kServiceLowRights);
  if (!opened.ok()) return opened.error();
  const SC_HANDLE handle = opened.value().service.get();
  SERVICE_STATUS status{};
  if (!::ControlService(handle, SERVICE_CONTROL_STOP, &status)) return win::LastError();
  const std::chrono::milliseconds timeout =
      StopTimeout(ReadStringValue(HKEY_LOCAL_MACHINE, kControlKey, kWaitToKillValue));
  const StopWaitLimits limits{.stall_floor = timeout, .bound = StopWaitBound(StopBound(), timeout)};
  return WaitStopped(
      ScmStatusOf(status),
      [handle]() -> Result<ScmStatus> {
        SERVICE_STATUS_PROCESS now{};
        DWORD needed = 0;
        if (!::QueryServiceStatusEx(handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&now),
                                    sizeof(now), &needed)) {
          return win::LastError();
        }
        return ScmStatusOf(now);
      },
      limits);
}

std::pair<RunState, Status> WindowsServiceHost::QueryState() {
  Result<OpenedService> opened = OpenOwn(kManagerLowRights, kServiceLowRights, [](const Error& e) {
    if (e.code() != ERROR_SERVICE_DOES_NOT_EXIST) return e;
    return Error("the service is not installed", ERROR_SERVICE_DOES_NOT_EXIST);
  });
  if (!opened.ok()) return {RunState::kUnknown, opened.error()};
  SERVICE_STATUS_PROCESS now{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(opened.value().service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&now), sizeof(now), &needed)) {
    return {RunState::kUnknown, win::LastError()};
  }
  ScmStatus record = ScmStatusOf(now);
  // The state's record as the status reads it: check point and wait hint left 0.
  record.check_point = 0;
  record.wait_hint = 0;
  return MapState(record);
}

Status WindowsServiceHost::RenewStopBound(std::chrono::milliseconds bound) {
  if (!InServiceMode()) return Ok();
  std::lock_guard lock(*scm_calls_);
  Result<OpenedService> opened =
      OpenOwn(SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  if (!opened.ok()) return Prefixed("renewing the preshutdown time-out", opened.error());
  const SC_HANDLE service = opened.value().service.get();
  SERVICE_PRESHUTDOWN_INFO info{};
  DWORD needed = 0;
  if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO,
                              reinterpret_cast<BYTE*>(&info), sizeof(info), &needed)) {
    return Prefixed("renewing the preshutdown time-out", win::LastError());
  }
  const std::optional<std::uint32_t> raised =
      RaisedPreshutdownTimeout(info.dwPreshutdownTimeout, bound);
  if (!raised) return Ok();
  if (Status e = SetPreshutdownTimeout(service, *raised); !e.ok()) {
    return Prefixed("renewing the preshutdown time-out", *e);
  }
  return Ok();
}

Status WindowsServiceHost::Run() {
  recorded_->Set(Ok());
  return InServiceMode() ? RunService() : RunConsole();
}

Status WindowsServiceHost::RunConsole() {
  if (!options_.listen_interrupt) return Error("no interrupt source for a console run");
  const std::function<void()> wait_interrupt = options_.listen_interrupt();
  if (Status e = program_.Start(*this); !e.ok()) return e;
  wait_interrupt();
  return program_.Stop(*this);
}

Status WindowsServiceHost::RunService() {
  WindowsServiceHost* expected = nullptr;
  if (!dispatching_host.compare_exchange_strong(expected, this)) {
    return Error("a service dispatcher is already running in this process");
  }
  std::wstring name = win::Widen(config_.name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), &WindowsServiceHost::ServiceMain},
                                  {nullptr, nullptr}};
  const BOOL ok = ::StartServiceCtrlDispatcherW(table);
  const DWORD dispatcher_error = ok ? ERROR_SUCCESS : ::GetLastError();
  dispatching_host.store(nullptr);
  relay_.reset();  // no control callback comes after the dispatcher has returned
  if (Status recorded = recorded_->Get(); !recorded.ok()) return recorded;
  if (!ok) return win::ErrorFromCode(dispatcher_error);
  return Ok();
}

void WINAPI WindowsServiceHost::ServiceMain(DWORD, LPWSTR*) {
  if (WindowsServiceHost* host = dispatching_host.load()) host->ServiceEntry();
}

// Returns at once, whatever the control: the relay notes it and never waits for another thread.
DWORD WINAPI WindowsServiceHost::ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  try {
    static_cast<ServiceRelay*>(context)->Deliver(static_cast<ServiceControl>(control));
  } catch (...) {  // the dispatcher's thread: nothing may escape into it
  }
  return NO_ERROR;
}

void WindowsServiceHost::ServiceEntry() {
  // The SCM's thread: nothing may escape into it. Once the handler is registered the relay
  // catches everything itself, so what gets here came before there was a status handle to
  // report with.
  try {
    Serve();
  } catch (...) {
    try {
      recorded_->Set(CurrentExceptionError("the service entry"));
    } catch (...) {  // nowhere left to keep it
    }
  }
}

void WindowsServiceHost::Serve() {
  SERVICE_STATUS_HANDLE status_handle = nullptr;  // read by the reports, all made below
  relay_ = ServiceRelay::Create(
      {
          // The program is reached without touching the host's members once a call has begun.
          .start = [program = &program_, host = this] { return program->Start(*host); },
          .stop = [program = &program_, host = this] { return program->Stop(*host); },
          .record_error = [cell = recorded_](const Error& e) { cell->Set(e); },
          .report = [&status_handle, calls = scm_calls_](const StateReport& r) -> Status {
            SERVICE_STATUS s{};
            s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
            s.dwCurrentState = static_cast<DWORD>(r.state);
            s.dwControlsAccepted = r.accepts.bits();
            s.dwWin32ExitCode = r.exit_codes.win32;
            s.dwServiceSpecificExitCode = r.exit_codes.service_specific;
            s.dwCheckPoint = r.check_point;
            s.dwWaitHint = r.wait_hint;
            std::lock_guard lock(*calls);
            if (!::SetServiceStatus(status_handle, &s)) return win::LastError();
            return Ok();
          },
          .stop_step_left = [program = &program_] { return program->StopStepLeft(); },
      },
      {.progress_every = options_.stop_report_every});
  // The status handle is the SCM's and is not closed.
  status_handle = ::RegisterServiceCtrlHandlerExW(
      win::Widen(config_.name).c_str(), &WindowsServiceHost::ControlHandler, relay_.get());
  if (status_handle == nullptr) {
    // Nothing can be reported without the handle: Run returns this.
    recorded_->Set(Prefixed("registering the control handler", win::LastError()));
    return;
  }
  // Held here as well: once the final report is made, the dispatcher may return and the host let
  // go of the relay (and main return) while this call is still on its way out.
  const std::shared_ptr<ServiceRelay> relay = relay_;
  relay->RunEntry();  // its outcome reaches the SCM with the final report
}

}  // namespace

std::optional<std::string> ReadStringValue(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path, 0, KEY_READ, &raw) != ERROR_SUCCESS) return std::nullopt;
  win::RegKey key(raw);
  std::vector<wchar_t> data(64);
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS rc = ::RegQueryValueExW(key.get(), name, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize((size + 1) / sizeof(wchar_t) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    std::wstring_view text(data.data(), size / sizeof(wchar_t));
    if (const auto nul = text.find(L'\0'); nul != std::wstring_view::npos)
      text = text.substr(0, nul);
    return win::Narrow(text);
  }
}

Result<std::unique_ptr<ServiceHost>> New(ServiceProgram& program, const ServiceConfig& config,
                                         HostOptions options) {
  if (config.name.empty()) return Error("the service name is empty");
  return std::unique_ptr<ServiceHost>(
      std::make_unique<WindowsServiceHost>(program, config, std::move(options)));
}

}  // namespace quarnel::service_host
