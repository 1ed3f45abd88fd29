// The syntax of the JSON (RFC 8259) in a definition file: whitespace, literals, numbers, strings
// with their escapes, object keys and the commas and closers between elements, and the skipping
// of a whole value. What the values mean is the decoder's (decoder.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::definitions {

// Reads bytes from the front. Every Parse or Skip function returns false on a syntax error; the
// first error, with its byte offset, is kept in syntax_error().
class JsonLexer {
 public:
  // What follows an element of an array or object.
  enum class Next { kElement, kEnd, kError };

  explicit JsonLexer(std::string_view in) : in_(in) {}

  const Status& syntax_error() const { return syntax_; }
  std::size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[pos_]); }
  // The next byte is c.
  bool At(char c) const { return !AtEnd() && in_[pos_] == c; }

  void SkipWhitespace();

  // Records a syntax error at byte `at` unless one is recorded already; returns false.
  bool Fail(std::size_t at, const std::string& detail);
  // A syntax error at the next byte, or at the end of input: "invalid character 'x' <context>".
  bool FailHere(std::string_view context);

  // The kind of the value that starts at the next byte, for texts about a value of the wrong
  // kind: object, array, string, boolean, null or number (SkipValue refuses what is none).
  std::string_view KindAt() const;

  bool ParseLiteral(std::string_view word);
  // A string literal at the next byte, a '"'; its decoded text goes to out unless out is null.
  bool ParseString(std::string* out);
  // Whitespace, an object key (into key unless it is null) and its colon.
  bool ParseKeyColon(std::string* key);

  // Steps past an opening '[' or '{'; true, past the closer too, when the container is empty.
  bool OpenIsEmpty(char closer);
  // After an element: a comma (another element follows) or the container's closer; else a
  // syntax error "invalid character ... <context>".
  Next AfterElement(char closer, std::string_view context);

  // Validates and skips any value, however deeply nested, without recursion.
  bool SkipValue();

 private:
  bool ParseDigits();
  bool ParseNumber();
  bool ParseEscape(std::string& text);
  // Four hex digits at in_[at]; -1 when they are not there.
  long Hex4(std::size_t at) const;
  // A string, a literal or a number.
  bool SkipScalar();
  // After a value inside the containers still open (their closers, innermost last): closes
  // those that end here, up to the first that goes on with another element (and its key, in an
  // object). kEnd once none is left open.
  Next CloseEnded(std::vector<char>& closers);

  std::string_view in_;
  std::size_t pos_ = 0;
  Status syntax_;
};

// c for a text about it: 'c' when it is printable ASCII, else "byte 0xNN".
std::string DescribeByte(unsigned char c);

}  // namespace quarnel::definitions
