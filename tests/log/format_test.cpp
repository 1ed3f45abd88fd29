/*
 * Runs Sprintf over a table of formats and argument lists and compares each result with an exact
 * text. Besides ordinary conversions, the rows fix what the output shows when verb and argument do
 * not fit, when arguments run short or are left over, and when the format ends in a bare percent
 * sign.
 */
#include "format.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::log {
namespace {

TEST(Sprintf, Conversions) {
  struct Case {
    std::string format;
    // May hold more or fewer arguments than the format has verbs: "%s" with "a", 2 and "c" gives
    // a, then %!(EXTRA int=2, string=c).
    std::vector<FormatArg> args;
    std::string out;
  };
  const Case cases[] = {
      {"GetCurrentPath", {}, "GetCurrentPath"},
      {"", {}, ""},
      {"100%%", {}, "100%"},
      {"%v|%v|%v|%v|%v",
       {FormatArg("s"), FormatArg(-3), FormatArg(7u), FormatArg(1.5), FormatArg(true)},
       "s|-3|7|1.5|true"},
      {"%v %v %v", {FormatArg(1e6), FormatArg(123456.0), FormatArg(0.00001)}, "1e+06 123456 1e-05"},
      // A long exponent form first leaves digits behind the next, shorter one.
      {"%v %v",
       {FormatArg(1.2345678901234e-300), FormatArg(123456.0)},
       "1.2345678901234e-300 123456"},
      {"%s: %v", {FormatArg("open"), FormatArg(Error("denied"))}, "open: denied"},
      {"%d items", {FormatArg(std::int64_t{-42})}, "-42 items"},
      {"%q", {FormatArg("a\"b\\c\n\x01")}, "\"a\\\"b\\\\c\\n\\x01\""},
      {"%t %f", {FormatArg(false), FormatArg(2.5)}, "false 2.500000"},
      {"%d", {FormatArg("x")}, "%!d(string=x)"},
      {"%s", {FormatArg(5)}, "%!s(int=5)"},
      {"%z", {FormatArg(5)}, "%!z(int=5)"},
      {"%s and %s", {FormatArg("one")}, "one and %!s(MISSING)"},
      {"%s", {FormatArg("a"), FormatArg(2), FormatArg("c")}, "a%!(EXTRA int=2, string=c)"},
      {"trailing %", {}, "trailing %!(NOVERB)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.out) << c.format;
  }
}

}  // namespace
}  // namespace quarnel::log
