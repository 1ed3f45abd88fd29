/*
 * Checks the bytes the encoder appends to a RecordBuffer, from single strings, numbers, Base64 and
 * caller paths up to whole JSON log lines. Small helpers run one append function on a fresh buffer
 * and return its text, so that cases compare plain strings. Two exhaustive tests move special
 * bytes through every position of short inputs; the escaping one takes its expected text from a
 * simple reference version kept here. Where a timestamp depends on the machine's zone, the record
 * tests compare only the text around it.
 */
#include "log_writer/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "log_writer/local_time.h"
#include "test_files.h"

namespace quarnel::log_writer {
namespace {

// What write appends to an empty buffer.
template <class F>
std::string Written(F write) {
  RecordBuffer out;
  write(out);
  // Copied out, since the view refers to a buffer that ends with this call.
  return std::string(out.view());
}

std::string Escaped(std::string_view s) {
  return Written([&](RecordBuffer& out) { AppendEscaped(out, s); });
}

TEST(Encoder, EscapesByteByByte) {
  struct Case {
    // A std::string built from a literal stops at the first NUL, so the row holding a NUL byte
    // gives its length explicitly.
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb", "a\\nb"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x01", "\\u0001"},
      {"\x1b[0m", "\\u001b[0m"},
      {std::string("\0", 1), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"<a href=\"x\">&amp;</a>", "<a href=\\\"x\\\">&amp;</a>"},
      {"\x7f", "\x7f"},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself is valid
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},                               // stray continuation byte
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xc1\xbf", "\\ufffd\\ufffd"},                        // overlong
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},             // overlong 3-byte
      {"\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // overlong 4-byte
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},                      // U+D7FF, just below
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},              // U+10FFFF
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // past U+10FFFF
      {"\xf5\x80", "\\ufffd\\ufffd"},
      {"\xe2\x82", "\\ufffd\\ufffd"},    // cut off at the end
      {"\xe2\x82z", "\\ufffd\\ufffdz"},  // cut off before ASCII
      {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
      {"\xc3\xa9\xc3", "\xc3\xa9\\ufffd"},
  };
  for (const auto& c : cases) {
    // PrintToString makes control and non-ASCII bytes readable in the failure message.
    EXPECT_EQ(Escaped(c.in), c.out) << "input: " << ::testing::PrintToString(c.in);
  }
}

// What the escaping does to strings of ASCII and of bytes that never begin a UTF-8 sequence,
// read byte by byte.
std::string EscapedByteByByte(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    // Where char is signed, byte 0x80 would be negative, miss the first test and be taken for a
    // control character.
    const auto b = static_cast<unsigned char>(ch);
    // One replacement per byte holds only for inputs without valid sequences: "\xc3\xa9" would
    // give two here, while the encoder keeps it as it is.
    if (b >= 0x80) {
      out += "\\ufffd";
    } else if (b == '"' || b == '\\') {
      out += {'\\', ch};
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", b);
      out += u;
    } else {
      out += ch;
    }
  }
  return out;
}

// The scans look at eight bytes at a time: a byte to escape is found wherever it stands, alone
// or next to another, in strings of every length around that of a word.
TEST(Encoder, EscapingMissesNoByteInItsWordScans) {
  const std::string specials = {'"', '\\', '\n', '\x01', '\x1f', '\x80', '\xff'};
  // Values next to the special ones: '!' and '#' stand on either side of the quote, '[' and ']' on
  // either side of the backslash, space just above the control characters and 0x7f just below
  // 0x80. A word-wide test that lets a carry or borrow leak into the next byte would go wrong on
  // these.
  const std::string neighbours = {' ', '!', '#', '.', '0', '[', ']', '~', '\x7f', '"', '\x80'};
  // Up to three words of eight bytes, with every possible remainder after the last whole word.
  for (std::size_t n = 1; n <= 24; ++n) {
    std::string base;
    for (std::size_t i = 0; i < n; ++i) base.push_back(static_cast<char>('a' + i));
    EXPECT_EQ(Escaped(base), base);
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : specials) {
        for (const char next : neighbours) {
          std::string s = base;
          s[at] = c;
          // In the last position there is no neighbour to set. When the neighbour is itself a
          // quote or 0x80, two adjacent bytes must be escaped.
          if (at + 1 < n) s[at + 1] = next;
          // Stops at the first mismatch, as the loops go through 23,100 strings (300 positions, 7
          // specials, 11 neighbours).
          ASSERT_EQ(Escaped(s), EscapedByteByByte(s)) << ::testing::PrintToString(s);
        }
      }
    }
  }
}

