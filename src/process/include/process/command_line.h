// Windows command lines: the rule for writing one element so that the C runtime's and
// CommandLineToArgvW's splitting give it back unchanged, and that splitting itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::process {

// Appends element s, quoted as needed, to out.
void AppendQuotedArg(std::string& out, std::string_view s);

std::string QuoteArg(std::string_view s);

// The elements, each quoted, joined with single spaces.
std::string BuildCommandLine(const std::vector<std::string>& args);

// Splits a Windows command line by the rule of CommandLineToArgvW: the program's name runs to
// the next space or tab, or, when it starts with a double quote, to the next double quote; in
// the other words 2n backslashes before a double quote give n and the quote opens or closes a
// quoted part, 2n+1 give n and a literal quote, and "" inside a quoted part gives one quote and
// closes it. (Loading shell32 for CommandLineToArgvW costs a process tens of milliseconds.)
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace quarnel::process
