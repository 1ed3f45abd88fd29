// The program a start runs, found as the start finds it.
#include "process/program_path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/path.h"

namespace quarnel::process {
namespace {

// The style is passed to each path function, so the Windows rules do not depend on the system the
// test runs on.
constexpr path::Style kWin = path::Style::kWindows;

TEST(ProgramPath, ResolvesAsAStartWould) {
  const std::set<std::string> files = {
      R"(C:\kafka\bin\windows\kafka-server-start.bat)", R"(C:\tools\tool.exe)",
      R"(C:\cwd\bin\helper.cmd)",
      R"(bin\helper.cmd)",  // as the current directory's relative path sees it
  };
  // A path is a file when its cleaned form is in the set. The set compares case, so the ".BAT" of
  // PATHEXT must be tried as ".bat" to find the script.
  const FileQueries fs{[&](const std::string& p) { return files.count(path::Clean(p, kWin)) != 0; },
                       [](const std::string& a, const std::string& b) { return a == b; }};
  // GetFullPathNameW with C:\cwd as the current directory.
  const auto full_path = [](const std::string& p) -> Result<std::string> {
    return path::IsAbs(p, kWin) ? path::Clean(p, kWin) : path::Join(R"(C:\cwd)", p, kWin);
  };
  // The directories are searched in this order. ".CMD" is not among the extensions, so helper.cmd
  // is found only under its full name.
  const LookupEnvironment env{R"(C:\tools;C:\kafka\bin\windows)", ".EXE;.BAT", true};
  struct Case {
    const char* what;
    std::string program;
    std::string work_dir;
    std::string want;  // the path, or the error's text
  };
  // A bare name is looked up on PATH and its work_dir plays no part: tool.exe comes from C:\tools
  // although work_dir is C:\kafka. A name with a separator skips PATH and is joined to work_dir,
  // and then an extension is tried. The errors quote the program as it was given, with backslashes
  // doubled.
  const Case cases[] = {
      {"a bare name on PATH with PATHEXT", "kafka-server-start", "",
       R"(C:\kafka\bin\windows\kafka-server-start.bat)"},
      {"a bare name with its extension", "tool.exe", R"(C:\kafka)", R"(C:\tools\tool.exe)"},
      {"a full path with forward slashes", "C:/kafka/bin/windows/kafka-server-start.bat", "",
       R"(C:\kafka\bin\windows\kafka-server-start.bat)"},
      {"a path relative to work_dir, its extension completed", R"(bin\windows\kafka-server-start)",
       R"(C:\kafka)", R"(C:\kafka\bin\windows\kafka-server-start.bat)"},
      {"a relative path without work_dir: the current directory", R"(bin\helper.cmd)", "",
       R"(C:\cwd\bin\helper.cmd)"},
      {"a bare name found nowhere", "java", "",
       R"(exec: "java": executable file not found in %PATH%)"},
      {"a path that is no file", R"(C:\kafka\bin\windows\kafka-server-stop)", "",
       R"(exec: "C:\\kafka\\bin\\windows\\kafka-server-stop": file does not exist)"},
      {"no program", "", R"(C:\kafka)", "exec: no command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::string> got = ResolveProgramWith(c.program, c.work_dir, env, fs, full_path);
    EXPECT_EQ(got.ok() ? got.value() : got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace quarnel::process
