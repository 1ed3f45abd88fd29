#include "common/command_line.h"

namespace quarnel {

void AppendQuotedArg(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += "\"\"";
    return;
  }
  const bool has_space = s.find_first_of(" \t") != std::string_view::npos;
  const bool has_special = s.find_first_of("\"\\") != std::string_view::npos;
  if (!has_special) {
    if (has_space) out += '"';
    out += s;
    if (has_space) out += '"';
    return;
  }
  if (has_space) out += '"';
  std::size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');  // double the run before the quote, then escape it
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (has_space) {
    out.append(slashes, '\\');  // the closing quote must not be escaped by the trailing run
    out += '"';
  }
}

std::string QuoteArg(std::string_view s) {
  std::string out;
  AppendQuotedArg(out, s);
  return out;
}

std::string BuildCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ' ';
    AppendQuotedArg(out, args[i]);
  }
  return out;
}

}  // namespace quarnel
