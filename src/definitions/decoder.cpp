// The reader of definition files: a small JSON (RFC 8259) decoder that fills an exeCfg directly.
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

namespace quarnel::tools_executor {

namespace {

// A key of the file equals a field's key without regard to case under Unicode simple case
// folding. The field keys are ASCII, and the only non-ASCII code points whose simple folding
// reaches an ASCII letter are KELVIN SIGN (k) and LATIN SMALL LETTER LONG S (s).
bool equalFold(std::string_view key, std::string_view field) {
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

enum class FieldIndex { WorkDir, ExePath, Env, Args, CustomStopCmds };

struct FieldInfo {
  std::string_view key;
  FieldIndex index;
  bool is_array;
};

constexpr FieldInfo kFields[] = {
    {"work_dir", FieldIndex::WorkDir, false},
    {"exe_path", FieldIndex::ExePath, false},
    {"env", FieldIndex::Env, true},
    {"args", FieldIndex::Args, true},
    {"custom_stop_cmds", FieldIndex::CustomStopCmds, true},
};

const FieldInfo* selectField(std::string_view key) {
  for (const auto& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : kFields) {
    if (equalFold(key, f.key)) return &f;
  }
  return nullptr;
}

std::string describeByte(unsigned char c) {
  char buf[16];
  if (c > 0x20 && c < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  }
  return buf;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Decoder {
 public:
  explicit Decoder(std::string_view in) : in_(in) {}

  Status run(exeCfg& cfg) {
    if (in_.size() >= 3 && in_.substr(0, 3) == "\xEF\xBB\xBF") {
      fail(0, "byte-order mark at the start of the file (it must begin with the JSON value)");
      return syntax_;
    }
    skipWs();
    bool ok;
    if (atEnd()) {
      ok = fail(pos_, "unexpected end of input");
    } else if (peek() == '{') {
      ok = decodeObject(cfg);
    } else if (peek() == 'n') {
      ok = parseLiteral("null");
    } else {
      const std::string_view kind = kindAt();
      ok = skipValue();
      if (ok) {
        noteMismatch("json: cannot decode " + std::string(kind) +
                     " into a process definition (expected object)");
      }
    }
    if (!ok) return syntax_;
    skipWs();
    if (!atEnd()) {
      fail(pos_, "invalid character " + describeByte(peek()) + " after top-level value");
      return syntax_;
    }
    return mismatch_;
  }

 private:
  bool atEnd() const { return pos_ >= in_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }

  void skipWs() {
    while (!atEnd()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      ++pos_;
    }
  }

  bool fail(std::size_t at, const std::string& detail) {
    if (!syntax_)
      syntax_ = Error("json: syntax error at offset " + std::to_string(at) + ": " + detail);
    return false;
  }

  bool failHere(std::string_view context) {
    if (atEnd()) return fail(pos_, "unexpected end of input");
    return fail(pos_, "invalid character " + describeByte(peek()) + " " + std::string(context));
  }

  void noteMismatch(std::string text) {
    if (!mismatch_) mismatch_ = Error(std::move(text));
  }

  // The kind of the value that starts here, for mismatch texts; skipValue refuses the rest.
  std::string_view kindAt() const {
    switch (peek()) {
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

  bool parseLiteral(std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (atEnd() || in_[pos_] != word[k]) {
        return failHere("in literal " + std::string(word));
      }
    }
    return true;
  }

  bool digits() {
    if (atEnd() || peek() < '0' || peek() > '9') return failHere("in numeric literal");
    while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
    return true;
  }

  bool parseNumber() {
    if (peek() == '-') ++pos_;
    if (!atEnd() && peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits at in_[at]; -1 when they are not there.
  long hex4(std::size_t at) const {
    if (at + 4 > in_.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hexValue(in_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // A string literal at in_[pos_] == '"'; its decoded text goes to out unless out is null.
  bool parseString(std::string* out) {
    std::string sink;
    std::string& text = out != nullptr ? *out : sink;
    ++pos_;
    for (;;) {
      if (atEnd()) return fail(pos_, "unexpected end of input in string literal");
      const unsigned char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!parseEscape(text)) return false;
      } else if (c < 0x20) {
        return fail(pos_, "control character " + describeByte(c) + " in string literal");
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

  bool parseEscape(std::string& text) {
    ++pos_;  // the backslash
    if (atEnd()) return fail(pos_, "unexpected end of input in string escape");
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
        return failHere("in string escape code");
    }
    if (plain != 0) {
      text.push_back(plain);
      ++pos_;
      return true;
    }
    long cp = hex4(pos_ + 1);
    if (cp < 0) {
      // Point at the first character that is not a hex digit.
      std::size_t at = pos_ + 1;
      while (at < in_.size() && at < pos_ + 5 && hexValue(in_[at]) >= 0) ++at;
      pos_ = at;
      return failHere("in \\u escape");
    }
    pos_ += 5;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A high surrogate joins the low surrogate escape right after it; anything else is a
      // lone surrogate, replaced, and what follows is decoded on its own.
      const long low =
          (cp <= 0xDBFF && pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u')
              ? hex4(pos_ + 2)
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
  bool parseKeyColon(std::string* key) {
    skipWs();
    if (atEnd() || peek() != '"') return failHere("looking for beginning of object key string");
    if (!parseString(key)) return false;
    skipWs();
    if (atEnd() || peek() != ':') return failHere("after object key");
    ++pos_;
    return true;
  }

  // Validates and skips any value, however deeply nested, without recursion.
  bool skipValue() {
    std::vector<char> open;  // '{' or '[' per open container
    for (;;) {
      // A value starts here.
      skipWs();
      if (atEnd()) return fail(pos_, "unexpected end of input");
      bool scalar_done = true;
      switch (peek()) {
        case '{':
        case '[': {
          const char opener = static_cast<char>(peek());
          const char closer = opener == '{' ? '}' : ']';
          ++pos_;
          skipWs();
          if (!atEnd() && peek() == closer) {
            ++pos_;
          } else {
            open.push_back(opener);
            if (opener == '{' && !parseKeyColon(nullptr)) return false;
            scalar_done = false;
          }
          break;
        }
        case '"':
          if (!parseString(nullptr)) return false;
          break;
        case 't':
          if (!parseLiteral("true")) return false;
          break;
        case 'f':
          if (!parseLiteral("false")) return false;
          break;
        case 'n':
          if (!parseLiteral("null")) return false;
          break;
        default:
          if (peek() != '-' && (peek() < '0' || peek() > '9')) {
            return failHere("looking for beginning of value");
          }
          if (!parseNumber()) return false;
      }
      if (!scalar_done) continue;
      // A value has ended: close containers until one wants another element.
      for (;;) {
        if (open.empty()) return true;
        skipWs();
        const bool in_object = open.back() == '{';
        if (!atEnd() && peek() == ',') {
          ++pos_;
          if (in_object && !parseKeyColon(nullptr)) return false;
          break;
        }
        if (!atEnd() && peek() == (in_object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return failHere(in_object ? "after object key:value pair" : "after array element");
      }
    }
  }

  bool decodeString(std::string& dst, std::string_view key) {
    if (atEnd()) return fail(pos_, "unexpected end of input");
    if (peek() == '"') {
      std::string s;
      if (!parseString(&s)) return false;
      dst = std::move(s);
      return true;
    }
    if (peek() == 'n') return parseLiteral("null");  // leaves the text as it is
    const std::string_view kind = kindAt();
    if (!skipValue()) return false;
    noteMismatch("json: cannot decode " + std::string(kind) + " into key \"" + std::string(key) +
                 "\" (expected string)");
    return true;
  }

  bool decodeArray(std::vector<std::string>& dst, std::string_view key) {
    if (atEnd()) return fail(pos_, "unexpected end of input");
    if (peek() == 'n') {
      if (!parseLiteral("null")) return false;
      dst.clear();
      return true;
    }
    if (peek() != '[') {
      const std::string_view kind = kindAt();
      if (!skipValue()) return false;
      noteMismatch("json: cannot decode " + std::string(kind) + " into key \"" + std::string(key) +
                   "\" (expected array of strings)");
      return true;
    }
    ++pos_;
    std::vector<std::string> items;
    skipWs();
    if (!atEnd() && peek() == ']') {
      ++pos_;
      dst.clear();
      return true;
    }
    for (;;) {
      skipWs();
      if (atEnd()) return fail(pos_, "unexpected end of input");
      std::string& item = items.emplace_back();
      if (peek() == '"') {
        if (!parseString(&item)) return false;
      } else if (peek() == 'n') {
        if (!parseLiteral("null")) return false;
      } else {
        const std::string_view kind = kindAt();
        if (!skipValue()) return false;
        noteMismatch("json: cannot decode " + std::string(kind) + " into key \"" +
                     std::string(key) + "\" at index " + std::to_string(items.size() - 1) +
                     " (expected string)");
      }
      skipWs();
      if (!atEnd() && peek() == ',') {
        ++pos_;
        continue;
      }
      if (!atEnd() && peek() == ']') {
        ++pos_;
        break;
      }
      return failHere("after array element");
    }
    dst = std::move(items);
    return true;
  }

  bool decodeObject(exeCfg& cfg) {
    std::vector<std::string> env = cfg.Env.value_or(std::vector<std::string>{});
    ++pos_;
    skipWs();
    if (!atEnd() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string key;
        if (!parseKeyColon(&key)) return false;
        skipWs();
        const FieldInfo* field = selectField(key);
        bool ok = true;
        if (field == nullptr) {
          ok = skipValue();
        } else {
          switch (field->index) {
            case FieldIndex::WorkDir:
              ok = decodeString(cfg.WorkDir, field->key);
              break;
            case FieldIndex::ExePath:
              ok = decodeString(cfg.ExePath, field->key);
              break;
            case FieldIndex::Env:
              ok = decodeArray(env, field->key);
              break;
            case FieldIndex::Args:
              ok = decodeArray(cfg.Args, field->key);
              break;
            case FieldIndex::CustomStopCmds:
              ok = decodeArray(cfg.CustomStopCmds, field->key);
              break;
          }
        }
        if (!ok) return false;
        skipWs();
        if (!atEnd() && peek() == ',') {
          ++pos_;
          continue;
        }
        if (!atEnd() && peek() == '}') {
          ++pos_;
          break;
        }
        return failHere("after object key:value pair");
      }
    }
    if (env.empty()) {
      cfg.Env.reset();
    } else {
      cfg.Env = std::move(env);
    }
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Status syntax_;
  Status mismatch_;
};

}  // namespace

Status decodeCfgInto(std::string_view bytes, exeCfg& cfg) { return Decoder(bytes).run(cfg); }

Result<exeCfg> decodeCfg(std::string_view bytes) {
  exeCfg cfg;
  if (Status st = decodeCfgInto(bytes, cfg)) return *st;
  return cfg;
}

}  // namespace quarnel::tools_executor
