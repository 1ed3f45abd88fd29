/*
 * Checks the rules by which the service host turns one value into another: a service state into a
 * run state, a stop setting or stop bound into time-outs, an outcome into exit codes, a path with
 * its arguments into a command line. The tests call these rules directly with literal values,
 * share no state and can run in any order. Where a rule has many cases, a table pairs each input
 * with the wanted result, and a failure message names the case.
 */
#include "service_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quarnel::service_host {
namespace {

// The run state has two known values, so the pending and paused states must fall on one side: a
// starting service already counts as running, while a stopping, pausing, paused or continuing one
// counts as stopped.
TEST(ServiceRules, MapsEveryStateOfTheScm) {
  struct Case {
    ServiceState state;
    RunState want;
  };
  const Case cases[] = {
      {ServiceState::kStopped, RunState::kStopped},
      {ServiceState::kStartPending, RunState::kRunning},
      {ServiceState::kStopPending, RunState::kStopped},
      {ServiceState::kRunning, RunState::kRunning},
      {ServiceState::kContinuePending, RunState::kStopped},
      {ServiceState::kPausePending, RunState::kStopped},
      {ServiceState::kPaused, RunState::kStopped},
  };
  for (const auto& c : cases) {
    // The 5 and the 42 are there to be ignored: for a known state they must change neither the
    // result nor the error.
    auto [status, err] = MapState({c.state, 5, 0, 0, 42, 0, 0});
    EXPECT_EQ(status, c.want) << static_cast<std::uint32_t>(c.state);
    EXPECT_TRUE(err.ok()) << static_cast<std::uint32_t>(c.state);
  }
}

// An unknown state yields kUnknown and an error together, and the error text lists all seven
// numbers of the record in order. Windows numbers its service states 1 to 7, so 0 and 8 are the
// nearest values outside on either side.
TEST(ServiceRules, UnknownStateCarriesTheWholeRecord) {
  auto [status, err] = MapState({ServiceState{0}, 5, 0, 0, 1234, 1066, 2});
  EXPECT_EQ(status, RunState::kUnknown);
  // ASSERT, not EXPECT, because the next line dereferences the error and must not run without one.
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err->text(), "unknown status {0 5 0 0 1234 1066 2}");

  auto [status8, err8] = MapState({ServiceState{8}, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(status8, RunState::kUnknown);
  ASSERT_FALSE(err8.ok());
  EXPECT_EQ(err8->text(), "unknown status {8 0 0 0 0 0 0}");

  // The largest 32-bit value must print unsigned, not as -1.
  EXPECT_EQ(FormatScmStatus({ServiceState{4294967295u}, 1, 2, 3, 4, 5, 6}),
            "{4294967295 1 2 3 4 5 6}");
}

TEST(ServiceRules, StopTimeoutTakesADecimalSettingPlusGrace) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<std::string> setting;
    milliseconds want;
  };
  // A usable setting is whole milliseconds with an optional sign, plus 100 of grace: "-50" gives
  // -50 + 100 = 50, and "007" is decimal 7, so 107. Anything else, even a single space around the
  // digits, falls back to 20000 + 100 = 20100 instead of being read in part.
  const Case cases[] = {
      {"5000", milliseconds(5100)},
      {"+5000", milliseconds(5100)},
      {"0", milliseconds(100)},
      {"-50", milliseconds(50)},
      {"007", milliseconds(107)},
      {std::nullopt, milliseconds(20100)},  // no key, no value or another type
      {"", milliseconds(20100)},
      {" 5000", milliseconds(20100)},
      {"5000 ", milliseconds(20100)},
      {"5000ms", milliseconds(20100)},
      {"0x10", milliseconds(20100)},
      {"1e3", milliseconds(20100)},
      {"+", milliseconds(20100)},
      {"+-5", milliseconds(20100)},
      {"5.5", milliseconds(20100)},
      {"99999999999999999999", milliseconds(20100)},  // beyond 64 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StopTimeout(c.setting), c.want) << c.setting.value_or("(none)");
  }
  // Values at the edge saturate rather than wrap.
  EXPECT_EQ(StopTimeout("9223372036854775807").count(), std::numeric_limits<std::int64_t>::max());
  // The lowest 64-bit value still parses although its digits without the sign are one more than
  // the highest value. The same digits without the sign must therefore be refused, as the next
  // line checks.
  EXPECT_EQ(ParseDecimal("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ParseDecimal("9223372036854775808"), std::nullopt);
}

TEST(ServiceRules, PendingWaitHintIsTheStepLeftPlusAMarginAboveAFloor) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds step_left;
    std::uint32_t want;
  };
  // The hint is the step left plus 2000, at least 3000 and at most the largest 32-bit value. At
  // 1000 sum and floor meet; at 1001 the sum wins with 3001. The last two rows would overflow the
  // 32-bit field, and milliseconds::max() even the 64-bit addition, if the margin were added
  // without a check.
  const Case cases[] = {
      {milliseconds(0), 3000},
      {milliseconds(-1), 3000},
      {milliseconds(1000), 3000},
      {milliseconds(1001), 3001},
      {milliseconds(10000), 12000},
      {milliseconds(4294967295), 4294967295u},  // as much as a report can carry
      {milliseconds::max(), 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PendingWaitHint(c.step_left), c.want) << c.step_left.count();
  }
}

