// The process layer against real processes: quarnel_fixture.exe started through Command.
#include "job_win.h"
#include "process/capture_buffer.h"
#include "process/command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_win.h"
#include "poll.h"
#include "process/command_rules.h"
#include "process/environment.h"
#include "process_stats_win.h"
#include "process_tree_win.h"
#include "refused_start.h"
#include "scoped_env.h"
#include "test_files.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::process {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using test::ReadFile;
using test::ScopedEnv;

// Checks every 10 ms, so that a polled snapshot of the system's processes leaves Wine's server
// room for the processes under test.
template <class Pred>
bool Eventually(Pred pred, milliseconds bound = milliseconds(20000)) {
  return test::Eventually(std::move(pred), bound, milliseconds(10));
}

std::string ErrText(const Status& s) { return !s.ok() ? s->text() : "<none>"; }

// cmd.Start(), tried again while Wine refuses the start (refused_start.h); `refused`, when
// given, counts the refusals.
Status StartRetrying(Command& cmd, std::size_t* refused = nullptr) {
  return test::RetryRefusedStart([&] { return cmd.Start(); },
                                 [](const Status& attempt) -> const Status& { return attempt; },
                                 refused);
}

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::string& dir) : old_(fs::current_path()) {
    fs::current_path(fs::path(win::Widen(dir)));
  }
  ~ScopedCurrentDirectory() { fs::current_path(old_); }

 private:
  fs::path old_;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture_ = test::FixturePath(); }
  std::string Tmp(const std::string& rel = "") const {
    return win::Narrow((rel.empty() ? tmp_.path() : tmp_.path() / win::Widen(rel)).native());
  }
  // A copy of the fixture at tmp/rel.
  std::string CopyFixture(const std::string& rel) const {
    const fs::path to = tmp_.path() / win::Widen(rel);
    fs::create_directories(to.parent_path());
    fs::copy_file(fs::path(win::Widen(fixture_)), to, fs::copy_options::overwrite_existing);
    return win::Narrow(to.native());
  }

  struct Outcome {
    Status start;
    Status wait;
    std::string out;
    std::string err;
    std::size_t refused = 0;  // starts Wine refused, tried again
  };
  // Runs the fixture with `args` (after its own path) to its end.
  Outcome Run(std::vector<std::string> args, std::string dir = "",
              std::vector<std::string> env = {}) {
    args.insert(args.begin(), fixture_);
    return RunCommand(fixture_, std::move(args), std::move(dir), std::move(env));
  }
  Outcome RunCommand(std::string program, std::vector<std::string> args, std::string dir = "",
                     std::vector<std::string> env = {}) {
    Command cmd(std::move(program), std::move(args), std::move(dir), std::move(env));
    auto out = std::make_shared<CaptureBuffer>();
    auto err = std::make_shared<CaptureBuffer>();
    cmd.SetStdout(out);
    cmd.SetStderr(err);
    Outcome o;
    o.start = StartRetrying(cmd, &o.refused);
    o.wait = cmd.Wait();
    o.out = out->Contents();
    o.err = err->Contents();
    return o;
  }
  nlohmann::json Report(const std::string& file) { return nlohmann::json::parse(ReadFile(file)); }

  std::string fixture_;
  test::TempDir tmp_;
};

TEST_F(CommandTest, CapturesBothStreamsAndExitsZero) {
  const Outcome o = Run({"text", "hello w\xC3\xB6rld", "err", "5", "out", "3"});
  EXPECT_EQ(o.start, std::nullopt) << ErrText(o.start);
  EXPECT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
  EXPECT_EQ(o.out, "hello w\xC3\xB6rld\nxxx");
  EXPECT_EQ(o.err, "xxxxx");
}

TEST_F(CommandTest, ExitStatusTexts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0", std::nullopt},
      {"3", "exit status 3"},
      {"65535", "exit status 65535"},
      {"65536", "exit status 0x10000"},
      {"0xC0000005", "exit status 0xc0000005"},
  };
  for (const auto& [code, want] : cases) {
    const Outcome o = Run({"exit", code});
    ASSERT_EQ(o.start, std::nullopt) << ErrText(o.start);
    EXPECT_EQ(!o.wait.ok() ? std::optional(o.wait->text()) : std::nullopt, want) << code;
  }
}

