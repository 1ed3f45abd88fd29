// The process supervisor: launches the named definitions in order, relaunches each process a
// fixed delay after it ends, and on a stop runs the stop rounds until every watcher has ended.
//
// The package-wide free functions RunCmds, WaitExit and initExitFlag work on one process-wide
// supervisor with the production settings. Tests build Supervisor objects of their own, with
// short delays, their own signal hub, definition loader and process launcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "log/log.h"
#include "tools_executor/exe_cfg.h"
#include "tools_executor/exe_cmd.h"
#include "tools_executor/exit.h"
#include "tools_executor/signals.h"

namespace quarnel::tools_executor {

struct SupervisorOptions {
  // The pause between a process's end and its relaunch.
  static constexpr std::chrono::milliseconds kRelaunchDelay{1000};
  // The pause before each stop round (after the call, then after the previous round ended).
  static constexpr std::chrono::milliseconds kStopRoundInterval{200};
  // How long one run of a custom stop command is waited for before its tree is ended.
  static constexpr std::chrono::milliseconds kStopCommandLimit{5000};

  std::chrono::milliseconds relaunch_delay = kRelaunchDelay;
  std::chrono::milliseconds stop_round_interval = kStopRoundInterval;
  std::chrono::milliseconds stop_command_limit = kStopCommandLimit;
  // Loads one definition by name, logging its own failed step; empty: loadCfg.
  std::function<Result<exeCfg>(std::string_view name)> load_cfg;
  // The file that definition `name` is loaded from, named in its output file when it fails to
  // load; empty: daemon/<name>.json beside the executable, where loadCfg reads it.
  std::function<std::string(std::string_view name)> definition_file;
  // Where RunCmds waits for Interrupt or Terminate; null: SystemSignals().
  SignalHub* signals = nullptr;
  // Creates the processes; null: SystemProcessLauncher().
  std::shared_ptr<ProcessLauncher> launcher;
  // Receives every record; null: DaemonLogger(), read at each record.
  std::shared_ptr<log::Logger> logger;
  // Starts the thread of one watcher; empty: std::thread. May throw, as creating a thread does.
  std::function<std::thread(std::function<void()> body)> start_thread;
  // Opens the file that keeps the output of the processes of definition `name`, once per name;
  // empty, or a null result: their output is kept in memory only.
  std::function<std::shared_ptr<process::OutputLog>(std::string_view name)> open_output_log;
};

// One name's cell: its current record, or none when the definition failed to load, and the file
// of its processes' output.
struct cmdSlot {
  std::string name;
  std::shared_ptr<exeCmd> record;                  // guarded by the supervisor's slots lock
  std::shared_ptr<process::OutputLog> output_log;  // set at creation; may be null
};

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions options = {});
  // Stops (WaitExit) and joins the watchers. A RunCmds of this object must have returned.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Replaces the stop flag by a new, cleared one. Call before RunCmds (the constructor already
  // made one).
  void initExitFlag();
  // Launches every name in order, each followed by its watcher; then waits for the first
  // Interrupt or Terminate and runs WaitExit. Once a stop has begun, no further name is
  // launched.
  void RunCmds(const std::vector<std::string>& names);
  // Sets the stop flag, then every stop_round_interval runs a stop round, until every watcher
  // has ended. Any number of runs may overlap; all of them return once nothing is left that
  // could still start a process and no round of any run is still running.
  void WaitExit();

  // For tests: the current stop flag.
  std::shared_ptr<flag> stopFlagForTesting() const { return stopFlag(); }
  // For tests: the watchers not yet ended, plus a launch loop in progress.
  int activeCountForTesting() const { return watcherCount.count(); }
  // For tests: the current record of slot i (null for an empty slot or one not yet created).
  std::shared_ptr<exeCmd> currentRecordForTesting(std::size_t i) const;

 private:
  std::shared_ptr<flag> stopFlag() const;
  void launchSlot(cmdSlot& slot);
  void watchSlot(std::shared_ptr<cmdSlot> slot);
  // Starts the watcher of `slot`; an error when its thread cannot be created.
  Status startWatcher(const std::shared_ptr<cmdSlot>& slot);
  // One stop round; false when nothing was left to stop (the round did not run).
  bool stopRound();
  // Runs the record's custom stop commands in order, then terminates its process.
  void stopRecord(const exeCmd& record);
  Result<std::shared_ptr<exeCmd>> newCmdFromCfg(std::string_view name);
  std::shared_ptr<exeCmd> newCmdFromStoppedCmd(const exeCmd& previous);
  std::shared_ptr<exeCmd> newCmd(const exeCfg& cfg);
  log::Logger& logger() const;

  SupervisorOptions options_;

  mutable std::mutex slots_mu_;  // the table and every slot's record
  std::vector<std::shared_ptr<cmdSlot>> cmdSlots;

  // Counts every activity that may still start a process: each watcher until it ends and a
  // launch loop of RunCmds while it runs; a running stop round holds it. Every WaitExit returns
  // only when the count is zero and no round, of any run, holds it.
  CountLatch watcherCount;

  mutable std::mutex flag_mu_;
  std::shared_ptr<flag> exitFlag;

  std::mutex threads_mu_;
  std::vector<std::thread> watchers_;
};

// The process-wide supervisor with the production settings (SystemSignals, Commands, loadCfg,
// daemonLogger, each definition's output in daemon/log/<name>.log beside the executable, with
// the log files' limits). Never destroyed.
Supervisor& DefaultSupervisor();

// The package's operations on DefaultSupervisor().
void initExitFlag();
void RunCmds(const std::vector<std::string>& names);
void WaitExit();

}  // namespace quarnel::tools_executor
