/*
 * Checks the rules applied to a program name, its arguments and its environment before a process
 * starts: status text, length limit, search along PATH, completion of extensions, absolute paths
 * and the child's variables. Questions about files go through callbacks, answered here by FakeFs
 * from fixed sets of names, and full paths are resolved by a lambda with made-up current
 * directories. The results therefore do not depend on the disk or environment of the machine. Most
 * tests are tables, where each failure prints the case's input or description.
 */
#include "process/command_rules.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "common/path.h"

namespace quarnel::process {
namespace {

constexpr path::Style kWin = path::Style::kWindows;

// 65535 and 65536 are the two sides of the switch from decimal to hex. The value is treated as
// unsigned, so 0xFFFFFFFF does not come out as -1.
TEST(CommandRules, ExitStatusTextIsDecimalBelow65536ThenHex) {
  EXPECT_EQ(ExitStatusText(0), "exit status 0");
  EXPECT_EQ(ExitStatusText(3), "exit status 3");
  EXPECT_EQ(ExitStatusText(65535), "exit status 65535");
  EXPECT_EQ(ExitStatusText(65536), "exit status 0x10000");
  EXPECT_EQ(ExitStatusText(0xC0000005), "exit status 0xc0000005");
  EXPECT_EQ(ExitStatusText(0xFFFFFFFF), "exit status 0xffffffff");
}

TEST(CommandRules, CommandLineLengthHasTheWindowsLimitWithItsNul) {
  EXPECT_TRUE(CheckCommandLineLength(0).ok());
  EXPECT_TRUE(CheckCommandLineLength(32766).ok());  // and its NUL: 32,767
  // One unit more than the longest accepted line: with its NUL it would take 32768. The message
  // gives the length without the NUL.
  const Status over = CheckCommandLineLength(32767);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over->text(),
            "the command line is 32767 UTF-16 units long, over the limit of 32767 with its "
            "terminating NUL");
  EXPECT_EQ(over->code(), 206u);
}

TEST(CommandRules, ExtensionListFromPathext) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ExtensionList(std::nullopt), (V{".com", ".exe", ".bat", ".cmd"}));
  // An empty PATHEXT counts as unset and gives the default list, whereas ";;" below is set but has
  // no items and gives an empty list.
  EXPECT_EQ(ExtensionList(""), (V{".com", ".exe", ".bat", ".cmd"}));
  // Items are lower-cased, get a leading dot if they lack one, and are skipped when empty; their
  // order is kept, since it decides which file wins.
  EXPECT_EQ(ExtensionList(".EXE;;cmd;.Py;"), (V{".exe", ".cmd", ".py"}));
  EXPECT_EQ(ExtensionList(";;"), V{});
}

