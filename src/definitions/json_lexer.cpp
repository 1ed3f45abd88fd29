/*
 * Walks a cursor forward over JSON text, checking its syntax and decoding strings on the way. The
 * token parsers start on the first byte of their token and leave the cursor just past it; on a
 * failure the cursor stays near the fault and the first error recorded is kept. A container is
 * walked by OpenIsEmpty, then AfterElement behind each element, with ParseKeyColon ahead of each
 * value in an object. SkipValue drives these same steps with a list of awaited closers. Peek
 * checks no bounds, so the end of input must be ruled out before it is called.
 */
#include "json_lexer.h"

#include <cstdio>

#include "common/text.h"

namespace quarnel::definitions {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DescribeByte(unsigned char c) {
  char buf[16];
  // A space is left out of the quoted form, so it shows as byte 0x20 and not as a blank between
  // quotes.
  if (c > 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  }
  return buf;
}

void JsonLexer::SkipWhitespace() {
  while (!AtEnd()) {
    const char c = in_[pos_];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    ++pos_;
  }
}

bool JsonLexer::Fail(std::size_t at, const std::string& detail) {
  if (syntax_.ok())
    syntax_ = Error("json: syntax error at offset " + std::to_string(at) + ": " + detail);
  return false;
}

bool JsonLexer::FailHere(std::string_view context) {
  if (AtEnd()) return Fail(pos_, "unexpected end of input");
  return Fail(pos_, "invalid character " + DescribeByte(Peek()) + " " + std::string(context));
}

std::string_view JsonLexer::KindAt() const {
  switch (Peek()) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

bool JsonLexer::ParseLiteral(std::string_view word) {
  // The cursor moves along with the word, so the error names the first byte that differs: "trux"
  // at offset 0 fails at offset 3.
  for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
    if (AtEnd() || in_[pos_] != word[k]) {
      return FailHere("in literal " + std::string(word));
    }
  }
  return true;
}

bool JsonLexer::ParseDigits() {
  if (AtEnd() || Peek() < '0' || Peek() > '9') return FailHere("in numeric literal");
  while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
  return true;
}

bool JsonLexer::ParseNumber() {
  if (At('-')) ++pos_;
  // A leading zero stands alone. In 012 the number ends after the 0, and the 1 is left for the
  // caller, where it is neither a comma nor a closer.
  if (At('0')) {
    ++pos_;
  } else if (!ParseDigits()) {
    return false;
  }
  if (At('.')) {
    ++pos_;
    if (!ParseDigits()) return false;
  }
  if (At('e') || At('E')) {
    ++pos_;
    if (At('+') || At('-')) ++pos_;
    if (!ParseDigits()) return false;
  }
  return true;
}

long JsonLexer::Hex4(std::size_t at) const {
  if (at + 4 > in_.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = HexValue(in_[at + k]);
    if (h < 0) return -1;
    // For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    v = v * 16 + h;
  }
  return v;
}

bool JsonLexer::ParseString(std::string* out) {
  std::string sink;
  // A skipped string is still decoded, into a throwaway text, so its escapes and control
  // characters are checked like any other's.
  std::string& text = out != nullptr ? *out : sink;
  ++pos_;
  for (;;) {
    if (AtEnd()) return Fail(pos_, "unexpected end of input in string literal");
    const unsigned char c = Peek();
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!ParseEscape(text)) return false;
    } else if (c < 0x20) {
      return Fail(pos_, "control character " + DescribeByte(c) + " in string literal");
    } else if (c < 0x80) {
      text.push_back(static_cast<char>(c));
      ++pos_;
    } else {
      const Utf8Decoded d = DecodeUtf8(in_, pos_);
      pos_ += d.length;
      AppendUtf8(text, d.cp);
    }
  }
}

