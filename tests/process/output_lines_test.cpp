/*
 * Checks how raw output is cut into lines of bounded length and how the log's own marked lines are
 * worded. The first two tests drive LineCutter: Take appends to the caller's string the lines that
 * a piece completes and holds the rest back, and Finish gives that rest with a break added and
 * leaves nothing pending. The last test gives fixed time texts to the functions that build the
 * marked lines, so whole lines can be compared byte for byte.
 */
#include "process/output_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarnel::process {
namespace {

using namespace std::chrono_literals;

TEST(OutputLines, LineCutterGivesWholeLinesOfAtMostTheBoundAsTheyComplete) {
  struct Case {
    const char* name;
    // The bound counts the line break: with 8, a line holds at most 7 bytes of text, so "abcdefgh"
    // is cut into "abcdefg" and "h".
    std::size_t max_line;
    std::vector<std::string> pieces;
    std::vector<std::string> after_each;  // what each piece completes
    std::string at_end;                   // what Finish gives
  };
  // Seven bytes without a break are not cut yet at a bound of 8, since the break may come next:
  // "opqrstu" stays pending until Finish. A cut backs up to the start of a UTF-8 sequence that
  // would pass the bound, so "abcdef" goes out with 6 bytes rather than with half of the next
  // character.
  const Case cases[] = {
      {"lines across pieces", 64, {"ab", "c\nde", "f\ng\nh"}, {"", "abc\n", "def\ng\n"}, "h\n"},
      {"bytes as sent, CR kept", 64, {"a\r\n\tb\x01\xff\r\n"}, {"a\r\n\tb\x01\xff\r\n"}, ""},
      {"empty lines and pieces", 64, {"", "\n", "\n\n"}, {"", "\n", "\n\n"}, ""},
      {"a line that just fits", 8, {"abcdefg\n"}, {"abcdefg\n"}, ""},
      {"a line one byte too long", 8, {"abcdefgh\n"}, {"abcdefg\nh\n"}, ""},
      {"a long line in pieces",
       8,
       {"abcd", "efghijklmnopqrs", "tu"},
       {"", "abcdefg\nhijklmn\n", ""},
       "opqrstu\n"},
      {"a two-byte sequence moves whole", 8, {"abcdef\xc3\xa9z\n"}, {"abcdef\n\xc3\xa9z\n"}, ""},
      {"a four-byte sequence moves whole",
       8,
       {"abcd\xf0\x9f\x98\x80\n"},
       {"abcd\n\xf0\x9f\x98\x80\n"},
       ""},
      {"a sequence that ends at the cut stays",
       8,
       {"abcde\xc3\xa9zz\n"},
       {"abcde\xc3\xa9\nzz\n"},
       ""},
      {"no unfinished line, nothing at the end", 64, {"x\n"}, {"x\n"}, ""},
      {"lines that fill the bound, then one too long",
       8,
       {"a\nabcdefg\nabcdefg\nb\nabcdefghi"},
       {"a\nabcdefg\nabcdefg\nb\nabcdefg\n"},
       "hi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineCutter cutter(c.max_line);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      std::string out;
      cutter.Take(c.pieces[i], out);
      EXPECT_EQ(out, c.after_each[i]) << "piece " << i;
    }
    std::string out;
    cutter.Finish(out);
    EXPECT_EQ(out, c.at_end);
    EXPECT_EQ(cutter.pending(), 0u);
  }
}

// Each source line is 49 signs of 3 bytes, 147 bytes in all, so it must be cut many times wherever
// the pieces happen to end.
TEST(OutputLines, NoLineTheLineCutterGivesEverPassesTheBound) {
  // A long run of three-byte sequences, taken in pieces of every size up to 20.
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 50 == 49 ? "\n" : "\xe2\x82\xac";  // the euro sign
  for (std::size_t piece = 1; piece <= 20; ++piece) {
    SCOPED_TRACE(piece);
    LineCutter cutter(15);  // 14 bytes before the break: a cut would fall inside a sequence
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      cutter.Take(std::string_view(text).substr(at, piece), out);
    }
    cutter.Finish(out);
    std::string joined;
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t nl = out.find('\n', start);
      // Finish has closed the last line, so text without a break after it is an error here.
      ASSERT_NE(nl, std::string::npos);
      const std::string line = out.substr(start, nl - start);
      ASSERT_LE(line.size() + 1, 15u);
      ASSERT_EQ(line.size() % 3, 0u) << "a sequence was cut: " << line;
      joined += line;
      start = nl + 1;
    }
    // The cuts add breaks of their own, so the texts are compared without any: no other byte may
    // be lost, added or moved.
    std::string expected = text;
    std::erase(expected, '\n');
    EXPECT_EQ(joined, expected);
  }
}

TEST(OutputLines, MarkedLinesAreOneLineEachAndMarked) {
  EXPECT_EQ(StartedLine("2024-06-03T09:41:27.512+0800", 4242, "C:/k/start.bat \"a b\""),
            "[quarnel] 2024-06-03T09:41:27.512+0800 started pid 4242: C:/k/start.bat \"a b\"\n");
  // A CR or LF inside a value is written as a backslash and a letter; a raw one would split the
  // entry into two lines.
  EXPECT_EQ(StartedLine("T", 1, "a\r\nb"), "[quarnel] T started pid 1: a\\r\\nb\n");
  EXPECT_EQ(EndedLine("T", "exit status 9009", 30508ms),
            "[quarnel] T ended: exit status 9009, ran 30.508 s\n");
  EXPECT_EQ(EndedLine("T", "exit status 0", 0ns),
            "[quarnel] T ended: exit status 0, ran 0.000 s\n");
  // Seconds are not carried into minutes or hours, however long the run.
  EXPECT_EQ(EndedLine("T", "exit status 1", 93784s + 5ms),
            "[quarnel] T ended: exit status 1, ran 93784.005 s\n");
  // A negative run time, as a clock set back could give, is written as zero.
  EXPECT_EQ(EndedLine("T", "x", -5s), "[quarnel] T ended: x, ran 0.000 s\n");
  EXPECT_EQ(StartFailedLine("T", "exec: no command"),
            "[quarnel] T failed to start: exec: no command\n");
  EXPECT_EQ(LoadFailedLine("T", "C:/svc/daemon/kafka_cfg.json", "json: bad\r\nescape"),
            "[quarnel] T failed to load C:/svc/daemon/kafka_cfg.json: json: bad\\r\\nescape\n");
  EXPECT_EQ(LostLine("T", 1048576, "disk full\n"),
            "[quarnel] T 1048576 bytes of output were lost: disk full\\n\n");
}

}  // namespace
}  // namespace quarnel::process
