#include "process/command_line.h"

namespace quarnel::process {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The program's name at s[i], the start of a command line, with i past it: up to the next
// double quote when it starts with one, else up to the next space or tab.
std::string SplitProgram(std::string_view s, std::size_t& i) {
  std::string program;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) program += s[i];
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && !IsBlank(s[i]); ++i) program += s[i];
  }
  return program;
}

// The double quote at s[i] after `slashes` backslashes, into word: 2n backslashes give n and
// the quote opens or closes a quoted part ("" inside one gives a quote, with i past both, and
// closes it); 2n+1 give n and a literal quote.
void TakeQuote(std::string_view s, std::size_t& i, std::size_t slashes, bool& quoted,
               std::string& word) {
  word.append(slashes / 2, '\\');
  if (slashes % 2 == 1) {
    word += '"';
    return;
  }
  if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
    word += '"';
    ++i;
  }
  quoted = !quoted;
}

// The word (not the program's name) that starts at s[i], with i past it.
std::string SplitWord(std::string_view s, std::size_t& i) {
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
      TakeQuote(s, i, slashes, quoted, word);
      slashes = 0;
      continue;
    }
    word.append(slashes, '\\');
    slashes = 0;
    if (!quoted && IsBlank(c)) break;
    word += c;
  }
  word.append(slashes, '\\');
  return word;
}

}  // namespace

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

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::size_t i = 0;
  std::vector<std::string> words;
  words.push_back(SplitProgram(command_line, i));
  for (;;) {
    while (i < command_line.size() && IsBlank(command_line[i])) ++i;
    if (i >= command_line.size()) break;
    words.push_back(SplitWord(command_line, i));
  }
  return words;
}

}  // namespace quarnel::process