bool JsonLexer::ParseEscape(std::string& text) {
  ++pos_;  // the backslash
  if (AtEnd()) return Fail(pos_, "unexpected end of input in string escape");
  const char e = in_[pos_];
  char plain = 0;
  switch (e) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return FailHere("in string escape code");
  }
  if (plain != 0) {
    text.push_back(plain);
    ++pos_;
    return true;
  }
  long cp = Hex4(pos_ + 1);
  if (cp < 0) {
    // Point at the first character that is not a hex digit.
    std::size_t at = pos_ + 1;
    while (at < in_.size() && at < pos_ + 5 && HexValue(in_[at]) >= 0) ++at;
    // The cursor is moved first because FailHere reports the byte it stands on.
    pos_ = at;
    return FailHere("in \\u escape");
  }
  pos_ += 5;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // A high surrogate joins the low surrogate escape right after it; anything else is a
    // lone surrogate, replaced, and what follows is decoded on its own.
    const long low =
        (cp <= 0xDBFF && pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u')
            ? Hex4(pos_ + 2)
            : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      pos_ += 6;
    } else {
      cp = kReplacementChar;
    }
  }
  AppendUtf8(text, static_cast<char32_t>(cp));
  return true;
}

bool JsonLexer::ParseKeyColon(std::string* key) {
  SkipWhitespace();
  if (!At('"')) return FailHere("looking for beginning of object key string");
  if (!ParseString(key)) return false;
  SkipWhitespace();
  if (!At(':')) return FailHere("after object key");
  ++pos_;
  return true;
}

bool JsonLexer::OpenIsEmpty(char closer) {
  ++pos_;
  SkipWhitespace();
  // False leaves the cursor on the first element, or at the end of input, which the next step
  // refuses.
  if (!At(closer)) return false;
  ++pos_;
  return true;
}

JsonLexer::Next JsonLexer::AfterElement(char closer, std::string_view context) {
  SkipWhitespace();
  if (At(',')) {
    ++pos_;
    return Next::kElement;
  }
  if (At(closer)) {
    ++pos_;
    return Next::kEnd;
  }
  FailHere(context);
  return Next::kError;
}

bool JsonLexer::SkipScalar() {
  switch (Peek()) {
    case '"':
      return ParseString(nullptr);
    case 't':
      return ParseLiteral("true");
    case 'f':
      return ParseLiteral("false");
    case 'n':
      return ParseLiteral("null");
    default:
      if (Peek() != '-' && (Peek() < '0' || Peek() > '9')) {
        return FailHere("looking for beginning of value");
      }
      return ParseNumber();
  }
}

JsonLexer::Next JsonLexer::CloseEnded(std::vector<char>& closers) {
  while (!closers.empty()) {
    const bool in_object = closers.back() == '}';
    switch (AfterElement(closers.back(),
                         in_object ? "after object key:value pair" : "after array element")) {
      case Next::kElement:
        // In an object the comma must be followed by a key, so {"a":1,} fails here. In an array
        // the next turn of SkipValue meets the closer of [1,] and refuses it as a value.
        return !in_object || ParseKeyColon(nullptr) ? Next::kElement : Next::kError;
      case Next::kEnd:
        // A closed container is itself an element of the one around it, so the loop goes on: after
        // the 1 in [[1]] both closers are taken in one call.
        closers.pop_back();
        break;
      case Next::kError:
        return Next::kError;
    }
  }
  return Next::kEnd;
}

// Stops right behind the value; what follows it is left to the caller. A scalar outside any
// container ends at once, as no closers are awaited.
bool JsonLexer::SkipValue() {
  std::vector<char> closers;
  for (;;) {
    // A value starts here.
    SkipWhitespace();
    if (AtEnd()) return Fail(pos_, "unexpected end of input");
    if (At('{') || At('[')) {
      const char closer = At('{') ? '}' : ']';
      if (!OpenIsEmpty(closer)) {
        closers.push_back(closer);
        if (closer == '}' && !ParseKeyColon(nullptr)) return false;
        // The next turn reads the first element. An empty container does not come this way: it has
        // already ended and is handled below like a scalar.
        continue;
      }
    } else if (!SkipScalar()) {
      return false;
    }
    // A value has ended.
    switch (CloseEnded(closers)) {
      case Next::kElement:
        break;
      case Next::kEnd:
        return true;
      case Next::kError:
        return false;
    }
  }
}

}  // namespace quarnel::definitions
