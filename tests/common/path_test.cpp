#include "common/path.h"

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quarnel::path {
namespace {

constexpr Style W = Style::kWindows;
constexpr Style P = Style::kPosix;

TEST(Path, Table) {
  struct Case {
    const char* op;
    Style style;
    std::string a;
    std::string b;  // Join's second element
    std::string want;
  };
  const Case cases[] = {
      {"Clean", W, "", "", "."},
      {"Clean", W, "a/b//c", "", R"(a\b\c)"},
      {"Clean", W, R"(.\a\.\b\)", "", R"(a\b)"},
      {"Clean", W, R"(a\..\..\b)", "", R"(..\b)"},
      {"Clean", W, R"(C:\..\x)", "", R"(C:\x)"},
      {"Clean", W, "C:", "", "C:."},
      {"Clean", W, "C:a/../b", "", "C:b"},
      {"Clean", W, "/", "", R"(\)"},
      {"Clean", W, R"(\\srv\share\x\..)", "", R"(\\srv\share\)"},
      {"Clean", W, R"(\\srv\share)", "", R"(\\srv\share)"},
      {"Clean", W, R"(\\.\pipe\x\..\y)", "", R"(\\.\pipe\y)"},
      {"Clean", W, R"(\\?\C:\a\..)", "", R"(\\?\C:\)"},
      {"Clean", W, "//./UNC/host/share/a/..", "", R"(\\.\UNC\host\share\)"},
      // A relative path never becomes a drive or device path, and cleaning is idempotent.
      {"Clean", W, "a/../c:/b", "", R"(.\c:\b)"},
      {"Clean", W, "a/../c:", "", R"(.\c:)"},
      {"Clean", W, "./c:", "", R"(.\c:)"},
      {"Clean", W, R"(.\c:)", "", R"(.\c:)"},
      {"Clean", W, R"(\a\..\??\c:\b)", "", R"(\.\??\c:\b)"},
      {"Clean", W, "ab:c", "", "ab:c"},  // not a drive: left as it is
      // Found by fuzzing: a root is no drive letter, and a device path is whole.
      {"Clean", W, R"(\./:/)", "", R"(\:)"},
      {"Clean", W, R"(\:)", "", R"(\:)"},
      {"Clean", W, R"(\??\c)", "", R"(\??\c)"},
      {"Clean", W, R"(\??a\..\??)", "", R"(\.\??)"},  // cut short to its beginning
      {"Clean", W, R"(\??../../../../.\??//)", "", R"(\.\??)"},
      {"Clean", P, "", "", "."},
      {"Clean", P, "//a//b/./", "", "/a/b"},
      {"Clean", P, "/../a", "", "/a"},
      {"Clean", P, "a/../..", "", ".."},
      {"Clean", P, "a/../c:/b", "", "c:/b"},
      {"Clean", P, R"(a\..\b)", "", R"(a\..\b)"},

      {"Join", W, "", "tool", "tool"},
      {"Join", W, "", "", ""},
      {"Join", W, "a", "", "a"},
      {"Join", W, R"(C:\bin\)", R"(\tool)", R"(C:\bin\tool)"},
      {"Join", W, "C:", "tool", "C:tool"},
      {"Join", W, "C:", R"(\tool)", R"(C:\tool)"},
      {"Join", W, "C:/work", R"(..\bin\tool)", R"(C:\bin\tool)"},
      {"Join", W, "a", "../c:/b", R"(.\c:\b)"},
      {"Join", W, R"(\)", R"(\srv\share)", R"(\srv\share)"},  // never a share
      {"Join", W, R"(\)", R"(??\c:\x)", R"(\.\??\c:\x)"},     // nor a device path
      {"Join", W, R"(\)", R"(/\??\c:\\)", R"(\.\??\c:)"},
      {"Join", P, "/a/", "/b", "/a/b"},
      {"Join", P, "a", "../..", ".."},

      // The executable's directory.
      {"Dir", W, "C:/svc/quarnel.exe", "", R"(C:\svc)"},
      {"Dir", W, "C:/quarnel.exe", "", R"(C:\)"},
      {"Dir", W, "C:/svc//sub/./x/../quarnel.exe", "", R"(C:\svc\sub)"},
      {"Dir", W, "C:/../../quarnel.exe", "", R"(C:\)"},
      {"Dir", W, "C:quarnel.exe", "", "C:."},
      {"Dir", W, "quarnel.exe", "", "."},
      {"Dir", W, "//server/share/quarnel.exe", "", R"(\\server\share\)"},
      {"Dir", W, "//server/share/svc/quarnel.exe", "", R"(\\server\share\svc)"},
      {"Dir", W, R"(\\server\share)", "", R"(\\server\share)"},
      {"Dir", W, "a/../c:/x.log", "", R"(.\c:)"},
      {"Dir", W, R"(N:\\)", "", R"(N:\)"},  // not the drive and a share
      {"Dir", P, "/opt/q/bin/quarnel", "", "/opt/q/bin"},
      {"Dir", P, "/quarnel", "", "/"},
      {"Dir", P, "//opt//q/../quarnel", "", "/opt"},
      {"Dir", P, "a/../quarnel", "", "."},
      {"Dir", P, "../a/quarnel", "", "../a"},

      {"Base", W, "C:/log/quarnel-err.log", "", "quarnel-err.log"},
      {"Base", W, R"(C:\log\)", "", "log"},
      {"Base", W, "C:", "", R"(\)"},
      {"Base", W, "", "", "."},
      {"Base", P, "/a/b/", "", "b"},
      {"Base", P, R"(a\b)", "", R"(a\b)"},
      {"Base", P, "//", "", "/"},

      {"StripLongPathPrefix", W, R"(\\?\C:\svc)", "", R"(C:\svc)"},
      {"StripLongPathPrefix", W, R"(\\?\UNC\srv\share\x)", "", R"(\\srv\share\x)"},
      {"StripLongPathPrefix", W, R"(\\?\Volume{1}\x)", "", R"(\\?\Volume{1}\x)"},
      {"StripLongPathPrefix", W, R"(C:\x)", "", R"(C:\x)"},
      {"ToSlash", W, R"(C:\a/b)", "", "C:/a/b"},
      {"ToSlash", P, R"(a\b)", "", R"(a\b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.style == W ? " windows " : " posix ") + c.a + " | " + c.b);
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
      {R"(C:\x)", W, 2, true, true, false},        {"C:x.exe", W, 2, false, true, true},
      {R"(\x)", W, 0, false, true, false},         {R"(bin\x)", W, 0, false, true, false},
      {"tool.exe", W, 0, false, false, true},      {R"(a.b\tool)", W, 0, false, true, false},
      {R"(a.b\tool.v2)", W, 0, false, true, true}, {R"(\\srv\share\x)", W, 11, true, true, false},
      {R"(\\srv)", W, 5, true, true, false},       {R"(\\?\C:\x)", W, 6, true, true, false},
      {R"(\\.\pipe\p)", W, 8, true, true, false},  {R"(\??\C:\x)", W, 6, true, true, false},
      {"/a/b.c", P, 0, true, true, true},          {"C:x", P, 0, false, false, false},
      {R"(a\b)", P, 0, false, false, false},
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
// volume to a path without one; Join and Dir give clean paths.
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
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const std::string a = make();
    const std::string b = make();
    for (const Style style : {W, P}) {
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
        ADD_FAILURE() << (style == W ? "windows" : "posix") << " a=" << a << " b=" << b
                      << " Clean=" << clean << " Clean(Clean)=" << Clean(clean, style)
                      << " Join=" << joined << " Dir=" << dir;
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::path
