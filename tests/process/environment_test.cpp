#include "process/environment.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(Environment, SetGetUnsetAndList) {
  ASSERT_TRUE(env::Set("QUARNEL_ENV_TEST", "v\xC3\xA9"));
  EXPECT_EQ(env::Get("QUARNEL_ENV_TEST"), "v\xC3\xA9");
  const auto list = env::List();
  EXPECT_NE(std::find(list.begin(), list.end(), "QUARNEL_ENV_TEST=v\xC3\xA9"), list.end());
  ASSERT_TRUE(env::Set("QUARNEL_ENV_TEST", ""));
  EXPECT_EQ(env::Get("QUARNEL_ENV_TEST"), "");  // set, and empty
  ASSERT_TRUE(env::Unset("QUARNEL_ENV_TEST"));
  EXPECT_EQ(env::Get("QUARNEL_ENV_TEST"), std::nullopt);
  EXPECT_FALSE(env::Set("", "x"));
}

TEST(Environment, ANameWithAnEqualsSignPastItsFirstCharacterIsRefused) {
  // Such a name cannot be told from NAME=value in the environment block; the system refuses it
  // (on Windows a leading one names a drive's current directory, "=C:"). An expanded NAME=value
  // whose name holds one, from a reference's value, relies on this to set nothing.
  EXPECT_FALSE(env::Set("QUARNEL_ENV_TEST=X", "v"));
  EXPECT_EQ(env::Get("QUARNEL_ENV_TEST"), std::nullopt);
  EXPECT_EQ(env::Get("QUARNEL_ENV_TEST=X"), std::nullopt);
}

#ifdef _WIN32
TEST(Environment, NamesCompareWithoutCaseOnWindows) {
  ASSERT_TRUE(env::Set("Quarnel_Case", "1"));
  EXPECT_EQ(env::Get("QUARNEL_CASE"), "1");
  env::Unset("quarnel_case");
  EXPECT_EQ(env::Get("Quarnel_Case"), std::nullopt);
}
#endif

}  // namespace
}  // namespace quarnel
