#include "service_host/relay.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quarnel::service_host {
namespace {

std::string StateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "SERVICE_START_PENDING";
    case ServiceState::kRunning:
      return "SERVICE_RUNNING";
    case ServiceState::kStopPending:
      return "SERVICE_STOP_PENDING";
    case ServiceState::kStopped:
      return "SERVICE_STOPPED";
    default:
      return "state " + std::to_string(static_cast<std::uint32_t>(state));
  }
}

}  // namespace

std::shared_ptr<ServiceRelay> ServiceRelay::Create(Callbacks callbacks) {
  return std::shared_ptr<ServiceRelay>(new ServiceRelay(std::move(callbacks)));
}

ServiceRelay::ServiceRelay(Callbacks callbacks) : cb_(std::move(callbacks)) {}

ServiceRelay::~ServiceRelay() = default;

void ServiceRelay::Deliver(ServiceControl control, std::uint32_t event_type, void* event_data) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || !offered_; });
  if (ended_) return;
  offered_ = Control{control, event_type, event_data};
  const std::uint64_t ticket = ++offers_made_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return ended_ || offers_taken_ >= ticket; });
  if (offers_taken_ < ticket) offered_.reset();  // ended first: nobody will take it
}

Outcome ServiceRelay::RunEntry() {
  std::thread task;
  try {
    task = std::thread([self = shared_from_this()] { self->serviceTask(); });
  } catch (const std::system_error& e) {
    cb_.record_error(Error(std::string("starting the service task: ") + e.what(),
                           static_cast<std::uint32_t>(e.code().value())));
    const ExitCodes codes = ExitCodesFor(Outcome::kStartFailed);
    cb_.report({ServiceState::kStopped, kAcceptNothing, codes}).IgnoreError();
    return Outcome::kStartFailed;
  }
  Outcome outcome = Outcome::kCompleted;
  Status report_failure;
  {
    std::unique_lock lock(mu_);
    for (;;) {
      if (outcome_) {
        outcome = *outcome_;
        break;
      }
      if (change_) {
        const StatusReport report = *change_;
        change_.reset();
        lock.unlock();
        Status failed = cb_.report(report);
        lock.lock();
        ++reports_made_;
        if (failed) {
          report_failure =
              Error("reporting " + StateName(report.state) + ": " + failed->text(), failed->code());
          outcome = Outcome::kReportFailed;
          report_failed_ = true;
          break;
        }
        last_reported_ = report;
        cv_.notify_all();
        continue;
      }
      if (!held_ && offered_) {
        held_ = offered_;
        offered_.reset();
        ++offers_taken_;
        cv_.notify_all();
        continue;
      }
      cv_.wait(lock);
    }
    ended_ = true;
    cv_.notify_all();
  }
  // After a failed report the task stops the program first if it had started it, so nothing
  // it started outlives the service unsupervised.
  task.join();
  std::uint32_t report_code = 0;
  if (report_failure) {
    report_code = report_failure->code();
    cb_.record_error(*report_failure);
  }
  const ExitCodes codes = ExitCodesFor(outcome, report_code);
  cb_.report({ServiceState::kStopped, kAcceptNothing, codes}).IgnoreError();
  return outcome;
}

bool ServiceRelay::produce(const StatusReport& report) {
  std::unique_lock lock(mu_);
  if (ended_) return false;
  change_ = report;
  const std::uint64_t ticket = ++reports_produced_;
  cv_.notify_all();
  // Until the report has been made: the task never acts on a report that the SCM did not get.
  cv_.wait(lock, [&] { return ended_ || reports_made_ >= ticket; });
  if (reports_made_ < ticket) {  // ended before the entry took it
    change_.reset();
    return false;
  }
  return !report_failed_;
}

std::optional<ServiceRelay::Taken> ServiceRelay::takeControl() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || held_; });
  if (!held_) return std::nullopt;
  Taken taken{*held_, last_reported_};
  held_.reset();
  cv_.notify_all();
  return taken;
}

void ServiceRelay::finish(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = outcome;
  cv_.notify_all();
}

void ServiceRelay::serviceTask() {
  // Once the host has given up (a failed report), Start never runs; once Start has run, the
  // program is stopped on every way out.
  if (!produce({ServiceState::kStartPending})) return;
  if (Status err = cb_.start()) {
    cb_.record_error(*err);
    finish(Outcome::kStartFailed);
    return;
  }
  const auto stopAfterFailedReport = [this] { cb_.stop().IgnoreError(); };
  if (!produce({ServiceState::kRunning, kAcceptStopAndShutdown})) return stopAfterFailedReport();
  for (;;) {
    std::optional<Taken> taken = takeControl();
    if (!taken) return stopAfterFailedReport();
    switch (taken->control.code) {
      case ServiceControl::kInterrogate:
        if (!produce(taken->current)) return stopAfterFailedReport();
        break;
      case ServiceControl::kStop:
      case ServiceControl::kShutdown: {
        if (!produce({ServiceState::kStopPending})) return stopAfterFailedReport();
        if (Status err = cb_.stop()) {
          cb_.record_error(*err);
          finish(Outcome::kStopFailed);
        } else {
          finish(Outcome::kCompleted);
        }
        return;
      }
      default:
        break;  // pause, continue and the rest are never accepted
    }
  }
}

}  // namespace quarnel::service_host
