/*
 * Expands a printf-style text in one pass from left to right, with a single cursor into the
 * arguments. A conversion is exactly one character after the percent sign, with no widths or
 * precisions. AppendArg picks the rendering by verb and by the argument's variant index. Mistakes
 * in a format raise nothing: they are written into the result, so the record still gets out.
 */
#include "format.h"

#include "common/text.h"

#include <charconv>
#include <cstdio>

namespace quarnel::log {
namespace {

// The cases follow the order of the alternatives in FormatArg::Value, as do the index tests below;
// a change there must be made here too.
const char* TypeName(const FormatArg::Value& v) {
  switch (v.index()) {
    case 0:
      return "string";
    case 1:
      return "int";
    case 2:
      return "uint";
    case 3:
      return "float64";
    default:
      return "bool";
  }
}

template <class T>
void AppendNumber(std::string& out, T v) {
  // The result code goes unchecked because 32 bytes hold any 64-bit integer: at most 20
  // characters, sign included.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The shortest digits, in exponent form when the exponent is below -4 or at least 6.
void AppendShortestFloat(std::string& out, double v) {
  // NaN is the only value that differs from itself. It and the infinities must leave here, as
  // their text has no exponent to parse below.
  if (v != v) {
    out += "NaN";
    return;
  }
  if (v == 1.0 / 0.0 || v == -1.0 / 0.0) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // to_chars writes no terminator: read the exponent within the digits it wrote.
  const std::string_view exp_text = sci.substr(sci.find('e') + 1);
  int exp = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exp);
  // 123456.0 has exponent 5 and goes on to print as 123456; 1234567.0 has exponent 6 and stays
  // 1.234567e+06.
  if (exp < -4 || exp >= 6) {
    out += sci;
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void AppendDefault(std::string& out, const FormatArg::Value& v) {
  switch (v.index()) {
    case 0:
      out += std::get<0>(v);
      break;
    case 1:
      AppendNumber(out, std::get<1>(v));
      break;
    case 2:
      AppendNumber(out, std::get<2>(v));
      break;
    case 3:
      AppendShortestFloat(out, std::get<3>(v));
      break;
    default:
      out += std::get<4>(v) ? "true" : "false";
  }
}

// Also takes unknown verbs: %x with the integer 5 gives "%!x(int=5)". The argument counts as used.
void AppendBad(std::string& out, char verb, const FormatArg::Value& v) {
  out += "%!";
  out.push_back(verb);
  out.push_back('(');
  out += TypeName(v);
  out.push_back('=');
  AppendDefault(out, v);
  out.push_back(')');
}

void AppendArg(std::string& out, char verb, const FormatArg::Value& v) {
  switch (verb) {
    case 'v':
      AppendDefault(out, v);
      return;
    case 's':
      if (v.index() == 0) return void(out += std::get<0>(v));
      break;
    case 'q':
      if (v.index() == 0) return void(out += QuoteText(std::get<0>(v)));
      break;
    case 'd':
      if (v.index() == 1 || v.index() == 2) return AppendDefault(out, v);
      break;
    case 't':
      if (v.index() == 4) return AppendDefault(out, v);
      break;
    case 'f':
      if (v.index() == 3) {
        char buf[400];  // the widest double with six decimals takes 316
        const int n = std::snprintf(buf, sizeof buf, "%f", std::get<3>(v));
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buf)
          out.append(buf, static_cast<std::size_t>(n));
        return;
      }
      break;
    default:
      break;
  }
  AppendBad(out, verb, v);
}

}  // namespace

std::string Sprintf(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Leaves the loop, not the function, so unused arguments are still listed after this mark.
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Steps past the verb. For "%5d" the verb is '5', and the 'd' is then copied as plain text.
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    AppendArg(out, verb, args[next++].value());
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += TypeName(args[k].value());
      out.push_back('=');
      AppendDefault(out, args[k].value());
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace quarnel::log
