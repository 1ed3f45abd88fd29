#include "service_host/stop_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "service_host/service_rules.h"

namespace quarnel::service_host {
namespace {

using std::chrono::milliseconds;

// Answers the queries from a script; the last answer repeats.
struct ScriptedQuery {
  std::vector<Result<ServiceState>> answers;
  int calls = 0;
  Result<ServiceState> operator()() {
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(calls), answers.size() - 1);
    ++calls;
    return answers[i];
  }
};

TEST(StopWait, AlreadyStoppedNeedsNoQuery) {
  ScriptedQuery q{{ServiceState::kRunning}};
  EXPECT_FALSE(
      WaitStopped(ServiceState::kStopped, std::ref(q), milliseconds(60000), milliseconds(1)));
  EXPECT_EQ(q.calls, 0);
}

TEST(StopWait, PollsUntilStopped) {
  ScriptedQuery q{{ServiceState::kStopPending, ServiceState::kStopPending, ServiceState::kStopped,
                   ServiceState::kRunning}};
  EXPECT_FALSE(
      WaitStopped(ServiceState::kStopPending, std::ref(q), milliseconds(60000), milliseconds(1)));
  EXPECT_EQ(q.calls, 3);
}

TEST(StopWait, FailedQueryEndsTheWaitWithItsError) {
  ScriptedQuery q{{ServiceState::kStopPending, Error("query failed", 6)}};
  Status s = WaitStopped(ServiceState::kRunning, std::ref(q), milliseconds(60000), milliseconds(1));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Error("query failed", 6));
  EXPECT_EQ(q.calls, 2);
}

TEST(StopWait, AServiceThatNeverStopsIsLeftOnceTheTimeoutHasPassed) {
  ScriptedQuery q{{ServiceState::kStopPending}};
  EXPECT_FALSE(
      WaitStopped(ServiceState::kStopPending, std::ref(q), milliseconds(30), milliseconds(1)));
  EXPECT_GE(q.calls, 1);

  ScriptedQuery none{{ServiceState::kStopPending}};  // a negative setting: the time is already up
  EXPECT_FALSE(
      WaitStopped(ServiceState::kStopPending, std::ref(none), milliseconds(-5), milliseconds(1)));
  EXPECT_EQ(none.calls, 0);
}

}  // namespace
}  // namespace quarnel::service_host
