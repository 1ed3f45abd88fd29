// The supervisor's loop: the one owner of every slot. See supervisor.h for who talks to it, and
// loop_table.cpp for its states and events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "definitions/process_definition.h"
#include "process/event_port.h"
#include "process/output_log.h"
#include "process/process.h"
#include "supervisor/signal_queue.h"
#include "supervisor/state_file.h"
#include "supervisor/supervisor.h"

namespace quarnel::supervisor {

using Clock = std::chrono::steady_clock;

// What the loop's callers post to its port, as the value of a kWake under key 0: a Stop, a
// signal in its queue.
inline constexpr std::uint32_t kWakeStop = 1;
inline constexpr std::uint32_t kWakeSignal = 2;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// Where a slot is. The table in loop_table.cpp says what each event does in each.
enum class SlotState : std::uint8_t {
  kNotLoaded,    // its definition failed to load: nothing runs, nothing will
  kRunning,      // its process runs
  kDraining,     // its process ended: the rest of its tree is ended, its output drains
  kPaused,       // until its relaunch time, after an end or a failed start
  kSending,      // stop: its tree's Ctrl+C is on its way (deadline: the sender's bound)
  kCtrlCSent,    // stop: its tree has its time to end by itself (deadline: from the delivery)
  kStopCommand,  // stop: one of its stop commands runs (deadline: the command's limit)
  kEnding,       // stop: its tree is being ended, again at each round (deadline: the bound)
  kStopped,      // nothing of it runs, and nothing will be started
};
inline constexpr std::size_t kSlotStates = 9;

enum class SlotEvent : std::uint8_t {
  kExited,        // its process has ended
  kDrained,       // its process, its tree and its output have all ended
  kDeadline,      // its state's deadline has passed
  kRecheck,       // time to read its tree again (the job's message may not come)
  kStopBegun,     // the stop has begun: nothing is started any more
  kTurn,          // its turn in the stop: the last definition's first, one at a time
  kSent,          // its Ctrl+C has been delivered
  kSendEnded,     // its Ctrl+C's sender has ended
  kCommandEnded,  // its running stop command has ended
};
inline constexpr std::size_t kSlotEvents = 9;

// "running", "ctrl-c sent" and the like.
const char* SlotStateName(SlotState state);

// One start of a slot's definition, until everything of it has ended.
struct Record {
  std::unique_ptr<process::Process> process;
  std::shared_ptr<process::OutputLog::Run> output;  // null without an output file
  std::uint64_t key = 0;
  std::chrono::system_clock::time_point started_at;
  Clock::time_point started_steady;
  bool drained = false;
  bool ended_by_stop = false;  // its stop commands ran, or the stop ended its tree
};

// A Ctrl+C of its own for a process that joined a tree after the tree's Ctrl+C.
struct FollowUp {
  std::uint64_t key = 0;
  std::unique_ptr<process::TreeMember> member;
  std::unique_ptr<process::CtrlCSend> send;  // null until its sender could be started
  Clock::time_point retry = kNever;          // when to try starting the sender again
  Clock::time_point deadline = kNever;
};

// A process that joined a running tree, held for a while: if the tree's Ctrl+C comes soon, it may
// not have its console yet, and it gets one of its own.
struct RecentMember {
  std::unique_ptr<process::TreeMember> member;
  Clock::time_point joined;
};

struct Slot {
  std::size_t index = 0;
  std::string name;
  std::string file;  // the definition file, as its output file names it
  std::string load_error;
  int starts = 0;
  std::optional<LastEnd> last_end;
  std::shared_ptr<process::OutputLog> output_log;  // may be null
  std::optional<definitions::ProcessDefinition> definition;
  StopBudget budget;
  SlotState state = SlotState::kNotLoaded;
  Clock::time_point deadline = kNever;  // of its state
  Clock::time_point recheck = kNever;
  std::unique_ptr<Record> record;    // while a process of it runs or drains
  std::vector<RecentMember> recent;  // while it runs
  // The end of a process before the stop began, logged when the pause after it ends.
  std::optional<Error> pending_wait_error;
  // The stop's.
  bool turn_given = false;
  std::unique_ptr<process::CtrlCSend> send;
  std::uint64_t send_key = 0;
  Status send_error;  // the last failure to start the sender
  Clock::time_point sent_at{};
  std::vector<FollowUp> followups;
  std::size_t next_command = 0;
  std::unique_ptr<process::Process> command;
  std::uint64_t command_key = 0;
  std::string command_program;
};

class Loop {
 public:
  Loop(Supervisor& owner, std::shared_ptr<process::EventPort> port,
       StopBoundKnown stop_bound_known);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void Run(const std::vector<std::string>& names);

  using Action = void (Loop::*)(Slot&);
  static const Action kTable[kSlotStates][kSlotEvents];

