// The supervisor's loop: it waits on its port for whichever comes first, an event or the nearest
// deadline, and runs the action that the table (loop_table.cpp) gives for the slot's state.
#include "loop.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "acl/steps.h"
#include "common/exception.h"
#include "common/text.h"
#include "process/command.h"
#include "process/command_rules.h"
#include "process/output_lines.h"
#include "supervisor/steps.h"

namespace quarnel::supervisor {
namespace {

// How often a sender that could not be started is tried again, within its bound.
constexpr std::chrono::milliseconds kSenderRetry{100};

constexpr std::string_view kEndedByStop = "; its tree was ended by the stop";

// A state file that cannot be replaced is tried again this often, and its failure told once it
// has lasted this long.
constexpr std::chrono::milliseconds kStateRetry{50};

std::chrono::milliseconds Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

}  // namespace

Loop::Loop(Supervisor& owner, std::shared_ptr<process::EventPort> port,
           StopBoundKnown stop_bound_known)
    : owner_(owner),
      options_(owner.options_),
      port_(std::move(port)),
      stop_bound_known_(std::move(stop_bound_known)) {}

Loop::~Loop() = default;

log::Logger& Loop::logger() { return *options_.logger; }

std::uint64_t Loop::NewKey(std::size_t slot, Owner owner) {
  const std::uint64_t key = next_key_++;
  keys_[key] = Target{slot, owner};
  return key;
}

void Loop::Forget(std::uint64_t& key) {
  keys_.erase(key);
  key = 0;
}

void Loop::Retire(std::unique_ptr<process::Process> process, std::uint64_t key) {
  if (!process) return;
  // Destroyed at once when nothing of it is left to drain: its copies are then joined at once.
  if (process->OutputEnded() && process->TreeEnded()) {
    keys_.erase(key);
    return;
  }
  keys_[key].owner = Owner::kRetired;
  retired_[key] = std::move(process);
}

// ---- The loop ----------------------------------------------------------------------------------

void Loop::Run(const std::vector<std::string>& names) {
  names_ = names;
  started_ = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto slot = std::make_unique<Slot>();
    slot->index = i;
    slot->name = names[i];
    slot->file = options_.definition_file(names[i]);
    slot->budget = StopBudget{options_.graceful_limit, 0};
    slots_.push_back(std::move(slot));
  }
  // The signals are taken from the first moment on: one that comes while the definitions are
  // loaded stops what was launched so far, and nothing more is launched.
  signals_ = std::make_shared<SignalQueue>([port = port_] {
    port->Post({0, process::PortEventKind::kWake, kWakeSignal});
  });
  options_.signals->Notify(signals_, {Signal::kInterrupt, Signal::kTerminate});
  bool stop_requested = false;
  {
    // Under the lock that Stop reads the loop's presence under: a Stop that came before is seen
    // here, and one that comes after posts to the loop.
    std::lock_guard lock(owner_.mu_);
    owner_.published_.loop_running = true;
    stop_requested = owner_.published_.stop_requested;
  }
  Publish();
  WriteState(false);
  if (stop_requested) BeginStop();
  while (!(stop_done_ && (signal_seen_ || settled_))) {
    try {
      if (!stopping_ && next_launch_ < slots_.size()) {
        // Between two launches, whatever has come meanwhile (a stop) is taken first.
        TakePending();
        if (!stopping_) LaunchNext();
        FireDue();
      } else {
        WaitAndHandle();
      }
      Publish();
      WriteState(false);
    } catch (...) {
      // A step that failed (no memory left, say) must not end the supervision unstopped: it is
      // logged, and the loop goes on from the state it left.
      logger().Error("supervisor: " + CurrentExceptionText());
    }
  }
  WriteState(true);
  {
    std::lock_guard lock(owner_.mu_);
    owner_.published_.loop_running = false;
  }
  owner_.changed_.notify_all();
  // A console handler that delivered a Terminate may now let the system end the process.
  options_.signals->Settle();
}

void Loop::WaitAndHandle() {
  if (std::optional<process::PortEvent> e = port_->WaitUntil(NextDue())) Handle(*e);
  FireDue();
}

