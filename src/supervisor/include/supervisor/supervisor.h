// The process supervisor: launches the named definitions in order, relaunches each process a
// fixed delay after it ends, and on a stop runs the stop rounds until every watcher has ended.
//
// The daemon's own supervisor, with the production settings, is startup's DefaultSupervisor().
// Tests build Supervisor objects of their own, with short delays, their own signal hub,
// definition loader and process launcher.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"
#include "process/output_log.h"
#include "supervisor/count_latch.h"
#include "supervisor/launched_process.h"
#include "supervisor/process_launcher.h"
#include "supervisor/signal_hub.h"
#include "supervisor/stop_flag.h"

namespace quarnel::supervisor {

struct SupervisorOptions {
  // The pause between a process's end and its relaunch.
  static constexpr std::chrono::milliseconds kRelaunchDelay{1000};
  // The pause before each stop round (after the call, then after the previous round ended).
  static constexpr std::chrono::milliseconds kStopRoundInterval{200};
  // How long one run of a custom stop command is waited for before its tree is ended.
  static constexpr std::chrono::milliseconds kStopCommandLimit{5000};
  // How long a stop waits for each tree to end by itself after its Ctrl+C.
  static constexpr std::chrono::milliseconds kGracefulLimit{10000};
  // How long a stop waits for a tree it has ended to be gone before it goes on.
  static constexpr std::chrono::milliseconds kTreeEndBound{5000};

  std::chrono::milliseconds relaunch_delay = kRelaunchDelay;
  std::chrono::milliseconds stop_round_interval = kStopRoundInterval;
  std::chrono::milliseconds stop_command_limit = kStopCommandLimit;
  // Zero: no Ctrl+C; the stop rounds alone end the processes.
  std::chrono::milliseconds graceful_limit = kGracefulLimit;
  std::chrono::milliseconds tree_end_bound = kTreeEndBound;
  // Loads one definition by name, logging its own failed step; empty: LoadDefinition, logging on
  // `logger`.
  std::function<Result<definitions::ProcessDefinition>(std::string_view name)> load_definition;
  // The file that definition `name` is loaded from, named in its output file when it fails to
  // load; empty: daemon/<name>.json beside the executable, where LoadDefinition reads it.
  std::function<std::string(std::string_view name)> definition_file;
  // Where Supervise waits for Interrupt or Terminate; null: SystemSignals().
  SignalHub* signals = nullptr;
  // Creates the processes; null: SystemProcessLauncher().
  std::shared_ptr<ProcessLauncher> launcher;
  // Receives every record; null: they are dropped.
  std::shared_ptr<log::Logger> logger;
  // Starts the thread of one watcher; empty: std::thread. May throw, as creating a thread does.
  std::function<std::thread(std::function<void()> body)> start_thread;
  // Opens the file that keeps the output of the processes of definition `name`, once per name;
  // empty, or a null result: their output is kept in memory only.
  std::function<std::shared_ptr<process::OutputLog>(std::string_view name)> open_output_log;
};

struct Slot;

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  // Stops as Stop does and joins the watchers. A Supervise of this object must have returned.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Replaces the stop flag by a new, cleared one. Call before Supervise (the constructor already
  // made one).
  void ResetStopFlag();
  // Launches every name in order, each followed by its watcher; then waits for the first
  // Interrupt or Terminate and runs Stop, or for the signal hub to settle (whoever settles it
  // has stopped the supervision), and settles the hub. Once a stop has begun, no further name is
  // launched.
  void Supervise(const std::vector<std::string>& names);
  // Sets the stop flag; sends each running tree one Ctrl+C, the last definition's first, and
  // waits up to graceful_limit for it to end by itself before the next (a tree that does not
  // end is stopped as a round stops it); then every stop_round_interval runs a stop round for
  // whatever is left, until every watcher has ended. Any number of runs may overlap: the Ctrl+C
  // phase runs once, and the others wait for it; all of them return once nothing is left that
  // could still start a process and no round of any run is still running.
  void Stop();
  // While a stop runs: at most how much longer its current step may take (a tree's wait after
  // its Ctrl+C, a stop command, a round). Zero before a stop and after it.
  std::chrono::milliseconds StopStepLeft() const;

