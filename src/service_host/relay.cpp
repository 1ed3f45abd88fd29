#include "relay.h"

#include <algorithm>
#include <exception>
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

Error CurrentExceptionError(std::string_view doing) {
  return Error(std::string(doing) + " threw: " + CurrentExceptionText(), kErrorExceptionInService);
}

std::shared_ptr<ServiceRelay> ServiceRelay::Create(Callbacks callbacks, Options options) {
  return std::shared_ptr<ServiceRelay>(new ServiceRelay(std::move(callbacks), std::move(options)));
}

ServiceRelay::ServiceRelay(Callbacks callbacks, Options options)
    : cb_(std::move(callbacks)), options_(std::move(options)) {}

ServiceRelay::~ServiceRelay() = default;

void ServiceRelay::Deliver(ServiceControl control) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  switch (control) {
    case ServiceControl::kInterrogate:
      interrogate_ = true;
      break;
    case ServiceControl::kStop:
    case ServiceControl::kShutdown:
    case ServiceControl::kPreshutdown:
      if (stop_asked_) return;  // a stop is under way: acknowledged, and nothing changes
      stop_asked_ = true;
      break;
    default:
      return;  // pause, continue and the rest are never accepted
  }
  cv_.notify_all();
}

std::chrono::milliseconds ServiceRelay::StopStepLeft() const {
  if (!cb_.stop_step_left) return std::chrono::milliseconds::zero();
  try {
    return cb_.stop_step_left();
  } catch (...) {
    return std::chrono::milliseconds::zero();  // the program does not know
  }
}

StateReport ServiceRelay::Numbered(const StateReport& report) const {
  // On the entry, which alone writes last_reported_: no lock needed to read it here.
  StateReport made = report;
  made.check_point = 0;
  made.wait_hint = 0;
  const bool pending =
      report.state == ServiceState::kStartPending || report.state == ServiceState::kStopPending;
  if (!pending) return made;
  made.check_point =
      last_reported_ && last_reported_->state == report.state ? last_reported_->check_point + 1 : 1;
  // Start of the program must not block, so its pending report needs no more than the floor.
  // The first STOP_PENDING is made before Stop of the program begins: the program then says
  // how long the first step of a stop would take.
  const std::chrono::milliseconds step_left = report.state == ServiceState::kStopPending
                                                  ? StopStepLeft()
                                                  : std::chrono::milliseconds::zero();
  made.wait_hint = PendingWaitHint(step_left);
  return made;
}

Status ServiceRelay::MakeReport(std::unique_lock<std::mutex>& lock, const StateReport& report,
                                bool renumber) {
  lock.unlock();
  // May call the program and the SCM: never under the lock.
  const StateReport made = renumber ? Numbered(report) : report;
  Status failed;
  try {
    failed = cb_.report(made);
  } catch (...) {
    failed = CurrentExceptionError("the report");
  }
  lock.lock();
  if (!failed.ok()) {
    return failed->WithPrefix("reporting " + StateName(made.state) + ": ");
  }
  last_reported_ = made;
  return Ok();
}

void ServiceRelay::Record(const Error& error) const {
  try {
    cb_.record_error(error);
  } catch (...) {  // nowhere left to keep it
  }
}

void ServiceRelay::FinalReport(Outcome outcome, std::uint32_t report_code) const {
  try {
    cb_.report({ServiceState::kStopped, kAcceptNothing, ExitCodesFor(outcome, report_code)})
        .IgnoreError();
  } catch (...) {  // the last report: nothing is left to do about it
  }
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
    return EndWithoutTask(Error::FromSystemError("starting the service task: ", e),
                          Outcome::kStartFailed);
  } catch (...) {
    return EndWithoutTask(CurrentExceptionError("starting the service task"), Outcome::kStartThrew);
  }
  Outcome outcome = Outcome::kCompleted;
  const Status report_failure = Relay(outcome);
  // After a failed report the task stops the program first if it had started it, so nothing
  // it started outlives the service unsupervised.
  task.join();
  std::uint32_t report_code = 0;
  if (!report_failure.ok()) {
    report_code = report_failure->code();
    Record(*report_failure);
  }
  FinalReport(outcome, report_code);
  return outcome;
}

