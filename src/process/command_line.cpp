#include "process/command_line.h"

namespace quarnel::process {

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

std::vector<std::string> SplitCommandLine(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> words;
  std::size_t i = 0;
  std::string program;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) program += s[i];
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && !blank(s[i]); ++i) program += s[i];
  }
  words.push_back(std::move(program));
  for (;;) {
    while (i < s.size() && blank(s[i])) ++i;
    if (i >= s.size()) break;
    std::string word;
    bool quoted = false;
    std::size_t slashes = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\\') {
        ++slashes;
        continue;
      }
      if (c == '"') {
        word.append(slashes / 2, '\\');
        const bool escaped = slashes % 2 == 1;
        slashes = 0;
        if (escaped) {
          word += '"';
        } else {
          if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
            word += '"';
            ++i;
          }
          quoted = !quoted;
        }
        continue;
      }
      word.append(slashes, '\\');
      slashes = 0;
      if (!quoted && blank(c)) break;
      word += c;
    }
    word.append(slashes, '\\');
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace quarnel::process
