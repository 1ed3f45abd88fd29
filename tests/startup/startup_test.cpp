/*
 * Checks InitWith and DispatchCommandWith against injected fakes, so the tests here need neither a
 * service system nor log files. InitProbe and Dispatch hold the fakes' answers as fields and turn
 * them into dependency lambdas. A test sets the fields, makes one call, then compares what the
 * fakes recorded: operations in order, loggers' records and written text. The global daemon_logger
 * is the state the tests share, and the fixture swaps it for a recording logger around each of
 * them.
 */
#include "startup/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_logger.h"
#include "recording_logger.h"
#include "startup/init.h"
#include "startup_internal.h"

namespace quarnel::startup {
namespace {

using service_host::RunState;
using test::LoggedRecord;
using test::RecordingLogger;

// GoogleTest builds a new fixture object for each test, so file_log_ starts empty every time.
// Within one test it gathers records from every dispatch, which is why the loops over cases clear
// it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = daemon_logger;
    daemon_logger = file_log_;
  }
  // Runs even after an ASSERT has left the test body early, so neither the recording logger nor
  // one that InitWith installed stays in the global for the next test.
  void TearDown() override { daemon_logger = saved_; }

  std::shared_ptr<RecordingLogger> file_log_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<log::Logger> saved_;
};

// The answers given to InitWith and the record of what it asked for. The lambdas capture this and
// read the fields when called, so the probe must stay in place and outlive the call.
struct InitProbe {
  Result<std::string> path = std::string("C:/Program Files/Quarnel");
  // The default is a success that holds a null pointer, so a test that lets InitWith get this far
  // sets a logger or an error first.
  Result<std::shared_ptr<log::Logger>> file_logger = std::shared_ptr<log::Logger>();
  std::vector<log::FileLoggerConfig> configs;
  int supervisors_built = 0;

  InitDependencies Dependencies() {
    return InitDependencies{
        .executable_directory = [this] { return path; },
        .new_file_logger =
            [this](const log::FileLoggerConfig& c) {
              // Recorded before the answer is given, so a creation that fails leaves its config
              // here too.
              configs.push_back(c);
              return file_logger;
            },
        .build_supervisor = [this] { ++supervisors_built; },
    };
  }
};

// Keeps the logged order, so that comparing one vector checks the texts, their number and their
// sequence together.
std::vector<std::string> Messages(const std::vector<LoggedRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.msg);
  return out;
}

TEST_F(StartupTest, InitBuildsTheFileLoggersThenTheSupervisor) {
  RecordingLogger console;
  InitProbe probe;
  auto built = std::make_shared<RecordingLogger>();
  // The same object under the base pointer type that the Result holds; built stays behind to
  // compare identity with daemon_logger below.
  probe.file_logger = std::shared_ptr<log::Logger>(built);
  EXPECT_TRUE(InitWith("quarnel", console, probe.Dependencies()).ok());
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(probe.configs.size(), 1u);
  const log::FileLoggerConfig& c = probe.configs[0];
  EXPECT_EQ(c.directory, "C:/Program Files/Quarnel/daemon/log");
  EXPECT_EQ(c.error_file_name, "quarnel-err.log");
  EXPECT_EQ(c.info_file_name, "quarnel-info.log");
  // Counted in megabytes here, while the definitions' output files state the same limit in bytes:
  // 50 x 1,048,576 = 52,428,800.
  EXPECT_EQ(c.max_size_mb, 50);
  EXPECT_EQ(c.max_backups, 10);
  EXPECT_EQ(c.max_age_days, 10);
  EXPECT_EQ(daemon_logger, built);
  EXPECT_EQ(probe.supervisors_built, 1);
  EXPECT_TRUE(console.records().empty());
}