TEST_F(CommandTest, StartFailureTexts) {
  const std::string missing_dir = Tmp("no such dir");
  const std::string not_exe = Tmp("plain.exe");
  std::ofstream(fs::path(win::Widen(not_exe))) << "not a program";

  // The system's message for a working directory that does not exist.
  ::GetFileAttributesW(win::Widen(missing_dir).c_str());
  const std::string missing_dir_message = win::LastError().text();

  struct Case {
    std::string program;
    std::string dir;
    std::vector<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"", "", {}, "exec: no command"},
      {"quarnel-no-such-tool",
       "",
       {},
       "exec: \"quarnel-no-such-tool\": executable file not found in %PATH%"},
      {Tmp("nope\\tool"),
       "",
       {},
       "exec: " + QuoteText(Tmp("nope\\tool")) + ": file does not exist"},
      {fixture_, "", {"A=1", std::string("B=\0", 3)}, "exec: environment variable contains NUL"},
      {fixture_, missing_dir, {}, "chdir " + missing_dir + ": " + missing_dir_message},
  };
  for (const Case& c : cases) {
    Command cmd(c.program, {c.program}, c.dir, c.env);
    EXPECT_EQ(ErrText(StartRetrying(cmd)), c.want);
    EXPECT_FALSE(cmd.started());
    EXPECT_EQ(ErrText(cmd.Wait()), "exec: not started");
    EXPECT_EQ(ErrText(cmd.Terminate()), "exec: not started");
  }

  // A command line past Windows' limit is refused before the system could cut it short: the
  // child never runs.
  const std::string marker = Tmp("long.txt");
  Command long_line(fixture_, {fixture_, "append", marker, std::string(40000, 'x')}, "", {});
  const Status too_long = StartRetrying(long_line);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long->text().starts_with("fork/exec " + fixture_ + ": the command line is "))
      << too_long->text();
  EXPECT_EQ(too_long->code(), static_cast<std::uint32_t>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(long_line.started());
  EXPECT_FALSE(fs::exists(fs::path(win::Widen(marker))));

  // The system refuses a file that is no program.
  Command bad(not_exe, {not_exe}, "", {});
  const Status s = StartRetrying(bad);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s->text(), "fork/exec " + not_exe + ": " + win::ErrorText(s->code()));
  EXPECT_NE(s->code(), 0u);
}

TEST_F(CommandTest, StopCommandTextWithArgumentsNeverRuns) {
  // The supervisor runs a stop command as one program text, without arguments or sinks.
  const std::string marker = Tmp("ran.txt");
  ScopedEnv path("PATH", test::ExeDir() + ";" + env::Get("PATH").value_or(""));
  for (const std::string& text :
       {fixture_ + " append " + marker + " x", std::string("quarnel_fixture append x y")}) {
    Command cmd(text, {text}, "", {});
    const Status s = StartRetrying(cmd);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_NE(s->text().find("exec: \""), std::string::npos) << s->text();
    EXPECT_FALSE(cmd.started());
  }
  EXPECT_FALSE(fs::exists(fs::path(win::Widen(marker))));

  // A bare name found on PATH runs with the null device for all three standard handles.
  Command ok("quarnel_fixture",
             {"quarnel_fixture", "text", "t", "err", "9", "append", marker, "ran"}, "", {});
  EXPECT_EQ(ok.path(), fixture_);
  ASSERT_EQ(StartRetrying(ok), std::nullopt);
  EXPECT_EQ(ok.Wait(), std::nullopt);
  EXPECT_EQ(ReadFile(marker), "ran\n");
}

