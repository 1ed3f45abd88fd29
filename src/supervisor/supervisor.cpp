// Launching, watching and relaunching the supervised processes, and stopping them.
#include "supervisor/supervisor.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "definitions/executable_directory.h"
#include "definitions/loader.h"
#include "log/discard.h"
#include "process/command_line.h"
#include "process/command_rules.h"
#include "slot.h"
#include "supervisor/steps.h"

namespace quarnel::supervisor {

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {
  if (!options_.logger) options_.logger = log::DiscardLogger();
  if (!options_.load_definition) {
    options_.load_definition = [this](std::string_view name) {
      return definitions::LoadDefinition(name, logger());
    };
  }
  if (!options_.definition_file) {
    options_.definition_file = [](std::string_view name) {
      Result<std::string> dir = definitions::ExecutableDirectory();
      return dir.ok() ? definitions::DefinitionFilePath(dir.value(), name) : std::string(name);
    };
  }
  if (options_.signals == nullptr) options_.signals = &SystemSignals();
  if (!options_.launcher) options_.launcher = SystemProcessLauncher();
  ResetStopFlag();
}

Supervisor::~Supervisor() {
  Stop();
  std::lock_guard lock(threads_mu_);
  for (std::thread& t : watcher_threads_) t.join();
}

log::Logger& Supervisor::logger() const { return *options_.logger; }

std::shared_ptr<LaunchedProcess> Supervisor::NewLaunchedProcess(
    const definitions::ProcessDefinition& definition) {
  auto record = std::make_shared<LaunchedProcess>();
  record->definition = definition;
  record->process = options_.launcher->Build(record->definition);  // the program lookup is here
  return record;
}

Result<std::shared_ptr<LaunchedProcess>> Supervisor::LoadLaunchedProcess(std::string_view name) {
  Result<definitions::ProcessDefinition> cfg = options_.load_definition(name);
  if (!cfg.ok()) {
    logger().ErrErr(kStepLoadDefinition, cfg.error());
    return cfg.error();
  }
  return NewLaunchedProcess(cfg.value());
}

std::shared_ptr<LaunchedProcess> Supervisor::RelaunchedProcess(const LaunchedProcess& previous) {
  // The stored definition is already expanded: no file is read and nothing expanded again.
  return NewLaunchedProcess(previous.definition);
}

bool Supervisor::LaunchSlot(Slot& slot) {
  std::shared_ptr<LaunchedProcess> previous;
  {
    std::lock_guard lock(slots_mu_);
    previous = slot.record;
  }
  std::shared_ptr<LaunchedProcess> next;
  if (previous) {
    next = RelaunchedProcess(*previous);
  } else {
    Result<std::shared_ptr<LaunchedProcess>> made = LoadLaunchedProcess(slot.name);
    if (!made.ok()) {
      logger().ErrErr(kStepLoadLaunchedProcess, made.error());
      // Where the operator looks for the process: its own output file names the broken file.
      if (slot.output_log) {
        slot.output_log->LoadFailed(options_.definition_file(slot.name), made.error().text());
      }
      return true;  // the slot stays empty
    }
    next = std::move(made).value();
  }

  if (slot.output_log) next->output_run = slot.output_log->Begin();
  next->stdout_capture->Clear();
  next->stderr_capture->Clear();
  if (next->output_run) {
    next->process->SetStdout(
        std::make_shared<process::TeeSink>(next->stdout_capture, next->output_run->Stdout()));
    next->process->SetStderr(
        std::make_shared<process::TeeSink>(next->stderr_capture, next->output_run->Stderr()));
  } else {
    next->process->SetStdout(next->stdout_capture);
    next->process->SetStderr(next->stderr_capture);
  }
  {
    // The flag is read under the lock that publishes the record: a stop that began before this
    // sees no new start, and one that begins after it finds the record in its table, starting.
    std::lock_guard lock(slots_mu_);
    if (stop_flag()->IsSet()) return false;
    slot.record = next;
    next->phase = LaunchedProcess::Phase::kStarting;
  }
  // Without the lock: a stop never waits behind a slow start (a working directory on a share).
  const Status start_error = next->process->Start();
  if (!start_error.ok()) {
    SetPhase(*next, LaunchedProcess::Phase::kStartFailed);
    if (next->output_run) next->output_run->StartFailed(start_error->text());
    next->LogStartFailure(*start_error, logger());
    return true;
  }
  // The file holds the output back until this line is in, so that it comes first.
  if (next->output_run) {
    next->output_run->Started(next->process->pid(),
                              process::BuildCommandLine(CommandArgs(next->definition)));
  }
  const std::optional<process::StepError> job_failure = next->process->job_failure();
  SetPhase(*next, LaunchedProcess::Phase::kRunning);
  // The process runs, but without the job that would end its tree.
  if (job_failure) logger().ErrErr(job_failure->step, job_failure->error);
  return true;
}

void Supervisor::SetPhase(LaunchedProcess& record, LaunchedProcess::Phase phase) {
  {
    std::lock_guard lock(slots_mu_);
    record.phase = phase;
  }
  phase_changed_.notify_all();
}

void Supervisor::WatchSlot(const std::shared_ptr<Slot>& slot) {
  struct Leave {
    CountLatch& latch;
    ~Leave() { latch.Done(); }
  } leave{watcher_count_};

  for (;;) {
    std::shared_ptr<LaunchedProcess> record;
    {
      std::lock_guard lock(slots_mu_);
      record = slot->record;
    }
    Status wait_error;
    if (record) {
      wait_error = record->process->Wait();
      if (record->output_run && record->process->started()) {
        record->output_run->Ended(!wait_error.ok() ? wait_error->text()
                                                   : process::ExitStatusText(0));
      }
      SetPhase(*record, LaunchedProcess::Phase::kEnded);
    } else {
      // The definition failed to load at the first launch; it is not read again. Nothing runs
      // here, so this watcher only waits for the stop.
      stop_flag()->Wait();
    }
    if (stop_flag()->IsSet()) return;
    // A stop that begins during the pause ends it, and nothing more is started.
    const bool stopping = stop_flag()->WaitFor(options_.relaunch_delay);
    // The process failed before the stop began: that is still worth its record.
    if (!wait_error.ok()) logger().ErrErr(kStepWait, *wait_error);
    if (stopping || !LaunchSlot(*slot)) return;
  }
}

void Supervisor::Supervise(const std::vector<std::string>& names) {
  // The launch loop counts in the latch while it runs, so a Stop that begins meanwhile
  // cannot return while a launch could still start a process; the flag is read after the count
  // went up, so a stop that began earlier is seen here and nothing more is launched.
  watcher_count_.Add(1);
  for (const std::string& name : names) {
    if (stop_flag()->IsSet()) break;
    auto slot = std::make_shared<Slot>();
    slot->name = name;
    if (options_.open_output_log) slot->output_log = options_.open_output_log(name);
    {
      std::lock_guard lock(slots_mu_);
      slots_.push_back(slot);
    }
    if (!LaunchSlot(*slot)) break;
    watcher_count_.Add(1);
    if (Status err = StartWatcher(slot); !err.ok()) {
      // Nothing would ever wait for this slot's process, relaunch it or let a stop finish with
      // it: take the count back, stop what runs unwatched, and release it, so that no stop
      // round ever comes back to it.
      watcher_count_.Done();
      logger().ErrErr(kStepStartWatcher, *err);
      std::shared_ptr<LaunchedProcess> record;
      {
        std::lock_guard lock(slots_mu_);
        record = std::exchange(slot->record, nullptr);
      }
      if (record && record->process->started()) {
        StopRecord(*record);
        const Status ended = record->process->Wait();
        if (record->output_run)
          record->output_run->Ended(!ended.ok() ? ended->text() : process::ExitStatusText(0));
      }
    }
  }
  watcher_count_.Done();

  // Registered only now: a signal that arrives earlier is not seen here. The registration stays,
  // so later signals are still taken (and fill a queue that is never read again).
  auto signals = std::make_shared<SignalQueue>();
  options_.signals->Notify(signals, {Signal::kInterrupt, Signal::kTerminate});
  // A hub that has settled ends the wait without a signal: whoever settled it has run the stop
  // (the service's), and none is run again here.
  if (signals->Wait().has_value()) Stop();
  // A console handler that delivered a Terminate may now let the system end the process.
  options_.signals->Settle();
}

Status Supervisor::StartWatcher(const std::shared_ptr<Slot>& slot) {
  const std::string what = "starting the watcher of " + slot->name + ": ";
  try {
    std::function<void()> body = [this, slot] { WatchSlot(slot); };
    std::lock_guard lock(threads_mu_);
    // Room first: a thread that exists must never be lost to a failed growth of the list.
    watcher_threads_.reserve(watcher_threads_.size() + 1);
    watcher_threads_.push_back(options_.start_thread ? options_.start_thread(std::move(body))
                                                     : std::thread(std::move(body)));
  } catch (const std::system_error& e) {
    return Error(what + e.what(), static_cast<std::uint32_t>(e.code().value()));
  } catch (const std::exception& e) {  // std::bad_alloc
    return Error(what + e.what());
  }
  return Ok();
}

// ---- The stop sequence ----------------------------------------------------------------------

void Supervisor::ResetStopFlag() {
  {
    std::lock_guard lock(stop_flag_mu_);
    stop_flag_ = std::make_shared<StopFlag>();
  }
  std::lock_guard lock(graceful_mu_);
  graceful_ = Graceful::kNotBegun;
}

std::shared_ptr<StopFlag> Supervisor::stop_flag() const {
  std::lock_guard lock(stop_flag_mu_);
  return stop_flag_;
}

void Supervisor::Stop() {
  stop_flag()->Set();
  StopGracefullyOnce();
  // The latch wait with a deadline stands for the waiter task and the round timer: it returns as
  // soon as the count is zero and no round holds the latch, else after the interval, when one
  // round runs.
  for (;;) {
    SetStepDeadline(std::chrono::steady_clock::now() + options_.stop_round_interval +
                    options_.tree_end_bound);
    if (watcher_count_.WaitUntil(std::chrono::steady_clock::now() + options_.stop_round_interval)) {
      break;
    }
    if (!StopRound()) {
      // Nothing is left to stop, but another run's round may still be in a stop command (or
      // terminating): wait for its hold too, so that no run returns while a round is in flight.
      watcher_count_.Wait();
      break;
    }
  }
  step_deadline_ = 0;
}

std::chrono::milliseconds Supervisor::StopStepLeft() const {
  const std::chrono::steady_clock::rep deadline = step_deadline_;
  if (deadline == 0) return std::chrono::milliseconds::zero();
  const auto left =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) -
      std::chrono::steady_clock::now();
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

void Supervisor::SetStepDeadline(std::chrono::steady_clock::time_point deadline) {
  step_deadline_ = deadline.time_since_epoch().count();
}

void Supervisor::StopGracefullyOnce() {
  {
    std::unique_lock lock(graceful_mu_);
    if (graceful_ != Graceful::kNotBegun) {
      // Another run sends the Ctrl+C: wait for it, and never send a second one.
      graceful_done_.wait(lock, [&] { return graceful_ == Graceful::kDone; });
      return;
    }
    graceful_ = Graceful::kRunning;
  }
  if (options_.graceful_limit > std::chrono::milliseconds::zero()) {
    std::vector<std::shared_ptr<Slot>> slots;
    {
      std::lock_guard lock(slots_mu_);
      slots = slots_;
    }
    // The last definition first: the broker ends while its ZooKeeper still serves it, one tree
    // at a time.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) StopGracefully(**it);
  }
  {
    std::lock_guard lock(graceful_mu_);
    graceful_ = Graceful::kDone;
  }
  graceful_done_.notify_all();
}

void Supervisor::StopGracefully(const Slot& slot) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options_.graceful_limit;
  SetStepDeadline(deadline);
  std::shared_ptr<LaunchedProcess> record;
  {
    // A start in progress (no start begins once the flag is set) is waited for, within the
    // tree's time.
    std::unique_lock lock(slots_mu_);
    phase_changed_.wait_until(lock, deadline, [&] {
      return !slot.record || slot.record->phase != LaunchedProcess::Phase::kStarting;
    });
    record = slot.record;
    if (!record || record->phase != LaunchedProcess::Phase::kRunning) return;
  }
  if (Status failed = record->process->Interrupt(); !failed.ok()) {
    if (record->output_run)
      record->output_run->Note("stopping: Ctrl+C could not be sent, ending its tree: " +
                               failed->text());
    logger().ErrErr(kStepSendCtrlC, Error(slot.name + ": " + failed->text(), failed->code()));
    EndRecord(*record);
    return;
  }
  const Clock::time_point sent_at = Clock::now();
  if (record->output_run) record->output_run->Note("stopping: sent Ctrl+C");
  if (WaitEnded(*record, deadline)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count();
    if (record->output_run) {
      record->output_run->Note("stopped: its tree ended by itself " + std::to_string(ms) +
                               " ms after Ctrl+C");
    }
    return;
  }
  const std::string limit = DurationText(options_.graceful_limit);
  if (record->output_run) {
    record->output_run->Note("stopping: its tree did not end within " + limit +
                             " of Ctrl+C, ending it");
  }
  logger().ErrErr(kStepWaitAfterCtrlC, Error(slot.name + ": not ended within " + limit +
                                             " of Ctrl+C, its process tree is being ended"));
  EndRecord(*record);
}

