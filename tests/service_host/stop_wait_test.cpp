#include "service_host/stop_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "service_host/service_rules.h"

namespace quarnel::service_host {
namespace {

using std::chrono::milliseconds;

// Answers the queries from a script; the last answer repeats.
struct ScriptedQuery {
  std::vector<Result<std::uint32_t>> answers;
  int calls = 0;
  Result<std::uint32_t> operator()() {
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(calls), answers.size() - 1);
    ++calls;
    return answers[i];
  }
};

TEST(StopWait, AlreadyStoppedNeedsNoQuery) {
  ScriptedQuery q{{kStateRunning}};
  EXPECT_FALSE(WaitStopped(kStateStopped, std::ref(q), milliseconds(60000), milliseconds(1)));
  EXPECT_EQ(q.calls, 0);
}

TEST(StopWait, PollsUntilStopped) {
  ScriptedQuery q{{kStateStopPending, kStateStopPending, kStateStopped, kStateRunning}};
  EXPECT_FALSE(WaitStopped(kStateStopPending, std::ref(q), milliseconds(60000), milliseconds(1)));
  EXPECT_EQ(q.calls, 3);
}

TEST(StopWait, FailedQueryEndsTheWaitWithItsError) {
  ScriptedQuery q{{kStateStopPending, Error("query failed", 6)}};
  Status s = WaitStopped(kStateRunning, std::ref(q), milliseconds(60000), milliseconds(1));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Error("query failed", 6));
  EXPECT_EQ(q.calls, 2);
}

TEST(StopWait, AServiceThatNeverStopsIsLeftOnceTheTimeoutHasPassed) {
  ScriptedQuery q{{kStateStopPending}};
  EXPECT_FALSE(WaitStopped(kStateStopPending, std::ref(q), milliseconds(30), milliseconds(1)));
  EXPECT_GE(q.calls, 1);

  ScriptedQuery none{{kStateStopPending}};  // a negative setting: the time is already up
  EXPECT_FALSE(WaitStopped(kStateStopPending, std::ref(none), milliseconds(-5), milliseconds(1)));
  EXPECT_EQ(none.calls, 0);
}

}  // namespace
}  // namespace quarnel::service_host