TEST_F(CommandTest, ProgramLookup) {
  CopyFixture("cwd\\qfx.exe");
  CopyFixture("other\\qfx.exe");
  CopyFixture("pa;th\\qfy.exe");
  CopyFixture("ext\\qfz.cmd.exe");
  CopyFixture("ext\\qfz.bat");
  CopyFixture("bare\\qfn");
  ScopedCurrentDirectory cwd(Tmp("cwd"));
  const std::string dot = "cannot run executable found relative to current directory";
  const std::string none = "executable file not found in %PATH%";
  struct Case {
    const char* what;
    std::string path;
    // NoDefaultCurrentDirectoryInExePath; nullopt: unset.
    std::optional<std::string> no_current_dir;
    std::optional<std::string> pathext;  // nullopt: as the test inherited it
    std::vector<std::string> argv;
    std::string found;  // the program's path
    // The start's error, or the wait's once started; nullopt: not started.
    std::optional<std::string> outcome;
  };
  const Case cases[] = {
      {"only the current directory has it: found, and refused",
       Tmp("empty"),
       std::nullopt,
       std::nullopt,
       {"qfx"},
       ".\\qfx.exe",
       "exec: \"qfx\": " + dot},
      {"NoDefaultCurrentDirectoryInExePath: the current directory is not searched",
       Tmp("empty"),
       "",
       std::nullopt,
       {"qfx"},
       "qfx",
       "exec: \"qfx\": " + none},
      {"PATH finds another file of that name: the current directory's match still refuses",
       Tmp("other"),
       std::nullopt,
       std::nullopt,
       {"qfx"},
       ".\\qfx.exe",
       "exec: \"qfx\": " + dot},
      {"the current directory's file is the one PATH finds: the PATH one wins",
       Tmp("cwd"),
       std::nullopt,
       std::nullopt,
       {"qfx", "exit", "7"},
       Tmp("cwd\\qfx.exe"),
       "exit status 7"},
      {"a quoted PATH item keeps its semicolon",
       Tmp("empty") + ";\"" + Tmp("pa;th") + "\"",
       std::nullopt,
       std::nullopt,
       {"qfy", "exit", "5"},
       Tmp("pa;th\\qfy.exe"),
       "exit status 5"},
      // A name with an extension is tried as it is first, then with the extensions.
      {"a name with an extension, not there as it is",
       Tmp("ext"),
       std::nullopt,
       ".BAT;.EXE",
       {"qfz.cmd"},
       Tmp("ext\\qfz.cmd.exe"),
       std::nullopt},
      {"a name with an extension, there as it is",
       Tmp("ext"),
       std::nullopt,
       ".BAT;.EXE",
       {"qfz.bat"},
       Tmp("ext\\qfz.bat"),
       std::nullopt},
      {"a name without an extension: the first of PATHEXT that exists",
       Tmp("ext"),
       std::nullopt,
       ".BAT;.EXE",
       {"qfz"},
       Tmp("ext\\qfz.bat"),
       std::nullopt},
      {"a PATHEXT without items: a name without an extension is never found as it is",
       Tmp("bare"),
       std::nullopt,
       ";",
       {"qfn"},
       "qfn",
       "exec: \"qfn\": " + none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path("PATH", c.path);
    ScopedEnv no_current_dir("NoDefaultCurrentDirectoryInExePath", c.no_current_dir);
    std::optional<ScopedEnv> pathext;
    if (c.pathext) pathext.emplace("PATHEXT", *c.pathext);
    Command cmd(c.argv.front(), c.argv, "", {});
    EXPECT_EQ(cmd.path(), c.found);
    if (!c.outcome) continue;
    const Status start = StartRetrying(cmd);
    EXPECT_EQ(ErrText(start.ok() ? cmd.Wait() : start), *c.outcome);
  }
}

TEST_F(CommandTest, RelativeProgramCompletedAgainstWorkingDirectory) {
  CopyFixture("work\\bin\\qfw.exe");
  fs::create_directories(tmp_.path() / "elsewhere");
  ScopedCurrentDirectory cwd(Tmp("elsewhere"));
  const std::string report = Tmp("report.json");
  const Outcome o = RunCommand("bin\\qfw", {"bin\\qfw", "report", report}, Tmp("work"));
  ASSERT_EQ(o.start, std::nullopt) << ErrText(o.start);
  ASSERT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
  const nlohmann::json r = Report(report);
  EXPECT_EQ(r["exe"], Tmp("work\\bin\\qfw.exe"));
  EXPECT_EQ(r["cwd"], Tmp("work"));
  EXPECT_EQ(r["cmdline"], "bin\\qfw report " + report);

  // Nothing of that name beside the working directory: the tried path is named.
  const Outcome missing = RunCommand("bin\\nope", {"bin\\nope"}, Tmp("work"));
  EXPECT_EQ(ErrText(missing.start),
            "exec: " + QuoteText(Tmp("work\\bin\\nope")) + ": file does not exist");

  // A working directory that is a \\ path cannot be combined with a relative program.
  const std::string unc_dir = "\\\\?\\" + Tmp("work");
  const Outcome unc = RunCommand("bin\\qfw.exe", {"bin\\qfw.exe"}, unc_dir);
  EXPECT_EQ(ErrText(unc.start),
            "fork/exec bin\\qfw.exe: " + win::ErrorText(ERROR_INVALID_PARAMETER));
}

TEST_F(CommandTest, CommandLineQuotesArguments) {
  const std::string report = Tmp("report.json");
  const std::vector<std::string> args = {"a b", "c:\\dir with space\\", "q\"x", "", "back\\slash"};
  // The fixture stops at "exit 0", before the arguments under test.
  std::vector<std::string> all = {"report", report, "exit", "0"};
  all.insert(all.end(), args.begin(), args.end());
  const Outcome o = Run(all);
  ASSERT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
  const nlohmann::json r = Report(report);
  EXPECT_EQ(r["cmdline"], fixture_ + " report " + report +
                              R"( exit 0 "a b" "c:\dir with space\\" q\"x "" back\slash)");
  ASSERT_EQ(r["argv"].size(), all.size() + 1);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(r["argv"][i + 5], args[i]);
}

std::vector<std::string> EnvOf(const nlohmann::json& report) {
  return report["env"].get<std::vector<std::string>>();
}
bool HasEntry(const std::vector<std::string>& env, const std::string& e) {
  return std::find(env.begin(), env.end(), e) != env.end();
}
bool HasName(const std::vector<std::string>& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(), [&](const std::string& e) {
    return e.size() > name.size() && e[name.size()] == '=' &&
           ::CompareStringOrdinal(win::Widen(e.substr(0, name.size())).c_str(), -1,
                                  win::Widen(name).c_str(), -1, TRUE) == CSTR_EQUAL;
  });
}

