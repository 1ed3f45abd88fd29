#include "log_writer/encoder.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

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
inline bool IsPlain(unsigned char b) { return kPlain.plain[b]; }

// The scans below test eight bytes at once, with a third of the instructions of a test byte
// by byte. A test gives the top bit of each byte of the word that it finds, and of no other:
// adding to the low seven bits of a byte carries into its top bit, never into the next byte.
// The first byte found is then the lowest such bit, as the words are loaded little-endian.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLows = kOnes * 0x7f;
constexpr std::uint64_t kTops = kOnes * 0x80;

std::uint64_t WordAt(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Top bit set in each byte whose low seven bits are not those of c.
std::uint64_t LowsDiffer(std::uint64_t low, char c) {
  return (low ^ (kOnes * static_cast<unsigned char>(c))) + kLows;
}

// The bytes of w that are not plain: below 0x20, '"', '\\', or at or above 0x80.
std::uint64_t NotPlainBytes(std::uint64_t w) {
  const std::uint64_t low = w & kLows;
  const std::uint64_t from_space = low + kOnes * (0x80 - 0x20);
  return (~(from_space & LowsDiffer(low, '"') & LowsDiffer(low, '\\')) | w) & kTops;
}

// The bytes of w that are '/' or '\\'.
std::uint64_t SeparatorBytes(std::uint64_t w) {
  const std::uint64_t low = w & kLows;
  return ~(LowsDiffer(low, '/') & LowsDiffer(low, '\\')) & ~w & kTops;
}

// How many bytes at the start of s are plain.
std::size_t PlainPrefix(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (const std::uint64_t m = NotPlainBytes(WordAt(s.data() + i))) {
      return i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
    }
  }
  if (i == n) return n;
  if (n >= 8) {  // the last bytes, in the word that ends with them, less the ones passed
    const std::uint64_t m = NotPlainBytes(WordAt(s.data() + n - 8)) >> (8 * (i - (n - 8)));
    return m == 0 ? n : i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
  }
  if (n >= 4) {  // most keys: their first and last four bytes, which overlap, as one word
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, s.data(), 4);
    std::memcpy(&last, s.data() + n - 4, 4);
    if (NotPlainBytes(first | std::uint64_t{last} << 32) == 0) return n;
  }
  while (i < n && IsPlain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

bool IsPlainText(std::string_view s) { return PlainPrefix(s) == s.size(); }

// Where the last separator before end is in file, or npos.
std::size_t LastSeparator(std::string_view file, std::size_t end) {
  for (; end >= 8; end -= 8) {
    if (const std::uint64_t m = SeparatorBytes(WordAt(file.data() + end - 8))) {
      return end - 8 + static_cast<std::size_t>(63 - std::countl_zero(m)) / 8;
    }
  }
  while (end > 0) {
    --end;
    if (file[end] == '/' || file[end] == '\\') return end;
  }
  return std::string_view::npos;
}

// The caller form's path part: after the second-to-last separator.
std::string_view CallerTail(std::string_view file) {
  const std::size_t last = LastSeparator(file, file.size());
  if (last == std::string_view::npos) return file;
  const std::size_t before = LastSeparator(file, last);
  return before == std::string_view::npos ? file : file.substr(before + 1);
}

template <class F>
void AppendFloat(RecordBuffer& out, F v) {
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

template <class I>
void AppendInteger(RecordBuffer& out, I v) {
  constexpr std::size_t kMaxDigits = 20;  // and a sign
  out.Put(kMaxDigits + 1, [v](char* p) { return std::to_chars(p, p + kMaxDigits + 1, v).ptr; });
}

// Writes what stands for the byte, or the UTF-8 sequence, at s[i], which is not plain, and
// returns the index past it. Out of line: most texts have none of these, and the usual path
// is then shorter.
[[gnu::noinline]] std::size_t AppendNotPlain(RecordBuffer& out, std::string_view s, std::size_t i) {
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
    return i + 1;
  }
  const Utf8Decoded d = DecodeUtf8(s, i);
  if (!d.valid) {
    out.append("\\ufffd");
    return i + 1;
  }
  out.append(s.substr(i, d.length));
  return i + d.length;
}

// Out of line, so that its buffer does not add to every record's stack.
[[gnu::noinline]] void AppendEscapedCaller(RecordBuffer& out, std::string_view tail,
                                           std::uint_least32_t line) {
  RecordBuffer caller;
  AppendCaller(caller, tail, line);
  AppendEscaped(out, caller.view());
}

}  // namespace