std::string Float64Text(double v) {
  return Written([&](RecordBuffer& out) { AppendFloat64(out, v); });
}

std::string Float32Text(float v) {
  return Written([&](RecordBuffer& out) { AppendFloat32(out, v); });
}

TEST(Encoder, NumbersInTheShortestRoundTripFormWithoutExponent) {
  EXPECT_EQ(Float64Text(0), "0");
  EXPECT_EQ(Float64Text(-0.0), "-0");
  EXPECT_EQ(Float64Text(1.5), "1.5");
  EXPECT_EQ(Float64Text(0.1), "0.1");
  EXPECT_EQ(Float64Text(-2.25), "-2.25");
  EXPECT_EQ(Float64Text(1e21), "1000000000000000000000");
  EXPECT_EQ(Float64Text(1e23), "100000000000000000000000");  // shortest digits, then zeros
  EXPECT_EQ(Float64Text(-1234.5e-10), "-0.00000012345");
  EXPECT_EQ(Float64Text(1e-7), "0.0000001");
  EXPECT_EQ(Float64Text(123456789.125), "123456789.125");
  // JSON has no number for NaN or the infinities, so they are written as quoted strings.
  EXPECT_EQ(Float64Text(std::numeric_limits<double>::quiet_NaN()), "\"NaN\"");
  EXPECT_EQ(Float64Text(std::numeric_limits<double>::infinity()), "\"+Inf\"");
  EXPECT_EQ(Float64Text(-std::numeric_limits<double>::infinity()), "\"-Inf\"");
  EXPECT_EQ(Float32Text(0.1f), "0.1");  // shortest for 32 bits, not 0.10000000149011612
  EXPECT_EQ(Float32Text(3.4e38f), "340000000000000000000000000000000000000");
  // Extremes fit and read back.
  const std::string tiny = Float64Text(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  // Reading the text back shows that no digit was lost, without spelling out more than 300 zeros
  // here.
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
  const std::string huge = Float64Text(std::numeric_limits<double>::max());
  // The largest double is about 1.8e308, hence 309 digits before any point.
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(std::strtod(huge.c_str(), nullptr), std::numeric_limits<double>::max());
}

TEST(Encoder, Base64StandardWithPadding) {
  // The length modulo three decides the padding: "foob" is "foo" (Zm9v) and a lone "b" (Yg==). The
  // last row has a NUL inside and needs the '/' of the standard alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Written([&](RecordBuffer& s) { AppendBase64(s, in); }), out) << in;
  }
}

TEST(Encoder, CallerIsTheLastDirectoryAndFile) {
  // Either slash separates, and the output joins the two parts with '/'. A path with fewer than
  // two separators is kept whole, which is why "/file.cpp" keeps its leading slash.
  const std::pair<std::string, std::string> cases[] = {
      {"/work/main/pkg/tools_executor/cmds", "tools_executor/cmds:57"},
      {"C:\\src\\quarnel\\log\\log.cpp", "log/log.cpp:57"},
      {"C:/src\\mixed/dir\\file.cpp", "dir/file.cpp:57"},
      {"dir/file.cpp", "dir/file.cpp:57"},
      {"file.cpp", "file.cpp:57"},
      {"/file.cpp", "/file.cpp:57"},
  };
  for (const auto& [file, caller] : cases) {
    EXPECT_EQ(Written([&](RecordBuffer& s) { AppendCaller(s, file, 57); }), caller) << file;
  }
}

