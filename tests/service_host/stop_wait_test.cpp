/*
 * Tests the wait for a service to stop, which polls its status until it is stopped, a query fails,
 * progress stalls or an overall bound runs out. Each test gives WaitStopped a first status, a
 * scripted query and limits. With the fake clock a sleep returns at once and moves time forward,
 * so waits of a minute take no real time and can be checked to the millisecond. Only the last test
 * runs on the real steady clock.
 */
#include "stop_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "service_rules.h"

namespace quarnel::service_host {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the wait sleeps: each poll comes exactly on its tick.
struct FakeClock {
  Clock::time_point t = Clock::time_point() + std::chrono::hours(1);
  // Both functions refer to this object, so the FakeClock must outlive the wait. The max keeps
  // time from running backwards when asked to sleep until a moment already past.
  WaitClock Get() {
    return {[this] { return t; }, [this](Clock::time_point until) { t = std::max(t, until); }};
  }
};

ScmStatus Seen(ServiceState state, std::uint32_t check_point = 0, std::uint32_t wait_hint = 0) {
  ScmStatus r;
  r.state = state;
  r.check_point = check_point;
  r.wait_hint = wait_hint;
  return r;
}

// Answers the queries from a script; the last answer repeats.
struct ScriptedQuery {
  std::vector<Result<ScmStatus>> answers;
  int calls = 0;
  // The script must hold at least one answer: with none, size() - 1 wraps round and the index
  // falls outside the vector. calls keeps counting after the last answer starts to repeat.
  Result<ScmStatus> operator()() {
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(calls), answers.size() - 1);
    ++calls;
    return answers[i];
  }
};

const StopWaitLimits kLimits{.stall_floor = milliseconds(5100), .bound = milliseconds(65000)};

TEST(StopWait, AlreadyStoppedNeedsNoQuery) {
  FakeClock clock;
  ScriptedQuery q{{Seen(ServiceState::kRunning)}};
  // std::ref lets the wait call this very object; a copy would do its own counting and leave
  // q.calls at 0, making the check below pass for nothing.
  EXPECT_TRUE(WaitStopped(Seen(ServiceState::kStopped), std::ref(q), kLimits, clock.Get()).ok());
  EXPECT_EQ(q.calls, 0);
}

TEST(StopWait, PollsUntilStoppedOrAQueryFails) {
  FakeClock clock;
  // The third answer ends the wait, so the RUNNING after it must not be asked for.
  ScriptedQuery q{{Seen(ServiceState::kStopPending, 1, 3000),
                   Seen(ServiceState::kStopPending, 1, 3000), Seen(ServiceState::kStopped),
                   Seen(ServiceState::kRunning)}};
  EXPECT_TRUE(WaitStopped(Seen(ServiceState::kRunning), std::ref(q), kLimits, clock.Get()).ok());
  EXPECT_EQ(q.calls, 3);

  // A failed query ends the wait at once, without a retry, and its error comes back unchanged in
  // text and code.
  ScriptedQuery failing{{Seen(ServiceState::kStopPending, 1, 3000), Error("query failed", 6)}};
  Status s = WaitStopped(Seen(ServiceState::kRunning), std::ref(failing), kLimits, clock.Get());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(*s, Error("query failed", 6));
  EXPECT_EQ(failing.calls, 2);
}

// A service whose check point rises each second, for `seconds`, and then stops.
ScriptedQuery Progressing(int seconds, std::uint32_t wait_hint) {
  ScriptedQuery q;
  // Integer division moves the check point: polls 1 to 19 show 1, polls 20 to 39 show 2, and so
  // on. This relies on the default poll step of 50 ms.
  for (int poll = 1; poll <= seconds * 20; ++poll) {  // 20 polls a second
    q.answers.push_back(
        Seen(ServiceState::kStopPending, static_cast<std::uint32_t>(poll / 20 + 1), wait_hint));
  }
  q.answers.push_back(Seen(ServiceState::kStopped));
  return q;
}

TEST(StopWait, AServiceThatShowsProgressIsWaitedForPastTheStallFloorAndItsHint) {
  FakeClock clock;
  ScriptedQuery q = Progressing(30, 3000);  // 30 s: far past the 5.1 s floor and the 3 s hint
  EXPECT_TRUE(WaitStopped(Seen(ServiceState::kRunning), std::ref(q), kLimits, clock.Get()).ok());
  // 600 pending answers and the final STOPPED make 601 queries. The check point moves every
  // second, so neither the floor nor the hint is ever reached.
  EXPECT_EQ(q.calls, 30 * 20 + 1);
}