 private:
  // What a key names.
  enum class Owner : std::uint8_t { kProcess, kSend, kFollowUp, kCommand, kRetired };
  struct Target {
    std::size_t slot = 0;
    Owner owner = Owner::kProcess;
  };

  // ---- The loop's own steps ----
  void WaitAndHandle();
  void Handle(const process::PortEvent& event);
  void HandleOwn(std::uint32_t what);
  void HandleProcess(Slot& slot, const process::PortEvent& event);
  void FireDue();
  Clock::time_point NextDue() const;
  // Runs the table's action, then gives the next turn of a stop where one is due.
  void Dispatch(Slot& slot, SlotEvent event);
  void DispatchOnly(Slot& slot, SlotEvent event);
  void CheckDrained(Slot& slot);
  void LaunchNext();
  // Handles every event queued, without waiting.
  void TakePending();
  // The records and lines of a check of who can change what runs as LocalSystem: the lines in
  // `slot`'s output file, or in every one's for a null slot.
  void ReportLayout(const acl::CheckReport& report, Slot* slot);
  void BeginStop();
  void AdvanceTurn();
  void FinishStop();
  void Publish();
  // What a stop may spend on each slot, in their order.
  std::vector<StopBudget> Budgets() const;
  // The state file, written when what it would say has changed (or its last write failed and
  // its time to try again has come); `ended`: the supervision has ended.
  void WriteState(bool ended);
  SupervisionState State(bool ended) const;
  std::uint64_t NewKey(std::size_t slot, Owner owner);
  void Forget(std::uint64_t& key);
  void Retire(std::unique_ptr<process::Process> process, std::uint64_t key);
  void StartProcess(Slot& slot);
  void Finish(Slot& slot, std::string_view then);
  bool TreeGone(Slot& slot);
  std::chrono::milliseconds Graceful(const Slot& slot) const;
  void Note(Slot& slot, const std::string& text);
  void SendFailed(Slot& slot, const Error& error);
  void TryStartSender(Slot& slot);
  void Delivered(Slot& slot);
  void DropSends(Slot& slot);
  void OnNewProcess(Slot& slot, std::uint32_t pid);
  void RememberMember(Slot& slot, std::unique_ptr<process::TreeMember> member);
  // The tree's Ctrl+C has begun: each process that joined it a moment before gets one too.
  void FollowUpRecentMembers(Slot& slot);
  void TryStartFollowUp(Slot& slot, FollowUp& followup);
  void FollowUpFailed(Slot& slot, FollowUp& followup, const Error& error);
  void OnFollowUpDone(Slot& slot, std::uint64_t key);
  void FireFollowUps(Slot& slot, Clock::time_point now);
  void BeginStopCommands(Slot& slot);
  void RunNextCommand(Slot& slot);
  void BeginEnding(Slot& slot);
  log::Logger& logger();

  // ---- The actions of the table ----
  void Stopped(Slot& slot);
  void Drain(Slot& slot);
  void Ended(Slot& slot);
  void Relaunch(Slot& slot);
  void LogPendingAndStop(Slot& slot);
  void Turn(Slot& slot);
  void BoundDrain(Slot& slot);
  void GiveUp(Slot& slot);
  void RecheckTree(Slot& slot);
  void RetrySender(Slot& slot);
  void SentAction(Slot& slot);
  void SendEnded(Slot& slot);
  void SendTimedOut(Slot& slot);
  void EndedAfterCtrlC(Slot& slot);
  void EndedWhileSending(Slot& slot);
  void NotEndedAfterCtrlC(Slot& slot);
  void CommandEnded(Slot& slot);
  void CommandTimedOut(Slot& slot);
  void EndAgain(Slot& slot);
  void EndedByStop(Slot& slot);

  Supervisor& owner_;
  const SupervisorOptions& options_;
  std::shared_ptr<process::EventPort> port_;
  const StopBoundKnown stop_bound_known_;
  std::shared_ptr<SignalQueue> signals_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::string> names_;
  std::size_t next_launch_ = 0;
  std::uint64_t next_key_ = 1;
  std::map<std::uint64_t, Target> keys_;
  // Processes of ended records and stop commands whose output or tree has not ended yet.
  std::map<std::uint64_t, std::unique_ptr<process::Process>> retired_;
  bool stopping_ = false;
  bool stop_begun_ = false;
  bool advancing_ = false;
  bool stop_done_ = false;
  bool signal_seen_ = false;
  bool settled_ = false;
  // During a stop: the index of the slot whose turn it is, plus one; 0 once all have stopped.
  std::size_t turn_ = 0;
  Status outcome_;
  // The state file's.
  std::chrono::system_clock::time_point started_;
  std::string written_;         // the document last written, or tried
  bool state_failing_ = false;  // its writes fail, and that was logged
  std::optional<Clock::time_point> state_failing_since_;
  Clock::time_point state_retry_ = kNever;
};

}  // namespace quarnel::supervisor
