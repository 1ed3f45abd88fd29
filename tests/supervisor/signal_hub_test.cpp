// The signal hub: deliveries to registered queues, and the console events it turns into
// signals.
#include "supervisor/signal_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "poll.h"
#include "supervisor/signal_queue.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

TEST(SignalHubTest, DeliversToRegisteredQueuesAndDropsWhenFull) {
  SignalHub hub;
  EXPECT_FALSE(hub.Deliver(Signal::kInterrupt));  // nobody registered: passed on
  auto q = std::make_shared<SignalQueue>();
  hub.Notify(q, {Signal::kTerminate});
  EXPECT_FALSE(hub.Deliver(Signal::kInterrupt));
  EXPECT_TRUE(hub.Deliver(Signal::kTerminate));
  EXPECT_TRUE(hub.Deliver(Signal::kTerminate));  // wanted, dropped: the slot is full
  hub.Notify(q, {Signal::kInterrupt});
  EXPECT_TRUE(hub.Deliver(Signal::kInterrupt));
  EXPECT_EQ(q->Wait(), Signal::kTerminate);
  EXPECT_EQ(q->WaitFor(0ms), std::nullopt);
  hub.Stop(q);
  EXPECT_FALSE(hub.Deliver(Signal::kTerminate));
}

TEST(SignalHubTest, SettlingEndsEveryWaitForASignalAndSignalsAreStillTaken) {
  SignalHub hub;
  auto before = std::make_shared<SignalQueue>();
  hub.Notify(before, {Signal::kInterrupt});
  auto waited = std::async(std::launch::async, [&] { return before->Wait(); });
  hub.Settle();
  ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waited.get(), std::nullopt);
  // One registered after the settling waits no longer either.
  auto after = std::make_shared<SignalQueue>();
  hub.Notify(after, {Signal::kTerminate});
  EXPECT_EQ(after->Wait(), std::nullopt);
  // Both are still registered: a signal is taken, and the slot holds it as ever.
  EXPECT_TRUE(hub.Deliver(Signal::kInterrupt));
  EXPECT_TRUE(hub.Deliver(Signal::kTerminate));
  EXPECT_EQ(before->Wait(), Signal::kInterrupt);
  EXPECT_EQ(after->WaitFor(20s), Signal::kTerminate);
}

TEST(SignalHubTest, ConsoleEventsMapToTheTwoSignals) {
  EXPECT_EQ(SignalForConsoleEvent(0), Signal::kInterrupt);  // CTRL_C_EVENT
  EXPECT_EQ(SignalForConsoleEvent(1), Signal::kInterrupt);  // CTRL_BREAK_EVENT
  EXPECT_EQ(SignalForConsoleEvent(2), Signal::kTerminate);  // CTRL_CLOSE_EVENT
  EXPECT_EQ(SignalForConsoleEvent(5), Signal::kTerminate);  // CTRL_LOGOFF_EVENT
  EXPECT_EQ(SignalForConsoleEvent(6), Signal::kTerminate);  // CTRL_SHUTDOWN_EVENT
  EXPECT_EQ(SignalForConsoleEvent(3), std::nullopt);
  EXPECT_EQ(SignalForConsoleEvent(4), std::nullopt);
}

TEST(SignalHubTest, ConsoleHandlerIgnoresLogoffAndCtrlCUnderTheServiceManagerOnly) {
  struct Case {
    std::uint32_t event;
    bool service_mode;
    bool handled;
    std::optional<Signal> delivered;
  };
  const Case cases[] = {
      {5, true, true, std::nullopt},  // log-off under the service manager: ignored
      // The service's Ctrl+C is one it sent to a tree from within: taken, and ignored.
      {0, true, true, std::nullopt},
      {1, true, true, std::nullopt},
      {0, false, true, Signal::kInterrupt},  // Ctrl+C of a console run
      {1, false, true, Signal::kInterrupt},  // Ctrl+Break
      {5, false, true, Signal::kTerminate},  // log-off in a console run
      {6, true, true, Signal::kTerminate},   // shutdown
      {2, true, true, Signal::kTerminate},   // close
      {3, true, false, std::nullopt},        // no such event: passed on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << (c.service_mode ? " service" : " console"));
    SignalHub hub;
    hub.Settle();  // a Terminate's handler returns at once
    auto q = std::make_shared<SignalQueue>();
    hub.Notify(q, {Signal::kInterrupt, Signal::kTerminate});
    EXPECT_EQ(HandleConsoleEvent(hub, c.event, c.service_mode), c.handled);
    EXPECT_EQ(q->WaitFor(0ms), c.delivered);
  }
  SignalHub nobody;  // a signal nobody registered for is passed on
  EXPECT_FALSE(HandleConsoleEvent(nobody, 6, true));
}

TEST(SignalHubTest, RepeatedTerminateEventsLeaveNoHandlerBlockedOnceSettled) {
  SignalHub hub;
  auto q = std::make_shared<SignalQueue>();
  hub.Notify(q, {Signal::kTerminate});
  std::atomic<int> returned{0};
  std::vector<std::thread> handlers;
  for (std::uint32_t event : {2u, 6u, 6u}) {
    handlers.emplace_back([&, event] {
      EXPECT_TRUE(HandleConsoleEvent(hub, event, true));
      ++returned;
    });
  }
  EXPECT_EQ(q->Wait(), Signal::kTerminate);  // the first is taken, the others are dropped
  EXPECT_FALSE(Eventually([&] { return returned > 0; }, 50ms))
      << "a handler returned before the stop was done";
  hub.Settle();
  EXPECT_TRUE(Eventually([&] { return returned == 3; }));
  for (auto& t : handlers) t.join();
}

}  // namespace
}  // namespace quarnel::supervisor
