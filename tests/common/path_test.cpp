#include "common/path.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quarnel::path {
namespace {

constexpr Style kW = Style::kWindows;
constexpr Style kP = Style::kPosix;

TEST(Path, Table) {
  struct Case {
    const char* op;
    Style style;
    std::string a;
    std::string b;  // Join's second element
    std::string want;
  };
  const Case cases[] = {
      {"Clean", kW, "", "", "."},
      {"Clean", kW, "a/b//c", "", R"(a\b\c)"},
      {"Clean", kW, R"(.\a\.\b\)", "", R"(a\b)"},
      {"Clean", kW, R"(a\..\..\b)", "", R"(..\b)"},
      {"Clean", kW, R"(C:\..\x)", "", R"(C:\x)"},
      {"Clean", kW, "C:", "", "C:."},
      {"Clean", kW, "C:a/../b", "", "C:b"},
      {"Clean", kW, "/", "", R"(\)"},
      {"Clean", kW, R"(\\srv\share\x\..)", "", R"(\\srv\share\)"},
      {"Clean", kW, R"(\\srv\share)", "", R"(\\srv\share)"},
      {"Clean", kW, R"(\\.\pipe\x\..\y)", "", R"(\\.\pipe\y)"},
      {"Clean", kW, R"(\\?\C:\a\..)", "", R"(\\?\C:\)"},
      {"Clean", kW, "//./UNC/host/share/a/..", "", R"(\\.\UNC\host\share\)"},
      // A relative path never becomes a drive or device path, and cleaning is idempotent.
      {"Clean", kW, "a/../c:/b", "", R"(.\c:\b)"},
      {"Clean", kW, "a/../c:", "", R"(.\c:)"},
      {"Clean", kW, "./c:", "", R"(.\c:)"},
      {"Clean", kW, R"(.\c:)", "", R"(.\c:)"},
      {"Clean", kW, R"(\a\..\??\c:\b)", "", R"(\.\??\c:\b)"},
      {"Clean", kW, "ab:c", "", "ab:c"},  // not a drive: left as it is
      // Found by fuzzing: a root is no drive letter, and a device path is whole.
      {"Clean", kW, R"(\./:/)", "", R"(\:)"},
      {"Clean", kW, R"(\:)", "", R"(\:)"},
      {"Clean", kW, R"(\??\c)", "", R"(\??\c)"},
      {"Clean", kW, R"(\??a\..\??)", "", R"(\.\??)"},  // cut short to its beginning
      {"Clean", kW, R"(\??../../../../.\??//)", "", R"(\.\??)"},
      {"Clean", kP, "", "", "."},
      {"Clean", kP, "//a//b/./", "", "/a/b"},
      {"Clean", kP, "/../a", "", "/a"},
      {"Clean", kP, "a/../..", "", ".."},
      {"Clean", kP, "a/../c:/b", "", "c:/b"},
      {"Clean", kP, R"(a\..\b)", "", R"(a\..\b)"},

      {"Join", kW, "", "tool", "tool"},
      {"Join", kW, "", "", ""},
      {"Join", kW, "a", "", "a"},
      {"Join", kW, R"(C:\bin\)", R"(\tool)", R"(C:\bin\tool)"},
      {"Join", kW, "C:", "tool", "C:tool"},
      {"Join", kW, "C:", R"(\tool)", R"(C:\tool)"},
      {"Join", kW, "C:/work", R"(..\bin\tool)", R"(C:\bin\tool)"},
      {"Join", kW, "a", "../c:/b", R"(.\c:\b)"},
      {"Join", kW, R"(\)", R"(\srv\share)", R"(\srv\share)"},  // never a share
      {"Join", kW, R"(\)", R"(??\c:\x)", R"(\.\??\c:\x)"},     // nor a device path
      {"Join", kW, R"(\)", R"(/\??\c:\\)", R"(\.\??\c:)"},
      {"Join", kP, "/a/", "/b", "/a/b"},
      {"Join", kP, "a", "../..", ".."},

      // The executable's directory.
      {"Dir", kW, "C:/svc/quarnel.exe", "", R"(C:\svc)"},
      {"Dir", kW, "C:/quarnel.exe", "", R"(C:\)"},
      {"Dir", kW, "C:/svc//sub/./x/../quarnel.exe", "", R"(C:\svc\sub)"},
      {"Dir", kW, "C:/../../quarnel.exe", "", R"(C:\)"},
      {"Dir", kW, "C:quarnel.exe", "", "C:."},
      {"Dir", kW, "quarnel.exe", "", "."},
      {"Dir", kW, "//server/share/quarnel.exe", "", R"(\\server\share\)"},
      {"Dir", kW, "//server/share/svc/quarnel.exe", "", R"(\\server\share\svc)"},
      {"Dir", kW, R"(\\server\share)", "", R"(\\server\share)"},
      {"Dir", kW, "a/../c:/x.log", "", R"(.\c:)"},
      {"Dir", kW, R"(N:\\)", "", R"(N:\)"},  // not the drive and a share
      {"Dir", kP, "/opt/q/bin/quarnel", "", "/opt/q/bin"},
      {"Dir", kP, "/quarnel", "", "/"},
      {"Dir", kP, "//opt//q/../quarnel", "", "/opt"},
      {"Dir", kP, "a/../quarnel", "", "."},
      {"Dir", kP, "../a/quarnel", "", "../a"},

      {"Base", kW, "C:/log/quarnel-err.log", "", "quarnel-err.log"},
      {"Base", kW, R"(C:\log\)", "", "log"},
      {"Base", kW, "C:", "", R"(\)"},
      {"Base", kW, "", "", "."},
      {"Base", kP, "/a/b/", "", "b"},
      {"Base", kP, R"(a\b)", "", R"(a\b)"},
      {"Base", kP, "//", "", "/"},

      {"StripLongPathPrefix", kW, R"(\\?\C:\svc)", "", R"(C:\svc)"},
      {"StripLongPathPrefix", kW, R"(\\?\UNC\srv\share\x)", "", R"(\\srv\share\x)"},
      {"StripLongPathPrefix", kW, R"(\\?\Volume{1}\x)", "", R"(\\?\Volume{1}\x)"},
      {"StripLongPathPrefix", kW, R"(C:\x)", "", R"(C:\x)"},
      {"ToSlash", kW, R"(C:\a/b)", "", "C:/a/b"},
      {"ToSlash", kP, R"(a\b)", "", R"(a\b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.style == kW ? " windows " : " posix ") + c.a + " | " + c.b);
    const std::string op = c.op;
    std::string got;
    if (op == "Clean") got = Clean(c.a, c.style);
    if (op == "Join") got = Join(c.a, c.b, c.style);
    if (op == "Dir") got = Dir(c.a, c.style);
    if (op == "Base") got = Base(c.a, c.style);
    if (op == "StripLongPathPrefix") got = StripLongPathPrefix(c.a);
    if (op == "ToSlash") got = ToSlash(c.a, c.style);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Path, KindsOfPath) {
  struct Case {
    std::string path;
    Style style;
    std::size_t volume;
    bool abs;
    bool directory_part;
    bool extension;
  };
  const Case cases[] = {
      {R"(C:\x)", kW, 2, true, true, false},        {"C:x.exe", kW, 2, false, true, true},
      {R"(\x)", kW, 0, false, true, false},         {R"(bin\x)", kW, 0, false, true, false},
      {"tool.exe", kW, 0, false, false, true},      {R"(a.b\tool)", kW, 0, false, true, false},
      {R"(a.b\tool.v2)", kW, 0, false, true, true}, {R"(\\srv\share\x)", kW, 11, true, true, false},
      {R"(\\srv)", kW, 5, true, true, false},       {R"(\\?\C:\x)", kW, 6, true, true, false},
      {R"(\\.\pipe\p)", kW, 8, true, true, false},  {R"(\??\C:\x)", kW, 6, true, true, false},
      {"/a/b.c", kP, 0, true, true, true},          {"C:x", kP, 0, false, false, false},
      {R"(a\b)", kP, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VolumeNameLength(c.path, c.style), c.volume);
    EXPECT_EQ(IsAbs(c.path, c.style), c.abs);
    EXPECT_EQ(HasDirectoryPart(c.path, c.style), c.directory_part);
    EXPECT_EQ(HasExtension(c.path, c.style), c.extension);
  }
}

// Random paths over the characters that matter to the rules, checked against what every
// result must be: cleaning is idempotent, keeps a path relative or absolute, and never gives a
// volume to a path without one; Join and Dir give clean paths. The fuzz target
// (fuzz/path_fuzz.cpp) holds these rules and explores them at length; its replay here takes only
// its corpus, so a small sample of random paths runs with every build.
TEST(Path, FuzzedPathsKeepTheRules) {
  constexpr char kAlphabet[] = R"(a.:/\?cUN)";
  std::mt19937 random(20240603);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  const auto make = [&] {
    std::string p(length(random), ' ');
    for (char& c : p) c = kAlphabet[pick(random)];
    return p;
  };
  int failures = 0;
  for (int i = 0; i < 2000 && failures < 10; ++i) {
    const std::string a = make();
    const std::string b = make();
    for (const Style style : {kW, kP}) {
      const std::string clean = Clean(a, style);
      const std::string joined = Join(a, b, style);
      const std::string dir = Dir(a, style);
      const bool ok =
          Clean(clean, style) == clean && IsAbs(clean, style) == IsAbs(a, style) &&
          (VolumeNameLength(a, style) != 0 || VolumeNameLength(clean, style) == 0) &&
          (joined.empty() || Clean(joined, style) == joined) &&
          (a.empty() || VolumeNameLength(a, style) != 0 || VolumeNameLength(joined, style) == 0) &&
          Clean(dir, style) == dir;
      if (!ok) {
        ++failures;
        ADD_FAILURE() << (style == kW ? "windows" : "posix") << " a=" << a << " b=" << b
                      << " Clean=" << clean << " Clean(Clean)=" << Clean(clean, style)
                      << " Join=" << joined << " Dir=" << dir;
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::path