TEST_F(StartupTest, InitFailuresAreLoggedOnTheConsoleAndNoSupervisorIsBuilt) {
  {
    RecordingLogger console;
    InitProbe probe;
    probe.path = Error("path unavailable");
    Status err = InitWith("quarnel", console, probe.Dependencies());
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err->text(), "path unavailable");
    const auto records = console.records();
    // A failure leaves two records, first the step that failed and then initLogger around it. Here
    // both carry the cause; when the file logger cannot be made, only the second does.
    EXPECT_EQ(Messages(records), (std::vector<std::string>{"GetCurrentPath", "initLogger"}));
    for (const auto& r : records) EXPECT_EQ(r.error, "path unavailable");
    // Without a path there is no log directory to build, so the file logger is not even asked for.
    EXPECT_TRUE(probe.configs.empty());
    EXPECT_EQ(probe.supervisors_built, 0);
  }
  {
    RecordingLogger console;
    InitProbe probe;
    probe.file_logger = Error("no file logger");
    ASSERT_FALSE(InitWith("quarnel", console, probe.Dependencies()).ok());
    const auto records = console.records();
    ASSERT_EQ(Messages(records), (std::vector<std::string>{"log.NewFileLogger", "initLogger"}));
    EXPECT_FALSE(records[0].has_error);  // Error, without fields
    EXPECT_EQ(records[1].error, "no file logger");
    EXPECT_EQ(probe.supervisors_built, 0);
    EXPECT_EQ(daemon_logger, file_log_);  // left as it was
  }
}

// A service host that records the operations called and fails each of them.
class FakeHost : public service_host::ServiceHost {
 public:
  // The list of calls is borrowed: the dispatcher receives the host as a unique_ptr, and the tests
  // read the list after the dispatch is over.
  explicit FakeHost(std::vector<std::string>* calls, RunState status, Status status_error)
      : calls_(calls), status_(status), status_error_(std::move(status_error)) {}
  Status Install() override { return Call("Install"); }
  Status Uninstall() override { return Call("Uninstall"); }
  Status Start() override { return Call("Start"); }
  Status Stop() override { return Call("Stop"); }
  // Recorded as "Status", the name the expected lists use. Unlike the other operations it fails
  // only when the test supplied an error.
  std::pair<RunState, Status> QueryState() override {
    calls_->push_back("Status");
    return {status_, status_error_};
  }
  Status Run() override { return Call("Run"); }

 private:
  // Notes the call before failing, so the lists show whether the dispatcher goes on after a
  // failure: uninstall gives Stop and then Uninstall although Stop failed. The text is built from
  // the name, as in "Stop failed".
  Status Call(const char* name) {
    calls_->push_back(name);
    return Error(std::string(name) + " failed");
  }
  std::vector<std::string>* calls_;
  RunState status_;
  Status status_error_;
};

// Fills the program parameter of DispatchCommandWith. The fake host is built without it, so its
// Run does not start it.
class NoProgram : public service_host::ServiceProgram {
 public:
  Status Start(service_host::ServiceHost&) override { return Ok(); }
  Status Stop(service_host::ServiceHost&) override { return Ok(); }
};

// One dispatch: the fakes' answers, set before Run, and what came of it. Run appends to the lists
// and never clears them, so each case uses a fresh object.
struct Dispatch {
  std::vector<std::string> calls;
  std::vector<std::string> writes;
  std::vector<std::string> errors;  // standard error
  RunState status = service_host::RunState::kStopped;
  Status status_error;
  // When set, new_host returns this in place of a host.
  Status build_error;
  bool service_mode = false;
  std::string layout_warning;  // what the check of the layout finds

  // What reached standard output, every write in turn.
  std::string Output() const {
    std::string out;
    for (const auto& w : writes) out += w;
    return out;
  }

  // The arguments are laid out as in argv: the program's name first, the command word second.
  void Run(std::vector<std::string> args) {
    NoProgram program;
    ServiceConfig config;
    config.name = "quarneld";
    config.arguments = {"run"};
    DispatchCommandWith(program, config,
                        DispatchDependencies{
                            .new_host = [this](service_host::ServiceProgram&, const ServiceConfig&)
                                -> Result<std::unique_ptr<service_host::ServiceHost>> {
                              if (!build_error.ok()) return *build_error;
                              return std::unique_ptr<service_host::ServiceHost>(
                                  new FakeHost(&calls, status, status_error));
                            },
                            .args = std::move(args),
                            .service_mode = [this] { return service_mode; },
                            .write_stdout = [this](std::string_view t) { writes.emplace_back(t); },
                            .write_stderr = [this](std::string_view t) { errors.emplace_back(t); },
                            .check_layout =
                                [this](log::Logger& logger,
                                       const std::function<void(std::string_view)>& write_stderr) {
                                  // Goes into the same list as the host's operations, so that its
                                  // place after Install can be checked.
                                  calls.emplace_back("CheckLayout");
                                  if (layout_warning.empty()) return;
                                  // Uses the logger and the writer handed in by the dispatcher, so
                                  // the tests see which ones it passed on.
                                  logger.Warn("acl");
                                  write_stderr(layout_warning);
                                },
                        });
  }
};

