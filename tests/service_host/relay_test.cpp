#include "relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "poll.h"

namespace quarnel::service_host {
namespace {

using namespace std::chrono_literals;

// A gate that a test opens once.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

constexpr auto kBound = 10s;

// The program and the SCM side of one relay run, recording what they see.
struct Harness {
  std::mutex mu;
  std::vector<StateReport> reports;
  std::vector<std::thread::id> program_threads;
  std::vector<Error> recorded;
  int starts = 0;
  int stops = 0;
  Status start_result;
  Status stop_result;
  Gate* start_gate = nullptr;  // Start waits for it when set
  Gate* stop_gate = nullptr;   // Stop waits for it when set
  std::atomic<int> stops_returned{0};
  int fail_report = -1;  // index of the report that fails
  std::uint32_t fail_code = 0;
  std::size_t stop_until_reports = 0;         // Stop returns once this many reports were made
  std::atomic<std::int64_t> step_left_ms{0};  // what StopStepLeft says
  // What StopStepLeft says before Stop has begun (the first step of a stop begun now); unset
  // (negative): step_left_ms.
  std::int64_t first_step_ms = -1;
  // Called first thing in Start, in Stop, in each report (with its index) and in StopStepLeft:
  // where a test throws.
  std::function<void()> start_hook = [] {};
  std::function<void()> stop_hook = [] {};
  std::function<void(std::size_t)> report_hook = [](std::size_t) {};
  std::function<void()> step_left_hook = [] {};
  // No progress report comes unless a test asks for them.
  ServiceRelay::Options options{.progress_every = std::chrono::hours(1)};

  std::shared_ptr<ServiceRelay> Make() {
    return ServiceRelay::Create(
        {
            .start =
                [this] {
                  start_hook();
                  if (start_gate) start_gate->Wait();
                  std::lock_guard lock(mu);
                  ++starts;
                  program_threads.push_back(std::this_thread::get_id());
                  return start_result;
                },
            .stop =
                [this] {
                  {
                    std::lock_guard lock(mu);
                    ++stops;
                    program_threads.push_back(std::this_thread::get_id());
                  }
                  stop_hook();
                  if (stop_gate) stop_gate->Wait();
                  EXPECT_TRUE(test::Eventually([&] { return ReportCount() >= stop_until_reports; },
                                               kBound));
                  ++stops_returned;
                  return stop_result;
                },
            .record_error =
                [this](const Error& e) {
                  std::lock_guard lock(mu);
                  recorded.push_back(e);
                },
            .report = [this](const StateReport& r) -> Status {
              std::lock_guard lock(mu);
              report_hook(reports.size());
              if (static_cast<int>(reports.size()) == fail_report) {
                reports.push_back(r);
                return Error("report failed", fail_code);
              }
              reports.push_back(r);
              return Ok();
            },
            .stop_step_left =
                [this] {
                  step_left_hook();
                  std::lock_guard lock(mu);
                  if (stops == 0 && first_step_ms >= 0) {
                    return std::chrono::milliseconds(first_step_ms);
                  }
                  return std::chrono::milliseconds(step_left_ms.load());
                },
        },
        options);
  }
  std::size_t ReportCount() {
    std::lock_guard lock(mu);
    return reports.size();
  }
  int StopsBegun() {
    std::lock_guard lock(mu);
    return stops;
  }
  std::vector<StateReport> Reports() {
    std::lock_guard lock(mu);
    return reports;
  }
};

// Pending reports carry check point 1 and the least wait hint (3 s); the others 0 and 0.
const StateReport kStartPending{ServiceState::kStartPending, kAcceptNothing, {}, 1, 3000};
const StateReport kRunning{ServiceState::kRunning, kAcceptStopControls};
const StateReport kStopPending{ServiceState::kStopPending, kAcceptNothing, {}, 1, 3000};
const StateReport kStopped{ServiceState::kStopped};

TEST(ServiceRelay, StopShutdownAndPreshutdownEndTheRunTheSameWay) {
  EXPECT_EQ(kAcceptStopControls.bits(), 0x105u);
  for (ServiceControl control :
       {ServiceControl::kStop, ServiceControl::kShutdown, ServiceControl::kPreshutdown}) {
    SCOPED_TRACE(static_cast<int>(control));
    Harness h;
    auto relay = h.Make();
    std::promise<std::thread::id> entry_thread;
    auto entry = std::async(std::launch::async, [&] {
      entry_thread.set_value(std::this_thread::get_id());
      return relay->RunEntry();
    });
    ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
    relay->Deliver(control);
    EXPECT_EQ(entry.get(), Outcome::kCompleted);
    EXPECT_EQ(h.Reports(),
              (std::vector<StateReport>{kStartPending, kRunning, kStopPending, kStopped}));
    EXPECT_EQ(h.starts, 1);
    EXPECT_EQ(h.stops, 1);
    // Start and Stop run on one task of the relay's own, neither the SCM's nor the caller's.
    ASSERT_EQ(h.program_threads.size(), 2u);
    EXPECT_EQ(h.program_threads[0], h.program_threads[1]);
    EXPECT_NE(h.program_threads[0], entry_thread.get_future().get());
    EXPECT_NE(h.program_threads[0], std::this_thread::get_id());
    EXPECT_TRUE(h.recorded.empty());
    relay->Deliver(ServiceControl::kStop);  // after the end: returns at once
  }
}

TEST(ServiceRelay, InterrogateReportsTheLastStatusAgainAndOtherControlsAreIgnored) {
  Harness h;
  auto relay = h.Make();
  auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
  relay->Deliver(ServiceControl::kPause);
  relay->Deliver(ServiceControl::kContinue);
  relay->Deliver(ServiceControl{0x80});  // a user control
  relay->Deliver(ServiceControl::kInterrogate);
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 3; }, kBound));
  relay->Deliver(ServiceControl::kStop);
  EXPECT_EQ(entry.get(), Outcome::kCompleted);
  EXPECT_EQ(h.Reports(),
            (std::vector<StateReport>{kStartPending, kRunning, kRunning, kStopPending, kStopped}));
}