TEST_F(CommandTest, EnvironmentWithAndWithoutList) {
  const std::string report = Tmp("report.json");
  ScopedEnv daemon_var("QUARNEL_DAEMON_VAR", "daemon");
  {
    // Without a list: the daemon's environment of the moment.
    const Outcome o = Run({"report", report});
    ASSERT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
    const auto env = EnvOf(Report(report));
    EXPECT_TRUE(HasEntry(env, "QUARNEL_DAEMON_VAR=daemon"));
    EXPECT_TRUE(HasName(env, "SYSTEMROOT"));
  }
  {
    // With a list: exactly those entries, the last of each name kept, SYSTEMROOT added (Wine
    // adds its WINE* variables and sets SystemRoot itself, so only ours are checked).
    const Outcome o = Run({"report", report}, "", {"QA=1", "qb=2", "qa=3", "QUARNEL_X=y", "QB=4"});
    ASSERT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
    const auto env = EnvOf(Report(report));
    EXPECT_TRUE(HasEntry(env, "qa=3"));
    EXPECT_TRUE(HasEntry(env, "QB=4"));
    EXPECT_TRUE(HasEntry(env, "QUARNEL_X=y"));
    EXPECT_FALSE(HasEntry(env, "QA=1"));
    EXPECT_FALSE(HasEntry(env, "qb=2"));
    EXPECT_FALSE(HasName(env, "QUARNEL_DAEMON_VAR"));
    EXPECT_TRUE(HasName(env, "SYSTEMROOT"));
  }
}

TEST_F(CommandTest, TerminateThenWaitThenOnlyErrors) {
  Command cmd(fixture_, {fixture_, "hang"}, "", {});
  ASSERT_EQ(StartRetrying(cmd), std::nullopt);
  EXPECT_NE(cmd.pid(), 0u);
  EXPECT_FALSE(cmd.job_failure().has_value());
  // A wait with a limit gives up at it, and the wait can be made again.
  EXPECT_EQ(cmd.WaitFor(milliseconds(50)), std::nullopt);
  Status waited = Error("pending");
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    waited = cmd.Wait();
    done = true;
  });
  EXPECT_EQ(cmd.Terminate(), std::nullopt);  // concurrent with the running Wait
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  waiter.join();
  EXPECT_EQ(ErrText(waited), "exit status 1");
  EXPECT_EQ(ErrText(cmd.Terminate()), "os: process already finished");
  EXPECT_EQ(ErrText(cmd.Wait()), "exec: Wait was already called");
  EXPECT_EQ(ErrText(cmd.Start()), "exec: already started");
}

// Runs cmd's wait on a thread of its own, so that a wait that never returns fails the test
// instead of hanging it.
Status WaitBounded(Command& cmd) {
  auto result = std::make_shared<Status>(Error("the wait did not return"));
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([&cmd, result, done] {
    *result = cmd.Wait();
    *done = true;
  }).detach();
  if (!Eventually([&] { return done->load(); })) {
    std::fprintf(stderr, "the wait did not return\n");
    std::abort();  // cmd would end under the waiting thread
  }
  return *result;
}

// The arguments of a tree of `program` (the fixture or a copy of it): the child starts a
// grandchild that holds both pipes for 10 minutes, then writes "child" and does `then`.
std::vector<std::string> TreeArgs(const std::string& program, std::vector<std::string> then) {
  std::vector<std::string> args = {program, "grandchild", "600000", "text", "child"};
  args.insert(args.end(), then.begin(), then.end());
  return args;
}

// Starts cmd, made with TreeArgs, and returns its grandchild's id once the child has written its
// line; `written` gives what the child wrote so far.
Result<DWORD> StartTree(Command& cmd, const std::function<std::string()>& written) {
  if (Status started = StartRetrying(cmd); !started.ok()) return *started;
  if (!Eventually([&] { return written() == "child\n"; })) {
    return Error("the child wrote " + QuoteText(written()));
  }
  const std::vector<DWORD> grandchildren = test::ChildrenOf(cmd.pid());
  if (grandchildren.size() != 1) {
    return Error("the child has " + std::to_string(grandchildren.size()) + " children");
  }
  return grandchildren[0];
}