TEST(ServiceRules, TheStopBoundGivesThePreshutdownTimeoutAndTheStopWaitsBound) {
  using std::chrono::milliseconds;
  // The time-out is the bound plus 5000, with a negative bound counted as zero, and it stops at
  // the 32-bit limit.
  EXPECT_EQ(PreshutdownTimeout(milliseconds(60000)), 65000u);
  EXPECT_EQ(PreshutdownTimeout(milliseconds(0)), 5000u);
  EXPECT_EQ(PreshutdownTimeout(milliseconds(-7)), 5000u);
  EXPECT_EQ(PreshutdownTimeout(milliseconds::max()), 4294967295u);
  // The stop waits as long, and never less than the stop time-out.
  EXPECT_EQ(StopWaitBound(milliseconds(60000), milliseconds(5100)), milliseconds(65000));
  // Here the stop time-out wins: 120100 is more than 60000 + 5000 = 65000.
  EXPECT_EQ(StopWaitBound(milliseconds(60000), milliseconds(120100)), milliseconds(120100));
  EXPECT_EQ(StopWaitBound(milliseconds(-7), milliseconds(400)), milliseconds(5000));
  // The wait stays in 64-bit milliseconds, so its ceiling is milliseconds::max() and not the
  // 32-bit limit of the preshutdown time-out.
  EXPECT_EQ(StopWaitBound(milliseconds::max(), milliseconds(400)), milliseconds::max());
}

TEST(ServiceRules, StateNames) {
  EXPECT_EQ(StateName(ServiceState::kStopPending), "SERVICE_STOP_PENDING");
  EXPECT_EQ(StateName(ServiceState::kRunning), "SERVICE_RUNNING");
  EXPECT_EQ(StateName(ServiceState::kPaused), "SERVICE_PAUSED");
  // A state without a name is shown by its number, so a message about it still says what was seen.
  EXPECT_EQ(StateName(ServiceState{9}), "state 9");
}

TEST(ServiceRules, ExitCodesOfEachOutcome) {
  // The inner parentheses are needed: without them the preprocessor would split the braces at the
  // comma into two macro arguments.
  EXPECT_EQ(ExitCodesFor(Outcome::kCompleted), (ExitCodes{0, 0}));
  // 1066 is ERROR_SERVICE_SPECIFIC_ERROR, which tells Windows to take the second number as the
  // service's own code: 1 for a failed start, 2 for a failed stop.
  EXPECT_EQ(ExitCodesFor(Outcome::kStartFailed), (ExitCodes{1066, 1}));
  EXPECT_EQ(ExitCodesFor(Outcome::kStopFailed), (ExitCodes{1066, 2}));
  // A failed report passes on the error it was given, here 6. With 0 there is no error to pass on,
  // and 1064 takes its place.
  EXPECT_EQ(ExitCodesFor(Outcome::kReportFailed, 6), (ExitCodes{1066, 6}));
  EXPECT_EQ(ExitCodesFor(Outcome::kReportFailed, 0), (ExitCodes{1066, 1064}));
  // An exception: ERROR_EXCEPTION_IN_SERVICE, and which call it came from.
  EXPECT_EQ(ExitCodesFor(Outcome::kStartThrew), (ExitCodes{1064, 1}));
  EXPECT_EQ(ExitCodesFor(Outcome::kStopThrew), (ExitCodes{1064, 2}));
}