// The search for separators looks at eight bytes at a time: the last two are found wherever
// they stand in paths of every length around that of a word.
TEST(Encoder, CallerSeparatorsFoundAnywhere) {
  for (std::size_t n = 2; n <= 24; ++n) {
    for (std::size_t first = 0; first < n; ++first) {
      for (std::size_t second = first + 1; second < n; ++second) {
        for (const char sep : {'/', '\\'}) {
          std::string file;
          // '.' and '0' are the character codes just below and just above '/', the likeliest to be
          // mistaken for it.
          for (std::size_t i = 0; i < n; ++i) file.push_back(i % 2 == 0 ? '.' : '0');
          file[first] = '/';
          file[second] = sep;
          std::string tail = file.substr(first + 1);
          // The separator that is kept always comes out as '/'. With n = 5, first = 1, second = 3
          // and a backslash, the file is "./.\.", the tail ".\." becomes "./." and the caller is
          // "./.:1".
          tail[second - first - 1] = '/';
          ASSERT_EQ(Written([&](RecordBuffer& s) { AppendCaller(s, file, 1); }), tail + ":1")
              << file;
        }
      }
    }
  }
}

std::string FieldValueText(const LogField& f) {
  LocalTimeCache times;
  return Written([&](RecordBuffer& out) { AppendFieldValue(out, f, times); });
}

