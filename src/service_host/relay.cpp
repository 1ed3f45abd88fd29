#include "relay.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace quarnel::service_host {
namespace {

// A report at least every millisecond and at least once a day, whatever the options say.
std::chrono::milliseconds ProgressEvery(std::chrono::milliseconds every) {
  return std::clamp<std::chrono::milliseconds>(every, std::chrono::milliseconds(1),
                                               std::chrono::hours(24));
}

}  // namespace

std::shared_ptr<ServiceRelay> ServiceRelay::Create(Callbacks callbacks, Options options) {
  return std::shared_ptr<ServiceRelay>(new ServiceRelay(std::move(callbacks), std::move(options)));
}

ServiceRelay::ServiceRelay(Callbacks callbacks, Options options)
    : cb_(std::move(callbacks)), options_(std::move(options)) {}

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

StateReport ServiceRelay::Numbered(const StateReport& report) const {
  // On the entry, which alone writes last_reported_: no lock needed to read it here.
  StateReport made = report;
  made.check_point = 0;
  made.wait_hint = 0;
  const bool pending =
      report.state == ServiceState::kStartPending || report.state == ServiceState::kStopPending;
  if (!pending) return made;
  made.check_point = last_reported_.state == report.state ? last_reported_.check_point + 1 : 1;
  std::chrono::milliseconds step_left = std::chrono::milliseconds::zero();
  // Start of the program must not block, so its pending report needs no more than the floor.
  if (report.state == ServiceState::kStopPending && cb_.stop_step_left) {
    step_left = cb_.stop_step_left();
  }
  made.wait_hint = PendingWaitHint(step_left);
  return made;
}

Status ServiceRelay::MakeReport(std::unique_lock<std::mutex>& lock, const StateReport& report) {
  lock.unlock();
  const StateReport made = Numbered(report);  // may call the program: never under the lock
  Status failed = cb_.report(made);
  lock.lock();
  if (!failed.ok()) {
    return Error("reporting " + StateName(made.state) + ": " + failed->text(), failed->code());
  }
  last_reported_ = made;
  return Ok();
}

void ServiceRelay::EndRelay() {
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

Outcome ServiceRelay::RunEntry() {
  std::thread task;
  try {
    std::function<void()> body = [self = shared_from_this()] { self->ServiceTask(); };
    task = options_.spawn ? options_.spawn(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return EndWithoutTask(e);
  }
  Outcome outcome = Outcome::kCompleted;
  const Status report_failure = Relay(outcome);
  // After a failed report the task stops the program first if it had started it, so nothing
  // it started outlives the service unsupervised.
  task.join();
  std::uint32_t report_code = 0;
  if (!report_failure.ok()) {
    report_code = report_failure->code();
    cb_.record_error(*report_failure);
  }
  const ExitCodes codes = ExitCodesFor(outcome, report_code);
  cb_.report({ServiceState::kStopped, kAcceptNothing, codes}).IgnoreError();
  return outcome;
}

Outcome ServiceRelay::EndWithoutTask(const std::system_error& error) {
  // No task will ever take a control: a waiting or later Deliver must not wait for one.
  EndRelay();
  cb_.record_error(Error(std::string("starting the service task: ") + error.what(),
                         static_cast<std::uint32_t>(error.code().value())));
  const ExitCodes codes = ExitCodesFor(Outcome::kStartFailed);
  cb_.report({ServiceState::kStopped, kAcceptNothing, codes}).IgnoreError();
  return Outcome::kStartFailed;
}

Status ServiceRelay::Relay(Outcome& outcome) {
  const std::chrono::milliseconds progress_every = ProgressEvery(options_.progress_every);
  Status report_failure;
  std::unique_lock lock(mu_);
  // While Stop of the program runs: when the next STOP_PENDING report is due.
  std::optional<Clock::time_point> progress_due;
  for (;;) {
    if (outcome_) {
      outcome = *outcome_;
      break;
    }
    if (change_) {
      report_failure = ReportChange(lock, progress_due, progress_every);
      if (!report_failure.ok()) break;
      continue;
    }
    if (!held_ && offered_) {
      held_ = offered_;
      offered_.reset();
      ++offers_taken_;
      cv_.notify_all();
      continue;
    }
    if (progress_due && Clock::now() >= *progress_due) {
      const StateReport again = last_reported_;
      report_failure = MakeReport(lock, again);
      if (!report_failure.ok()) break;
      progress_due = Clock::now() + progress_every;
      continue;
    }
    if (progress_due) {
      cv_.wait_until(lock, *progress_due);
    } else {
      cv_.wait(lock);
    }
  }
  if (!report_failure.ok()) {
    outcome = Outcome::kReportFailed;
    report_failed_ = true;
  }
  ended_ = true;
  cv_.notify_all();
  return report_failure;
}

Status ServiceRelay::ReportChange(std::unique_lock<std::mutex>& lock,
                                  std::optional<Clock::time_point>& progress_due,
                                  std::chrono::milliseconds progress_every) {
  const StateReport report = *change_;
  change_.reset();
  Status failed = MakeReport(lock, report);
  ++reports_made_;
  if (!failed.ok()) return failed;
  if (report.state == ServiceState::kStopPending) progress_due = Clock::now() + progress_every;
  cv_.notify_all();
  return Ok();
}

bool ServiceRelay::Produce(const StateReport& report) {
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

std::optional<ServiceRelay::Taken> ServiceRelay::TakeControl() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || held_; });
  if (!held_) return std::nullopt;
  Taken taken{*held_, last_reported_};
  held_.reset();
  cv_.notify_all();
  return taken;
}

void ServiceRelay::Finish(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = outcome;
  cv_.notify_all();
}

void ServiceRelay::ServiceTask() {
  // Once the host has given up (a failed report), Start never runs; once Start has run, the
  // program is stopped on every way out.
  if (!Produce({ServiceState::kStartPending})) return;
  if (Status err = cb_.start(); !err.ok()) {
    cb_.record_error(*err);
    Finish(Outcome::kStartFailed);
    return;
  }
  const auto stop_after_failed_report = [this] { cb_.stop().IgnoreError(); };
  if (!Produce({ServiceState::kRunning, kAcceptStopControls})) return stop_after_failed_report();
  for (;;) {
    std::optional<Taken> taken = TakeControl();
    if (!taken) return stop_after_failed_report();
    switch (taken->control.code) {
      case ServiceControl::kInterrogate:
        if (!Produce(taken->current)) return stop_after_failed_report();
        break;
      case ServiceControl::kStop:
      case ServiceControl::kShutdown:
      case ServiceControl::kPreshutdown: {
        if (!Produce({ServiceState::kStopPending})) return stop_after_failed_report();
        if (Status err = cb_.stop(); !err.ok()) {
          cb_.record_error(*err);
          Finish(Outcome::kStopFailed);
        } else {
          Finish(Outcome::kCompleted);
        }
        return;
      }
      default:
        break;  // pause, continue and the rest are never accepted
    }
  }
}

}  // namespace quarnel::service_host
