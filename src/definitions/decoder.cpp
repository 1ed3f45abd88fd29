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
    if (mismatch_.ok()) {
      mismatch_ = Error("json: cannot decode " + std::string(kind) + " into " +
                        std::string(target) + " (expected " + std::string(expected) + ")");
    }
    return true;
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