TEST(ServiceRelay, FailedStartEndsWithoutStop) {
  Harness h;
  h.start_result = Error("no start");
  auto relay = h.Make();
  EXPECT_EQ(relay->RunEntry(), Outcome::kStartFailed);
  EXPECT_EQ(h.Reports(), (std::vector<StateReport>{
                             kStartPending, {ServiceState::kStopped, kAcceptNothing, {1066, 1}}}));
  EXPECT_EQ(h.stops, 0);
  EXPECT_EQ(h.recorded, (std::vector<Error>{Error("no start")}));
  relay->Deliver(ServiceControl::kStop);  // the relay has ended: no wait, no effect
  EXPECT_EQ(h.stops, 0);
}

TEST(ServiceRelay, FailedStopIsRecordedWithItsExitCodes) {
  Harness h;
  h.stop_result = Error("no stop");
  auto relay = h.Make();
  auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
  relay->Deliver(ServiceControl::kStop);
  EXPECT_EQ(entry.get(), Outcome::kStopFailed);
  EXPECT_EQ(h.Reports().back(), (StateReport{ServiceState::kStopped, kAcceptNothing, {1066, 2}}));
  EXPECT_EQ(h.recorded, (std::vector<Error>{Error("no stop")}));
}

TEST(ServiceRelay, FailedReportEndsTheRelayAndStopsWhatStartStarted) {
  struct Case {
    int fail_report;  // 0 START_PENDING, 1 RUNNING, 2 STOP_PENDING, 3 the next STOP_PENDING
    std::uint32_t code;
    std::uint32_t want_specific;
    int want_starts;  // Start never runs once a report failed; Stop runs whenever Start did
    const char* want_recorded;
  };
  const Case cases[] = {
      {0, 5, 5, 0, "reporting SERVICE_START_PENDING: report failed"},
      {1, 6, 6, 1, "reporting SERVICE_RUNNING: report failed"},
      {1, 0, 1064, 1, "reporting SERVICE_RUNNING: report failed"},
      {2, 6, 6, 1, "reporting SERVICE_STOP_PENDING: report failed"},
      {3, 6, 6, 1, "reporting SERVICE_STOP_PENDING: report failed"},  // made while Stop runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_report);
    Harness h;
    h.fail_report = c.fail_report;
    h.fail_code = c.code;
    if (c.fail_report == 3) {
      h.options.progress_every = 1ms;
      h.stop_until_reports = 4;
    }
    auto relay = h.Make();
    auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
    if (c.fail_report >= 2) {
      ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
      relay->Deliver(ServiceControl::kStop);
    }
    EXPECT_EQ(entry.get(), Outcome::kReportFailed);
    std::vector<StateReport> want{kStartPending,
                                  kRunning,
                                  kStopPending,
                                  {ServiceState::kStopPending, kAcceptNothing, {}, 2, 3000}};
    want.resize(static_cast<std::size_t>(c.fail_report) + 1);
    want.push_back({ServiceState::kStopped, kAcceptNothing, {1066, c.want_specific}});
    EXPECT_EQ(h.Reports(), want);
    EXPECT_EQ(h.starts, c.want_starts);
    EXPECT_EQ(h.stops, c.want_starts);
    ASSERT_EQ(h.recorded.size(), 1u);
    EXPECT_EQ(h.recorded[0].text(), c.want_recorded);
    EXPECT_EQ(h.recorded[0].code(), c.code);
    relay->Deliver(ServiceControl::kStop);  // nobody relays any more: returns at once
    EXPECT_EQ(h.stops, c.want_starts);
  }
}

