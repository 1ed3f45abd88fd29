// What the fuzz targets share: a check that names the rule it found broken, and the UTF-8 rules
// that texts are held to, written apart from the code under test: which bytes begin a valid
// sequence (RFC 3629's table), and a text with each other byte replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::fuzz {

// The length of the valid UTF-8 sequence that starts at s[i], or 0 when none does.
inline std::size_t ValidSequenceAt(std::string_view s, std::size_t i) {
  struct Row {
    unsigned char lead_lo, lead_hi;      // the lead byte's range
    unsigned char second_lo, second_hi;  // the second byte's range
    std::size_t length;
  };
  static constexpr Row kTable[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (const Row& row : kTable) {
    if (at(i) < row.lead_lo || at(i) > row.lead_hi) continue;
    if (i + row.length > s.size()) return 0;
    if (row.length > 1 && (at(i + 1) < row.second_lo || at(i + 1) > row.second_hi)) return 0;
    for (std::size_t k = 2; k < row.length; ++k) {
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

inline bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = ValidSequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Valid sequences as they are; each byte that begins none as U+FFFD, going on with the next byte.
inline std::string Sanitized(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = ValidSequenceAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// s with its bytes outside printable ASCII as \xNN, for the details of a broken rule.
inline std::string Shown(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + "\"";
}

// The text cut at each `separator` into the parts between them (one part when there is none).
inline std::vector<std::string> SplitAt(std::string_view s, char separator) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Prints the rule that was broken and aborts; libFuzzer keeps the input that broke it.
[[noreturn]] inline void Broken(const char* rule, std::string_view detail) {
  std::fprintf(stderr, "rule broken: %s\n%.*s\n", rule, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace quarnel::fuzz

// Checks a rule; `detail` (a string) says what was seen.
#define QUARNEL_FUZZ_CHECK(cond, detail)                   \
  do {                                                     \
    if (!(cond)) ::quarnel::fuzz::Broken(#cond, (detail)); \
  } while (0)
