// The record encoder on any texts: one record is one line of JSON that an independent parser
// (nlohmann-json) reads back, members in the fixed order, every text as it was with each byte
// that begins no valid UTF-8 sequence as U+FFFD. The input gives the time and the caller's line
// (its first 12 bytes) and the level (the 13th), then the message, the caller's file, the error
// and the stack trace, cut at NUL bytes. One time cache serves every input, as one logger's
// serves all its records, so its seconds meet in any order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "log_writer/encoder.h"
#include "log_writer/field.h"
#include "log_writer/local_time.h"

namespace {

using quarnel::fuzz::IsValidUtf8;
using quarnel::fuzz::Sanitized;
using quarnel::fuzz::Shown;
using quarnel::log_writer::Level;
using quarnel::log_writer::Record;

// The caller form written out from its description: the file's text after its second-to-last
// separator, backslashes as slashes, then ":" and the line.
std::string CallerOf(std::string file, std::uint32_t line) {
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  const std::size_t last = file.rfind('/');
  if (last != std::string::npos && last > 0) {
    const std::size_t before = file.rfind('/', last - 1);
    if (before != std::string::npos) file = file.substr(before + 1);
  }
  return Sanitized(file) + ":" + std::to_string(line);
}

// "2024-06-03T09:41:27.512+0800" or "...512Z".
bool IsTimestamp(const std::string& ts) {
  const std::string_view form = "dddd-dd-ddTdd:dd:dd.ddd";
  if (ts.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? (ts[i] < '0' || ts[i] > '9') : ts[i] != form[i]) return false;
  }
  const std::string_view zone = std::string_view(ts).substr(form.size());
  if (zone == "Z") return true;
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  for (char c : zone.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The record the input describes (see above), its texts held in `texts`.
Record Describe(const std::uint8_t* data, std::size_t size, std::vector<std::string>& texts) {
  constexpr std::size_t kHead = 13;
  std::uint8_t head[kHead] = {};
  std::memcpy(head, data, size < sizeof head ? size : sizeof head);
  const std::string_view rest(reinterpret_cast<const char*>(data) + (size < kHead ? size : kHead),
                              size < kHead ? 0 : size - kHead);
  std::uint64_t ns = 0;
  std::uint32_t line = 0;
  std::memcpy(&ns, head, 8);
  std::memcpy(&line, head + 8, 4);

  texts = quarnel::fuzz::SplitAt(rest, '\0');
  texts.resize(4);
  const std::string& msg = texts[0];
  const std::string& file = texts[1];
  const std::string& error = texts[2];
  const std::string& stack = texts[3];

  Record r;
  r.level = static_cast<Level>(static_cast<int>(head[12] % 7) - 1);  // debug to fatal
  // Any moment from 1970 to about 2262.
  r.time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ns & 0x7FFFFFFFFFFFFFFF)));
  r.has_caller = !file.empty();
  r.caller_file = file;
  r.caller_line = line;
  r.msg = msg;
  r.error = error.empty() ? nullptr : &error;
  r.stack = stack;
  return r;
}

// The members the record's line must have, in their order.
std::vector<std::string> KeysOf(const Record& r) {
  std::vector<std::string> keys = {"level", "ts"};
  if (r.has_caller) keys.push_back("caller");
  keys.push_back("msg");
  if (r.error != nullptr) keys.push_back("error");
  if (!r.stack.empty()) keys.push_back("stacktrace");
  return keys;
}

// The encoded record is one line of valid UTF-8 that the other parser reads as an object with
// the record's members in their order; returns what it read.
nlohmann::ordered_json CheckLine(const std::string& out, const Record& r) {
  QUARNEL_FUZZ_CHECK(out.ends_with("}\n") && out.find('\n') == out.size() - 1, Shown(out));
  QUARNEL_FUZZ_CHECK(IsValidUtf8(out), Shown(out));
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(out, nullptr, false);
  QUARNEL_FUZZ_CHECK(j.is_object(), Shown(out));
  std::vector<std::string> got_keys;
  for (const auto& item : j.items()) got_keys.push_back(item.key());
  QUARNEL_FUZZ_CHECK(got_keys == KeysOf(r), Shown(out));
  return j;
}

// The time in its form, as a fresh conversion writes it: the cached second gives the same text.
void CheckTime(const nlohmann::ordered_json& j, const Record& r, const std::string& out) {
  QUARNEL_FUZZ_CHECK(IsTimestamp(j["ts"].get<std::string>()), Shown(out));
  quarnel::log_writer::RecordBuffer fresh;
  quarnel::log_writer::AppendTimestamp(fresh, quarnel::log_writer::LocalTime(r.time));
  QUARNEL_FUZZ_CHECK(j["ts"] == std::string(fresh.view()), Shown(out));
}

// Each member as the record gave it: its level's name, its time, and every text with each byte
// that begins no valid sequence as U+FFFD.
void CheckMembers(const nlohmann::ordered_json& j, const Record& r, const std::string& out) {
  QUARNEL_FUZZ_CHECK(j["level"] == quarnel::log_writer::LevelName(r.level), Shown(out));
  CheckTime(j, r, out);
  if (r.has_caller) {
    QUARNEL_FUZZ_CHECK(j["caller"] == CallerOf(std::string(r.caller_file), r.caller_line),
                       Shown(out));
  }
  QUARNEL_FUZZ_CHECK(j["msg"] == Sanitized(r.msg), Shown(out));
  if (r.error != nullptr) QUARNEL_FUZZ_CHECK(j["error"] == Sanitized(*r.error), Shown(out));
  if (!r.stack.empty()) QUARNEL_FUZZ_CHECK(j["stacktrace"] == Sanitized(r.stack), Shown(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts;
  const Record r = Describe(data, size, texts);
  static quarnel::log_writer::LocalTimeCache times;
  quarnel::log_writer::RecordBuffer buffer;
  quarnel::log_writer::EncodeRecord(buffer, r, times);
  const std::string out(buffer.view());
  CheckMembers(CheckLine(out, r), r, out);
  return 0;
}
