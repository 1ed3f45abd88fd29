/*
 * Checks the quoting of program arguments into one command line and the splitting of a line back
 * into words, both from tables of exact strings. On Windows each split is also compared with
 * CommandLineToArgvW, so a wrong expectation in the table fails there too.
 */
#include "process/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "win/utf16.h"
#include "win/windows.h"

#include <shellapi.h>
#endif

namespace quarnel::process {
namespace {

TEST(CommandLine, QuotesEachElementByTheWindowsRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Outer quotes appear only for an element that is empty or holds a space or tab. A quote inside
  // is not enough: a"b becomes a\"b with nothing around it.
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
  // The empty element must be written as "", or c would become the third word when the line is
  // split.
  EXPECT_EQ(BuildCommandLine({"prog", "a b", "", "c"}), R"(prog "a b" "" c)");
  EXPECT_EQ(BuildCommandLine({}), "");
}

TEST(CommandLine, SplitsByTheWindowsRule) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* line;
    Words words;
  };
  // Backslashes count only before a quote: in a\\"b c" the pair gives one backslash and the quote
  // opens a quoted part, so the space stays in the word a\b c.
  const Case cases[] = {
      {R"(quarnel.exe)", {"quarnel.exe"}},
      {R"(quarnel.exe install)", {"quarnel.exe", "install"}},
      {"quarnel.exe  \t stop  ", {"quarnel.exe", "stop"}},
      {R"("C:\Program Files\Quarnel\quarnel.exe" run)",
       {R"(C:\Program Files\Quarnel\quarnel.exe)", "run"}},
      {R"(C:\q\quarnel.exe "stop " x)", {R"(C:\q\quarnel.exe)", "stop ", "x"}},
      {R"(q "" run)", {"q", "", "run"}},
      {R"(q st"o"p)", {"q", "stop"}},
      {R"(q a\\"b c" d)", {"q", R"(a\b c)", "d"}},
      {R"(q a\"b)", {"q", R"(a"b)"}},
      {R"(q a\\\"b)", {"q", R"(a\"b)"}},
      {R"(q a\b\ c\)", {"q", R"(a\b\)", R"(c\)"}},
      {R"(q "a""b" c)", {"q", R"(a"b c)"}},  // "" gives a quote and closes the quoted part
      {R"(q "unterminated word)", {"q", "unterminated word"}},
      {R"("C:\a\b\q.exe)", {R"(C:\a\b\q.exe)"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
#ifdef _WIN32
    // The same words as the system's own splitting.
    int n = 0;
    // No case has an empty line, for which this call would return the path of the running
    // executable instead.
    LPWSTR* argv = ::CommandLineToArgvW(win::Widen(c.line).c_str(), &n);
    ASSERT_NE(argv, nullptr);
    Words system;
    for (int i = 0; i < n; ++i) system.push_back(win::Narrow(argv[i]));
    ::LocalFree(argv);
    EXPECT_EQ(system, c.words) << c.line;
#endif
  }
}

}  // namespace
}  // namespace quarnel::process