// The escape sequence ending in 31m turns the text red and the one ending in 0m resets it. Both
// are part of the expected bytes.
const std::string kStoppedReport = "Service Status:\n\n  [ \x1b[31mStopped\x1b[0m ]\n\n";

// Only the second argument decides, and it must match in full: a change of case, a dash, a space
// or a prefix such as "inst" falls back to the status report. Words after it are ignored, so
// "bogus install" reports the status and "install extra words" installs.
TEST_F(StartupTest, CommandWordsMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> status = {"Status"};
  const Case cases[] = {
      {{"quarnel.exe"}, status},
      {{"quarnel.exe", "status"}, status},
      {{"quarnel.exe", "Run"}, status},
      {{"quarnel.exe", "STOP"}, status},
      {{"quarnel.exe", "-stop"}, status},
      {{"quarnel.exe", "stop "}, status},
      {{"quarnel.exe", " start"}, status},
      {{"quarnel.exe", "inst"}, status},
      {{"quarnel.exe", ""}, status},
      {{"quarnel.exe", "bogus", "install"}, status},
      {{"quarnel.exe", "install"}, {"Install", "CheckLayout"}},  // whatever Install gave
      {{"quarnel.exe", "install", "extra", "words"}, {"Install", "CheckLayout"}},
      {{"quarnel.exe", "uninstall"}, {"Stop", "Uninstall"}},  // Uninstall whatever Stop gave
      {{"quarnel.exe", "start"}, {"Start"}},
      {{"quarnel.exe", "stop"}, {"Stop"}},
      {{"quarnel.exe", "run"}, {"Status", "Run"}},  // from a console: is the service running?
  };
  for (const auto& c : cases) {
    Dispatch d;
    d.Run(c.args);
    // The quotes make an empty word or a trailing space visible in a failure message.
    const std::string label = c.args.size() > 1 ? "'" + c.args[1] + "'" : "(no word)";
    EXPECT_EQ(d.calls, c.calls) << label;
    // Compares the whole list, so "run", which expects Status and then Run, takes the other branch
    // and must print nothing.
    if (c.calls == status) {
      EXPECT_EQ(d.Output(), kStoppedReport) << label;
    } else {
      EXPECT_TRUE(d.writes.empty()) << label;  // the control words print nothing
    }
  }
}

TEST_F(StartupTest, FailedControlCommandsAreLoggedAndWrittenToStandardError) {
  struct Case {
    const char* word;
    const char* step;
    const char* error;
  };
  const Case cases[] = {
      {"install", "s.Install", "Install failed"},
      {"uninstall", "s.Uninstall", "Uninstall failed"},  // not the Stop it makes first
      {"start", "s.Start", "Start failed"},
      {"stop", "s.Stop", "Stop failed"},
      {"run", "s.Run", "Run failed"},  // logged only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    file_log_->clear();
    Dispatch d;
    d.Run({"quarnel.exe", c.word});
    const auto records = file_log_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].msg, c.step);
    EXPECT_EQ(records[0].error, c.error);
    EXPECT_TRUE(d.writes.empty());
    // Wrapped in a string_view to compare the characters; two const char pointers would compare
    // addresses.
    if (std::string_view(c.word) == "run") {
      EXPECT_TRUE(d.errors.empty());
    } else {
      // For install this is "s.Install: Install failed" and a newline: the same step and error as
      // in the log record.
      EXPECT_EQ(d.errors, std::vector<std::string>{std::string(c.step) + ": " + c.error + "\n"});
    }
  }
}