void Supervisor::EndRecord(const LaunchedProcess& record) {
  StopRecord(record);
  WaitEnded(record, std::chrono::steady_clock::now() + options_.tree_end_bound);
}

bool Supervisor::WaitEnded(const LaunchedProcess& record,
                           std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(slots_mu_);
  return phase_changed_.wait_until(lock, deadline,
                                   [&] { return record.phase == LaunchedProcess::Phase::kEnded; });
}

bool Supervisor::StopRound() {
  // The round holds the latch while it runs: every Stop waits for a zero count and no hold,
  // also one whose own round found nothing left, so none returns while this round may still be
  // running a stop command. A hold can only be taken while the count is above zero, and is not
  // counted itself, so overlapping stops never keep each other's rounds going.
  if (!watcher_count_.HoldIfPositive()) return false;
  struct Leave {
    CountLatch& latch;
    ~Leave() { latch.ReleaseHold(); }
  } leave{watcher_count_};

  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<LaunchedProcess> record;
    {
      std::lock_guard lock(slots_mu_);
      if (i >= slots_.size()) break;
      record = slots_[i]->record;
      // Only a process that runs has anything to stop: not one whose start failed, nor one that
      // has ended already.
      if (record && record->phase != LaunchedProcess::Phase::kRunning) record.reset();
    }
    if (!record) continue;
    // Without the lock: a relaunch never waits for a stop command.
    StopRecord(*record);
  }
  return true;
}

void Supervisor::StopRecord(const LaunchedProcess& record) {
  // The definition of a record never changes, and Terminate is safe against the watcher's wait
  // (it only fails once that wait has completed).
  for (const std::string& stop_cmd : record.definition.custom_stop_cmds) {
    SetStepDeadline(std::chrono::steady_clock::now() + options_.stop_command_limit);
    for (const process::StepError& failed :
         options_.launcher->RunStopCommand(stop_cmd, options_.stop_command_limit)) {
      logger().ErrErr(failed.step, failed.error);
    }
  }
  record.process->Terminate().IgnoreError();
}

}  // namespace quarnel::supervisor
