#include "log_writer/encoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "log_writer/local_time.h"

namespace quarnel::log_writer {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that are copied as they are: printable ASCII except " and \.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int b = 0x20; b < 0x80; ++b) plain[b] = b != '"' && b != '\\';
  }
};
constexpr PlainTable kPlain;
inline bool isPlain(unsigned char b) { return kPlain.plain[b]; }

bool isPlainText(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return isPlain(static_cast<unsigned char>(c)); });
}

// The caller form's path part: after the second-to-last separator.
std::string_view callerTail(std::string_view file) {
  int seps = 0;
  for (std::size_t i = file.size(); i > 0; --i) {
    if ((file[i - 1] == '/' || file[i - 1] == '\\') && ++seps == 2) return file.substr(i);
  }
  return file;
}

template <class F>
void appendFloat(RecordBuffer& out, F v) {
  if (std::isnan(v)) {
    out.append("\"NaN\"");
    return;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "\"+Inf\"" : "\"-Inf\"");
    return;
  }
  // The fewest digits that round-trip, from the exponent form, then written out in fixed
  // notation (the exponent form never has more than 17 digits and a 3-digit exponent).
  char sci[64];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  std::size_t i = 0;
  if (text[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t e = text.find('e');
  char digits[32];
  std::size_t nd = 0;
  for (std::size_t k = i; k < e; ++k) {
    if (text[k] != '.') digits[nd++] = text[k];
  }
  int exp = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
  const long dp = static_cast<long>(exp) + 1;  // digits before the decimal point
  if (dp <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-dp), '0');
    out.append(digits, nd);
  } else if (static_cast<std::size_t>(dp) >= nd) {
    out.append(digits, nd);
    out.append(static_cast<std::size_t>(dp) - nd, '0');
  } else {
    out.append(digits, static_cast<std::size_t>(dp));
    out.push_back('.');
    out.append(digits + dp, nd - static_cast<std::size_t>(dp));
  }
}

void appendInt(RecordBuffer& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void appendUint(RecordBuffer& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

void AppendEscaped(RecordBuffer& out, std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && isPlain(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == n) break;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back('\\');
      switch (b) {
        case '"':
        case '\\':
          out.push_back(static_cast<char>(b));
          break;
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        default:
          out.append("u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      continue;
    }
    const Utf8Decoded d = DecodeUtf8(s, i);
    const std::size_t len = d.valid ? d.length : 0;
    if (len == 0) {
      out.append("\\ufffd");
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
}

void AppendQuoted(RecordBuffer& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

void AppendFloat64(RecordBuffer& out, double v) { appendFloat(out, v); }
void AppendFloat32(RecordBuffer& out, float v) { appendFloat(out, v); }

void AppendBase64(RecordBuffer& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (n == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (n == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
}

void AppendCaller(RecordBuffer& out, std::string_view file, std::uint_least32_t line) {
  const std::string_view tail = callerTail(file);
  if (tail.find('\\') == std::string_view::npos) {
    out.append(tail);
  } else {
    for (const char c : tail) out.push_back(c == '\\' ? '/' : c);
  }
  out.push_back(':');
  appendUint(out, line);
}

void AppendFieldValue(RecordBuffer& out, const LogField& field, LocalOffsetCache& offsets) {
  using Kind = LogField::Kind;
  const auto& v = field.value();
  switch (field.kind()) {
    case Kind::String:
    case Kind::Error:
      if (const auto* s = std::get_if<std::string>(&v)) AppendQuoted(out, *s);
      return;
    case Kind::Binary:
      if (const auto* s = std::get_if<std::string>(&v)) {
        out.push_back('"');
        AppendBase64(out, *s);
        out.push_back('"');
      }
      return;
    case Kind::Bool:
      if (const auto* b = std::get_if<bool>(&v)) out.append(*b ? "true" : "false");
      return;
    case Kind::Int:
      if (const auto* i = std::get_if<std::int64_t>(&v)) appendInt(out, *i);
      return;
    case Kind::Uint:
      if (const auto* u = std::get_if<std::uint64_t>(&v)) appendUint(out, *u);
      return;
    case Kind::Float32:
      if (const auto* f = std::get_if<float>(&v)) AppendFloat32(out, *f);
      return;
    case Kind::Float64:
      if (const auto* d = std::get_if<double>(&v)) AppendFloat64(out, *d);
      return;
    case Kind::Duration:
      if (const auto* d = std::get_if<std::chrono::nanoseconds>(&v)) {
        AppendFloat64(out, static_cast<double>(d->count()) / 1e9);
      }
      return;
    case Kind::Time:
      if (const auto* t = std::get_if<std::chrono::system_clock::time_point>(&v)) {
        out.push_back('"');
        AppendLocalTimestamp(out, *t, offsets);
        out.push_back('"');
      }
      return;
    case Kind::Skip:
      return;
  }
}

void EncodeRecord(RecordBuffer& out, const Record& r, LocalOffsetCache& offsets) {
  static constexpr std::string_view kLevelKey = "{\"level\":\"";
  static constexpr std::string_view kTsKey = "\",\"ts\":\"";
  static constexpr std::string_view kCallerKey = "\",\"caller\":\"";
  static constexpr std::string_view kMsgKey = "\",\"msg\":\"";
  out.append(kLevelKey);
  AppendEscaped(out, r.level);
  out.append(kTsKey);
  AppendLocalTimestamp(out, r.time, offsets);
  if (r.has_caller) {
    out.append(kCallerKey);
    const std::string_view tail = callerTail(r.caller_file);
    if (isPlainText(tail)) {  // the usual case: no backslash to turn, nothing to escape
      out.append(tail);
      out.push_back(':');
      appendUint(out, r.caller_line);
    } else {
      RecordBuffer caller;
      AppendCaller(caller, tail, r.caller_line);
      AppendEscaped(out, caller.view());
    }
  }
  out.append(kMsgKey);
  AppendEscaped(out, r.msg);
  out.push_back('"');
  for (const auto& field : r.fields) {
    if (field.kind() == LogField::Kind::Skip) continue;
    out.push_back(',');
    AppendQuoted(out, field.key());
    out.push_back(':');
    AppendFieldValue(out, field, offsets);
  }
  if (r.error != nullptr) {
    out.append(",\"error\":\"");
    AppendEscaped(out, *r.error);
    out.push_back('"');
  }
  if (!r.stack.empty()) {
    out.append(",\"stacktrace\":");
    AppendQuoted(out, r.stack);
  }
  out.append("}\n");
}

}  // namespace quarnel::log_writer