TEST_F(StartupTest, InstallChecksTheLayoutAfterTheRegistrationOnTheDaemonsLoggerAndStandardError) {
  Dispatch d;
  d.layout_warning = "warning: C:\\kafka can be changed by Everyone (write): ...\n";
  d.Run({"quarnel.exe", "install"});
  EXPECT_EQ(d.calls, (std::vector<std::string>{"Install", "CheckLayout"}));
  // The failed registration does not skip the check, and the warning arrives after the error with
  // its text unchanged.
  EXPECT_EQ(d.errors, (std::vector<std::string>{"s.Install: Install failed\n", d.layout_warning}));
  EXPECT_TRUE(d.writes.empty());
  EXPECT_EQ(Messages(file_log_->records()), (std::vector<std::string>{"s.Install", "acl"}));
}

TEST_F(StartupTest, StatusReportIsWrittenByteForByte) {
  // Serves twice: as the record joined to "msg: error" below and, with a newline added, as the
  // line on standard error.
  const std::string not_installed = "s.Status: the service is not installed";
  struct Case {
    RunState status;
    Status error;
    const char* line;
    std::vector<std::string> records;  // "msg: error" of each
    std::vector<std::string> errors;   // standard error
  };
  // The unknown state is reached in two ways. A failed query also logs its error, while the value
  // cast from 7 comes with a successful query and changes the printed line only.
  const Case cases[] = {
      {service_host::RunState::kRunning, Ok(), "  [ \x1b[36mRunning\x1b[0m ]\n\n", {}, {}},
      {service_host::RunState::kStopped, Ok(), "  [ \x1b[31mStopped\x1b[0m ]\n\n", {}, {}},
      {service_host::RunState::kUnknown,
       Error("the service is not installed"),
       "  [ \x1b[31mUnKnown\x1b[0m ]\n\n",
       {not_installed},
       {not_installed + "\n"}},
      {static_cast<RunState>(7), Ok(), "  [ \x1b[31mUnKnown\x1b[0m ]\n\n", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    file_log_->clear();
    Dispatch d;
    d.status = c.status;
    d.status_error = c.error;
    d.Run({"quarnel.exe"});
    // The heading is expected in every case, even when the query failed.
    EXPECT_EQ(d.Output(), std::string("Service Status:\n\n") + c.line);
    std::vector<std::string> records;
    for (const auto& r : file_log_->records()) records.push_back(r.msg + ": " + r.error);
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(d.errors, c.errors);
  }
}

TEST_F(StartupTest, AConsoleRunBesideTheRunningServiceWarnsThenRuns) {
  const std::string warning =
      "warning: the service quarneld is running; the service and this console run will both "
      "supervise their own processes\n";
  struct Case {
    const char* label;
    bool service_mode;
    RunState status;
    Status status_error;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
  };
  // The warning needs both a console run and a running service. A failed query neither stops the
  // run nor shows up on standard error, and in service mode the state is not queried at all.
  const Case cases[] = {
      {"running", false, service_host::RunState::kRunning, Ok(), {"Status", "Run"}, {warning}},
      {"stopped", false, service_host::RunState::kStopped, Ok(), {"Status", "Run"}, {}},
      {"not installed",
       false,
       service_host::RunState::kUnknown,
       Error("the service is not installed"),
       {"Status", "Run"},
       {}},
      {"serving as the service", true, service_host::RunState::kRunning, Ok(), {"Run"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    file_log_->clear();
    Dispatch d;
    d.service_mode = c.service_mode;
    d.status = c.status;
    d.status_error = c.status_error;
    d.Run({"quarnel.exe", "run"});
    EXPECT_EQ(d.calls, c.calls);
    EXPECT_EQ(d.errors, c.errors);
    EXPECT_TRUE(d.writes.empty());
    // The state asked for is no failure of the run: only the run's own is logged.
    EXPECT_EQ(Messages(file_log_->records()), std::vector<std::string>{"s.Run"});
  }
}

TEST_F(StartupTest, AHostThatCannotBeBuiltIsLoggedAndNothingElseHappens) {
  Dispatch d;
  d.build_error = Error("no service system detected");
  d.Run({"quarnel.exe", "install"});
  // The layout check records itself in this list too, so an empty list shows that install did not
  // reach it either.
  EXPECT_TRUE(d.calls.empty());
  EXPECT_TRUE(d.writes.empty());
  const auto records = file_log_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "service.New");
  EXPECT_EQ(records[0].error, "no service system detected");
}

}  // namespace
}  // namespace quarnel::startup