TEST_F(CommandTest, TheTreeEndsWithItsChild) {
  test::TreeDir tree;
  const std::string program = tree.Program("tree");
  struct Case {
    const char* what;
    std::vector<std::string> then;  // the child's, after its line
    bool terminate;
    const char* status;  // the wait's: the child's own
  };
  const Case cases[] = {
      {"terminated", {"hang"}, true, "exit status 1"},
      {"ended by itself", {"exit", "3"}, false, "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = std::make_shared<CaptureBuffer>();
    Command cmd(program, TreeArgs(program, c.then), "", {});
    cmd.SetStdout(out);
    cmd.SetStderr(std::make_shared<CaptureBuffer>());
    const Result<DWORD> grandchild = StartTree(cmd, [&] { return out->Contents(); });
    ASSERT_TRUE(grandchild.ok()) << grandchild.error().text();
    if (c.terminate) {
      EXPECT_EQ(cmd.Terminate(), std::nullopt);
    }
    EXPECT_EQ(ErrText(WaitBounded(cmd)), c.status);
    // Once the wait has returned, nothing of the tree runs.
    EXPECT_FALSE(test::Alive(grandchild.value()));
    EXPECT_EQ(tree.Running(program), std::vector<DWORD>{});
  }
}

TEST_F(CommandTest, AChildWhoseJobFailsRunsWithoutOneAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<Result<Job>()> make_job;
    const char* step;
    std::string error;
  };
  const Case cases[] = {
      {"a job that cannot be made",
       []() -> Result<Job> { return Error("CreateJobObjectW: Access is denied.", 5); }, "newJob",
       "CreateJobObjectW: Access is denied."},
      // A handle that may read the job but not put a process into it: the system refuses the
      // child with it, and takes it without.
      {"a job that may not take the child",
       []() -> Result<Job> {
         Result<Job> made = NewJob();
         if (!made.ok()) return made;
         HANDLE query_only = nullptr;
         if (!::DuplicateHandle(::GetCurrentProcess(), made.value().job.get(),
                                ::GetCurrentProcess(), &query_only, JOB_OBJECT_QUERY, FALSE, 0)) {
           return Error("DuplicateHandle failed");
         }
         return Job{win::Handle(query_only)};
       },
       "assignJob", "CreateProcessW: " + win::ErrorText(ERROR_ACCESS_DENIED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Command cmd(fixture_, {fixture_, "exit", "3"}, "", {}, CommandOptions{.make_job = c.make_job});
    ASSERT_EQ(StartRetrying(cmd), std::nullopt);
    const std::optional<StepError> failure = cmd.job_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, c.step);
    EXPECT_EQ(failure->error.text(), c.error);
    EXPECT_EQ(ErrText(cmd.Wait()), "exit status 3");
  }
}

TEST_F(CommandTest, WithoutItsOwnTreeAGrandchildHoldingTheOutputKeepsTheWaitGoing) {
  auto out = std::make_shared<CaptureBuffer>();
  Command cmd(fixture_, TreeArgs(fixture_, {"hang"}), "", {}, CommandOptions{.own_tree = false});
  cmd.SetStdout(out);
  cmd.SetStderr(std::make_shared<CaptureBuffer>());
  const Result<DWORD> grandchild_pid = StartTree(cmd, [&] { return out->Contents(); });
  ASSERT_TRUE(grandchild_pid.ok()) << grandchild_pid.error().text();
  win::Handle grandchild(
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild_pid.value()));
  ASSERT_TRUE(grandchild);

  Status waited = Error("pending");
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    waited = cmd.Wait();
    done = true;
  });
  EXPECT_EQ(cmd.Terminate(), std::nullopt);
  // The child has ended, its grandchild still holds the pipes: the wait goes on, and the handle
  // of the waited process is already closed.
  ASSERT_TRUE(Eventually([&] { return !cmd.Terminate().ok(); }));
  EXPECT_FALSE(Eventually([&] { return done.load(); }, milliseconds(300)));
  ASSERT_TRUE(::TerminateProcess(grandchild.get(), 0));
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  waiter.join();
  EXPECT_EQ(ErrText(waited), "exit status 1");
}

