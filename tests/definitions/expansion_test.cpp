// Expansion of %NAME% references against the daemon's environment, and the assignments that
// expanded texts of the form NAME=value make.
#include "definitions/expansion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "process/environment.h"

namespace quarnel::definitions {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// The environment as NAME -> value ("=C:"-style names keep their leading equals sign).
std::map<std::string, std::string> EnvMap() {
  std::map<std::string, std::string> m;
  for (const std::string& e : env::List()) {
    const std::size_t eq = e.find('=', e.starts_with('=') ? 1 : 0);
    if (eq == std::string::npos) {
      m[e] = "";
    } else {
      m[e.substr(0, eq)] = e.substr(eq + 1);
    }
  }
  return m;
}

// The variables that differ between two environments.
std::map<std::string, std::string> EnvChanges(const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> changed;
  for (const auto& [k, v] : after) {
    auto it = before.find(k);
    if (it == before.end() || it->second != v) changed[k] = v;
  }
  for (const auto& [k, v] : before) {
    if (!after.contains(k)) changed[k] = "<removed>";
  }
  return changed;
}

TEST(ExpandAndAssign, TableAgainstTheDaemonsEnvironment) {
  ASSERT_TRUE(env::Set("QRNL_A", "QRNL_FROM_A"));
  ASSERT_TRUE(env::Set("QRNL_B", "vb"));
  ASSERT_TRUE(env::Set("QRNL_U", "\xE2\x82\xAC"));  // €
  ASSERT_TRUE(env::Set("QRNL_EQ", "p=q"));
  env::Unset("QRNL_UNSET");

  struct Row {
    std::string text, want;
    std::map<std::string, std::string> sets;
  };
  const Row rows[] = {
      {"%QRNL_A%/bin", "QRNL_FROM_A/bin", {}},
      {"QRNL_X=%QRNL_A%;%QRNL_B%", "QRNL_X=QRNL_FROM_A;vb", {{"QRNL_X", "QRNL_FROM_A;vb"}}},
      {"%QRNL_A%=1", "QRNL_FROM_A=1", {{"QRNL_FROM_A", "1"}}},
      {"QRNL_C=B=C", "QRNL_C=B=C", {{"QRNL_C", "B=C"}}},
      {"=abc", "=abc", {}},
      {"50%%off", "50off", {}},
      {"100%", "100", {}},
      {"a%QRNL_B%c%d", "avbc", {}},
      {"plain text", "plain text", {}},
      {"x%QRNL_UNSET%y", "xy", {}},
      {"%%", "", {}},
      {"-Dqrnl.key=value", "-Dqrnl.key=value", {{"-Dqrnl.key", "value"}}},
      {"QRNL_EMPTY=", "QRNL_EMPTY=", {{"QRNL_EMPTY", ""}}},
      {"%QRNL_EQ%=1", "p=q=1", {}},
      // Code points, not bytes; ill-formed bytes become U+FFFD.
      {"\xC3\xA9%QRNL_U%\xC3\xBC", "\xC3\xA9\xE2\x82\xAC\xC3\xBC", {}},
      {"a\xFF%QRNL_B%", "a" + kFffd + "vb", {}},
      // The first equals sign inside a reference: the name there holds it; no assignment
      // unless the output itself has an equals sign right after the recorded name.
      {"ab%x=y%cd", "abcd", {}},
      {"QRNL_E%x=y%=cd", "QRNL_E=cd", {{"QRNL_E", "cd"}}},
      {"%=y%", "", {}},
      {"QRNL_F%x=", "QRNL_F", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto before = EnvMap();
    EXPECT_EQ(ExpandAndAssign(row.text), row.want);
    EXPECT_EQ(EnvChanges(before, EnvMap()), row.sets);
  }
}

#ifdef _WIN32
TEST(ExpandAndAssign, VariableNamesIgnoreCaseOnWindows) {
  ASSERT_TRUE(env::Set("QRNL_Case", "v1"));
  EXPECT_EQ(ExpandAndAssign("%qrnl_case%"), "v1");
  EXPECT_EQ(ExpandAndAssign("qrnl_CASE=v2"), "qrnl_CASE=v2");
  EXPECT_EQ(env::Get("QRNL_CASE"), "v2");
}
#endif

}  // namespace
}  // namespace quarnel::definitions
