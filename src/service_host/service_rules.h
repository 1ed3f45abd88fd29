// The service host's portable rules: how an SCM state maps to a RunState, how the stop
// time-out setting is read, what a pending report's wait hint is, how long a stop may take, and
// which exit codes end each way a service run can end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "service_host/service_host.h"

namespace quarnel::service_host {

// A service's state at the SCM (winsvc.h's SERVICE_STOPPED ... SERVICE_PAUSED, so this builds
// everywhere). A query may give a value outside this list; it is kept as it came.
enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// A control the SCM delivers to a service (SERVICE_CONTROL_*); any other arrives with its own
// number.
enum class ServiceControl : std::uint32_t {
  kStop = 1,
  kPause = 2,
  kContinue = 3,
  kInterrogate = 4,
  kShutdown = 5,
  kPreshutdown = 15,  // sent before SHUTDOWN to a service that accepts it
};

// The controls a service accepts, as its status report declares them.
struct AcceptedControls {
  bool stop = false;         // SERVICE_ACCEPT_STOP
  bool shutdown = false;     // SERVICE_ACCEPT_SHUTDOWN
  bool preshutdown = false;  // SERVICE_ACCEPT_PRESHUTDOWN
  // The report's dwControlsAccepted.
  constexpr std::uint32_t bits() const {
    return (stop ? 1u : 0u) | (shutdown ? 4u : 0u) | (preshutdown ? 0x100u : 0u);
  }
  friend bool operator==(const AcceptedControls&, const AcceptedControls&) = default;
};

inline constexpr AcceptedControls kAcceptNothing{};
// While running: every control that stops the service (dwControlsAccepted 0x105).
inline constexpr AcceptedControls kAcceptStopControls{
    .stop = true, .shutdown = true, .preshutdown = true};

// "SERVICE_STOP_PENDING" and the like; "state N" for a value outside the list.
std::string StateName(ServiceState state);

inline constexpr std::uint32_t kErrorServiceSpecific = 1066;        // ERROR_SERVICE_SPECIFIC_ERROR
inline constexpr std::uint32_t kErrorExceptionInService = 1064;     // ERROR_EXCEPTION_IN_SERVICE
inline constexpr std::uint32_t kErrorServiceRequestTimeout = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT

// A service's status as the host queries it, in this field order.
struct ScmStatus {
  ServiceState state{0};
  std::uint32_t accepts = 0;      // the controls accepted, as the SCM gave them
  std::uint32_t check_point = 0;  // left 0 by Status; read by the stop's wait
  std::uint32_t wait_hint = 0;    // milliseconds; left 0 by Status; read by the stop's wait
  std::uint32_t process_id = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
};

// "{a b c d e f g}": the seven fields in decimal.
std::string FormatScmStatus(const ScmStatus& record);

// Start or continue pending and running count as running; stopped, stopping and the pause
// states as stopped; anything else is RunState::kUnknown with "unknown status {...}".
std::pair<RunState, Status> MapState(const ScmStatus& record);

// The stop time-out: the "WaitToKillServiceTimeout" setting (decimal milliseconds, optional
// sign, nothing else) plus 100 ms; no setting or any other text gives 20 s plus 100 ms. The
// stop's wait never takes a service for stalled sooner than this after its last progress.
inline constexpr std::chrono::milliseconds kDefaultWaitToKill{20000};
inline constexpr std::chrono::milliseconds kStopGrace{100};
std::chrono::milliseconds StopTimeout(const std::optional<std::string>& setting);

// The wait hint of a pending report: how much longer the current step may take, plus a margin,
// and never less than the floor, which leaves room for a late report (they come about once a
// second). In milliseconds, saturated at the largest a report can carry.
inline constexpr std::chrono::milliseconds kWaitHintMargin{2000};
inline constexpr std::chrono::milliseconds kWaitHintFloor{3000};
std::uint32_t PendingWaitHint(std::chrono::milliseconds step_left);

// stop_bound is the longest a Stop of the program can take. The service asks Windows to wait
// that long plus a margin at shutdown (the preshutdown time-out, in milliseconds, saturated),
// and the stop command waits at most as long, and never less than the stop time-out.
inline constexpr std::chrono::milliseconds kStopBoundMargin{5000};
std::uint32_t PreshutdownTimeout(std::chrono::milliseconds stop_bound);
std::chrono::milliseconds StopWaitBound(std::chrono::milliseconds stop_bound,
                                        std::chrono::milliseconds stop_timeout);

// The preshutdown time-out to register when the service renews its stop bound: PreshutdownTimeout
// of the bound when the registered one is shorter; nullopt when the registered one is as long or
// longer (it is never shortened).
std::optional<std::uint32_t> RaisedPreshutdownTimeout(std::uint32_t registered_ms,
                                                      std::chrono::milliseconds stop_bound);

// The command line that Install registers: the executable quoted by the command-line rule, then
// for each start argument a space and the argument quoted the same way.
std::string ServiceCommandLine(std::string_view executable,
                               const std::vector<std::string>& arguments);

// Parses a decimal integer with an optional sign and nothing else; nullopt on any other text
// or when the value does not fit in 64 bits.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// How a service run ended, and the exit codes of its final SERVICE_STOPPED report:
//
//   outcome         Win32 exit code                    service-specific exit code
//   kCompleted      0                                  0
//   kStartFailed    ERROR_SERVICE_SPECIFIC_ERROR 1066  1
//   kStopFailed     ERROR_SERVICE_SPECIFIC_ERROR 1066  2
//   kReportFailed   ERROR_SERVICE_SPECIFIC_ERROR 1066  the report's error code, else 1064
//   kStartThrew     ERROR_EXCEPTION_IN_SERVICE 1064    1
//   kStopThrew      ERROR_EXCEPTION_IN_SERVICE 1064    2
//
// The service manager reads the service-specific code only beside 1066; `sc query` shows both.
enum class Outcome {
  kCompleted,     // Stop of the program succeeded
  kStartFailed,   // Start of the program failed, or the service task's thread could not be made
  kStopFailed,    // Stop of the program failed
  kReportFailed,  // a status report failed
  kStartThrew,    // an exception from Start of the program, or from making the service task
  kStopThrew,     // an exception from Stop of the program
};
struct ExitCodes {
  std::uint32_t win32 = 0;
  std::uint32_t service_specific = 0;
  friend bool operator==(const ExitCodes&, const ExitCodes&) = default;
};
// report_error_code: the failed report's Windows error code (0 when it had none); read only
// for kReportFailed.
ExitCodes ExitCodesFor(Outcome outcome, std::uint32_t report_error_code = 0);

// The failure actions that Install registers: a restart 1 s after each failure, the failures
// counted anew after a day without one. A process that ends without reporting SERVICE_STOPPED
// (a crash, TerminateProcess) is a failure; a stop that reports SERVICE_STOPPED, with whatever
// exit codes, is not.
inline constexpr std::chrono::milliseconds kRestartDelay{1000};
inline constexpr std::chrono::seconds kFailureResetPeriod{86400};
FailureActions RestartAfterFailure();

// The mode decision's test of the parent process's snapshot entry: the SCM is "services.exe"
// (any letter case) in session 0. Wine runs its services.exe in session 1, so under Wine any
// session is accepted.
bool IsServiceManager(std::uint32_t session_id, std::string_view image_name, bool under_wine);

}  // namespace quarnel::service_host