TEST_F(CommandTest, AfterACtrlCTheWaitLastsUntilTheWholeTreeHasEnded) {
  // The server answers Ctrl+C as Java does: it takes its time over shutting down, then exits
  // 130; or it ignores Ctrl+C and only Terminate ends it. Through a batch file, cmd.exe (which
  // ends at once at a Ctrl+C) is the direct child and the server its child.
  test::TreeDir tree;
  const std::string server = tree.Program("server");
  const std::string events = tree.File("events.txt");
  const std::string pidfile = tree.File("server.pid");
  struct Case {
    const char* what;
    bool batch;
    std::vector<std::string> handler;  // the fixture's console handler action
    DWORD server_exit;
    const char* event;  // the server's line in `events` at the Ctrl+C
  };
  const Case cases[] = {
      {"direct child", false, {"ctrlc", events, "500"}, 130, "ctrl-c"},
      {"server of a batch file", true, {"ctrlc", events, "1500"}, 130, "ctrl-c"},
      {"server that ignores Ctrl+C", true, {"deaf", events}, 1, "ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(fs::path(win::Widen(events)));
    fs::remove(fs::path(win::Widen(pidfile)));
    std::vector<std::string> args = c.handler;
    args.insert(args.end(), {"pidfile", pidfile, "hang"});
    std::string line = test::Quoted(server);
    for (const std::string& a : args) line += " " + test::Quoted(a);
    const std::string program = c.batch ? tree.Batch("start server", line) : server;
    args.insert(args.begin(), program);
    Command cmd(program, c.batch ? std::vector<std::string>{program} : args, "", {});
    cmd.SetStdout(std::make_shared<CaptureBuffer>());
    cmd.SetStderr(std::make_shared<CaptureBuffer>());
    ASSERT_EQ(StartRetrying(cmd), std::nullopt);
    ASSERT_TRUE(Eventually([&] { return !ReadFile(pidfile).empty(); }));
    const DWORD server_pid = static_cast<DWORD>(std::stoul(ReadFile(pidfile)));
    win::Handle server_process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid));
    ASSERT_TRUE(server_process);

    ASSERT_EQ(cmd.Interrupt(), std::nullopt);
    const std::string pid = std::to_string(server_pid);
    ASSERT_TRUE(Eventually([&] { return !test::Lines(ReadFile(events)).empty(); }));
    if (c.server_exit == 1) {
      // cmd.exe may end at its Ctrl+C; the server it leaves runs on until it is terminated.
      ::Sleep(300);
      EXPECT_TRUE(test::Alive(server_pid));
      EXPECT_EQ(cmd.Terminate(), std::nullopt);
    }
    WaitBounded(cmd).IgnoreError();  // the direct child's own status: cmd.exe's for a script
    // Once the wait has returned, the server has ended, and by the way the case says.
    EXPECT_EQ(::WaitForSingleObject(server_process.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeProcess(server_process.get(), &code));
    EXPECT_EQ(code, c.server_exit);
    std::vector<std::string> expected = {std::string(c.event) + " " + pid};
    if (c.server_exit == 130) expected.push_back("exit " + pid);
    EXPECT_EQ(test::Lines(ReadFile(events)), expected);
    EXPECT_EQ(tree.Running(server), std::vector<DWORD>{});
  }
}

TEST_F(CommandTest, ACtrlCRightAfterTheStartReachesTheChild) {
  // A stop that comes just after a relaunch: the child may still be setting itself up, without
  // its console yet (on a busy machine, often). The Ctrl+C waits for it, and the child ends by
  // itself, either through its handler or, before it has one, through the default handling.
  test::TreeDir tree;
  const std::string events = tree.File("events.txt");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    fs::remove(fs::path(win::Widen(events)));
    Command cmd(fixture_, {fixture_, "ctrlc", events, "0", "hang"}, "", {});
    ASSERT_EQ(StartRetrying(cmd), std::nullopt);
    const std::string pid = std::to_string(cmd.pid());
    const Status sent = cmd.Interrupt();
    EXPECT_EQ(sent, std::nullopt) << ErrText(sent);
    if (!sent.ok()) cmd.Terminate().IgnoreError();
    const std::string status = ErrText(WaitBounded(cmd));
    // Its handler's code and both lines, or the default handling's code and no line at all; a
    // terminated child (exit status 1) or a child still hanging fails both.
    if (status == "exit status 130") {
      EXPECT_EQ(test::Lines(ReadFile(events)),
                (std::vector<std::string>{"ctrl-c " + pid, "exit " + pid}));
    } else {
      EXPECT_EQ(status, "exit status 0xc000013a");
      EXPECT_EQ(ReadFile(events), "");
    }
  }
}

TEST_F(CommandTest, ABatchFileAndTheServerItStartsEndTogether) {
  test::TreeDir tree;
  const std::string server = tree.Program("server");
  const std::string pidfile = tree.File("server.pid");
  const std::string bat = tree.Batch(
      "start server", test::Quoted(server) + " pidfile " + test::Quoted(pidfile) + " hang");
  for (const bool terminate : {true, false}) {
    SCOPED_TRACE(terminate ? "terminated" : "destroyed unwaited");
    fs::remove(fs::path(win::Widen(pidfile)));
    DWORD server_pid = 0;
    {
      Command cmd(bat, {bat}, "", {});
      cmd.SetStdout(std::make_shared<CaptureBuffer>());
      ASSERT_EQ(StartRetrying(cmd), std::nullopt);
      EXPECT_FALSE(cmd.job_failure().has_value());
      ASSERT_TRUE(Eventually([&] { return !ReadFile(pidfile).empty(); }));
      server_pid = static_cast<DWORD>(std::stoul(ReadFile(pidfile)));
      ASSERT_TRUE(test::Alive(server_pid));
      if (terminate) {
        EXPECT_EQ(cmd.Terminate(), std::nullopt);
        EXPECT_EQ(ErrText(WaitBounded(cmd)), "exit status 1");
        EXPECT_FALSE(test::Alive(server_pid));
      }
    }
    // Closing the job of a command that was never waited for ends its tree too.
    EXPECT_TRUE(Eventually([&] { return tree.Running(server).empty(); }));
  }
}

