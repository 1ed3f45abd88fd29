// The reader of definition files: a small JSON (RFC 8259) decoder that fills a ProcessDefinition
// directly, as a lexer (json_lexer.h) and a binder of its values to the fields.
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
#include "definitions/decoder.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/text.h"
#include "json_lexer.h"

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

enum class FieldIndex { kWorkDir, kExePath, kEnv, kArgs, kCustomStopCmds, kStopTimeout };

struct FieldInfo {
  std::string_view key;
  FieldIndex index;
};

constexpr FieldInfo kFields[] = {
    {"work_dir", FieldIndex::kWorkDir},
    {"exe_path", FieldIndex::kExePath},
    {"env", FieldIndex::kEnv},
    {"args", FieldIndex::kArgs},
    {"custom_stop_cmds", FieldIndex::kCustomStopCmds},
    {"stop_timeout_s", FieldIndex::kStopTimeout},
};

// What stop_timeout_s takes, for the text of a mismatch.
std::string ExpectedSeconds() {
  return "a whole number of seconds from " + std::to_string(kMinStopTimeout.count()) + " to " +
         std::to_string(kMaxStopTimeout.count()) + ", in plain digits";
}

// The seconds that a number literal stands for, when it is written in plain digits (no sign,
// fraction or exponent: 30.0 and 1e2 are refused, as whole seconds are asked for) and lies in
// the range of stop_timeout_s.
std::optional<std::chrono::seconds> StopTimeoutOf(std::string_view literal) {
  // JSON has no leading zeros, so a number of the range has at most three digits.
  if (literal.empty() || literal.size() > 3) return std::nullopt;
  long long value = 0;
  for (char c : literal) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const std::chrono::seconds seconds{value};
  if (seconds < kMinStopTimeout || seconds > kMaxStopTimeout) return std::nullopt;
  return seconds;
}

// A number literal for an error text, cut after 24 bytes.
std::string ShownNumber(std::string_view literal) {
  constexpr std::size_t kShown = 24;
  if (literal.size() <= kShown) return std::string(literal);
  return std::string(literal.substr(0, kShown)) + "...";
}

const FieldInfo* SelectField(std::string_view key) {
  for (const auto& f : kFields) {
    if (f.key == key) return &f;
  }
  for (const auto& f : kFields) {
    if (EqualFold(key, f.key)) return &f;
  }
  return nullptr;
}

// Binds the values of the file to the fields of a ProcessDefinition, reading them with a
// JsonLexer. A value of the wrong type is skipped and noted; the first such mismatch is the
// result once the whole file has been read without a syntax error.
class FieldBinder {
 public:
  explicit FieldBinder(std::string_view in) : in_(in), lex_(in) {}

  Status Run(ProcessDefinition& cfg) {
    if (in_.starts_with("\xEF\xBB\xBF")) {
      lex_.Fail(0, "byte-order mark at the start of the file (it must begin with the JSON value)");
      return lex_.syntax_error();
    }
    lex_.SkipWhitespace();
    bool ok;
    if (lex_.AtEnd()) {
      ok = lex_.Fail(lex_.pos(), "unexpected end of input");
    } else if (lex_.At('{')) {
      ok = DecodeObject(cfg);
    } else if (lex_.At('n')) {
      ok = lex_.ParseLiteral("null");
    } else {
      ok = SkipMismatch("a process definition", "object");
    }
    if (!ok) return lex_.syntax_error();
    lex_.SkipWhitespace();
    if (!lex_.AtEnd()) {
      lex_.Fail(lex_.pos(),
                "invalid character " + DescribeByte(lex_.Peek()) + " after top-level value");
      return lex_.syntax_error();
    }
    return mismatch_;
  }

 private:
  // Skips a value of the wrong kind for `target`, noting "cannot decode <kind> into <target>
  // (expected <expected>)".
  bool SkipMismatch(std::string_view target, std::string_view expected) {
    const std::string_view kind = lex_.KindAt();
    if (!lex_.SkipValue()) return false;
    NoteMismatch(kind, target, expected);
    return true;
  }

  // Notes the first mismatch: "json: cannot decode <what> into <target> (expected <expected>)".
  void NoteMismatch(std::string_view what, std::string_view target, std::string_view expected) {
    if (mismatch_.ok()) {
      mismatch_ = Error("json: cannot decode " + std::string(what) + " into " +
                        std::string(target) + " (expected " + std::string(expected) + ")");
    }
  }

  static std::string KeyTarget(std::string_view key) { return "key \"" + std::string(key) + "\""; }

