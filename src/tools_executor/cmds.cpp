// Launching, watching and relaunching the supervised processes.
#include "tools_executor/cmds.h"

#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "process/command_line.h"
#include "process/command_rules.h"
#include "tools_executor/startup.h"
#include "tools_executor/state.h"

namespace quarnel::tools_executor {

void exeCmd::logErr(const Error& err, log::Logger& logger) {
  errput->Append(output->Contents());
  errput->Append(err.text());
  logger.Error(errput->Contents());
}

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {
  if (!options_.load_cfg) options_.load_cfg = [](std::string_view name) { return loadCfg(name); };
  if (!options_.definition_file) {
    options_.definition_file = [](std::string_view name) {
      Result<std::string> dir = GetCurrentPath();
      return dir ? definitionFile(dir.value(), name) : std::string(name);
    };
  }
  if (options_.signals == nullptr) options_.signals = &SystemSignals();
  if (!options_.launcher) options_.launcher = SystemProcessLauncher();
  initExitFlag();
}

Supervisor::~Supervisor() {
  WaitExit();
  std::lock_guard lock(threads_mu_);
  for (std::thread& t : watchers_) t.join();
}

log::Logger& Supervisor::logger() const {
  // The daemon's logger is installed once at start-up and kept for the life of the process.
  return options_.logger ? *options_.logger : *DaemonLogger();
}

std::shared_ptr<exeCmd> Supervisor::currentRecordForTesting(std::size_t i) const {
  std::lock_guard lock(slots_mu_);
  return i < cmdSlots.size() ? cmdSlots[i]->record : nullptr;
}

std::shared_ptr<exeCmd> Supervisor::newCmd(const exeCfg& cfg) {
  auto record = std::make_shared<exeCmd>();
  static_cast<exeCfg&>(*record) = cfg;
  record->cmd = options_.launcher->Build(*record);  // the program lookup happens here
  return record;
}

Result<std::shared_ptr<exeCmd>> Supervisor::newCmdFromCfg(std::string_view name) {
  Result<exeCfg> cfg = options_.load_cfg(name);
  if (!cfg) {
    logger().ErrErr("loadCfg", cfg.error());
    return cfg.error();
  }
  return newCmd(cfg.value());
}

std::shared_ptr<exeCmd> Supervisor::newCmdFromStoppedCmd(const exeCmd& previous) {
  // The stored definition is already expanded: no file is read and nothing expanded again.
  return newCmd(previous.cfg());
}

void Supervisor::launchSlot(cmdSlot& slot) {
  std::shared_ptr<exeCmd> previous;
  {
    std::lock_guard lock(slots_mu_);
    previous = slot.record;
  }
  std::shared_ptr<exeCmd> next;
  if (previous) {
    next = newCmdFromStoppedCmd(*previous);
  } else {
    Result<std::shared_ptr<exeCmd>> made = newCmdFromCfg(slot.name);
    if (!made) {
      logger().ErrErr("newCmdFromCfg", made.error());
      // Where the operator looks for the process: its own output file names the broken file.
      if (slot.output_log) {
        slot.output_log->LoadFailed(options_.definition_file(slot.name), made.error().text());
      }
      return;  // the slot stays empty
    }
    next = std::move(made).value();
  }

  if (slot.output_log) next->run = slot.output_log->Begin();
  Status start_error;
  std::optional<process::StepError> job_failure;
  {
    // Held from the replacement until the start has returned: a stop round sees either the
    // previous record or this one with its start completed.
    std::lock_guard lock(slots_mu_);
    slot.record = next;
    next->output->Clear();
    next->errput->Clear();
    if (next->run) {
      next->cmd->SetStdout(std::make_shared<process::TeeSink>(next->output, next->run->Stdout()));
      next->cmd->SetStderr(std::make_shared<process::TeeSink>(next->errput, next->run->Stderr()));
    } else {
      next->cmd->SetStdout(next->output);
      next->cmd->SetStderr(next->errput);
    }
    start_error = next->cmd->Start();
    // The file holds the output back until this line is in, so that it comes first.
    if (next->run && !start_error) {
      next->run->Started(next->cmd->pid(), process::BuildCommandLine(commandArgs(next->cfg())));
    }
    if (!start_error) job_failure = next->cmd->jobFailure();
  }
  if (start_error) {
    if (next->run) next->run->StartFailed(start_error->text());
    next->logErr(*start_error, logger());
    return;
  }
  // The process runs, but without the job that would end its tree.
  if (job_failure) logger().ErrErr(job_failure->step, job_failure->error);
}

void Supervisor::watchSlot(std::shared_ptr<cmdSlot> slot) {
  struct Leave {
    CountLatch& latch;
    ~Leave() { latch.Done(); }
  } leave{watcherCount};

  for (;;) {
    std::shared_ptr<exeCmd> record;
    {
      std::lock_guard lock(slots_mu_);
      record = slot->record;
    }
    Status wait_error;
    if (record) {
      wait_error = record->cmd->Wait();
      if (record->run && record->cmd->started()) {
        record->run->Ended(wait_error ? wait_error->text() : process::ExitStatusText(0));
      }
    } else {
      // The definition failed to load at the first launch; it is not read again. Nothing runs
      // here, so this watcher only waits for the stop.
      stopFlag()->waitEnabled();
    }
    // The flag is read right after the wait only: a stop that begins during the pause below
    // still sees one more relaunch, which a later stop round ends.
    if (stopFlag()->isEnabled()) return;
    std::this_thread::sleep_for(options_.relaunch_delay);
    if (wait_error) logger().ErrErr("c.cmd.Wait", *wait_error);
    launchSlot(*slot);
  }
}

void Supervisor::RunCmds(const std::vector<std::string>& names) {
  // The launch loop counts in the latch while it runs, so a WaitExit that begins meanwhile
  // cannot return while a launch could still start a process; the flag is read after the count
  // went up, so a stop that began earlier is seen here and nothing more is launched.
  watcherCount.Add(1);
  for (const std::string& name : names) {
    if (stopFlag()->isEnabled()) break;
    auto slot = std::make_shared<cmdSlot>();
    slot->name = name;
    if (options_.open_output_log) slot->output_log = options_.open_output_log(name);
    {
      std::lock_guard lock(slots_mu_);
      cmdSlots.push_back(slot);
    }
    launchSlot(*slot);
    watcherCount.Add(1);
    if (Status err = startWatcher(slot)) {
      // Nothing would ever wait for this slot's process, relaunch it or let a stop finish with
      // it: take the count back, and stop what runs unwatched.
      watcherCount.Done();
      logger().ErrErr("watchSlot", *err);
      std::shared_ptr<exeCmd> record;
      {
        std::lock_guard lock(slots_mu_);
        record = slot->record;
      }
      if (record && record->cmd->started()) stopRecord(*record);
    }
  }
  watcherCount.Done();

  // Registered only now: a signal that arrives earlier is not seen here. The registration stays,
  // so later signals are still taken (and fill a queue that is never read again).
  auto signals = std::make_shared<SignalQueue>();
  options_.signals->Notify(signals, {Signal::Interrupt, Signal::Terminate});
  signals->Wait();
  WaitExit();
  // A console handler that delivered a Terminate may now let the system end the process.
  options_.signals->Settle();
}

Status Supervisor::startWatcher(const std::shared_ptr<cmdSlot>& slot) {
  const std::string what = "starting the watcher of " + slot->name + ": ";
  try {
    std::function<void()> body = [this, slot] { watchSlot(slot); };
    std::lock_guard lock(threads_mu_);
    // Room first: a thread that exists must never be lost to a failed growth of the list.
    watchers_.reserve(watchers_.size() + 1);
    watchers_.push_back(options_.start_thread ? options_.start_thread(std::move(body))
                                              : std::thread(std::move(body)));
  } catch (const std::system_error& e) {
    return Error(what + e.what(), static_cast<std::uint32_t>(e.code().value()));
  } catch (const std::exception& e) {  // std::bad_alloc
    return Error(what + e.what());
  }
  return Ok();
}

Supervisor& DefaultSupervisor() {
  static Supervisor* const supervisor = [] {
    SupervisorOptions options;
    options.open_output_log = openOutputLog;
    return new Supervisor(std::move(options));  // lives until the process ends
  }();
  return *supervisor;
}

void RunCmds(const std::vector<std::string>& names) { DefaultSupervisor().RunCmds(names); }

}  // namespace quarnel::tools_executor