 private:
  friend class SupervisorPeer;  // supervisor_internal.h

  std::shared_ptr<StopFlag> stop_flag() const;
  // Creates or renews the slot's record and starts it; false when a stop has begun, and nothing
  // was started.
  bool LaunchSlot(Slot& slot);
  void WatchSlot(const std::shared_ptr<Slot>& slot);
  // Starts the watcher of `slot`; an error when its thread cannot be created.
  Status StartWatcher(const std::shared_ptr<Slot>& slot);
  // One stop round; false when nothing was left to stop (the round did not run).
  bool StopRound();
  // Runs the record's custom stop commands in order, then terminates its process.
  void StopRecord(const LaunchedProcess& record);
  // The Ctrl+C phase of a stop, once per stop flag; a run that comes later waits for it.
  void StopGracefullyOnce();
  // One slot's part of it.
  void StopGracefully(const Slot& slot);
  // Stops the record as a round would and waits (tree_end_bound) for its wait to return.
  void EndRecord(const LaunchedProcess& record);
  // Waits until the record's wait has returned, at most until `deadline`; true once it has.
  bool WaitEnded(const LaunchedProcess& record, std::chrono::steady_clock::time_point deadline);
  // The record's start (from kStarting) or end (to kEnded) under the slots lock, for those who
  // wait for it.
  void SetPhase(LaunchedProcess& record, LaunchedProcess::Phase phase);
  void SetStepDeadline(std::chrono::steady_clock::time_point deadline);
  // Loads the definition of `name` and builds its record; the failed load is logged.
  Result<std::shared_ptr<LaunchedProcess>> LoadLaunchedProcess(std::string_view name);
  // A new record of the definition of `previous`, for its relaunch.
  std::shared_ptr<LaunchedProcess> RelaunchedProcess(const LaunchedProcess& previous);
  // A new record of `definition`, its process built (the program looked up) but not started.
  std::shared_ptr<LaunchedProcess> NewLaunchedProcess(
      const definitions::ProcessDefinition& definition);
  log::Logger& logger() const;

  SupervisorOptions options_;

  mutable std::mutex slots_mu_;            // the table, every slot's record and each record's phase
  std::condition_variable phase_changed_;  // a record's phase moved, under slots_mu_
  std::vector<std::shared_ptr<Slot>> slots_;

  // The Ctrl+C phase of the current stop flag: not yet begun, running, done.
  enum class Graceful { kNotBegun, kRunning, kDone };
  std::mutex graceful_mu_;
  std::condition_variable graceful_done_;
  Graceful graceful_ = Graceful::kNotBegun;

  // The end of the current step of a stop, in steady_clock ticks; 0 outside a stop.
  std::atomic<std::chrono::steady_clock::rep> step_deadline_{0};

  // Counts every activity that may still start a process: each watcher until it ends and a
  // launch loop of Supervise while it runs; a running stop round holds it. Every Stop returns
  // only when the count is zero and no round, of any run, holds it.
  CountLatch watcher_count_;

  mutable std::mutex stop_flag_mu_;
  std::shared_ptr<StopFlag> stop_flag_;

  std::mutex threads_mu_;
  std::vector<std::thread> watcher_threads_;
};

// The longest a stop of the default supervisor takes, at its bounds: for each of the two trees,
// its Ctrl+C's helper (5 s at most) and its 10 s, then, for one that did not end, its stop
// commands (5 s each; a few of them) and the end of its tree (5 s); the rounds after that find
// nothing left.
inline constexpr std::chrono::milliseconds kStopBound{60000};

}  // namespace quarnel::supervisor