Clock::time_point Loop::NextDue() const {
  Clock::time_point due = state_retry_;
  for (const auto& slot : slots_) {
    due = std::min({due, slot->deadline, slot->recheck});
    for (const FollowUp& f : slot->followups) due = std::min({due, f.deadline, f.retry});
  }
  return due;
}

void Loop::FireDue() {
  const Clock::time_point now = Clock::now();
  for (const auto& owned : slots_) {
    Slot& slot = *owned;
    FireFollowUps(slot, now);
    if (slot.recheck <= now) {
      slot.recheck = kNever;
      Dispatch(slot, SlotEvent::kRecheck);
    }
    if (slot.deadline <= now) {
      slot.deadline = kNever;
      Dispatch(slot, SlotEvent::kDeadline);
    }
  }
}

void Loop::Handle(const process::PortEvent& event) {
  if (event.key == 0) {
    HandleOwn(event.value);
    return;
  }
  const auto it = keys_.find(event.key);
  if (it == keys_.end()) return;  // of a process, a sender or a command that is gone
  const Target target = it->second;
  Slot& slot = *slots_[target.slot];
  switch (target.owner) {
    case Owner::kProcess:
      HandleProcess(slot, event);
      break;
    case Owner::kSend:
      if (event.kind == process::PortEventKind::kSent) Dispatch(slot, SlotEvent::kSent);
      if (event.kind == process::PortEventKind::kSenderEnded) Dispatch(slot, SlotEvent::kSendEnded);
      break;
    case Owner::kFollowUp:
      if (event.kind == process::PortEventKind::kSenderEnded) OnFollowUpDone(slot, event.key);
      break;
    case Owner::kCommand:
      if (event.kind == process::PortEventKind::kExited) Dispatch(slot, SlotEvent::kCommandEnded);
      break;
    case Owner::kRetired: {
      const auto retired = retired_.find(event.key);
      if (retired != retired_.end() && retired->second->OutputEnded() &&
          retired->second->TreeEnded()) {
        retired_.erase(retired);
        keys_.erase(event.key);
      }
      break;
    }
  }
}

void Loop::HandleOwn(std::uint32_t what) {
  if (what == kWakeSignal) {
    while (signals_->WaitFor(std::chrono::milliseconds::zero())) signal_seen_ = true;
    if (signals_->closed()) settled_ = true;
    if (signal_seen_ || settled_) BeginStop();
    return;
  }
  if (what == kWakeStop) BeginStop();
}

void Loop::HandleProcess(Slot& slot, const process::PortEvent& event) {
  if (!slot.record || slot.record->key != event.key) return;
  switch (event.kind) {
    case process::PortEventKind::kExited:
      Dispatch(slot, SlotEvent::kExited);
      break;
    case process::PortEventKind::kNewProcess:
      OnNewProcess(slot, event.value);
      break;
    default:
      break;
  }
  CheckDrained(slot);
}

void Loop::Dispatch(Slot& slot, SlotEvent event) {
  DispatchOnly(slot, event);
  AdvanceTurn();
}

void Loop::DispatchOnly(Slot& slot, SlotEvent event) {
  const Action action =
      kTable[static_cast<std::size_t>(slot.state)][static_cast<std::size_t>(event)];
  if (action != nullptr) (this->*action)(slot);
}

void Loop::CheckDrained(Slot& slot) {
  Record* r = slot.record.get();
  if (r == nullptr || r->drained) return;
  if (!r->process->Exited() || !r->process->TreeEnded() || !r->process->OutputEnded()) return;
  r->drained = true;
  Dispatch(slot, SlotEvent::kDrained);
}

// ---- Launching ---------------------------------------------------------------------------------