void AppendEscaped(RecordBuffer& out, std::string_view s) {
  std::size_t i = PlainPrefix(s);
  out.append(s.substr(0, i));  // most texts: the whole of them
  while (i < s.size()) {
    i = AppendNotPlain(out, s, i);
    const std::size_t run = PlainPrefix(s.substr(i));
    out.append(s.substr(i, run));
    i += run;
  }
}

void AppendQuoted(RecordBuffer& out, std::string_view s) {
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
}

void AppendFloat64(RecordBuffer& out, double v) { AppendFloat(out, v); }
void AppendFloat32(RecordBuffer& out, float v) { AppendFloat(out, v); }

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
  const std::string_view tail = CallerTail(file);
  if (tail.find('\\') == std::string_view::npos) {
    out.append(tail);
  } else {
    for (const char c : tail) out.push_back(c == '\\' ? '/' : c);
  }
  out.push_back(':');
  AppendInteger(out, line);
}

void AppendFieldValue(RecordBuffer& out, const LogField& field, LocalTimeCache& times) {
  using Kind = LogField::Kind;
  const auto& v = field.value();
  switch (field.kind()) {
    case Kind::kString:
    case Kind::kError:
      if (const auto* s = std::get_if<std::string>(&v)) AppendQuoted(out, *s);
      return;
    case Kind::kBinary:
      if (const auto* s = std::get_if<std::string>(&v)) {
        out.push_back('"');
        AppendBase64(out, *s);
        out.push_back('"');
      }
      return;
    case Kind::kBool:
      if (const auto* b = std::get_if<bool>(&v)) out.append(*b ? "true" : "false");
      return;
    case Kind::kInt:
      if (const auto* i = std::get_if<std::int64_t>(&v)) AppendInteger(out, *i);
      return;
    case Kind::kUint:
      if (const auto* u = std::get_if<std::uint64_t>(&v)) AppendInteger(out, *u);
      return;
    case Kind::kFloat32:
      if (const auto* f = std::get_if<float>(&v)) AppendFloat32(out, *f);
      return;
    case Kind::kFloat64:
      if (const auto* d = std::get_if<double>(&v)) AppendFloat64(out, *d);
      return;
    case Kind::kDuration:
      if (const auto* d = std::get_if<std::chrono::nanoseconds>(&v)) {
        AppendFloat64(out, static_cast<double>(d->count()) / 1e9);
      }
      return;
    case Kind::kTime:
      if (const auto* t = std::get_if<std::chrono::system_clock::time_point>(&v)) {
        out.push_back('"');
        AppendLocalTimestamp(out, *t, times);
        out.push_back('"');
      }
      return;
    case Kind::kSkip:
      return;
  }
}

void EncodeRecord(RecordBuffer& out, const Record& r, LocalTimeCache& times) {
  static constexpr std::string_view kLevelKey = "{\"level\":\"";
  static constexpr std::string_view kTsKey = "\",\"ts\":\"";
  static constexpr std::string_view kCallerKey = "\",\"caller\":\"";
  static constexpr std::string_view kMsgKey = "\",\"msg\":\"";
  out.append(kLevelKey);
  out.append(LevelName(r.level));  // plain
  out.append(kTsKey);
  AppendLocalTimestamp(out, r.time, times);
  if (r.has_caller) {
    out.append(kCallerKey);
    const std::string_view tail = CallerTail(r.caller_file);
    if (IsPlainText(tail)) {  // the usual case: no backslash to turn, nothing to escape
      out.append(tail);
      out.push_back(':');
      AppendInteger(out, r.caller_line);
    } else {
      AppendEscapedCaller(out, tail, r.caller_line);
    }
  }
  out.append(kMsgKey);
  AppendEscaped(out, r.msg);
  out.push_back('"');
  for (const auto& field : r.fields) {
    if (field.kind() == LogField::Kind::kSkip) continue;
    out.push_back(',');
    AppendQuoted(out, field.key());
    out.push_back(':');
    AppendFieldValue(out, field, times);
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
