// The Windows rule for writing one command-line element so that the C runtime's and
// CommandLineToArgvW's splitting give it back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Appends element s, quoted as needed, to out.
void AppendQuotedArg(std::string& out, std::string_view s);

std::string QuoteArg(std::string_view s);

// The elements, each quoted, joined with single spaces.
std::string BuildCommandLine(const std::vector<std::string>& args);

}  // namespace quarnel