// Controls that come while Start of the program runs return at once too. The stop waits until
// RUNNING has been reported; an interrogate is answered with START_PENDING as it was reported.
TEST(ServiceRelay, ControlsWhileStartRunsReturnAtOnceAndTheStopComesAfterRunning) {
  Harness h;
  Gate start_gate;
  h.start_gate = &start_gate;
  auto relay = h.Make();
  auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
  ASSERT_TRUE(
      test::Eventually([&] { return h.ReportCount() >= 1; }, kBound));  // the task is inside Start
  relay->Deliver(ServiceControl::kStop);
  relay->Deliver(ServiceControl::kInterrogate);
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
  EXPECT_EQ(h.starts, 0);  // still inside Start
  start_gate.Open();
  EXPECT_EQ(entry.get(), Outcome::kCompleted);
  EXPECT_EQ(h.Reports(), (std::vector<StateReport>{kStartPending, kStartPending, kRunning,
                                                   kStopPending, kStopped}));
  EXPECT_EQ(h.stops, 1);
}

// An interrogate that comes before anything was reported has nothing to be answered with: the
// first report is START_PENDING all the same, never an invented status.
TEST(ServiceRelay, AnInterrogateBeforeTheFirstReportInventsNoStatus) {
  Harness h;
  h.start_result = Error("no start");
  auto relay = h.Make();
  relay->Deliver(ServiceControl::kInterrogate);
  EXPECT_EQ(relay->RunEntry(), Outcome::kStartFailed);
  std::vector<StateReport> reports = h.Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back(), (StateReport{ServiceState::kStopped, kAcceptNothing, {1066, 1}}));
  reports.pop_back();
  EXPECT_LE(reports.size(), 2u);  // START_PENDING, perhaps answered once more
  for (const StateReport& r : reports) EXPECT_EQ(r, kStartPending);
}

TEST(ServiceRelay, WhileStopRunsTheEntryReportsStopPendingWithRisingCheckPoints) {
  struct Case {
    std::int64_t step_left_ms;  // what the program says while Stop runs
    std::uint32_t want_hint;    // plus 2 s, at least 3 s
  };
  const Case cases[] = {{7000, 9000}, {0, 3000}, {500, 3000}, {-5, 3000}, {1500, 3500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step_left_ms);
    Harness h;
    h.options.progress_every = 1ms;
    h.stop_until_reports = 7;  // START, RUNNING and five STOP_PENDING
    auto relay = h.Make();
    auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
    ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
    h.step_left_ms = c.step_left_ms;
    relay->Deliver(ServiceControl::kStop);
    EXPECT_EQ(entry.get(), Outcome::kCompleted);
    const std::vector<StateReport> reports = h.Reports();
    ASSERT_GE(reports.size(), 8u);
    EXPECT_EQ(reports[0], kStartPending);
    EXPECT_EQ(reports[1], kRunning);
    // One report after another: check points 1, 2, 3, ... until the end, every hint from what
    // the program said; STOPPED last with 0 and 0.
    for (std::size_t i = 2; i + 1 < reports.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reports[i], (StateReport{ServiceState::kStopPending,
                                         kAcceptNothing,
                                         {},
                                         static_cast<std::uint32_t>(i - 1),
                                         c.want_hint}));
    }
    EXPECT_EQ(reports.back(), kStopped);
    EXPECT_EQ(h.stops, 1);
  }
}