// Keeps what its stream brought and whether the stream has ended.
class EndingSink final : public OutputSink {
 public:
  void Append(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    text_ += bytes;
  }
  void End() override { ended_ = true; }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool ended() const { return ended_; }

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::atomic<bool> ended_{false};
};

TEST_F(CommandTest, DestroyedUnwaitedWithItsJobItEndsTheTreeAndJoinsItsCopiesFirst) {
  // The grandchild holds both pipes. With a job the destructor ends the tree and returns once the
  // copy threads have seen both streams end and let go of their sinks; without one it ends
  // nothing, and the copy threads drain the pipes on their own until the tree has ended.
  test::TreeDir tree;
  const std::string program = tree.Program("tree");
  for (const bool own_tree : {true, false}) {
    SCOPED_TRACE(own_tree ? "with its job" : "without a job");
    auto out = std::make_shared<EndingSink>();
    auto err = std::make_shared<EndingSink>();
    std::vector<DWORD> pids;
    {
      Command cmd(program, TreeArgs(program, {"hang"}), "", {},
                  CommandOptions{.own_tree = own_tree});
      cmd.SetStdout(out);
      cmd.SetStderr(err);
      const Result<DWORD> grandchild = StartTree(cmd, [&] { return out->text(); });
      ASSERT_TRUE(grandchild.ok()) << grandchild.error().text();
      pids = {grandchild.value(), cmd.pid()};
    }
    if (own_tree) {
      EXPECT_TRUE(out->ended());
      EXPECT_TRUE(err->ended());
      EXPECT_EQ(out.use_count(), 1);
      EXPECT_EQ(err.use_count(), 1);
      for (const DWORD pid : pids) EXPECT_FALSE(test::Alive(pid)) << pid;
      continue;
    }
    EXPECT_FALSE(out->ended());
    for (const DWORD pid : pids) {
      EXPECT_TRUE(test::Alive(pid)) << pid;
      win::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
      EXPECT_TRUE(process && ::TerminateProcess(process.get(), 0)) << pid;
    }
    EXPECT_TRUE(Eventually([&] { return out->ended() && err->ended(); }));
    EXPECT_TRUE(Eventually([&] { return tree.Running(program).empty(); }));
  }
}

TEST_F(CommandTest, ABatchFileStartedMeanwhileHoldsNoOtherChildsPipes) {
  // Wine gives a batch file's cmd.exe every inheritable handle, whatever the handle list says.
  // Scripts that keep running are started while short children run and are waited for; had one
  // of the scripts inherited a short child's pipe, that child's wait would last as long as the
  // script.
  test::TreeDir tree;
  const std::string bat = tree.Batch("linger", test::Quoted(fixture_) + " hang");
  std::vector<std::unique_ptr<Command>> scripts;
  constexpr int kWaits = 40;
  std::atomic<int> waited{0};
  std::thread waits([&] {
    for (int i = 0; i < kWaits; ++i) {
      const Outcome o = Run({"text", "x"});
      // A start Wine refused under load has no pipe to hold.
      if (o.start.ok()) {
        EXPECT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
      }
      ++waited;
    }
  });
  for (int i = 0; i < 20 && waited < kWaits; ++i) {
    auto script = std::make_unique<Command>(bat, std::vector<std::string>{bat}, "",
                                            std::vector<std::string>{});
    script->SetStdout(std::make_shared<CaptureBuffer>());
    if (StartRetrying(*script).ok()) scripts.push_back(std::move(script));
  }
  // The scripts never end by themselves, so a held wait never returns: the waits stop making
  // progress. However slow the machine, each wait returns well within the bound of one step.
  for (int seen = 0; seen < kWaits; seen = waited) {
    if (!Eventually([&] { return waited > seen; })) break;
  }
  const bool done = waited == kWaits;
  for (auto& script : scripts) script->Terminate().IgnoreError();
  waits.join();
  EXPECT_TRUE(done) << "a wait lasted as long as a script";
}