void Loop::LaunchNext() {
  if (next_launch_ == 0) {
    // The output files first: the first check's lines go into every one of them.
    for (const auto& s : slots_) {
      if (options_.open_output_log) s->output_log = options_.open_output_log(s->name);
    }
    if (options_.check_layout) ReportLayout(options_.check_layout(), nullptr);
  }
  Slot& slot = *slots_[next_launch_++];
  Result<definitions::ProcessDefinition> cfg = options_.load_definition(slot.name);
  if (!cfg.ok()) {
    logger().ErrErr(kStepLoadDefinition, cfg.error());
    logger().ErrErr(kStepLoadLaunchedProcess, cfg.error());
    slot.load_error = cfg.error().text();
    // Where the operator looks for the process: its own output file names the broken file.
    if (slot.output_log) {
      slot.output_log->LoadFailed(options_.definition_file(slot.name), cfg.error().text());
    }
    slot.budget = StopBudget{};  // nothing of it will run
  } else {
    slot.definition = std::move(cfg.value());
    slot.budget = BudgetOf(*slot.definition, options_.graceful_limit);
    // Before its start, once it is known what it runs.
    if (options_.check_definition) {
      ReportLayout(options_.check_definition(slot.file, *slot.definition), &slot);
    }
  }
  // A stop that came while the definition was read: nothing starts once it has begun.
  TakePending();
  if (slot.definition && !stopping_) StartProcess(slot);
  if (next_launch_ == slots_.size() && stop_bound_known_) {
    stop_bound_known_(StopBound(Budgets(), options_.limits));
  }
}

void Loop::ReportLayout(const acl::CheckReport& report, Slot* slot) {
  for (const acl::Finding& finding : report.findings) {
    logger().Warn(acl::kStepAcl, {log::LogField::String(acl::kFieldPath, finding.path),
                                  log::LogField::String(acl::kFieldChangedBy, finding.changed_by)});
    for (const auto& s : slots_) {
      if ((slot == nullptr || s.get() == slot) && s->output_log) s->output_log->Note(finding.line);
    }
  }
  for (const Error& failure : report.failures) logger().ErrErr(acl::kStepAcl, failure);
}

void Loop::TakePending() {
  while (std::optional<process::PortEvent> e = port_->WaitUntil(Clock::time_point::min())) {
    Handle(*e);
  }
}

void Loop::StartProcess(Slot& slot) {
  auto record = std::make_unique<Record>();
  record->process = options_.launcher->Build(*slot.definition);
  if (slot.output_log) {
    record->output = slot.output_log->Begin();
    record->process->SetStdout(record->output->Stdout());
    record->process->SetStderr(record->output->Stderr());
  }
  record->key = NewKey(slot.index, Owner::kProcess);
  if (Status failed = record->process->Start(port_, record->key); !failed.ok()) {
    keys_.erase(record->key);
    if (record->output) record->output->StartFailed(failed->text());
    // A start failure is its message alone: nothing ran, so nothing was captured before it.
    logger().Error(failed->text());
    slot.pending_wait_error = Error("exec: not started");
    slot.state = SlotState::kPaused;
    slot.deadline = Clock::now() + options_.relaunch_delay;
    return;
  }
  record->started_at = std::chrono::system_clock::now();
  record->started_steady = Clock::now();
  ++slot.starts;
  // The file holds the output back until this line is in, so that it comes first.
  if (record->output) {
    record->output->Started(record->process->pid(), record->process->command_line());
  }
  // The process runs, but without the job that would end its tree.
  if (std::optional<process::StepError> job = record->process->job_failure()) {
    logger().ErrErr(job->step, job->error);
  }
  slot.record = std::move(record);
  slot.state = SlotState::kRunning;
  slot.deadline = kNever;
  slot.recheck = kNever;
  CheckDrained(slot);
}

// ---- Actions between stops ---------------------------------------------------------------------

void Loop::Drain(Slot& slot) {
  slot.recent.clear();
  // Whatever the process left in its tree is ended with it, so that a definition never has two
  // servers once it is started again.
  slot.record->process->EndTree().IgnoreError();
  slot.state = SlotState::kDraining;
  slot.recheck = Clock::now() + options_.tree_recheck;
}

void Loop::RecheckTree(Slot& slot) {
  CheckDrained(slot);
  if (slot.state == SlotState::kDraining || slot.state == SlotState::kCtrlCSent) {
    slot.recheck = Clock::now() + options_.tree_recheck;
  }
}