TEST(StopWait, AStallFailsOnceNoProgressOutlastsTheHintAndTheFloor) {
  struct Case {
    const char* what;
    std::vector<ScmStatus> answers;  // the last repeats
    milliseconds stall_floor;
    int last_progress_poll;  // the poll that saw the last progress (0: the call)
    int stall_ms;            // the wait fails at the first poll past this much after it
    const char* want;
  };
  // The stall limit is the larger of hint and floor, counted from the last change seen. In the
  // first row nothing differs from the status passed in, so time counts from the call; in the
  // second, the move to STOP_PENDING at poll 1 is itself progress.
  const Case cases[] = {
      {"never leaves RUNNING: the floor",
       {Seen(ServiceState::kRunning)},
       milliseconds(5100),
       0,
       5100,
       "the service made no progress for more than 5100 ms: SERVICE_RUNNING, check point 0, wait "
       "hint 0 ms"},
      {"a hint longer than the floor",
       {Seen(ServiceState::kStopPending, 1, 8000)},
       milliseconds(400),
       1,
       8000,
       "the service made no progress for more than 8000 ms: SERVICE_STOP_PENDING, check point 1, "
       "wait hint 8000 ms"},
      {"a hint shorter than the floor",
       {Seen(ServiceState::kStopPending, 1, 3000), Seen(ServiceState::kStopPending, 2, 3000)},
       milliseconds(5100),
       2,
       5100,
       "the service made no progress for more than 5100 ms: SERVICE_STOP_PENDING, check point 2, "
       "wait hint 3000 ms"},
      {"a negative floor",
       {Seen(ServiceState::kStopPending, 1, 3000)},
       milliseconds(-400),
       1,
       3000,
       "the service made no progress for more than 3000 ms: SERVICE_STOP_PENDING, check point 1, "
       "wait hint 3000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    const Clock::time_point start = clock.t;
    ScriptedQuery q;
    // assign converts each plain status into the Result that the query returns.
    q.answers.assign(c.answers.begin(), c.answers.end());
    Status s =
        WaitStopped(Seen(ServiceState::kRunning), std::ref(q),
                    {.stall_floor = c.stall_floor, .bound = milliseconds(65000)}, clock.Get());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s->text(), c.want);
    EXPECT_EQ(s->code(), kErrorServiceRequestTimeout);
    // Never sooner than the stall limit after the last progress, and at the first poll past it.
    const milliseconds failed_at = std::chrono::duration_cast<milliseconds>(clock.t - start);
    // For the longer hint: 1 * 50 + 8000 = 8050. At 8050 ms the limit is reached but not exceeded,
    // so the wait fails at the next poll, 8100, which is within the 50 ms allowed below.
    const int limit_ms = c.last_progress_poll * 50 + c.stall_ms;
    EXPECT_GT(failed_at.count(), limit_ms);
    EXPECT_LE(failed_at.count(), limit_ms + 50);
  }
}

TEST(StopWait, TheBoundEndsAWaitThatStillShowsProgress) {
  FakeClock clock;
  const Clock::time_point start = clock.t;
  // Ten minutes of steady progress, so the stall rule cannot end this wait before the 65 s bound
  // does.
  ScriptedQuery q = Progressing(600, 3000);
  Status s =
      WaitStopped(Seen(ServiceState::kRunning), std::ref(q),
                  {.stall_floor = milliseconds(5100), .bound = milliseconds(65000)}, clock.Get());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s->text(),
            "the service did not stop within 65000 ms: SERVICE_STOP_PENDING, check point 66, wait "
            "hint 3000 ms");
  EXPECT_EQ(s->code(), kErrorServiceRequestTimeout);
  // The bound is a whole number of polls, so it is met exactly: 65000 / 50 is poll 1300, and 1300
  // / 20 + 1 gives the check point 66 in the message.
  EXPECT_EQ(clock.t - start, milliseconds(65000));
}

TEST(StopWait, WorksOnTheSteadyClock) {
  ScriptedQuery stuck{{Seen(ServiceState::kStopPending, 1, 0)}};
  // No clock is passed, so real time applies. The first status equals every answer, which leaves
  // the 20 ms floor to end the wait.
  Status s = WaitStopped(
      Seen(ServiceState::kStopPending, 1, 0), std::ref(stuck),
      {.stall_floor = milliseconds(20), .bound = milliseconds(60000), .poll = milliseconds(1)});
  ASSERT_FALSE(s.ok());
  // rfind from position 0 tests whether the text starts with these words; the rest is left
  // unchecked.
  EXPECT_EQ(s->text().rfind("the service made no progress for more than 20 ms", 0), 0u)
      << s->text();

  ScriptedQuery stopping{{Seen(ServiceState::kStopPending, 1, 3000), Seen(ServiceState::kStopped)}};
  EXPECT_TRUE(WaitStopped(Seen(ServiceState::kRunning), std::ref(stopping),
                          {.stall_floor = milliseconds(60000),
                           .bound = milliseconds(60000),
                           .poll = milliseconds(1)})
                  .ok());
}

}  // namespace
}  // namespace quarnel::service_host