TEST(Encoder, FieldValueByKind) {
  using namespace std::chrono_literals;
  EXPECT_EQ(FieldValueText(LogField::String("k", "a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(FieldValueText(LogField::Bool("k", true)), "true");
  EXPECT_EQ(FieldValueText(LogField::Bool("k", false)), "false");
  // The minimum has no positive counterpart in 64 bits, so negating it before printing would
  // overflow.
  EXPECT_EQ(FieldValueText(LogField::Int("k", INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(FieldValueText(LogField::Int("k", static_cast<std::int8_t>(-5))), "-5");
  EXPECT_EQ(FieldValueText(LogField::Uint("k", UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(FieldValueText(LogField::Float32("k", 2.5f)), "2.5");
  // The product overflows to infinity.
  EXPECT_EQ(FieldValueText(LogField::Float64("k", 1e300 * 1e300)), "\"+Inf\"");
  EXPECT_EQ(FieldValueText(LogField::Duration("k", 1500ms)), "1.5");
  // The whole seconds are zero here, so the minus sign cannot come from them.
  EXPECT_EQ(FieldValueText(LogField::Duration("k", -1ns)), "-0.000000001");
  EXPECT_EQ(FieldValueText(LogField::Duration("k", 0ns)), "0");
  EXPECT_EQ(FieldValueText(LogField::Binary("k", std::string("\x00\xff", 2))), "\"AP8=\"");
  EXPECT_EQ(FieldValueText(LogField::NamedError("k", Error("exit status 1"))), "\"exit status 1\"");
  EXPECT_EQ(FieldValueText(LogField::Skip()), "");
}

// A time field has the record's time form, in the machine's zone: +05:30 (on Windows the test
// binary runs with TZ=IST-5:30; here the zone is set for the test).
TEST(Encoder, TimeFieldInTheRecordsTimeForm) {
#ifndef _WIN32
  quarnel::test::ScopedTz zone;
  zone.Set("IST-5:30");
#endif
  // 01:41 UTC plus 5:30 is 07:11, and the 999 microseconds are cut off, not rounded up to .513.
  const auto t = quarnel::test::Utc(2024, 6, 3, 1, 41, 27, 512, 999);
  EXPECT_EQ(FieldValueText(LogField::Time("k", t)), "\"2024-06-03T07:11:27.512+0530\"");
}

std::string Encoded(const Record& r) {
  LocalTimeCache times;
  return Written([&](RecordBuffer& out) { EncodeRecord(out, r, times); });
}

TEST(Encoder, RecordMembersInOrder) {
  // The record holds only a pointer to this string, which therefore has to live until the encoding
  // is done.
  const std::string error = "exit status 1";
  // Keys that repeat the record's own members are written again as they are, an empty key is kept,
  // and the skipped field leaves not even a comma.
  const LogField fields[] = {LogField::String("msg", "again"), LogField::Skip(),
                             LogField::Int("level", 3), LogField::String("", "")};
  Record r;
  r.level = Level::kDPanic;
  r.time = quarnel::test::Utc(2024, 6, 3, 1, 41, 27, 512);
  r.has_caller = true;
  r.caller_file = "/src/pkg/tools_executor/cmds";
  r.caller_line = 57;
  r.msg = "line1\nline2";
  r.fields = fields;
  r.error = &error;
  r.stack = "main\n\t/src/main.cpp:3";
  std::string out = Encoded(r);
  const std::size_t ts_end = out.find("\",\"caller\"");
  // Without this stop, substr below would throw on npos.
  ASSERT_NE(ts_end, std::string::npos);
  // The 24 characters up to the opening quote of the timestamp, whose own text varies with the
  // zone.
  EXPECT_EQ(out.substr(0, 24), "{\"level\":\"dpanic\",\"ts\":\"");
  EXPECT_EQ(out.substr(ts_end),
            "\",\"caller\":\"tools_executor/cmds:57\",\"msg\":\"line1\\nline2\",\"msg\":\"again\","
            "\"level\":3,\"\":\"\",\"error\":\"exit status 1\","
            "\"stacktrace\":\"main\\n\\t/src/main.cpp:3\"}\n");

  Record bare;
  bare.level = Level::kInfo;
  bare.time = r.time;
  out = Encoded(bare);
  // The message is written even when empty. As the comparison runs to the end of the line, it also
  // rules out fields, an error and a stack trace.
  EXPECT_EQ(out.substr(out.find("\",\"msg\"")), "\",\"msg\":\"\"}\n");
  EXPECT_EQ(out.find("caller"), std::string::npos);
}

TEST(Encoder, RecordWithACallerPathNeedingEscapes) {
  Record r;
  r.level = Level::kError;
  r.has_caller = true;
  // The quote sits in a directory that is dropped, the control byte in the file name that is kept,
  // so just the latter shows up escaped.
  r.caller_file = "C:\\we\"ird\\dir\\f\x01.cpp";
  r.caller_line = 7;
  const std::string out = Encoded(r);
  EXPECT_NE(out.find("\"caller\":\"dir/f\\u0001.cpp:7\""), std::string::npos) << out;
}

// The buffer keeps its first bytes in itself and the rest on the heap: records on either side
// of that line, and far past it, are whole.
TEST(Encoder, RecordLongerThanTheBufferHolds) {
  // The members around the message take about 60 bytes, so the first size brings the whole record
  // close to the inline capacity, while from the second on the message alone fills it.
  for (const std::size_t size : {RecordBuffer::kInlineCapacity - 60, RecordBuffer::kInlineCapacity,
                                 RecordBuffer::kInlineCapacity + 1, std::size_t{100000}}) {
    std::string msg;
    // Each newline grows to two bytes when escaped, so the output is longer than the message: by
    // 1,031 bytes for the size of 100,000.
    for (std::size_t i = 0; i < size; ++i)
      msg.push_back(i % 97 == 0 ? '\n' : static_cast<char>('a' + i % 26));
    Record r;
    r.level = Level::kInfo;
    r.msg = msg;
    const std::string out = Encoded(r);
    std::string expected_msg;
    for (const char c : msg) expected_msg += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string tail = "\",\"msg\":\"" + expected_msg + "\"}\n";
    // Guards the unsigned subtraction below, which would wrap around if the output were too short.
    ASSERT_GE(out.size(), tail.size()) << size;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << size;
  }
}

}  // namespace
}  // namespace quarnel::log_writer
