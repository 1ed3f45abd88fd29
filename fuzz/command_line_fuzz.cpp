// Command-line quoting and splitting on any bytes:
// - the input, cut at its NUL bytes, is an argument list; quoted and joined, then split by the
//   rule of CommandLineToArgvW, it gives back every argument unchanged (the program's name is
//   split by a simpler rule, so it is taken without the characters that rule cannot carry);
// - an argument without a space, tab, double quote or backslash is written as it is;
// - the input as a whole command line: its words, quoted and joined again, split into the same
//   words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "process/command_line.h"

namespace {

using quarnel::fuzz::Shown;
using quarnel::process::BuildCommandLine;
using quarnel::process::QuoteArg;
using quarnel::process::SplitCommandLine;

// The program's name runs to the next space or tab, or between double quotes, taken literally.
std::string AsProgramName(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '"') out += c;
  }
  return out;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string out = "[";
  for (const std::string& a : args) out += Shown(a) + " ";
  return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args = quarnel::fuzz::SplitAt(in, '\0');
  args[0] = AsProgramName(args[0]);
  const std::string line = BuildCommandLine(args);
  QUARNEL_FUZZ_CHECK(SplitCommandLine(line) == args, Shown(args) + " as " + Shown(line));
  for (const std::string& a : args) {
    if (a.find_first_of(" \t\"\\") == std::string::npos && !a.empty()) {
      QUARNEL_FUZZ_CHECK(QuoteArg(a) == a, Shown(a));
    }
  }

  if (in.find('\0') == std::string_view::npos) {
    std::vector<std::string> words = SplitCommandLine(in);
    words[0] = AsProgramName(words[0]);
    const std::string again = BuildCommandLine(words);
    QUARNEL_FUZZ_CHECK(SplitCommandLine(again) == words, Shown(in) + " as " + Shown(again));
  }
  return 0;
}
