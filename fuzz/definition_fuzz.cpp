// The definition decoder (DecodeDefinition) on any bytes:
// - it agrees with an independent JSON parser (nlohmann-json) on what is well-formed, wherever
//   the file's rules do not differ from plain JSON (a byte-order mark is refused; bytes that are
//   not UTF-8 and lone surrogate escapes are taken, as U+FFFD) and the other parser reads the
//   input whole (it stops at a NUL byte, and at a number beyond the range of a double);
// - what it decodes is valid UTF-8, and reads back the same from plain JSON that the other parser
//   writes;
// - raw bytes in a string give each valid sequence as it is and one U+FFFD for each byte that
//   begins none, as the record encoder writes them;
// - a stop timeout it decodes lies within 1 to 600 s.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "definitions/decoder.h"
#include "fuzz_support.h"

namespace {

using quarnel::Result;
using quarnel::definitions::DecodeDefinition;
using quarnel::definitions::kMaxStopTimeout;
using quarnel::definitions::kMinStopTimeout;
using quarnel::definitions::ProcessDefinition;
using quarnel::fuzz::IsValidUtf8;
using quarnel::fuzz::Sanitized;
using quarnel::fuzz::Shown;

bool AllValid(const ProcessDefinition& cfg) {
  const auto valid_all = [](const std::vector<std::string>& list) {
    for (const std::string& s : list) {
      if (!IsValidUtf8(s)) return false;
    }
    return true;
  };
  return IsValidUtf8(cfg.work_dir) && IsValidUtf8(cfg.exe_path) &&
         valid_all(cfg.env.value_or(std::vector<std::string>{})) && valid_all(cfg.args) &&
         valid_all(cfg.custom_stop_cmds);
}

// The definition as plain JSON, written by the other library.
std::string AsJson(const ProcessDefinition& cfg) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["work_dir"] = cfg.work_dir;
  j["exe_path"] = cfg.exe_path;
  if (cfg.env) j["env"] = *cfg.env;
  j["args"] = cfg.args;
  j["custom_stop_cmds"] = cfg.custom_stop_cmds;
  if (cfg.stop_timeout) j["stop_timeout_s"] = cfg.stop_timeout->count();
  return j.dump();
}

// The text may hold a \u escape of a surrogate (a lone one is ours to replace, not JSON's).
bool MayHaveSurrogateEscape(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == 'u' && (s[i + 2] == 'd' || s[i + 2] == 'D')) return true;
  }
  return false;
}

// What the other parser says of the input: well-formed, malformed, or neither known (it gave up
// on a number beyond the range of a double, which JSON's grammar allows).
enum class Verdict { kWellFormed, kMalformed, kUnknown };

Verdict TheirVerdict(std::string_view in) {
  struct Sax : nlohmann::json_sax<nlohmann::json> {
    int error_id = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
      error_id = e.id;
      return false;
    }
  } sax;
  if (nlohmann::json::sax_parse(in, &sax)) return Verdict::kWellFormed;
  return sax.error_id == 406 ? Verdict::kUnknown : Verdict::kMalformed;  // 406: number overflow
}

bool IsSyntaxError(const Result<ProcessDefinition>& r) {
  return !r.ok() && r.error().text().starts_with("json: syntax error at offset ");
}

// A failure is a syntax error or a value of the wrong type.
void CheckErrorKind(const Result<ProcessDefinition>& ours) {
  if (ours.ok()) return;
  const std::string& text = ours.error().text();
  QUARNEL_FUZZ_CHECK(
      text.starts_with("json: syntax error at offset ") || text.starts_with("json: cannot decode "),
      text);
}

void CheckWellFormedness(std::string_view in, const Result<ProcessDefinition>& ours) {
  if (in.starts_with("\xEF\xBB\xBF")) {
    QUARNEL_FUZZ_CHECK(IsSyntaxError(ours), Shown(in));
    return;
  }
  // The other parser takes a NUL byte for the end of its input.
  if (in.find('\0') != std::string_view::npos) return;
  const Verdict theirs = TheirVerdict(in);
  if (theirs == Verdict::kWellFormed) {
    QUARNEL_FUZZ_CHECK(!IsSyntaxError(ours), ours.error().text() + " for " + Shown(in));
  } else if (theirs == Verdict::kMalformed && IsValidUtf8(in) && !MayHaveSurrogateEscape(in)) {
    QUARNEL_FUZZ_CHECK(IsSyntaxError(ours), "accepted " + Shown(in));
  }
}

void CheckDecoded(std::string_view in, const ProcessDefinition& cfg) {
  QUARNEL_FUZZ_CHECK(AllValid(cfg), Shown(in));
  QUARNEL_FUZZ_CHECK(!cfg.stop_timeout || (*cfg.stop_timeout >= kMinStopTimeout &&
                                           *cfg.stop_timeout <= kMaxStopTimeout),
                     Shown(in));
  const std::string json = AsJson(cfg);
  const Result<ProcessDefinition> again = DecodeDefinition(json);
  QUARNEL_FUZZ_CHECK(again.ok() && again.value() == cfg, json);
}

// The bytes as the raw content of one string: what is left of them once the characters a JSON
// string cannot hold raw are dropped.
void CheckRawString(std::string_view in) {
  std::string raw;
  for (char c : in) {
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) raw += c;
  }
  const Result<ProcessDefinition> got = DecodeDefinition("{\"exe_path\":\"" + raw + "\"}");
  QUARNEL_FUZZ_CHECK(got.ok() && got.value().exe_path == Sanitized(raw), Shown(raw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const Result<ProcessDefinition> ours = DecodeDefinition(in);
  CheckErrorKind(ours);
  CheckWellFormedness(in, ours);
  if (ours.ok()) CheckDecoded(in, ours.value());
  CheckRawString(in);
  return 0;
}