TEST_F(CommandTest, ADaemonEndedWhileItStartsChildrenLeavesNoneBehind) {
  // Ended at any moment, the host may be inside CreateProcessW, where Wine leaves the new process
  // suspended for ever; the job ends it all the same. Each round ends the host at another moment
  // of its start-and-wait loop.
  test::TreeDir tree;
  const std::string child = tree.Program("started");
  const std::string runs = tree.File("runs.txt");
  const std::string host = test::ExeDir() + "\\quarnel_command_host.exe";
  std::mt19937 random(7);
  std::size_t expected_runs = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Command cmd(host, {host, child, "append", runs, "ran"}, "", {},
                CommandOptions{.own_tree = false});  // ended alone, as the system would end it
    ASSERT_EQ(StartRetrying(cmd), std::nullopt);
    expected_runs += 3;
    ASSERT_TRUE(Eventually([&] { return test::Lines(ReadFile(runs)).size() >= expected_runs; }));
    // Not a wait for some state: only a varying moment at which the host is ended.
    std::this_thread::sleep_for(milliseconds(random() % 15));
    EXPECT_EQ(cmd.Terminate(), std::nullopt);
    EXPECT_EQ(ErrText(WaitBounded(cmd)), "exit status 1");
    EXPECT_TRUE(Eventually([&] { return tree.Running(child).empty(); }))
        << tree.Running(child).size() << " left";
    expected_runs = test::Lines(ReadFile(runs)).size();
  }
}

TEST_F(CommandTest, ChildInheritsOnlyItsStandardHandles) {
  // The child's handle count once it is idle, with and without 64 inheritable handles open here.
  const auto child_handles = [&] {
    const std::string pidfile = Tmp("pid");
    fs::remove(fs::path(win::Widen(pidfile)));
    Command cmd(fixture_, {fixture_, "pidfile", pidfile, "hang"}, "", {});
    cmd.SetStdout(std::make_shared<CaptureBuffer>());
    EXPECT_EQ(StartRetrying(cmd), std::nullopt);
    EXPECT_TRUE(Eventually([&] { return fs::exists(fs::path(win::Widen(pidfile))); }));
    const std::size_t n = test::HandleCount(cmd.pid());
    cmd.Terminate().IgnoreError();
    cmd.Wait().IgnoreError();
    return n;
  };
  const std::size_t baseline = child_handles();
  std::vector<win::Handle> extra;
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  for (int i = 0; i < 64; ++i)
    extra.emplace_back(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  const std::size_t with_extra = child_handles();
  std::printf("child handles %zu, with 64 inheritable handles open here %zu\n", baseline,
              with_extra);
  ASSERT_GT(baseline, 0u);
  EXPECT_LT(with_extra, baseline + 16) << "baseline " << baseline;
}

TEST_F(CommandTest, OutputFarPastTheBoundKeepsMemoryFlat) {
  // 64 MiB through the pipe, of which the buffer keeps 1 MiB: memory grows by less than 8 MiB,
  // where a copy that kept what passed through would take 64.
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  auto out = std::make_shared<CaptureBuffer>();
  Command cmd(fixture_, {fixture_, "out", std::to_string(kBytes)}, "", {});
  cmd.SetStdout(out);
  const std::size_t before = test::Memory().private_bytes;
  ASSERT_GT(before, 0u);
  ASSERT_EQ(StartRetrying(cmd), std::nullopt);
  std::atomic<bool> done{false};
  Status waited = Error("pending");
  std::thread waiter([&] {
    waited = cmd.Wait();
    done = true;
  });
  std::size_t peak = before;
  ASSERT_TRUE(Eventually(
      [&] {
        peak = std::max(peak, test::Memory().private_bytes);
        return done.load();
      },
      milliseconds(300000)));
  waiter.join();
  EXPECT_EQ(waited, std::nullopt) << ErrText(waited);
  EXPECT_EQ(out->total(), kBytes);
  EXPECT_EQ(out->Contents(), std::string(CaptureBuffer::kDefaultLimit, 'x'));
  EXPECT_LT(peak - before, std::size_t{8} << 20) << "before " << before << " peak " << peak;
}

TEST_F(CommandTest, HandlesAndMemoryFlatOverManyStarts) {
  // A start Wine refused is tried again (refused_start.h) and allowed one handle.
  std::size_t refused = 0;
  const auto cycle = [&] {
    const Outcome o = Run({"text", "x", "err", "1"});
    refused += o.refused;
    ASSERT_EQ(o.start, std::nullopt) << ErrText(o.start);
    ASSERT_EQ(o.wait, std::nullopt) << ErrText(o.wait);
    ASSERT_EQ(o.out, "x\n");
  };
  for (int i = 0; i < 5; ++i) cycle();
  const std::size_t handles = test::HandleCount();
  const std::size_t memory = test::Memory().private_bytes;
  ASSERT_GT(handles, 0u);
  refused = 0;
  for (int i = 0; i < 60; ++i) cycle();
  // Slack for the runtime's own lazy handles.
  EXPECT_LE(test::HandleCount(), handles + 2 + refused) << refused << " starts refused";
  EXPECT_LT(test::Memory().private_bytes, memory + (std::size_t{1} << 20));
}

}  // namespace
}  // namespace quarnel::process
