/*
 * Turns bytes into code points and back, and builds the quoted texts and durations that messages
 * show. QuoteText walks its input with DecodeUtf8, which takes the length and second-byte limits
 * of a sequence from LeadOf. Each decoded character is then copied, escaped by a letter or written
 * in hex through AppendHex, with IsPrintableNonAscii deciding for those beyond ASCII. Nothing is
 * shared between calls, and malformed input is reported in the result rather than by an error.
 */
#include "common/text.h"

namespace quarnel {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable beyond ASCII: everything but the C1 controls, the non-ASCII spaces, the format
// characters in common use, the private-use planes and the non-characters.
bool IsPrintableNonAscii(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrintable[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},    {0x180E, 0x180E},
      {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},    {0x3000, 0x3000},
      {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0xFFFE, 0xFFFF},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kNotPrintable) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  // Catches the last two code points of every plane, such as U+1FFFE and U+1FFFF, which the table
  // lists only for plane 0.
  return (r & 0xFFFE) != 0xFFFE;
}

void AppendHex(std::string& out, char32_t v, int digits) {
  // Goes from the highest digit down and keeps leading zeros, so the width is fixed: 0x7 with two
  // digits gives "07".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// What a UTF-8 lead byte (0x80 or above) begins: the sequence's length (0 for none), the bits
// of the code point it holds, and the accepted range of the second byte.
struct Utf8Lead {
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Utf8Lead LeadOf(unsigned char b0) {
  Utf8Lead lead;
  // 0xC0 and 0xC1 could begin only overlong forms, so they keep length 0, as do continuation bytes
  // and everything above 0xF4.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    lead.length = 2;
    lead.value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    lead.length = 3;
    lead.value = b0 & 0x0F;
    if (b0 == 0xE0) lead.lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) lead.hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    lead.length = 4;
    lead.value = b0 & 0x07;
    if (b0 == 0xF0) lead.lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) lead.hi = 0x8F;  // nothing past U+10FFFF
  }
  return lead;
}

}  // namespace

Utf8Decoded DecodeUtf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  const Utf8Lead lead = LeadOf(b0);
  if (lead.length == 0) {
    return {kReplacementChar, 1, false};
  }
  char32_t value = lead.value;
  for (std::size_t k = 1; k < lead.length; ++k) {
    // A sequence cut off by the end of the text counts as one bad byte; the bytes after it are
    // decoded afresh.
    if (i + k >= s.size()) {
      return {kReplacementChar, 1, false};
    }
    const unsigned char b = byte(i + k);
    // Only the second byte has narrowed limits, and they suffice to exclude overlong forms,
    // surrogates and values past U+10FFFF.
    const unsigned char min = k == 1 ? lead.lo : 0x80, max = k == 1 ? lead.hi : 0xBF;
    if (b < min || b > max) {
      return {kReplacementChar, 1, false};
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, lead.length, true};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Decoded rune = DecodeUtf8(s, i);
    if (!rune.valid) {
      out += "\\x";
      // Shows the byte itself, since rune.cp is only U+FFFD here. A U+FFFD properly encoded in the
      // text is valid and gets copied unchanged.
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = rune.cp;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && IsPrintableNonAscii(r)) {
      out.append(s.substr(i, rune.length));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x80) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += rune.length;
  }
  out += '"';
  return out;
}

std::string DurationText(std::chrono::milliseconds d) {
  // Zero gives "0s", and 1500 stays "1500ms" rather than being rounded.
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace quarnel