void Loop::Ended(Slot& slot) {
  Finish(slot, "");
  slot.recheck = kNever;
  if (stopping_) {
    Stopped(slot);
    return;
  }
  slot.state = SlotState::kPaused;
  slot.deadline = Clock::now() + options_.relaunch_delay;
}

void Loop::Relaunch(Slot& slot) {
  // The process failed before the stop began: that is still worth its record.
  if (slot.pending_wait_error) {
    logger().ErrErr(kStepWait, *std::exchange(slot.pending_wait_error, std::nullopt));
  }
  StartProcess(slot);
}

void Loop::LogPendingAndStop(Slot& slot) {
  if (slot.pending_wait_error) {
    logger().ErrErr(kStepWait, *std::exchange(slot.pending_wait_error, std::nullopt));
  }
  Stopped(slot);
}

void Loop::Stopped(Slot& slot) {
  DropSends(slot);
  slot.state = SlotState::kStopped;
  slot.deadline = kNever;
  slot.recheck = kNever;
}

void Loop::Finish(Slot& slot, std::string_view then) {
  slot.recent.clear();
  std::unique_ptr<Record> record = std::move(slot.record);
  process::Process& p = *record->process;
  // The text of the records: the exit status, or why it cannot be told; a failed copy of the
  // output stands for a clean exit.
  Status wait_error;
  std::string status;
  if (Result<process::ExitStatus> exit = p.Exit(); !exit.ok()) {
    wait_error = exit.error();
  } else if (exit.value().code != 0) {
    wait_error = Error(process::ExitStatusText(exit.value().code));
  } else if (p.OutputEnded()) {
    wait_error = p.OutputError();
  }
  status = wait_error.ok() ? process::ExitStatusText(0) : wait_error->text();
  slot.last_end =
      LastEnd{status, std::chrono::system_clock::now(), Ms(Clock::now() - record->started_steady)};
  if (record->output) {
    record->output->Ended(status, record->ended_by_stop ? kEndedByStop : "");
    if (!then.empty()) record->output->Note(then);
  }
  // A process that ends once the stop has begun has no record: the stop ends it.
  if (!stopping_ && !wait_error.ok()) slot.pending_wait_error = *wait_error;
  Retire(std::move(record->process), record->key);
}

// ---- The stop ----------------------------------------------------------------------------------

void Loop::BeginStop() {
  if (stop_begun_) return;
  stop_begun_ = true;
  stopping_ = true;
  for (const auto& slot : slots_) DispatchOnly(*slot, SlotEvent::kStopBegun);
  turn_ = slots_.size();
  AdvanceTurn();
}

void Loop::AdvanceTurn() {
  // Reentered from the actions it runs (a tree that is stopped at once): the outer call goes on.
  if (!stop_begun_ || stop_done_ || advancing_) return;
  advancing_ = true;
  while (turn_ > 0) {
    Slot& slot = *slots_[turn_ - 1];
    if (slot.state == SlotState::kStopped) {
      --turn_;
      continue;
    }
    if (slot.turn_given) break;
    slot.turn_given = true;
    DispatchOnly(slot, SlotEvent::kTurn);
  }
  advancing_ = false;
  if (turn_ == 0) FinishStop();
}

void Loop::FinishStop() {
  stop_done_ = true;
  // Every file takes what is queued for it before the stop is told done.
  const Clock::time_point until = Clock::now() + options_.limits.flush_bound;
  for (const auto& slot : slots_) {
    if (slot->output_log) slot->output_log->Flush(until);
  }
  std::lock_guard lock(owner_.mu_);
  owner_.published_.stop_done = true;
  owner_.published_.outcome = outcome_;
  owner_.published_.step_deadline = {};
  owner_.changed_.notify_all();
}

std::chrono::milliseconds Loop::Graceful(const Slot& slot) const { return slot.budget.graceful; }

bool Loop::TreeGone(Slot& slot) {
  return slot.record && slot.record->process->Exited() && slot.record->process->TreeEnded();
}

