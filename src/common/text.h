// UTF-8 decoding and encoding, and quoting of texts for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Decoded {
  char32_t cp;         // the code point, or U+FFFD for an ill-formed sequence
  std::size_t length;  // bytes taken: the sequence, or the maximal ill-formed subpart (>= 1)
  bool valid;          // false for an ill-formed sequence (overlong, surrogate, cut off, ...)
};

// Decodes the code point that starts at s[i] (i < s.size()). An ill-formed sequence gives
// U+FFFD and the length of its maximal subpart, as Unicode recommends for substitution, so
// every byte is consumed exactly once.
Utf8Decoded DecodeUtf8(std::string_view s, std::size_t i);

// Appends cp (a scalar value) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// s between double quotes: backslash and double quote escaped by a backslash, \a \b \f \n \r \t
// \v by their letters, other control and non-printable characters as \xNN, \uNNNN or
// \UNNNNNNNN, and bytes that are not UTF-8 as \xNN.
std::string QuoteText(std::string_view s);

}  // namespace quarnel
