/*
 * Holds the calculations and case tables behind the service host, with no system calls, so they
 * can run on any platform. Installing a service takes its command line, failure actions and
 * preshutdown time-out from here, and a later renewal may only raise that time-out. Stopping one
 * reads a text setting into a timeout, then derives the longest wait from it and the program's
 * stop bound. Durations stay in signed 64-bit milliseconds until the last step, where they are
 * clamped to the 32-bit fields Windows uses. No state is kept between calls.
 */
#include "service_rules.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "process/command_line.h"

namespace quarnel::service_host {
namespace {

// Whole milliseconds as a report or a registration carries them: 0 below, the largest above.
std::uint32_t SaturatedMs(std::chrono::milliseconds d) {
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(d.count(), 0, kMax));
}

// a + b for durations that are not negative, saturated rather than wrapped.
std::chrono::milliseconds SaturatedSum(std::chrono::milliseconds a, std::chrono::milliseconds b) {
  constexpr auto kMax = std::chrono::milliseconds::max();
  // Comparing against kMax - b keeps the test itself from overflowing, which holds only while b is
  // not negative; callers raise their durations to zero first.
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

std::string StateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped:
      return "SERVICE_STOPPED";
    case ServiceState::kStartPending:
      return "SERVICE_START_PENDING";
    case ServiceState::kStopPending:
      return "SERVICE_STOP_PENDING";
    case ServiceState::kRunning:
      return "SERVICE_RUNNING";
    case ServiceState::kContinuePending:
      return "SERVICE_CONTINUE_PENDING";
    case ServiceState::kPausePending:
      return "SERVICE_PAUSE_PENDING";
    case ServiceState::kPaused:
      return "SERVICE_PAUSED";
  }
  // Reached when a raw number from Windows was cast to the enum without matching a name: 9 gives
  // "state 9".
  return "state " + std::to_string(static_cast<std::uint32_t>(state));
}

std::string FormatScmStatus(const ScmStatus& r) {
  std::string out = "{";
  const std::uint32_t fields[] = {static_cast<std::uint32_t>(r.state),
                                  r.accepts,
                                  r.check_point,
                                  r.wait_hint,
                                  r.process_id,
                                  r.win32_exit_code,
                                  r.service_specific_exit_code};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i != 0) out += ' ';
    out += std::to_string(fields[i]);
  }
  out += '}';
  return out;
}

// A service still starting already counts as running, while one that is stopping, paused or
// changing to or from pause counts as stopped. An unlisted state is returned as unknown, with the
// whole record in the error text.
std::pair<RunState, Status> MapState(const ScmStatus& record) {
  switch (record.state) {
    case ServiceState::kStartPending:
    case ServiceState::kRunning:
      return {RunState::kRunning, Ok()};
    case ServiceState::kStopped:
    case ServiceState::kStopPending:
    case ServiceState::kContinuePending:
    case ServiceState::kPausePending:
    case ServiceState::kPaused:
      return {RunState::kStopped, Ok()};
    default:
      return {RunState::kUnknown, Error("unknown status " + FormatScmStatus(record))};
  }
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // The sign is taken off by hand because from_chars accepts none for an unsigned type. A second
    // sign therefore fails: "+-5" leaves "-5", which does not parse.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude unsigned so that the most negative value parses too.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, 10);
  // Stopping before the end means trailing text, so "200ms" is refused rather than read as 200;
  // values beyond 64 bits fail through ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::chrono::milliseconds StopTimeout(const std::optional<std::string>& setting) {
  std::int64_t ms = kDefaultWaitToKill.count();
  if (setting) {
    // An absent or unparsable setting leaves the default in place.
    if (auto v = ParseDecimal(*setting)) ms = *v;
  }
  // Saturate rather than wrap for settings near the limits of the type.
  constexpr std::int64_t kGrace = kStopGrace.count();
  if (ms > std::numeric_limits<std::int64_t>::max() - kGrace) {
    ms = std::numeric_limits<std::int64_t>::max();
  } else {
    ms += kGrace;
  }
  return std::chrono::milliseconds(ms);
}

std::uint32_t PendingWaitHint(std::chrono::milliseconds step_left) {
  step_left = std::max(step_left, std::chrono::milliseconds::zero());
  // The margin is added before the floor is applied, so a step with little or no time left still
  // reports at least kWaitHintFloor.
  return SaturatedMs(std::max(SaturatedSum(step_left, kWaitHintMargin), kWaitHintFloor));
}

std::uint32_t PreshutdownTimeout(std::chrono::milliseconds stop_bound) {
  stop_bound = std::max(stop_bound, std::chrono::milliseconds::zero());
  return SaturatedMs(SaturatedSum(stop_bound, kStopBoundMargin));
}

std::chrono::milliseconds StopWaitBound(std::chrono::milliseconds stop_bound,
                                        std::chrono::milliseconds stop_timeout) {
  stop_bound = std::max(stop_bound, std::chrono::milliseconds::zero());
  // The result is never below stop_timeout, so the overall bound in Stop cannot be shorter than
  // its stall floor.
  return std::max(SaturatedSum(stop_bound, kStopBoundMargin), stop_timeout);
}

std::optional<std::uint32_t> RaisedPreshutdownTimeout(std::uint32_t registered_ms,
                                                      std::chrono::milliseconds stop_bound) {
  const std::uint32_t wanted = PreshutdownTimeout(stop_bound);
  // An equal or larger registered value is kept, which spares the caller a configuration write and
  // never shortens the time already granted.
  if (registered_ms >= wanted) return std::nullopt;
  return wanted;
}

std::string ServiceCommandLine(std::string_view executable,
                               const std::vector<std::string>& arguments) {
  std::string command_line = process::QuoteArg(executable);
  for (const std::string& arg : arguments) {
    command_line += ' ';
    process::AppendQuotedArg(command_line, arg);
  }
  return command_line;
}

ExitCodes ExitCodesFor(Outcome outcome, std::uint32_t report_error_code) {
  switch (outcome) {
    case Outcome::kCompleted:
      return {0, 0};
    case Outcome::kStartFailed:
      return {kErrorServiceSpecific, 1};
    case Outcome::kStopFailed:
      return {kErrorServiceSpecific, 2};
    case Outcome::kReportFailed:
      // A failed report that carries code 0 gets a nonzero substitute, so the service-specific
      // code cannot read as success.
      return {kErrorServiceSpecific,
              report_error_code != 0 ? report_error_code : kErrorExceptionInService};
    case Outcome::kStartThrew:
      return {kErrorExceptionInService, 1};
    case Outcome::kStopThrew:
      return {kErrorExceptionInService, 2};
  }
  return {kErrorServiceSpecific, kErrorExceptionInService};
}

FailureActions RestartAfterFailure() {
  // The first, the second and every later failure.
  return {kFailureResetPeriod, {kRestartDelay, kRestartDelay, kRestartDelay}};
}

bool IsServiceManager(std::uint32_t session_id, std::string_view image_name, bool under_wine) {
  constexpr std::string_view kName = "services.exe";
  // Outside Wine the process must be in session 0; under Wine the session is ignored and the name
  // alone decides.
  if (session_id != 0 && !under_wine) return false;
  // Equal lengths make the indexing below valid and rule out a full path; case is folded for ASCII
  // only, so "Services.EXE" matches.
  if (image_name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = image_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace quarnel::service_host
