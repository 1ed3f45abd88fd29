// The stop flag, the watchers' latch and the stop sequence.
#include "tools_executor/exit.h"

#include <algorithm>
#include <string>

#include "common/text.h"
#include "tools_executor/cmds.h"

namespace quarnel::tools_executor {

void flag::enableFlag() {
  {
    std::unique_lock lock(rwLock);
    enabled_ = true;
  }
  set_.notify_all();
}

bool flag::isEnabled() const {
  std::shared_lock lock(rwLock);
  return enabled_;
}

void flag::waitEnabled() const {
  std::shared_lock lock(rwLock);
  set_.wait(lock, [&] { return enabled_; });
}

bool flag::waitEnabledFor(std::chrono::milliseconds timeout) const {
  std::shared_lock lock(rwLock);
  return set_.wait_for(lock, timeout, [&] { return enabled_; });
}

void CountLatch::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (zero()) zero_.notify_all();
}

void CountLatch::Done() { Add(-1); }

int CountLatch::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool CountLatch::HoldIfPositive() {
  std::lock_guard lock(mu_);
  if (count_ <= 0) return false;
  ++holds_;
  return true;
}

void CountLatch::ReleaseHold() {
  std::lock_guard lock(mu_);
  --holds_;
  if (zero()) zero_.notify_all();
}

void CountLatch::Wait() const {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [&] { return zero(); });
}

bool CountLatch::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  return zero_.wait_until(lock, deadline, [&] { return zero(); });
}

void Supervisor::initExitFlag() {
  {
    std::lock_guard lock(flag_mu_);
    exitFlag = std::make_shared<flag>();
  }
  std::lock_guard lock(graceful_mu_);
  graceful_ = Graceful::kNotBegun;
}

std::shared_ptr<flag> Supervisor::stopFlag() const {
  std::lock_guard lock(flag_mu_);
  return exitFlag;
}

void Supervisor::WaitExit() {
  stopFlag()->enableFlag();
  stopGracefullyOnce();
  // The latch wait with a deadline stands for the waiter task and the round timer: it returns as
  // soon as the count is zero and no round holds the latch, else after the interval, when one
  // round runs.
  for (;;) {
    setStepDeadline(std::chrono::steady_clock::now() + options_.stop_round_interval +
                    options_.tree_end_bound);
    if (watcherCount.WaitUntil(std::chrono::steady_clock::now() + options_.stop_round_interval)) {
      break;
    }
    if (!stopRound()) {
      // Nothing is left to stop, but another run's round may still be in a stop command (or
      // terminating): wait for its hold too, so that no run returns while a round is in flight.
      watcherCount.Wait();
      break;
    }
  }
  step_deadline_ = 0;
}

std::chrono::milliseconds Supervisor::stopStepLeft() const {
  const std::chrono::steady_clock::rep deadline = step_deadline_;
  if (deadline == 0) return std::chrono::milliseconds::zero();
  const auto left =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) -
      std::chrono::steady_clock::now();
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

void Supervisor::setStepDeadline(std::chrono::steady_clock::time_point deadline) {
  step_deadline_ = deadline.time_since_epoch().count();
}

void Supervisor::stopGracefullyOnce() {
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
    std::vector<std::shared_ptr<cmdSlot>> slots;
    {
      std::lock_guard lock(slots_mu_);
      slots = cmdSlots;
    }
    // The last definition first: the broker ends while its ZooKeeper still serves it, one tree
    // at a time.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) stopGracefully(**it);
  }
  {
    std::lock_guard lock(graceful_mu_);
    graceful_ = Graceful::kDone;
  }
  graceful_done_.notify_all();
}

void Supervisor::stopGracefully(const cmdSlot& slot) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options_.graceful_limit;
  setStepDeadline(deadline);
  std::shared_ptr<exeCmd> record;
  {
    // A start in progress (no start begins once the flag is set) is waited for, within the
    // tree's time.
    std::unique_lock lock(slots_mu_);
    phase_changed_.wait_until(lock, deadline, [&] {
      return !slot.record || slot.record->phase != exeCmd::Phase::kStarting;
    });
    record = slot.record;
    if (!record || record->phase != exeCmd::Phase::kRunning) return;
  }
  if (Status failed = record->cmd->Interrupt()) {
    if (record->run)
      record->run->Note("stopping: Ctrl+C could not be sent, ending its tree: " + failed->text());
    logger().ErrErr("ctrlC.Send", Error(slot.name + ": " + failed->text(), failed->code()));
    endRecord(*record);
    return;
  }
  const Clock::time_point sent_at = Clock::now();
  if (record->run) record->run->Note("stopping: sent Ctrl+C");
  if (waitEnded(*record, deadline)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count();
    if (record->run) {
      record->run->Note("stopped: its tree ended by itself " + std::to_string(ms) +
                        " ms after Ctrl+C");
    }
    return;
  }
  const std::string limit = DurationText(options_.graceful_limit);
  if (record->run) {
    record->run->Note("stopping: its tree did not end within " + limit + " of Ctrl+C, ending it");
  }
  logger().ErrErr("ctrlC.Wait", Error(slot.name + ": not ended within " + limit +
                                      " of Ctrl+C, its process tree is being ended"));
  endRecord(*record);
}

void Supervisor::endRecord(const exeCmd& record) {
  stopRecord(record);
  waitEnded(record, std::chrono::steady_clock::now() + options_.tree_end_bound);
}

bool Supervisor::waitEnded(const exeCmd& record, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(slots_mu_);
  return phase_changed_.wait_until(lock, deadline,
                                   [&] { return record.phase == exeCmd::Phase::kEnded; });
}

bool Supervisor::stopRound() {
  // The round holds the latch while it runs: every WaitExit waits for a zero count and no hold,
  // also one whose own round found nothing left, so none returns while this round may still be
  // running a stop command. A hold can only be taken while the count is above zero, and is not
  // counted itself, so overlapping stops never keep each other's rounds going.
  if (!watcherCount.HoldIfPositive()) return false;
  struct Leave {
    CountLatch& latch;
    ~Leave() { latch.ReleaseHold(); }
  } leave{watcherCount};

  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<exeCmd> record;
    {
      std::lock_guard lock(slots_mu_);
      if (i >= cmdSlots.size()) break;
      record = cmdSlots[i]->record;
      // Only a process that runs has anything to stop: not one whose start failed, nor one that
      // has ended already.
      if (record && record->phase != exeCmd::Phase::kRunning) record.reset();
    }
    if (!record) continue;
    // Without the lock: a relaunch never waits for a stop command.
    stopRecord(*record);
  }
  return true;
}

void Supervisor::stopRecord(const exeCmd& record) {
  // The definition of a record never changes, and Terminate is safe against the watcher's wait
  // (it only fails once that wait has completed).
  for (const std::string& stop_cmd : record.CustomStopCmds) {
    setStepDeadline(std::chrono::steady_clock::now() + options_.stop_command_limit);
    for (const process::StepError& failed :
         options_.launcher->RunStopCommand(stop_cmd, options_.stop_command_limit)) {
      logger().ErrErr(failed.step, failed.error);
    }
  }
  record.cmd->Terminate().IgnoreError();
}

void initExitFlag() { DefaultSupervisor().initExitFlag(); }

void WaitExit() { DefaultSupervisor().WaitExit(); }

std::chrono::milliseconds StopStepLeft() { return DefaultSupervisor().stopStepLeft(); }

}  // namespace quarnel::tools_executor
