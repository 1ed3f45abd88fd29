#include "common/text.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(Text, QuoteTextEscapesControlsNonPrintablesAndInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"tool", R"("tool")"},
      {R"(C:\a b\"c")", R"("C:\\a b\\\"c\"")"},
      {"a\tb\nc\r\x01\x7f", R"("a\tb\nc\r\x01\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable UTF-8 kept
      {"\xC2\xA0\xE2\x80\x8B", R"("\u00a0\u200b")"},                 // NBSP, zero-width space
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},                       // private use
      {"\xFF\xC3", R"("\xff\xc3")"},                                 // not UTF-8
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                         // a surrogate
      {std::string("a\0b", 3), R"("a\x00b")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(QuoteText(in), want) << in;
}

TEST(Text, Utf8GivesOneReplacementForEachByteThatBeginsNoValidSequence) {
  struct Case {
    std::string in;
    std::size_t length;
    bool valid;
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 1, true, 'a'},
      {"\xC3\xA9", 2, true, 0xE9},
      {"\xEF\xBF\xBD", 3, true, 0xFFFD},  // the replacement character itself is valid
      {"\xF0\x9F\x98\x80", 4, true, 0x1F600},
      {"\x80", 1, false, 0xFFFD},              // stray continuation byte
      {"\xC0\xAF", 1, false, 0xFFFD},          // overlong lead byte
      {"\xE0\x80\x80", 1, false, 0xFFFD},      // overlong three-byte form
      {"\xED\xA0\x80", 1, false, 0xFFFD},      // surrogate
      {"\xE2\x82", 1, false, 0xFFFD},          // cut off: the lead byte alone
      {"\xF0\x9F\x98", 1, false, 0xFFFD},      // cut off after three bytes
      {"\xE2\x82x", 1, false, 0xFFFD},         // cut off by an ASCII byte
      {"\xF4\x90\x80\x80", 1, false, 0xFFFD},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    const Utf8Decoded d = DecodeUtf8(c.in, 0);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(c.in);
  }
  std::string out;
  for (char32_t cp : {char32_t{'x'}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    AppendUtf8(out, cp);
  }
  EXPECT_EQ(out, "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quarnel