// The first STOP_PENDING is made before Stop of the program is called, and its wait hint comes
// from the program too: how long the first step of a stop would take, begun now.
TEST(ServiceRelay, TheFirstStopPendingAsksTheProgramBeforeStopBegins) {
  Harness h;
  Gate stop_gate;
  h.stop_gate = &stop_gate;
  h.first_step_ms = 10000;  // before Stop: the first step of a stop begun now
  h.step_left_ms = 4000;    // inside Stop
  h.options.progress_every = 1ms;
  auto relay = h.Make();
  auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
  relay->Deliver(ServiceControl::kStop);
  ASSERT_TRUE(test::Eventually([&] { return h.StopsBegun() == 1; }, kBound));
  // Two more reports: the second of them was asked for once Stop had begun.
  const std::size_t in_stop = h.ReportCount() + 2;
  EXPECT_TRUE(test::Eventually([&] { return h.ReportCount() >= in_stop; }, kBound));
  stop_gate.Open();
  EXPECT_EQ(entry.get(), Outcome::kCompleted);
  const std::vector<StateReport> reports = h.Reports();
  ASSERT_GE(reports.size(), in_stop + 1);
  EXPECT_EQ(reports[2], (StateReport{ServiceState::kStopPending, kAcceptNothing, {}, 1, 12000}));
  // The progress reports: the first step's length until Stop had begun, then its step's rest.
  bool in_step = false;
  for (std::size_t i = 3; i + 1 < reports.size(); ++i) {
    SCOPED_TRACE(i);
    in_step = in_step || reports[i].wait_hint == 6000;
    EXPECT_EQ(reports[i], (StateReport{ServiceState::kStopPending,
                                       kAcceptNothing,
                                       {},
                                       static_cast<std::uint32_t>(i - 1),
                                       in_step ? 6000u : 12000u}));
  }
  EXPECT_EQ(reports[in_stop - 1].wait_hint, 6000u);
  EXPECT_EQ(reports.back(), kStopped);
}

// Every exception stops at the relay's threads: one from Start or Stop of the program is that
// call's failure, with ERROR_EXCEPTION_IN_SERVICE; one from a report is that report's failure;
// one from StopStepLeft counts as "does not know". Each run ends with its final report.
TEST(ServiceRelay, ExceptionsFromTheCallbacksEndTheRunWithItsFinalReport) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    Outcome want_outcome;
    std::vector<StateReport> want_reports;
    std::vector<Error> want_recorded;
    int want_stops;
  };
  const StateReport stopped_start_threw{ServiceState::kStopped, kAcceptNothing, {1064, 1}};
  const StateReport stopped_stop_threw{ServiceState::kStopped, kAcceptNothing, {1064, 2}};
  const Case cases[] = {
      {"Start throws a std::exception",
       [](Harness& h) { h.start_hook = [] { throw std::runtime_error("boom"); }; },
       Outcome::kStartThrew,
       {kStartPending, stopped_start_threw},
       {Error("Start of the program threw: boom", 1064)},
       0},
      {"Start throws something else",
       [](Harness& h) { h.start_hook = [] { throw 7; }; },
       Outcome::kStartThrew,
       {kStartPending, stopped_start_threw},
       {Error("Start of the program threw: an exception of unknown type", 1064)},
       0},
      {"Stop throws",
       [](Harness& h) { h.stop_hook = [] { throw std::bad_alloc(); }; },
       Outcome::kStopThrew,
       {kStartPending, kRunning, kStopPending, stopped_stop_threw},
       {Error("Stop of the program threw: std::bad_alloc", 1064)},
       1},
      {"the RUNNING report throws",
       [](Harness& h) {
         h.report_hook = [thrown = false](std::size_t i) mutable {
           if (i == 1 && !thrown) {
             thrown = true;
             throw std::runtime_error("no report");
           }
         };
       },
       Outcome::kReportFailed,
       {kStartPending, {ServiceState::kStopped, kAcceptNothing, {1066, 1064}}},
       {Error("reporting SERVICE_RUNNING: the report threw: no report", 1064)},
       1},
      {"StopStepLeft throws",
       [](Harness& h) { h.step_left_hook = [] { throw std::runtime_error("no idea"); }; },
       Outcome::kCompleted,
       {kStartPending, kRunning, kStopPending, kStopped},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    auto relay = h.Make();
    auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
    if (c.want_reports.size() > 2) {
      ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
      relay->Deliver(ServiceControl::kStop);
    }
    EXPECT_EQ(entry.get(), c.want_outcome);
    EXPECT_EQ(h.Reports(), c.want_reports);
    EXPECT_EQ(h.recorded, c.want_recorded);
    EXPECT_EQ(h.stops, c.want_stops);
  }
}