void Loop::Note(Slot& slot, const std::string& text) {
  if (slot.record && slot.record->output) slot.record->output->Note(text);
}

void Loop::Turn(Slot& slot) {
  if (Graceful(slot) <= std::chrono::milliseconds::zero()) {
    BeginStopCommands(slot);
    return;
  }
  slot.state = SlotState::kSending;
  slot.deadline = Clock::now() + options_.limits.send_bound;
  TryStartSender(slot);
  FollowUpRecentMembers(slot);
}

void Loop::BoundDrain(Slot& slot) {
  // It ended before its turn came: it has the time of a tree's end to be gone.
  slot.deadline = Clock::now() + options_.limits.tree_end_bound;
}

void Loop::TryStartSender(Slot& slot) {
  const std::uint64_t key = NewKey(slot.index, Owner::kSend);
  Result<std::unique_ptr<process::CtrlCSend>> send =
      slot.record->process->BeginCtrlC(port_, key, nullptr);
  if (!send.ok()) {
    keys_.erase(key);
    slot.send_error = send.error();
    // Tried again while the sender's bound lasts: any failure to start it may pass.
    slot.recheck = Clock::now() + kSenderRetry;
    return;
  }
  slot.send = std::move(send.value());
  slot.send_key = key;
}

void Loop::RetrySender(Slot& slot) {
  if (!slot.send) TryStartSender(slot);
}

void Loop::SentAction(Slot& slot) { Delivered(slot); }

void Loop::Delivered(Slot& slot) {
  // Its time counts from the delivery, not from the sender's start.
  slot.sent_at = Clock::now();
  slot.state = SlotState::kCtrlCSent;
  slot.deadline = slot.sent_at + Graceful(slot);
  slot.recheck = slot.sent_at + options_.tree_recheck;
  Note(slot, "stopping: sent Ctrl+C");
  CheckDrained(slot);
}

void Loop::SendEnded(Slot& slot) {
  Status result = slot.send->result();
  if (result.ok() || slot.send->sent()) {
    Delivered(slot);
    return;
  }
  SendFailed(slot, *result);
}

void Loop::SendTimedOut(Slot& slot) {
  if (slot.send && slot.send->sent()) {
    Delivered(slot);  // a slow sender's Ctrl+C stands, and the tree gets its whole time
    return;
  }
  if (!slot.send && !slot.send_error.ok()) {
    SendFailed(slot, *slot.send_error);
    return;
  }
  SendFailed(slot, Error("ctrl-c: the sender did not end within " +
                         DurationText(options_.limits.send_bound)));
}

void Loop::SendFailed(Slot& slot, const Error& error) {
  DropSends(slot);
  if (TreeGone(slot)) {
    // The tree ended by itself as the Ctrl+C was on its way: nothing is left to stop.
    slot.state = SlotState::kEnding;
    slot.deadline = Clock::now() + options_.limits.tree_end_bound;
    slot.recheck = Clock::now() + options_.stop_round_interval;
    CheckDrained(slot);
    return;
  }
  Note(slot, "stopping: Ctrl+C could not be sent, ending its tree: " + error.text());
  logger().ErrErr(kStepSendCtrlC, error.WithPrefix(slot.name + ": "));
  BeginStopCommands(slot);
}

void Loop::EndedWhileSending(Slot& slot) {
  DropSends(slot);
  Finish(slot, "");
  Stopped(slot);
}

void Loop::EndedAfterCtrlC(Slot& slot) {
  const auto ms = Ms(Clock::now() - slot.sent_at).count();
  DropSends(slot);
  Finish(slot, "stopped: its tree ended by itself " + std::to_string(ms) + " ms after Ctrl+C");
  Stopped(slot);
}

void Loop::NotEndedAfterCtrlC(Slot& slot) {
  const std::string limit = DurationText(Graceful(slot));
  Note(slot, "stopping: its tree did not end within " + limit + " of Ctrl+C, ending it");
  logger().ErrErr(kStepWaitAfterCtrlC, Error(slot.name + ": not ended within " + limit +
                                             " of Ctrl+C, its process tree is being ended"));
  BeginStopCommands(slot);
}

