// The stop flag, the watchers' latch and the stop sequence.
#include "tools_executor/exit.h"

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
  std::lock_guard lock(flag_mu_);
  exitFlag = std::make_shared<flag>();
}

std::shared_ptr<flag> Supervisor::stopFlag() const {
  std::lock_guard lock(flag_mu_);
  return exitFlag;
}

void Supervisor::WaitExit() {
  stopFlag()->enableFlag();
  // The latch wait with a deadline stands for the waiter task and the round timer: it returns as
  // soon as the count is zero and no round holds the latch, else after the interval, when one
  // round runs.
  for (;;) {
    if (watcherCount.WaitUntil(std::chrono::steady_clock::now() + options_.stop_round_interval)) {
      return;
    }
    if (!stopRound()) {
      // Nothing is left to stop, but another run's round may still be in a stop command (or
      // terminating): wait for its hold too, so that no run returns while a round is in flight.
      watcherCount.Wait();
      return;
    }
  }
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
      if (record && !record->cmd->started()) record.reset();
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
    for (const process::StepError& failed :
         options_.launcher->RunStopCommand(stop_cmd, options_.stop_command_limit)) {
      logger().ErrErr(failed.step, failed.error);
    }
  }
  record.cmd->Terminate().IgnoreError();
}

void initExitFlag() { DefaultSupervisor().initExitFlag(); }

void WaitExit() { DefaultSupervisor().WaitExit(); }

}  // namespace quarnel::tools_executor
