// UTF-8 helpers shared by the definition decoder and the expansion of references.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::tools_executor {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point that starts at s[i] (i < s.size()) into cp and returns the number of
// bytes it takes. An ill-formed sequence gives U+FFFD and the length of its maximal subpart (at
// least 1), as Unicode recommends for substitution, so every byte is consumed exactly once.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// Appends cp (a scalar value) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace quarnel::tools_executor