  bool DecodeString(std::string& dst, std::string_view key) {
    if (lex_.AtEnd()) return lex_.Fail(lex_.pos(), "unexpected end of input");
    if (lex_.At('"')) {
      std::string s;
      if (!lex_.ParseString(&s)) return false;
      dst = std::move(s);
      return true;
    }
    if (lex_.At('n')) return lex_.ParseLiteral("null");  // leaves the text as it is
    return SkipMismatch(KeyTarget(key), "string");
  }

  // An element of a list: a string, or null for "".
  bool DecodeElement(std::string& item, std::string_view key, std::size_t index) {
    lex_.SkipWhitespace();
    if (lex_.AtEnd()) return lex_.Fail(lex_.pos(), "unexpected end of input");
    if (lex_.At('"')) return lex_.ParseString(&item);
    if (lex_.At('n')) return lex_.ParseLiteral("null");
    return SkipMismatch(KeyTarget(key) + " at index " + std::to_string(index), "string");
  }

  // A number of seconds in the range, or null for none. A number outside the range, or not
  // written in plain digits, is a mismatch that names it and leaves dst as it was.
  bool DecodeStopTimeout(std::optional<std::chrono::seconds>& dst, std::string_view key) {
    if (lex_.AtEnd()) return lex_.Fail(lex_.pos(), "unexpected end of input");
    if (lex_.At('n')) {
      if (!lex_.ParseLiteral("null")) return false;
      dst.reset();
      return true;
    }
    if (lex_.KindAt() != "number") return SkipMismatch(KeyTarget(key), ExpectedSeconds());
    const std::size_t start = lex_.pos();
    if (!lex_.SkipValue()) return false;
    const std::string_view literal = in_.substr(start, lex_.pos() - start);
    if (const std::optional<std::chrono::seconds> seconds = StopTimeoutOf(literal)) {
      dst = seconds;
    } else {
      NoteMismatch("number " + ShownNumber(literal), KeyTarget(key), ExpectedSeconds());
    }
    return true;
  }

  bool DecodeArray(std::vector<std::string>& dst, std::string_view key) {
    if (lex_.AtEnd()) return lex_.Fail(lex_.pos(), "unexpected end of input");
    if (lex_.At('n')) {
      if (!lex_.ParseLiteral("null")) return false;
      dst.clear();
      return true;
    }
    if (!lex_.At('[')) return SkipMismatch(KeyTarget(key), "array of strings");
    std::vector<std::string> items;
    if (!lex_.OpenIsEmpty(']')) {
      for (;;) {
        std::string& item = items.emplace_back();
        if (!DecodeElement(item, key, items.size() - 1)) return false;
        const JsonLexer::Next next = lex_.AfterElement(']', "after array element");
        if (next == JsonLexer::Next::kError) return false;
        if (next == JsonLexer::Next::kEnd) break;
      }
    }
    dst = std::move(items);
    return true;
  }

  // The value of a key: into the field it selects, if any (env gathers the entries first).
  bool DecodeValue(const FieldInfo* field, ProcessDefinition& cfg, std::vector<std::string>& env) {
    if (field == nullptr) return lex_.SkipValue();
    switch (field->index) {
      case FieldIndex::kWorkDir:
        return DecodeString(cfg.work_dir, field->key);
      case FieldIndex::kExePath:
        return DecodeString(cfg.exe_path, field->key);
      case FieldIndex::kEnv:
        return DecodeArray(env, field->key);
      case FieldIndex::kArgs:
        return DecodeArray(cfg.args, field->key);
      case FieldIndex::kCustomStopCmds:
        return DecodeArray(cfg.custom_stop_cmds, field->key);
      case FieldIndex::kStopTimeout:
        return DecodeStopTimeout(cfg.stop_timeout, field->key);
    }
    return true;
  }

  bool DecodeObject(ProcessDefinition& cfg) {
    std::vector<std::string> env = cfg.env.value_or(std::vector<std::string>{});
    if (!lex_.OpenIsEmpty('}')) {
      for (;;) {
        std::string key;
        if (!lex_.ParseKeyColon(&key)) return false;
        lex_.SkipWhitespace();
        if (!DecodeValue(SelectField(key), cfg, env)) return false;
        const JsonLexer::Next next = lex_.AfterElement('}', "after object key:value pair");
        if (next == JsonLexer::Next::kError) return false;
        if (next == JsonLexer::Next::kEnd) break;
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
  JsonLexer lex_;
  Status mismatch_;
};

}  // namespace

Status DecodeDefinitionInto(std::string_view bytes, ProcessDefinition& cfg) {
  return FieldBinder(bytes).Run(cfg);
}

Result<ProcessDefinition> DecodeDefinition(std::string_view bytes) {
  ProcessDefinition cfg;
  if (Status st = DecodeDefinitionInto(bytes, cfg); !st.ok()) return *st;
  return cfg;
}

}  // namespace quarnel::definitions
