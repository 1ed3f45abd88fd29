// The process supervisor: launches the named definitions in order, relaunches each process a
// fixed delay after it ends, and on a stop asks each tree to end with a Ctrl+C, the last
// definition's first, ending what does not.
//
// One thread owns all of it: the one that calls Supervise runs the supervisor's loop, which alone
// reads and writes the slots, their processes, their states and deadlines. Every other thread
// only hands the loop an event through its port (Stop, a signal; the processes' own events come
// from the process layer) or reads what the loop published (StopStepLeft, StopBound). The table
// of states and events is in loop_table.cpp.
//
// The daemon's own supervisor, with the production settings, is startup's DefaultSupervisor().
// Tests build Supervisor objects of their own, with short delays, their own signal hub,
// definition loader and process launcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "acl/check.h"
#include "common/error.h"
#include "definitions/process_definition.h"
#include "log/log.h"
#include "process/console_ctrl.h"
#include "process/event_port.h"
#include "process/output_log.h"
#include "supervisor/process_launcher.h"
#include "supervisor/signal_hub.h"
#include "supervisor/stop_bound.h"

namespace quarnel::supervisor {

struct SupervisorOptions {
  // The pause between a process's end and its relaunch.
  static constexpr std::chrono::milliseconds kRelaunchDelay{1000};
  // While a stop ends a tree: how often the end is made again and the tree read.
  static constexpr std::chrono::milliseconds kStopRoundInterval{200};
  // While a tree drains: how often its count is read, as the job's message may not come.
  static constexpr std::chrono::milliseconds kTreeRecheck{50};

  std::chrono::milliseconds relaunch_delay = kRelaunchDelay;
  std::chrono::milliseconds stop_round_interval = kStopRoundInterval;
  std::chrono::milliseconds tree_recheck = kTreeRecheck;
  // The bounds of each step of a stop (stop_bound.h).
  StopLimits limits;
  // A tree's time after its Ctrl+C when its definition gives no stop_timeout_s. Zero: no Ctrl+C
  // for any tree; a stop ends each by its stop commands and its end alone.
  std::chrono::milliseconds graceful_limit = StopLimits::kGracefulLimit;
  // Loads one definition by name, logging its own failed step; empty: LoadDefinition, logging on
  // `logger`.
  std::function<Result<definitions::ProcessDefinition>(std::string_view name)> load_definition;
  // The file that definition `name` is loaded from, named in its output file when it fails to
  // load; empty: daemon/<name>.json beside the executable, where LoadDefinition reads it.
  std::function<std::string(std::string_view name)> definition_file;
  // Where Supervise takes Interrupt and Terminate from; null: SystemSignals().
  SignalHub* signals = nullptr;
  // Creates the processes; null: SystemProcessLauncher().
  std::shared_ptr<ProcessLauncher> launcher;
  // Receives every record; null: they are dropped.
  std::shared_ptr<log::Logger> logger;
  // Opens the file that keeps the output of the processes of definition `name`, once per name;
  // empty, or a null result: their output goes nowhere.
  std::function<std::shared_ptr<process::OutputLog>(std::string_view name)> open_output_log;
  // The file that the loop keeps the state of each process in (state_file.h), written anew at
  // every change; empty: none.
  std::string state_file;
  // How long the file may keep refusing its writes before that is an error record (a reader
  // holding it a moment is none).
  std::chrono::milliseconds state_failure_told{1000};
  // Who can change what runs as LocalSystem (acl/check.h): the check of quarnel.exe, its
  // directory and daemon\ before the first definition is loaded, and of each definition's file,
  // program and stop commands right after it is loaded, before its start. Each exposed path is a
  // warn record ("acl", with its path and who can change it) and a marked line in the output
  // file of its definition (of every definition, for the first check's); each failure an error
  // record. Never delays a start by more than the check itself. Empty: no check.
  std::function<acl::CheckReport()> check_layout;
  std::function<acl::CheckReport(const std::string& file, const definitions::ProcessDefinition&)>
      check_definition;
};

// Told, from the loop, the longest a stop can take once every definition has been loaded (the
// service renews its preshutdown time-out from it). Must not block for long.
using StopBoundKnown = std::function<void(std::chrono::milliseconds bound)>;

class Loop;

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  // Stops as Stop does. A Supervise of this object must have returned.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Runs the loop on the calling thread: launches every name in order, each right after its
  // definition is loaded, and supervises them; on the first Interrupt or Terminate, or a Stop,
  // stops them; then returns once a signal has come or the signal hub has settled (whoever
  // settles it has stopped the supervision), and settles the hub. Once a stop has begun, no
  // further name is launched and nothing is relaunched. Call once.
  void Supervise(const std::vector<std::string>& names, StopBoundKnown stop_bound_known = {});
  // Asks the loop for the stop and waits until it is done: one tree at a time, the last
  // definition's first, each gets one Ctrl+C and its time to end by itself; one that does not is
  // ended by its stop commands and its end. Any number of calls may overlap, from any thread:
  // one stop runs, and every call returns when it has ended. Returns at once when no loop runs.
  // An error when a tree could not be ended.
  Status Stop();
  // While a stop runs: at most how much longer its current step may take. While none runs and
  // the loop does: how long the first step of a stop begun now would take. Zero otherwise.
  std::chrono::milliseconds StopStepLeft() const;
  // The longest a stop can take with the definitions loaded so far (before the first is loaded:
  // with the defaults).
  std::chrono::milliseconds StopBound() const;

 private:
  friend class Loop;
  friend class SupervisorPeer;  // supervisor_peer.h, for this library's tests

  // What the loop publishes, under mu_.
  struct Published {
    bool loop_running = false;
    bool stop_requested = false;
    bool stop_done = false;
    Status outcome;
    // The end of the stop's current step; time_point() outside a stop.
    std::chrono::steady_clock::time_point step_deadline{};
    std::chrono::milliseconds first_step{0};
    std::chrono::milliseconds stop_bound{0};
  };

  SupervisorOptions options_;
  std::shared_ptr<process::EventPort> port_;  // null when it could not be made
  Status port_error_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  Published published_;
};

}  // namespace quarnel::supervisor