TEST(ServiceRules, ServiceManagerIsServicesExeInSessionZeroOrAnySessionUnderWine) {
  struct Case {
    std::uint32_t session;
    const char* image;
    bool wine;
    bool want;
  };
  // Session 0 is required except under Wine, and the whole image name must match, ignoring case.
  // Wine waives the session but not the name, as the explorer.exe row shows.
  const Case cases[] = {
      {0, "services.exe", false, true},
      {0, "SERVICES.EXE", false, true},
      {0, "Services.Exe", false, true},
      {1, "services.exe", false, false},
      {1, "services.exe", true, true},
      {0, "services.ex", false, false},
      {0, "services.exe ", false, false},
      {0, "svchost.exe", false, false},
      {0, "", false, false},
      {2, "explorer.exe", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsServiceManager(c.session, c.image, c.wine), c.want)
        << c.session << " " << c.image << " " << c.wine;
  }
}

// The registered command line: the executable path quoted by the command-line rule, then each
// start argument, quoted the same way.
TEST(ServiceRules, InstalledCommandLineQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string exe;
    std::vector<std::string> arguments;
    std::string want;
  };
  // Spaces, tabs, quotes and emptiness call for quoting. The tab row is not a raw string, so its
  // \t is a real tab. In the last row the backslash at the end of the directory is doubled, since
  // a single one would escape the closing quote.
  const Case cases[] = {
      {R"(C:\Program Files\Quarnel\quarnel.exe)",
       {"run"},
       R"("C:\Program Files\Quarnel\quarnel.exe" run)"},
      {R"(C:\quarnel\quarnel.exe)", {"run"}, R"(C:\quarnel\quarnel.exe run)"},
      {"C:\\tab\there\\quarnel.exe", {"run"}, "\"C:\\tab\there\\quarnel.exe\" run"},
      {R"(C:\q\quarnel.exe)", {}, R"(C:\q\quarnel.exe)"},
      {R"(C:\q\probe.exe)",
       {"run", "a name", "", R"(C:\dir with space\)", R"(say "hi")"},
       R"(C:\q\probe.exe run "a name" "" "C:\dir with space\\" "say \"hi\"")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceCommandLine(c.exe, c.arguments), c.want) << c.exe;
  }
}

// A renewed stop bound raises the registered preshutdown time-out, never lowers it.
TEST(ServiceRules, ARenewedStopBoundOnlyRaisesThePreshutdownTimeout) {
  using std::chrono::milliseconds;
  EXPECT_EQ(RaisedPreshutdownTimeout(65000, milliseconds(120000)), 125000u);
  // The candidate is 120000 + 5000 = 125000. A registered value one below it is raised; an equal
  // or higher one gives nullopt, meaning there is nothing to change.
  EXPECT_EQ(RaisedPreshutdownTimeout(124999, milliseconds(120000)), 125000u);
  EXPECT_EQ(RaisedPreshutdownTimeout(125000, milliseconds(120000)), std::nullopt);
  EXPECT_EQ(RaisedPreshutdownTimeout(180000, milliseconds(120000)), std::nullopt);
  EXPECT_EQ(RaisedPreshutdownTimeout(0, milliseconds(0)), 5000u);
  EXPECT_EQ(RaisedPreshutdownTimeout(4294967295u, milliseconds::max()), std::nullopt);
}

}  // namespace
}  // namespace quarnel::service_host
