// The process's console control handler, installed by the system hub, against the events
// Windows sends it.
#include "supervisor/signal_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "poll.h"
#include "supervisor/signal_queue.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

TEST(SignalHubWinTest, TheConsoleControlHandlerTurnsEventsIntoSignalsOnTheSystemHub) {
  SignalHub& hub = SystemSignals();  // installs the process's console control handler
  auto q = std::make_shared<SignalQueue>();
  EXPECT_FALSE(HandleConsoleEvent(hub, CTRL_C_EVENT, false));  // nobody registered: passed on
  Notify(q, {Signal::kInterrupt, Signal::kTerminate});
  EXPECT_FALSE(HandleConsoleEvent(hub, 3, false));  // no signal for it
  EXPECT_TRUE(HandleConsoleEvent(hub, CTRL_BREAK_EVENT, false));
  EXPECT_EQ(q->Wait(), Signal::kInterrupt);
  EXPECT_TRUE(HandleConsoleEvent(hub, CTRL_LOGOFF_EVENT, true));  // a service ignores it
  EXPECT_EQ(q->WaitFor(0ms), std::nullopt);

  // A terminate is delivered, and its handler returns only once the hub has settled.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([returned] {
    HandleConsoleEvent(SystemSignals(), CTRL_LOGOFF_EVENT, false);
    *returned = true;
  }).detach();
  EXPECT_EQ(q->WaitFor(20s), Signal::kTerminate);
  EXPECT_FALSE(*returned);
  hub.Settle();
  EXPECT_TRUE(Eventually([&] { return returned->load(); }));
  SystemSignals().Stop(q);
  EXPECT_FALSE(HandleConsoleEvent(hub, CTRL_C_EVENT, false));
}

}  // namespace
}  // namespace quarnel::supervisor
