// UTF-8 decoding and encoding, and quoting of texts for messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Decoded {
  char32_t cp;         // the code point, or U+FFFD for a byte that begins no valid sequence
  std::size_t length;  // bytes taken: the sequence, or 1 for such a byte
  bool valid;          // false for a byte that begins no valid sequence (a stray continuation
                       // byte, an overlong form, a surrogate, a cut-off sequence, ...)
};

// Decodes the code point that starts at s[i] (i < s.size()). A byte that does not begin a valid
// sequence gives U+FFFD on its own, and decoding goes on with the next byte, as Go's decoder
// does: "\xE2\x82x" is U+FFFD, U+FFFD, "x".
Utf8Decoded DecodeUtf8(std::string_view s, std::size_t i);

// Appends cp (a scalar value) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// s between double quotes: backslash and double quote escaped by a backslash, \a \b \f \n \r \t
// \v by their letters, other control and non-printable characters as \xNN, \uNNNN or
// \UNNNNNNNN, and bytes that are not UTF-8 as \xNN.
std::string QuoteText(std::string_view s);

// A duration for messages: "5s", or "250ms" for one that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds d);

}  // namespace quarnel
