#include "service_host/service_rules.h"

#include <charconv>
#include <limits>

namespace quarnel::service_host {

std::string FormatStatusRecord(const StatusRecord& r) {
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

std::pair<ServiceStatus, Status> MapState(const StatusRecord& record) {
  switch (record.state) {
    case ServiceState::kStartPending:
    case ServiceState::kRunning:
      return {StatusRunning, Ok()};
    case ServiceState::kStopped:
    case ServiceState::kStopPending:
    case ServiceState::kContinuePending:
    case ServiceState::kPausePending:
    case ServiceState::kPaused:
      return {StatusStopped, Ok()};
    default:
      return {StatusUnknown, Error("unknown status " + FormatStatusRecord(record))};
  }
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude unsigned so that the most negative value parses too.
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::chrono::milliseconds StopTimeout(const std::optional<std::string>& setting) {
  std::int64_t ms = kDefaultWaitToKill.count();
  if (setting) {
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

ExitCodes ExitCodesFor(Outcome outcome, std::uint32_t report_error_code) {
  switch (outcome) {
    case Outcome::kCompleted:
      return {0, 0};
    case Outcome::kStartFailed:
      return {kErrorServiceSpecific, 1};
    case Outcome::kStopFailed:
      return {kErrorServiceSpecific, 2};
    case Outcome::kReportFailed:
      return {kErrorServiceSpecific,
              report_error_code != 0 ? report_error_code : kErrorExceptionInService};
  }
  return {kErrorServiceSpecific, kErrorExceptionInService};
}

FailureActions RestartAfterFailure() {
  // The first, the second and every later failure.
  return {kFailureResetPeriod, {kRestartDelay, kRestartDelay, kRestartDelay}};
}

bool IsServiceManager(std::uint32_t session_id, std::string_view image_name, bool under_wine) {
  constexpr std::string_view kName = "services.exe";
  if (session_id != 0 && !under_wine) return false;
  if (image_name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    char c = image_name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace quarnel::service_host
