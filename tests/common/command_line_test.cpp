#include "common/command_line.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(CommandLine, QuotesEachElementByTheWindowsRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\dir\file.exe)", R"(C:\dir\file.exe)"},             // backslashes alone stay single
      {R"(C:\Program Files\q\)", R"("C:\Program Files\q\\")"},  // trailing run doubled when quoted
      {R"(C:\Program Files\q\\)", R"("C:\Program Files\q\\\\")"},
      {R"(a\b)", R"(a\b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},  // the run before a quote is doubled, plus one for the quote
      {R"(end\)", R"(end\)"},    // not quoted: the trailing backslash is written once
      {"\"", R"(\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteArg(c.in), c.out) << c.in;
}

TEST(CommandLine, JoinsElementsWithSingleSpaces) {
  EXPECT_EQ(BuildCommandLine({"prog", "a b", "", "c"}), R"(prog "a b" "" c)");
  EXPECT_EQ(BuildCommandLine({}), "");
}

}  // namespace
}  // namespace quarnel