void Loop::DropSends(Slot& slot) {
  slot.send.reset();  // a sender that still runs is ended
  if (slot.send_key != 0) Forget(slot.send_key);
  for (FollowUp& f : slot.followups) keys_.erase(f.key);
  slot.followups.clear();
}

// ---- Processes that join a tree after its Ctrl+C -----------------------------------------------

void Loop::OnNewProcess(Slot& slot, std::uint32_t pid) {
  // A process that its tree starts once the Ctrl+C is on its way (a batch file's server, started
  // a moment after its cmd.exe) did not get it: it gets one of its own. So does one that joined
  // just before it (RememberMember), which may not have had its console yet when the event came.
  const bool stopping = slot.state == SlotState::kSending || slot.state == SlotState::kCtrlCSent;
  if (!stopping && slot.state != SlotState::kRunning) return;
  std::unique_ptr<process::TreeMember> member = slot.record->process->OpenMember(pid);
  if (!member || member->ServesConsole()) return;
  if (!stopping) {
    RememberMember(slot, std::move(member));
    return;
  }
  FollowUp& f = slot.followups.emplace_back();
  f.member = std::move(member);
  f.deadline = Clock::now() + options_.limits.send_bound;
  TryStartFollowUp(slot, f);
}

void Loop::RememberMember(Slot& slot, std::unique_ptr<process::TreeMember> member) {
  // Held no longer than a new process may take to have its console, and a few at most.
  constexpr std::size_t kMostRecent = 8;
  const Clock::time_point now = Clock::now();
  std::erase_if(slot.recent, [&](RecentMember& m) {
    return now - m.joined > process::kCtrlCAttachFor || !m.member->Running();
  });
  if (slot.recent.size() >= kMostRecent) slot.recent.erase(slot.recent.begin());
  slot.recent.push_back({std::move(member), now});
}

void Loop::FollowUpRecentMembers(Slot& slot) {
  const Clock::time_point now = Clock::now();
  for (RecentMember& m : std::exchange(slot.recent, {})) {
    if (now - m.joined > process::kCtrlCAttachFor || !m.member->Running() ||
        m.member->ServesConsole()) {
      continue;
    }
    FollowUp& f = slot.followups.emplace_back();
    f.member = std::move(m.member);
    f.deadline = now + options_.limits.send_bound;
    TryStartFollowUp(slot, f);
  }
}

void Loop::TryStartFollowUp(Slot& slot, FollowUp& f) {
  f.key = NewKey(slot.index, Owner::kFollowUp);
  Result<std::unique_ptr<process::CtrlCSend>> send =
      slot.record->process->BeginCtrlC(port_, f.key, f.member.get());
  if (!send.ok()) {
    Forget(f.key);
    f.retry = Clock::now() + kSenderRetry;
    return;
  }
  f.send = std::move(send.value());
  f.retry = kNever;
}

void Loop::FollowUpFailed(Slot& slot, FollowUp& f, const Error& error) {
  // One that never has a console (a process that Wine left suspended as its parent ended inside
  // CreateProcessW) can only be ended: it would hold the tree for the whole of its time. The
  // console's own host (conhost.exe, a child of the console's owner) has none to attach to
  // either, and is no process to end.
  if (!f.member->Running() || f.member->ServesConsole()) return;
  f.member->End().IgnoreError();
  const std::string what =
      "process " + std::to_string(f.member->pid()) + " joined the tree after its Ctrl+C";
  Note(slot, "stopping: " + what + " and could not be sent one, ending it: " + error.text());
  logger().ErrErr(kStepSendCtrlC, error.WithPrefix(slot.name + ": " + what + ", it was ended: "));
}

void Loop::OnFollowUpDone(Slot& slot, std::uint64_t key) {
  const auto it = std::find_if(slot.followups.begin(), slot.followups.end(),
                               [&](const FollowUp& f) { return f.key == key; });
  if (it == slot.followups.end()) return;
  if (Status result = it->send->result(); !result.ok() && !it->send->sent()) {
    FollowUpFailed(slot, *it, *result);
  }
  keys_.erase(it->key);
  slot.followups.erase(it);
}