Outcome ServiceRelay::EndWithoutTask(const Error& error, Outcome outcome) {
  // No task will ever take a stop: a later Deliver returns without noting anything.
  EndRelay();
  Record(error);
  FinalReport(outcome);
  return outcome;
}

Status ServiceRelay::Relay(Outcome& outcome) {
  std::unique_lock lock(mu_, std::defer_lock);
  Status report_failure;
  try {
    lock.lock();
    report_failure = RelaySteps(lock, outcome);
  } catch (...) {
    // Only the relay's own texts can get here (every callback is guarded): the relay ends as
    // after a failed report.
    report_failure = Error("relaying the service's status failed", kErrorExceptionInService);
    if (!lock.owns_lock()) lock.lock();
  }
  if (!report_failure.ok()) {
    outcome = Outcome::kReportFailed;
    report_failed_ = true;
  }
  ended_ = true;
  cv_.notify_all();
  return report_failure;
}

Status ServiceRelay::RelaySteps(std::unique_lock<std::mutex>& lock, Outcome& outcome) {
  const std::chrono::milliseconds progress_every = ProgressEvery(options_.progress_every);
  // While Stop of the program runs: when the next STOP_PENDING report is due.
  std::optional<Clock::time_point> progress_due;
  for (;;) {
    if (outcome_) {
      outcome = *outcome_;
      return Ok();
    }
    if (change_) {
      if (Status failed = ReportChange(lock, progress_due, progress_every); !failed.ok()) {
        return failed;
      }
      continue;
    }
    if (interrogate_) {
      interrogate_ = false;
      // Before the first report there is nothing to answer with: that report comes next.
      if (!last_reported_) continue;
      const StateReport again = *last_reported_;
      if (Status failed = MakeReport(lock, again, /*renumber=*/false); !failed.ok()) {
        return failed;
      }
      continue;
    }
    if (progress_due && Clock::now() >= *progress_due) {
      const StateReport again = *last_reported_;
      if (Status failed = MakeReport(lock, again); !failed.ok()) return failed;
      progress_due = Clock::now() + progress_every;
      continue;
    }
    if (progress_due) {
      cv_.wait_until(lock, *progress_due);
    } else {
      cv_.wait(lock);
    }
  }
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

bool ServiceRelay::WaitForStop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ended_ || stop_asked_; });
  return !ended_;
}

void ServiceRelay::Finish(Outcome outcome) {
  std::lock_guard lock(mu_);
  outcome_ = outcome;
  cv_.notify_all();
}

Status ServiceRelay::CallProgram(const std::function<Status()>& call, std::string_view name,
                                 bool& threw) {
  threw = false;
  try {
    return call();
  } catch (...) {
    threw = true;
    return CurrentExceptionError(std::string(name) + " of the program");
  }
}

void ServiceRelay::RunTask(bool& started, bool& stop_called) {
  // Once the host has given up (a failed report), Start never runs; once Start has run, the
  // program is stopped on every way out.
  if (!Produce({ServiceState::kStartPending})) return;
  bool threw = false;
  if (Status err = CallProgram(cb_.start, "Start", threw); !err.ok()) {
    Record(*err);
    Finish(threw ? Outcome::kStartThrew : Outcome::kStartFailed);
    return;
  }
  started = true;
  const bool stopping = Produce({ServiceState::kRunning, kAcceptStopControls}) && WaitForStop() &&
                        Produce({ServiceState::kStopPending});
  stop_called = true;
  const Status err = CallProgram(cb_.stop, "Stop", threw);
  if (!stopping) return;  // a report failed: the entry records that failure and ends the run
  if (err.ok()) {
    Finish(Outcome::kCompleted);
    return;
  }
  Record(*err);
  Finish(threw ? Outcome::kStopThrew : Outcome::kStopFailed);
}

void ServiceRelay::ServiceTask() {
  bool started = false;
  bool stop_called = false;
  try {
    RunTask(started, stop_called);
    return;
  } catch (...) {  // the relay's own steps (the program's calls are guarded): see below
  }
  // The task ends as a failure of the step it was in, and what Start started is stopped.
  try {
    bool threw = false;
    if (started && !stop_called) CallProgram(cb_.stop, "Stop", threw).IgnoreError();
    Finish(started ? Outcome::kStopThrew : Outcome::kStartThrew);
  } catch (...) {  // nothing is left to do about it
  }
}

}  // namespace quarnel::service_host
