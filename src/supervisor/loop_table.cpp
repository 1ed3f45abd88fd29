// What a stop does, and what the supervisor does between stops: each slot's state, and for each
// event the action that the loop takes in it. A cell kNo ignores the event. Actions that
// end in another state say so by their name's effect (loop.cpp); every timed state has its
// deadline, so every step of a stop is bounded.
//
//   Running --exit--> Draining --drained--> Paused --relaunch time--> Running
//   stop: every slot StopBegun; then Turn, one slot at a time, the last first:
//   Running --turn--> Sending --sent--> CtrlCSent --drained--> Stopped
//                        |                  | deadline
//                        +--failed--> StopCommand ... --> Ending --drained/deadline--> Stopped
#include "loop.h"

namespace quarnel::supervisor {

namespace {
using L = Loop;
constexpr Loop::Action kNo = nullptr;  // a cell of the table that ignores its event
}  // namespace

// clang-format off
// The state down, the event across; kNo: the event is ignored.
const Loop::Action Loop::kTable[kSlotStates][kSlotEvents] = {
//                 Exited     Drained                Deadline                Recheck          StopBegun              Turn            Sent            SendEnded      CommandEnded
/* NotLoaded   */ {kNo,       kNo,                   kNo,                    kNo,             &L::Stopped,           kNo,            kNo,            kNo,           kNo},
/* Running     */ {&L::Drain, &L::Ended,             kNo,                    kNo,             kNo,                   &L::Turn,       kNo,            kNo,           kNo},
/* Draining    */ {kNo,       &L::Ended,             &L::GiveUp,             &L::RecheckTree, kNo,                   &L::BoundDrain, kNo,            kNo,           kNo},
/* Paused      */ {kNo,       kNo,                   &L::Relaunch,           kNo,             &L::LogPendingAndStop, kNo,            kNo,            kNo,           kNo},
/* Sending     */ {kNo,       &L::EndedWhileSending, &L::SendTimedOut,       &L::RetrySender, kNo,                   kNo,            &L::SentAction, &L::SendEnded, kNo},
/* CtrlCSent   */ {kNo,       &L::EndedAfterCtrlC,   &L::NotEndedAfterCtrlC, &L::RecheckTree, kNo,                   kNo,            kNo,            kNo,           kNo},
/* StopCommand */ {kNo,       kNo,                   &L::CommandTimedOut,    kNo,             kNo,                   kNo,            kNo,            kNo,           &L::CommandEnded},
/* Ending      */ {kNo,       &L::EndedByStop,       &L::GiveUp,             &L::EndAgain,    kNo,                   kNo,            kNo,            kNo,           kNo},
/* Stopped     */ {kNo,       kNo,                   kNo,                    kNo,             kNo,                   kNo,            kNo,            kNo,           kNo},
};
// clang-format on

const char* SlotStateName(SlotState state) {
  switch (state) {
    case SlotState::kNotLoaded:
      return "not loaded";
    case SlotState::kRunning:
      return "running";
    case SlotState::kDraining:
      return "draining";
    case SlotState::kPaused:
      return "paused";
    case SlotState::kSending:
      return "sending ctrl-c";
    case SlotState::kCtrlCSent:
      return "ctrl-c sent";
    case SlotState::kStopCommand:
      return "stop command";
    case SlotState::kEnding:
      return "ending";
    case SlotState::kStopped:
      return "stopped";
  }
  return "unknown";
}

}  // namespace quarnel::supervisor