TEST(CommandRules, SplitPathListKeepsTheSemicolonsOfQuotedItems) {
  using V = std::vector<std::string>;
  // An empty list has no items, but an empty stretch between two semicolons, as in the next line,
  // is an item of its own. Quotes are removed wherever they stand, so C:\"d" gives C:\d.
  EXPECT_EQ(SplitPathList(""), V{});
  EXPECT_EQ(SplitPathList(R"(C:\a;;"C:\b;c";C:\"d")"), (V{R"(C:\a)", "", R"(C:\b;c)", R"(C:\d)"}));
}

// A file system of named files; identity is the lower-cased name unless an alias is given.
struct FakeFs {
  // Matched by exact spelling, so a case must list a path just as the tested function asks for it,
  // with the same separators and letter case.
  std::set<std::string> files;
  // A path without an entry is its own identity; two paths are the same file when both map to one
  // value.
  std::map<std::string, std::string> same;  // path -> identity
  std::string Identity(const std::string& p) const {
    auto it = same.find(p);
    return it != same.end() ? it->second : p;
  }
  // Both callbacks keep a pointer to this object, so it must outlive them.
  FileQueries queries() const {
    return {
        [this](const std::string& p) { return files.count(p) != 0; },
        [this](const std::string& a, const std::string& b) { return Identity(a) == Identity(b); }};
  }
};

// A hit in the current directory does not end the search: if PATH leads to the same file, the
// absolute path is returned without error. If PATH has no hit or a different file, the relative
// path comes back together with an error.
TEST(CommandRules, LookPath) {
  const std::string kNotFound = ": executable file not found in %PATH%";
  const std::string kDot = ": cannot run executable found relative to current directory";
  struct Case {
    const char* what;
    std::string name;
    // In order: PATH, PATHEXT, and whether the current directory is left out of the search.
    LookupEnvironment env;
    std::set<std::string> files;
    std::map<std::string, std::string> same;
    // Can be set along with want_error: a refused relative hit still reports where it was found.
    std::string want_path;
    std::string want_error;  // empty: success
  };
  // In the first case C:\a has no tool.com, so tool.exe is taken there ahead of tool.bat. The
  // tool.com in C:\b does not win, because the order of directories comes before the order of
  // extensions.
  const Case cases[] = {
      {"first PATHEXT extension that exists, in PATH order",
       "tool",
       {R"(C:\a;C:\b)", std::nullopt, false},
       {R"(C:\b\tool.com)", R"(C:\a\tool.bat)", R"(C:\a\tool.exe)"},
       {},
       R"(C:\a\tool.exe)",
       ""},
      {"PATHEXT decides the extensions",
       "tool",
       {R"(C:\a)", ".BAT;cmd", false},
       {R"(C:\a\tool.exe)", R"(C:\a\tool.cmd)"},
       {},
       R"(C:\a\tool.cmd)",
       ""},
      {"a name with an extension is taken as it is",
       "tool.exe",
       {R"(C:\a)", std::nullopt, false},
       {R"(C:\a\tool.exe)", R"(C:\a\tool.exe.com)"},
       {},
       R"(C:\a\tool.exe)",
       ""},
      {"a name with an extension that is missing is still completed",
       "tool.v2",
       {R"(C:\a)", std::nullopt, false},
       {R"(C:\a\tool.v2.exe)"},
       {},
       R"(C:\a\tool.v2.exe)",
       ""},
      {"a PATHEXT without items finds no name without an extension",
       "tool",
       {R"(C:\a)", ";", false},
       {R"(.\tool)", R"(C:\a\tool)"},
       {},
       "",
       "exec: \"tool\"" + kNotFound},
      {"a PATHEXT without items still takes a name with its extension",
       "tool.exe",
       {R"(C:\a)", ";", false},
       {R"(C:\a\tool.exe)"},
       {},
       R"(C:\a\tool.exe)",
       ""},
      {"quoted PATH item with a semicolon",
       "tool",
       {R"("C:\x;y";C:\b)", std::nullopt, false},
       {R"(C:\x;y\tool.exe)", R"(C:\b\tool.exe)"},
       {},
       R"(C:\x;y\tool.exe)",
       ""},
      {"not found",
       "tool",
       {R"(C:\a)", std::nullopt, false},
       {},
       {},
       "",
       "exec: \"tool\"" + kNotFound},
      {"only in the current directory",
       "tool",
       {R"(C:\a)", std::nullopt, false},
       {R"(.\tool.exe)"},
       {},
       R"(.\tool.exe)",
       "exec: \"tool\"" + kDot},
      {"NoDefaultCurrentDirectoryInExePath skips the current directory",
       "tool",
       {R"(C:\a)", std::nullopt, true},
       {R"(.\tool.exe)"},
       {},
       "",
       "exec: \"tool\"" + kNotFound},
      {"current directory and a different file on PATH",
       "tool",
       {R"(C:\a)", std::nullopt, false},
       {R"(.\tool.exe)", R"(C:\a\tool.exe)"},
       {},
       R"(.\tool.exe)",
       "exec: \"tool\"" + kDot},
      {"current directory is the same file as the PATH one",
       "tool",
       {R"(C:\a)", std::nullopt, false},
       {R"(.\tool.exe)", R"(C:\a\tool.exe)"},
       {{R"(.\tool.exe)", "id"}, {R"(C:\a\tool.exe)", "id"}},
       R"(C:\a\tool.exe)",
       ""},
      {"relative PATH item noted, a later absolute one wins",
       "tool",
       {R"(bin;C:\a)", std::nullopt, true},
       {R"(bin\tool.exe)", R"(C:\a\tool.exe)"},
       {{R"(bin\tool.exe)", "id"}, {R"(C:\a\tool.exe)", "id"}},
       R"(C:\a\tool.exe)",
       ""},
      {"relative PATH item only",
       "tool",
       {"bin;", std::nullopt, true},
       {R"(bin\tool.exe)"},
       {},
       R"(bin\tool.exe)",
       "exec: \"tool\"" + kDot},
      {"unset PATH",
       "tool",
       {std::nullopt, std::nullopt, true},
       {},
       {},
       "",
       "exec: \"tool\"" + kNotFound},
  };
  for (const Case& c : cases) {
    FakeFs fs{c.files, c.same};
    const LookupResult r = LookPath(c.name, c.env, fs.queries());
    EXPECT_EQ(r.path, c.want_path) << c.what;
    if (c.want_error.empty()) {
      EXPECT_EQ(r.error, std::nullopt) << c.what;
    } else {
      // An unexpected success gives "" here, so the case fails with its description instead of
      // reading an error that is not there.
      EXPECT_EQ(!r.error.ok() ? r.error->text() : "", c.want_error) << c.what;
    }
  }
}

TEST(CommandRules, CompleteExtensionAgainstTheWorkingDirectoryOrAsWritten) {
  const std::vector<std::string> exts = {".com", ".exe"};
  FakeFs fs{{R"(C:\work\bin\tool.exe)", R"(D:\x\tool.com)", R"(C:\here\tool.exe)", R"(\t.exe)"},
            {}};
  struct Case {
    std::string path, dir, want, error;
  };
  // The joined path is only for asking: bin\tool is looked up as C:\work\bin\tool.exe, yet the
  // result is bin\tool.exe, the spelling given plus the extension. The error does name the joined
  // path, with its backslashes escaped. A rooted path such as \t is looked up without the
  // directory.
  const Case cases[] = {
      {R"(bin\tool)", R"(C:\work)", R"(bin\tool.exe)", ""},
      {R"(bin/tool)", R"(C:/work/)", R"(bin/tool.exe)", ""},
      {R"(D:\x\tool)", R"(C:\work)", R"(D:\x\tool.com)", ""},
      {R"(C:\here\tool.exe)", "", R"(C:\here\tool.exe)", ""},
      {R"(\t)", R"(C:\work)", R"(\t.exe)", ""},
      {R"(bin\nope)", R"(C:\work)", "", R"(exec: "C:\\work\\bin\\nope": file does not exist)"},
      {R"(C:\tools\stop.bat -x)", "", "", R"(exec: "C:\\tools\\stop.bat -x": file does not exist)"},
  };
  for (const Case& c : cases) {
    const Result<std::string> r = CompleteExtension(c.path, c.dir, exts, fs.queries());
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().text();
      EXPECT_EQ(r.value(), c.want) << c.path;
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  // With no extensions at all (PATHEXT ";") a path without one is never taken as it is.
  FakeFs bare{{R"(C:\work\bin\tool)", R"(C:\work\bin\tool.exe)"}, {}};
  const Result<std::string> none =
      CompleteExtension(R"(bin\tool)", R"(C:\work)", {}, bare.queries());
  ASSERT_FALSE(none.ok()) << none.value();
  EXPECT_EQ(none.error().text(), R"(exec: "C:\\work\\bin\\tool": file does not exist)");
  // The same empty list does not stop a path that already has its extension and exists.
  EXPECT_EQ(CompleteExtension(R"(bin\tool.exe)", R"(C:\work)", {}, bare.queries()).value(),
            R"(bin\tool.exe)");
}

TEST(CommandRules, AbsoluteProgramPathRelativeToTheWorkingDirectory) {
  // A stand-in for GetFullPathNameW: prefixes a relative path with the current directory
  // C:\cwd, or a drive-relative one with that drive's (E:\e), then cleans.
  const auto full = [](const std::string& p) -> Result<std::string> {
    // A drive letter with no separator after it. Whatever the letter, the rest goes under E:\e, so
    // D:t.exe must have been joined to D:\work before it gets here to give the expected
    // D:\work\t.exe.
    if (p.size() >= 2 && p[1] == ':' && (p.size() == 2 || !path::IsSeparator(p[2], kWin))) {
      return path::Clean(R"(E:\e\)" + p.substr(2), kWin);
    }
    // Must come before the separator test: \\srv\share\t.exe also starts with a separator and
    // would otherwise get C: in front.
    if (path::IsAbs(p, kWin)) return path::Clean(p, kWin);
    if (path::IsSeparator(p[0], kWin)) return path::Clean("C:" + p, kWin);
    return path::Clean(R"(C:\cwd\)" + p, kWin);
  };
  struct Case {
    std::string dir, program, want;
    bool fails;
  };
  // \tools\t.exe must take its drive from the directory, as the lambda alone would put it on C:.
  // The lambda returns no errors, so the two failing cases have to be refused by
  // AbsoluteProgramPath itself.
  const Case cases[] = {
      {R"(C:\work)", R"(bin\tool.exe)", R"(C:\work\bin\tool.exe)", false},
      {"sub", R"(..\tool.exe)", R"(C:\cwd\tool.exe)", false},
      {R"(D:\work)", R"(\tools\t.exe)", R"(D:\tools\t.exe)", false},
      {R"(D:\work)", R"(D:t.exe)", R"(D:\work\t.exe)", false},
      {R"(D:\work)", R"(E:t.exe)", R"(E:\e\t.exe)", false},
      {R"(D:\work)", R"(C:\abs\t.exe)", R"(C:\abs\t.exe)", false},
      {R"(D:\work)", R"(\\srv\share\t.exe)", R"(\\srv\share\t.exe)", false},
      {R"(\\srv\share\dir)", R"(t.exe)", "", true},
      {R"(D:\work)", "C:", "", true},
  };
  for (const Case& c : cases) {
    const Result<std::string> r = AbsoluteProgramPath(c.dir, c.program, full);
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << c.dir << " + " << c.program;
      EXPECT_EQ(r.error().code(), 87u);
    } else {
      ASSERT_TRUE(r.ok()) << c.dir << " + " << c.program;
      EXPECT_EQ(r.value(), c.want);
    }
  }
}

TEST(CommandRules, ChildEnvironmentDeduplicatesKeepsTheLastAndAddsSystemRoot) {
  using V = std::vector<std::string>;
  struct Case {
    V in;
    V want;
  };
  // Names are compared without regard to case, and the last entry stays at its own position: of
  // A=1 and a=3 only a=3 is left, ahead of B=4. A leading = belongs to the name, so =C: and =c:
  // are duplicates. Entries without = are kept even when repeated, and empty ones are dropped.
  // SYSTEMROOT is added only when no entry has that whole name; an empty value counts as present.
  const Case cases[] = {
      {{}, {"SYSTEMROOT=C:\\win"}},
      {{"A=1", "b=2", "a=3", "B=4", "C=5"}, {"a=3", "B=4", "C=5", "SYSTEMROOT=C:\\win"}},
      {{"=C:=C:\\x", "=D:=D:\\y", "=c:=C:\\z", "X=1"},
       {"=D:=D:\\y", "=c:=C:\\z", "X=1", "SYSTEMROOT=C:\\win"}},
      {{"noequals", "", "noequals", "N=1=2"},
       {"noequals", "noequals", "N=1=2", "SYSTEMROOT=C:\\win"}},
      {{"SystemRoot=D:\\w", "x=1"}, {"SystemRoot=D:\\w", "x=1"}},
      {{"SYSTEMROOT=", "=x"}, {"SYSTEMROOT=", "=x"}},
      {{"SYSTEMROOTX=1"}, {"SYSTEMROOTX=1", "SYSTEMROOT=C:\\win"}},
  };
  for (const Case& c : cases) {
    const Result<V> r = ChildEnvironment(c.in, "C:\\win");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), c.want);
  }
  // The explicit length of 5 carries the NUL and the y into the string; without it the literal
  // would end at B=x and the call would succeed.
  const Result<V> nul = ChildEnvironment({"A=1", std::string("B=x\0y", 5)}, "C:\\win");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text(), "exec: environment variable contains NUL");
}

}  // namespace
}  // namespace quarnel::process