void Loop::FireFollowUps(Slot& slot, Clock::time_point now) {
  for (auto it = slot.followups.begin(); it != slot.followups.end();) {
    if (it->deadline <= now) {
      if (!it->send || !it->send->sent()) {
        FollowUpFailed(slot, *it,
                       Error("ctrl-c: the sender did not end within " +
                             DurationText(options_.limits.send_bound)));
      }
      if (it->key != 0) keys_.erase(it->key);
      it = slot.followups.erase(it);
      continue;
    }
    if (it->retry <= now) TryStartFollowUp(slot, *it);
    ++it;
  }
}

// ---- Stop commands and the end of the tree -----------------------------------------------------

void Loop::BeginStopCommands(Slot& slot) {
  DropSends(slot);
  if (slot.record) slot.record->ended_by_stop = true;
  slot.next_command = 0;
  RunNextCommand(slot);
}

void Loop::RunNextCommand(Slot& slot) {
  const std::vector<std::string>& commands = slot.definition->custom_stop_cmds;
  while (slot.next_command < commands.size()) {
    slot.command_program = commands[slot.next_command++];
    std::unique_ptr<process::Process> command =
        options_.launcher->BuildStopCommand(slot.command_program);
    const std::uint64_t key = NewKey(slot.index, Owner::kCommand);
    // One that cannot be started (a missing file) is skipped without a record.
    if (!command->Start(port_, key).ok()) {
      keys_.erase(key);
      continue;
    }
    if (std::optional<process::StepError> job = command->job_failure()) {
      logger().ErrErr(job->step, job->error);
    }
    slot.command = std::move(command);
    slot.command_key = key;
    slot.state = SlotState::kStopCommand;
    slot.deadline = Clock::now() + options_.limits.stop_command_limit;
    slot.recheck = kNever;
    return;
  }
  BeginEnding(slot);
}

void Loop::CommandEnded(Slot& slot) {
  // Its exit code is of no interest.
  Retire(std::move(slot.command), slot.command_key);
  slot.command_key = 0;
  RunNextCommand(slot);
}

void Loop::CommandTimedOut(Slot& slot) {
  slot.command->EndTree().IgnoreError();
  logger().ErrErr(
      kStepWaitStopCommand,
      Error("exec: " + QuoteText(slot.command_program) + ": not ended within " +
            DurationText(options_.limits.stop_command_limit) + ", its process tree ended"));
  Retire(std::move(slot.command), slot.command_key);
  slot.command_key = 0;
  RunNextCommand(slot);
}

void Loop::BeginEnding(Slot& slot) {
  slot.state = SlotState::kEnding;
  slot.deadline = Clock::now() + options_.limits.tree_end_bound;
  slot.recheck = Clock::now() + options_.stop_round_interval;
  if (!slot.record) {
    Stopped(slot);
    return;
  }
  slot.record->ended_by_stop = true;
  slot.record->process->EndTree().IgnoreError();
  if (slot.record->drained) {
    EndedByStop(slot);
    return;
  }
  CheckDrained(slot);
}

void Loop::EndAgain(Slot& slot) {
  // A process that joined the tree as it was being ended is ended by the next round.
  slot.record->process->EndTree().IgnoreError();
  CheckDrained(slot);
  if (slot.state == SlotState::kEnding) {
    slot.recheck = Clock::now() + options_.stop_round_interval;
  }
}

void Loop::EndedByStop(Slot& slot) {
  Finish(slot, "");
  Stopped(slot);
}

void Loop::GiveUp(Slot& slot) {
  // Its tree, or something holding its output, outlived every bound of the stop. The stop goes
  // on without it, and says so.
  Record& r = *slot.record;
  const bool exited = r.process->Exited();
  const std::string bound = DurationText(options_.limits.tree_end_bound);
  const std::string what = exited ? "its output is still held open " + bound +
                                        " after its end, by a process outside "
                                        "its tree"
                                  : "its process tree could not be ended within " + bound;
  Note(slot, "stopping: " + what + "; the stop goes on without it");
  const Error error(slot.name + ": " + what);
  logger().ErrErr(kStepEndTree, error);
  if (outcome_.ok()) outcome_ = error;
  if (exited) {
    Finish(slot, "");
  } else {
    Retire(std::move(r.process), r.key);
    slot.record.reset();
  }
  Stopped(slot);
}

