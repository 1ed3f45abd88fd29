// The reader of definition files: a small JSON (RFC 8259) decoder that fills a ProcessDefinition
// directly.
//
// It is our own rather than nlohmann-json because the file's rules differ from that library's in
// the places that matter here: a byte-order mark must be refused (nlohmann skips it), bytes that
// are not valid UTF-8 and lone surrogate escapes must become U+FFFD (nlohmann refuses the whole
// document), keys select fields case-insensitively with the later duplicate winning, and a wrong
// type must not stop the decoding of the rest. Bending the library would need a string-aware
// pre-pass, which is most of a lexer already.
//
// Nested values under keys that select no field are skipped with an explicit stack, so no input
// can exhaust the thread's stack.
#include <cstdint>
#include <cstdio>

#include "common/text.h"
#include "definitions/decoder.h"

namespace quarnel::definitions {

namespace {

// A key of the file equals a field's key without regard to case under Unicode simple case
// folding. The field keys are ASCII, and the only non-ASCII code points whose simple folding
// reaches an ASCII letter are KELVIN SIGN (k) and LATIN SMALL LETTER LONG S (s).
bool EqualFold(std::string_view key, std::string_view field) {
  std::size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    const Utf8Decoded d = DecodeUtf8(key, i);
    const char32_t cp = d.cp;
    i += d.length;
    const char32_t lower = (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    const bool same = lower == static_cast<unsigned char>(f) || (f == 'k' && cp == 0x212A) ||
                      (f == 's' && cp == 0x017F);
    if (!same) return false;
  }
  return i == key.size();
}

enum class FieldIndex { kWorkDir, kExePath, kEnv, kArgs, kCustomStopCmds };

struct FieldInfo {
  std::string_view key;
  FieldIndex index;
  bool is_array;
};

constexpr FieldInfo kFields[] = {
    {"work_dir", FieldIndex::kWorkDir, false},
    {"exe_path", FieldIndex::kExePath, false},
    {"env", FieldIndex::kEnv, true},
    {"args", FieldIndex::kArgs, true},
    {"custom_stop_cmds", FieldIndex::kCustomStopCmds, true},
};

const FieldInfo* SelectField(std::string_view key) {
  for (const auto& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : kFields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

std::string DescribeByte(unsigned char c) {
  char buf[16];
  if (c > 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  }
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  Status Run(ProcessDefinition& cfg) {
    if (in_.size() >= 3 && in_.substr(0, 3) == "\xEF\xBB\xBF") {
      Fail(0, "byte-order mark at the start of the file (it must begin with the JSON value)");
      return syntax_;
    }
    SkipWhitespace();
    bool ok;
    if (AtEnd()) {
      ok = Fail(pos_, "unexpected end of input");
    } else if (Peek() == '{') {
      ok = DecodeObject(cfg);
    } else if (Peek() == 'n') {
      ok = ParseLiteral("null");
    } else {
      const std::string_view kind = KindAt();
      ok = SkipValue();
      if (ok) {
        NoteMismatch("json: cannot decode " + std::string(kind) +
                     " into a process definition (expected object)");
      }
    }
    if (!ok) return syntax_;
    SkipWhitespace();
    if (!AtEnd()) {
      Fail(pos_, "invalid character " + DescribeByte(Peek()) + " after top-level value");
      return syntax_;
    }
    return mismatch_;
  }

 private:
  bool AtEnd() const { return pos_ >= in_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(in_[pos_]); }

  void SkipWhitespace() {
    while (!AtEnd()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++pos_;
    }
  }

  bool Fail(std::size_t at, const std::string& detail) {
    if (syntax_.ok())
      syntax_ = Error("json: syntax error at offset " + std::to_string(at) + ": " + detail);
    return false;
  }

  bool FailHere(std::string_view context) {
    if (AtEnd()) return Fail(pos_, "unexpected end of input");
    return Fail(pos_, "invalid character " + DescribeByte(Peek()) + " " + std::string(context));
  }

  void NoteMismatch(std::string text) {
    if (mismatch_.ok()) mismatch_ = Error(std::move(text));
  }

  // The kind of the value that starts here, for mismatch texts; SkipValue refuses the rest.
  std::string_view KindAt() const {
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

  bool ParseLiteral(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (AtEnd() || in_[pos_] != word[k]) {
        return FailHere("in literal " + std::string(word));
      }
    }
    return true;
  }

  bool ParseDigits() {
    if (AtEnd() || Peek() < '0' || Peek() > '9') return FailHere("in numeric literal");
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
    return true;
  }

  bool ParseNumber() {
    if (Peek() == '-') ++pos_;
    if (!AtEnd() && Peek() == '0') {
      ++pos_;
    } else if (!ParseDigits()) {
      return false;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!ParseDigits()) return false;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!ParseDigits()) return false;
    }
    return true;
  }

  // Four hex digits at in_[at]; -1 when they are not there.
  long Hex4(std::size_t at) const {
    if (at + 4 > in_.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = HexValue(in_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // A string literal at in_[pos_] == '"'; its decoded text goes to out unless out is null.
  bool ParseString(std::string* out) {
    std::string sink;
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

  bool ParseEscape(std::string& text) {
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
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      } else {
        cp = kReplacementChar;
      }
    }
    AppendUtf8(text, static_cast<char32_t>(cp));
    return true;
  }

  // An object key and its colon, with pos_ at the key's opening quote (after whitespace).
  bool ParseKeyColon(std::string* key) {
    SkipWhitespace();
    if (AtEnd() || Peek() != '"') return FailHere("looking for beginning of object key string");
    if (!ParseString(key)) return false;
    SkipWhitespace();
    if (AtEnd() || Peek() != ':') return FailHere("after object key");
    ++pos_;
    return true;
  }

  // Validates and skips any value, however deeply nested, without recursion.
  bool SkipValue() {
    std::vector<char> open;  // '{' or '[' per open container
    for (;;) {
      // A value starts here.
      SkipWhitespace();
      if (AtEnd()) return Fail(pos_, "unexpected end of input");
      bool scalar_done = true;
      switch (Peek()) {
        case '{':
        case '[': {
          const char opener = static_cast<char>(Peek());
          const char closer = opener == '{' ? '}' : ']';
          ++pos_;
          SkipWhitespace();
          if (!AtEnd() && Peek() == closer) {
            ++pos_;
          } else {
            open.push_back(opener);
            if (opener == '{' && !ParseKeyColon(nullptr)) return false;
            scalar_done = false;
          }
          break;
        }
        case '"':
          if (!ParseString(nullptr)) return false;
          break;
        case 't':
          if (!ParseLiteral("true")) return false;
          break;
        case 'f':
          if (!ParseLiteral("false")) return false;
          break;
        case 'n':
          if (!ParseLiteral("null")) return false;
          break;
        default:
          if (Peek() != '-' && (Peek() < '0' || Peek() > '9')) {
            return FailHere("looking for beginning of value");
          }
          if (!ParseNumber()) return false;
      }
      if (!scalar_done) continue;
      // A value has ended: close containers until one wants another element.
      for (;;) {
        if (open.empty()) return true;
        SkipWhitespace();
        const bool in_object = open.back() == '{';
        if (!AtEnd() && Peek() == ',') {
          ++pos_;
          if (in_object && !ParseKeyColon(nullptr)) return false;
          break;
        }
        if (!AtEnd() && Peek() == (in_object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return FailHere(in_object ? "after object key:value pair" : "after array element");
      }
    }
  }

  bool DecodeString(std::string& dst, std::string_view key) {
    if (AtEnd()) return Fail(pos_, "unexpected end of input");
    if (Peek() == '"') {
      std::string s;
      if (!ParseString(&s)) return false;
      dst = std::move(s);
      return true;
    }
    if (Peek() == 'n') return ParseLiteral("null");  // leaves the text as it is
    const std::string_view kind = KindAt();
    if (!SkipValue()) return false;
    NoteMismatch("json: cannot decode " + std::string(kind) + " into key \"" + std::string(key) +
                 "\" (expected string)");
    return true;
  }

  bool DecodeArray(std::vector<std::string>& dst, std::string_view key) {
    if (AtEnd()) return Fail(pos_, "unexpected end of input");
    if (Peek() == 'n') {
      if (!ParseLiteral("null")) return false;
      dst.clear();
      return true;
    }
    if (Peek() != '[') {
      const std::string_view kind = KindAt();
      if (!SkipValue()) return false;
      NoteMismatch("json: cannot decode " + std::string(kind) + " into key \"" + std::string(key) +
                   "\" (expected array of strings)");
      return true;
    }
    ++pos_;
    std::vector<std::string> items;
    SkipWhitespace();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      dst.clear();
      return true;
    }
    for (;;) {
      SkipWhitespace();
      if (AtEnd()) return Fail(pos_, "unexpected end of input");
      std::string& item = items.emplace_back();
      if (Peek() == '"') {
        if (!ParseString(&item)) return false;
      } else if (Peek() == 'n') {
        if (!ParseLiteral("null")) return false;
      } else {
        const std::string_view kind = KindAt();
        if (!SkipValue()) return false;
        NoteMismatch("json: cannot decode " + std::string(kind) + " into key \"" +
                     std::string(key) + "\" at index " + std::to_string(items.size() - 1) +
                     " (expected string)");
      }
      SkipWhitespace();
      if (!AtEnd() && Peek() == ',') {
        ++pos_;
        continue;
      }
      if (!AtEnd() && Peek() == ']') {
        ++pos_;
        break;
      }
      return FailHere("after array element");
    }
    dst = std::move(items);
    return true;
  }

  bool DecodeObject(ProcessDefinition& cfg) {
    std::vector<std::string> env = cfg.env.value_or(std::vector<std::string>{});
    ++pos_;
    SkipWhitespace();
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string key;
        if (!ParseKeyColon(&key)) return false;
        SkipWhitespace();
        const FieldInfo* field = SelectField(key);
        bool ok = true;
        if (field == nullptr) {
          ok = SkipValue();
        } else {
          switch (field->index) {
            case FieldIndex::kWorkDir:
              ok = DecodeString(cfg.work_dir, field->key);
              break;
            case FieldIndex::kExePath:
              ok = DecodeString(cfg.exe_path, field->key);
              break;
            case FieldIndex::kEnv:
              ok = DecodeArray(env, field->key);
              break;
            case FieldIndex::kArgs:
              ok = DecodeArray(cfg.args, field->key);
              break;
            case FieldIndex::kCustomStopCmds:
              ok = DecodeArray(cfg.custom_stop_cmds, field->key);
              break;
          }
        }
        if (!ok) return false;
        SkipWhitespace();
        if (!AtEnd() && Peek() == ',') {
          ++pos_;
          continue;
        }
        if (!AtEnd() && Peek() == '}') {
          ++pos_;
          break;
        }
        return FailHere("after object key:value pair");
      }
    }
    if (env.empty()) {
      cfg.env.reset();
    } else {
      cfg.env = std::move(env);
    }
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Status syntax_;
  Status mismatch_;
};

}  // namespace

Status DecodeDefinitionInto(std::string_view bytes, ProcessDefinition& cfg) {
  return Decoder(bytes).Run(cfg);
}

Result<ProcessDefinition> DecodeDefinition(std::string_view bytes) {
  ProcessDefinition cfg;
  if (Status st = DecodeDefinitionInto(bytes, cfg); !st.ok()) return *st;
  return cfg;
}

}  // namespace quarnel::definitions