// The control handler never waits for the service task: while Stop of the program is held open,
// every control returns at once. An interrogate is answered from the last report; a further stop
// control is acknowledged and changes nothing; the others are ignored.
TEST(ServiceRelay, ControlsDuringAStopReturnAtOnceAndChangeNothing) {
  Harness h;
  Gate stop_gate;
  h.stop_gate = &stop_gate;
  auto relay = h.Make();
  auto entry = std::async(std::launch::async, [&] { return relay->RunEntry(); });
  ASSERT_TRUE(test::Eventually([&] { return h.ReportCount() >= 2; }, kBound));
  relay->Deliver(ServiceControl::kStop);
  ASSERT_TRUE(test::Eventually([&] { return h.StopsBegun() == 1; }, kBound));
  const ServiceControl controls[] = {
      ServiceControl::kInterrogate, ServiceControl::kStop,        ServiceControl::kShutdown,
      ServiceControl::kPreshutdown, ServiceControl::kPause,       ServiceControl::kInterrogate,
      ServiceControl::kContinue,    ServiceControl::kInterrogate,
  };
  std::atomic<std::size_t> returned{0};
  std::thread handler([&] {
    for (ServiceControl control : controls) {
      relay->Deliver(control);
      ++returned;
    }
  });
  // Each one returns while the program's Stop is still blocked on its gate.
  EXPECT_TRUE(test::Eventually([&] { return returned == std::size(controls); }, kBound))
      << returned << " of " << std::size(controls) << " controls returned";
  EXPECT_TRUE(test::Eventually([&] { return h.ReportCount() >= 4; }, kBound));
  EXPECT_EQ(h.stops_returned, 0);
  stop_gate.Open();
  handler.join();
  EXPECT_EQ(entry.get(), Outcome::kCompleted);
  EXPECT_EQ(h.stops, 1);
  // START_PENDING, RUNNING, then STOP_PENDING as first reported, again for the interrogates
  // (coalesced: one or more), and STOPPED.
  const std::vector<StateReport> reports = h.Reports();
  ASSERT_GE(reports.size(), 5u);
  EXPECT_EQ(reports[0], kStartPending);
  EXPECT_EQ(reports[1], kRunning);
  for (std::size_t i = 2; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i], kStopPending) << i;
  EXPECT_EQ(reports.back(), kStopped);
  EXPECT_TRUE(h.recorded.empty());
}

TEST(ServiceRelay, AServiceTaskThatCannotBeStartedEndsTheRelay) {
  Harness h;
  h.options.spawn = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread");
  };
  auto relay = h.Make();
  // A control delivered while the entry starts, and one after: neither may wait for ever.
  auto delivered = [relay](std::shared_ptr<std::atomic<bool>> returned) {
    relay->Deliver(ServiceControl::kStop);
    *returned = true;
  };
  auto early = std::make_shared<std::atomic<bool>>(false);
  std::thread(delivered, early).detach();
  EXPECT_EQ(relay->RunEntry(), Outcome::kStartFailed);
  auto late = std::make_shared<std::atomic<bool>>(false);
  std::thread(delivered, late).detach();
  EXPECT_TRUE(test::Eventually([&] { return early->load() && late->load(); }, kBound));
  EXPECT_EQ(h.Reports(),
            (std::vector<StateReport>{{ServiceState::kStopped, kAcceptNothing, {1066, 1}}}));
  EXPECT_EQ(h.starts, 0);
  ASSERT_EQ(h.recorded.size(), 1u);
  EXPECT_EQ(h.recorded[0].text().rfind("starting the service task: no thread", 0), 0u)
      << h.recorded[0].text();
  // std::thread's failure is an errno value, never taken for a Windows code.
  EXPECT_EQ(h.recorded[0].posix_code(),
            static_cast<int>(std::errc::resource_unavailable_try_again));
  EXPECT_EQ(h.recorded[0].code(), 0u);
}

// An exception, not only std::system_error, from making the service task's thread ends the run
// with its final report: SERVICE_STOPPED with ERROR_EXCEPTION_IN_SERVICE.
TEST(ServiceRelay, AnExceptionFromMakingTheServiceTaskEndsWithTheFinalReport) {
  Harness h;
  h.options.spawn = [](std::function<void()>) -> std::thread { throw std::bad_alloc(); };
  auto relay = h.Make();
  EXPECT_EQ(relay->RunEntry(), Outcome::kStartThrew);
  EXPECT_EQ(h.Reports(),
            (std::vector<StateReport>{{ServiceState::kStopped, kAcceptNothing, {1064, 1}}}));
  EXPECT_EQ(h.starts, 0);
  ASSERT_EQ(h.recorded.size(), 1u);
  EXPECT_EQ(h.recorded[0], Error("starting the service task threw: std::bad_alloc", 1064));
  relay->Deliver(ServiceControl::kStop);  // the relay has ended: returns at once
}

}  // namespace
}  // namespace quarnel::service_host