// ---- What the loop publishes -------------------------------------------------------------------

SupervisionState Loop::State(bool ended) const {
  SupervisionState state;
  state.pid = process::CurrentProcessId();
  state.started = started_;
  state.stopping = stopping_ && !ended;
  state.ended = ended;
  const Clock::time_point now = Clock::now();
  const auto system_now = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = *slots_[i];
    ProcessState& p = state.processes.emplace_back();
    p.name = slot.name;
    p.file = slot.file;
    p.loaded = slot.definition.has_value();
    p.load_error = slot.load_error;
    // A definition not read yet is "not loaded" without an error.
    p.state = SlotStateName(slot.state);
    if (slot.record) {
      p.pid = slot.record->process->pid();
      p.started = slot.record->started_at;
    }
    p.starts = slot.starts;
    p.last_end = slot.last_end;
    const bool stop_step =
        slot.state == SlotState::kSending || slot.state == SlotState::kCtrlCSent ||
        slot.state == SlotState::kStopCommand || slot.state == SlotState::kEnding;
    if (stop_step && slot.deadline != kNever) {
      p.stop_deadline =
          system_now +
          std::chrono::duration_cast<std::chrono::system_clock::duration>(slot.deadline - now);
    }
  }
  return state;
}

void Loop::WriteState(bool ended) {
  if (options_.state_file.empty()) return;
  std::string document = StateDocument(State(ended));
  const bool retry_due = state_retry_ <= Clock::now();
  if (document == written_ && !retry_due) return;
  const Clock::time_point now = Clock::now();
  if (Status failed = WriteStateFile(options_.state_file, document); !failed.ok()) {
    // A reader that holds the file for a moment refuses the replace: that is no failure to tell
    // of, and it is tried again soon. One that lasts is one record while it lasts, and tried
    // again at the next change, or a second later.
    if (!state_failing_since_) state_failing_since_ = now;
    const bool lasting = now - *state_failing_since_ >= options_.state_failure_told;
    if (lasting && !state_failing_) logger().ErrErr(kStepStateFile, *failed);
    state_failing_ = state_failing_ || lasting;
    state_retry_ = now + (state_failing_ ? std::chrono::milliseconds(1000) : kStateRetry);
    written_ = std::move(document);  // what it should say: a change is tried at once
    return;
  }
  state_failing_ = false;
  state_failing_since_.reset();
  state_retry_ = kNever;
  written_ = std::move(document);
}

std::vector<StopBudget> Loop::Budgets() const {
  std::vector<StopBudget> budgets;
  budgets.reserve(slots_.size());
  for (const auto& slot : slots_) budgets.push_back(slot->budget);
  return budgets;
}

void Loop::Publish() {
  Clock::time_point step{};
  std::chrono::milliseconds first_step{0};
  if (stopping_ && !stop_done_ && turn_ >= 1 && turn_ <= slots_.size()) {
    const Slot& slot = *slots_[turn_ - 1];
    step = slot.deadline == kNever ? Clock::now() : slot.deadline;
    // While the Ctrl+C is on its way, its tree's time after it is still to come.
    if (slot.state == SlotState::kSending) step += Graceful(slot);
  } else if (!stopping_) {
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
      if ((*it)->record) {
        first_step = Graceful(**it) > std::chrono::milliseconds::zero()
                         ? options_.limits.send_bound + Graceful(**it)
                         : TreeStopBound((*it)->budget, options_.limits);
        break;
      }
    }
  }
  const std::chrono::milliseconds bound = StopBound(Budgets(), options_.limits);
  std::lock_guard lock(owner_.mu_);
  owner_.published_.step_deadline = step;
  owner_.published_.first_step = first_step;
  owner_.published_.stop_bound = bound;
}

}  // namespace quarnel::supervisor
