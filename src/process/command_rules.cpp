/*
 * Holds the rules by which a Windows program is found, its path completed and its environment put
 * together, without asking the system: file checks and path resolution come in as callbacks. A
 * bare name goes through LookPath, which tries each PATH directory with each PATHEXT extension. A
 * path to start gets its extension from CompleteExtension and, when there is a working directory,
 * is then made absolute by AbsoluteProgramPath. No state is kept between calls.
 */
#include "process/command_rules.h"

#include <algorithm>
#include <unordered_set>

#include "common/path.h"

namespace quarnel::process {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr path::Style kWindows = path::Style::kWindows;

bool IsPathSeparator(char c) { return path::IsSeparator(c, kWindows); }

// Folds A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass through
// unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

}  // namespace

std::string ExitStatusText(std::uint32_t code) {
  // Small codes read best in decimal; large ones are usually NTSTATUS values, known by their hex
  // form: 3221225477 gives "exit status 0xc0000005". Past this line the code is not zero, so the
  // loop yields at least one digit.
  if (code < 0x10000) return "exit status " + std::to_string(code);
  std::string hex;
  for (std::uint32_t v = code; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
  return "exit status 0x" + hex;
}

// `units` leaves out the terminating NUL, so a length equal to kMaxCommandLineUnits is already
// refused.
Status CheckCommandLineLength(std::size_t units) {
  constexpr std::uint32_t kFilenameExcedRange = 206;
  if (units < kMaxCommandLineUnits) return Ok();
  return Error("the command line is " + std::to_string(units) +
                   " UTF-16 units long, over the limit of " + std::to_string(kMaxCommandLineUnits) +
                   " with its terminating NUL",
               kFilenameExcedRange);
}

std::vector<std::string> ExtensionList(const std::optional<std::string>& pathext) {
  // Unset and empty both mean the default list, while ";" passes this test and ends as an empty
  // list. Items are lowercased, given a missing dot and dropped when empty: ".EXE;;py" gives
  // ".exe" and ".py".
  if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> exts;
  const std::string lower = AsciiLower(*pathext);
  std::size_t start = 0;
  while (start <= lower.size()) {
    std::size_t end = lower.find(';', start);
    if (end == std::string::npos) end = lower.size();
    std::string item = lower.substr(start, end - start);
    if (!item.empty()) {
      if (item[0] != '.') item.insert(item.begin(), '.');
      exts.push_back(std::move(item));
    }
    start = end + 1;
  }
  return exts;
}

// Quotes are removed and shield the semicolons between them: C:\a;"D:\b;c" gives C:\a and D:\b;c.
// Empty items are kept, so "a;;b" gives three, but an empty path gives none.
std::vector<std::string> SplitPathList(std::string_view path) {
  std::vector<std::string> list;
  if (path.empty()) return list;
  std::string item;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      list.push_back(std::move(item));
      // A moved-from string has an unspecified value, so it is emptied before the next item is
      // gathered.
      item.clear();
    } else {
      item += c;
    }
  }
  list.push_back(std::move(item));
  return list;
}

std::optional<std::string> FindExecutable(const std::string& file,
                                          const std::vector<std::string>& exts,
                                          const FileQueries& fs) {
  // A name with an extension is taken as it is, and otherwise still tried with each extension,
  // so that "tool.v2" finds "tool.v2.exe". An empty list (PATHEXT ";") leaves a name without an
  // extension nothing to be found as.
  if (path::HasExtension(file, kWindows) && fs.accepted(file)) return file;
  // The order of the list decides: with the default one, tool.com wins over tool.exe in the same
  // directory.
  for (const std::string& ext : exts) {
    std::string candidate = file + ext;
    if (fs.accepted(candidate)) return candidate;
  }
  return std::nullopt;
}

// A path and an error can come back together: the program was found, but only relative to the
// current directory, and must not be run. Command keeps the path for display and fails its start
// with the error.
LookupResult LookPath(const std::string& name, const LookupEnvironment& env,
                      const FileQueries& fs) {
  const std::vector<std::string> exts = ExtensionList(env.pathext);
  const auto dot_error = [&] {
    return Error("exec: " + QuoteText(name) +
                 ": cannot run executable found relative to current directory");
  };
  std::optional<std::string> dot_found;  // a result relative to the current directory, noted
  if (!env.no_default_current_directory) {
    dot_found = FindExecutable(".\\" + name, exts, fs);
  }
  for (const std::string& dir : SplitPathList(env.path.value_or(""))) {
    std::optional<std::string> found = FindExecutable(path::Join(dir, name, kWindows), exts, fs);
    if (!found) continue;
    // The current directory's file would hide a different one in PATH, so the lookup is refused
    // rather than quietly choosing either. When both are the same file, the PATH result stands.
    if (dot_found && !fs.same_file(*dot_found, *found)) return {*dot_found, dot_error()};
    // A hit through a relative PATH entry such as "." is only noted. The search goes on, since a
    // later absolute entry may lead to the same file and is then accepted.
    if (!path::IsAbs(*found, kWindows)) {
      if (!dot_found) dot_found = found;
      continue;
    }
    return {*found, std::nullopt};
  }
  if (dot_found) return {*dot_found, dot_error()};
  return {"", Error("exec: " + QuoteText(name) + ": executable file not found in %PATH%")};
}

// The file is looked for under `dir`, but the result stays relative to it: with dir C:\w, bin\tool
// is found as C:\w\bin\tool.exe and returned as bin\tool.exe.
Result<std::string> CompleteExtension(const std::string& path, const std::string& dir,
                                      const std::vector<std::string>& exts, const FileQueries& fs) {
  const auto not_found = [](const std::string& tried) {
    return Error("exec: " + QuoteText(tried) + ": file does not exist");
  };
  if (dir.empty() || path::VolumeNameLength(path, kWindows) != 0 ||
      (path.size() > 1 && IsPathSeparator(path[0]))) {
    std::optional<std::string> found = FindExecutable(path, exts, fs);
    if (!found) return not_found(path);
    return *found;
  }
  const std::string joined = path::Join(dir, path, kWindows);
  std::optional<std::string> found = FindExecutable(joined, exts, fs);
  if (!found) return not_found(joined);
  // FindExecutable returns its argument with at most an extension added, so what follows
  // joined.size() is that extension or nothing.
  return path + found->substr(joined.size());
}

// With dir D:\w, bin\t.exe becomes D:\w\bin\t.exe, \t.exe becomes D:\t.exe and D:t.exe becomes
// D:\w\t.exe.
Result<std::string> AbsoluteProgramPath(
    const std::string& dir, const std::string& program,
    const std::function<Result<std::string>(const std::string&)>& full_path) {
  const Error invalid("invalid argument", 87);  // ERROR_INVALID_PARAMETER
  if (program.empty()) return invalid;
  if (program.size() > 2 && IsPathSeparator(program[0]) && IsPathSeparator(program[1])) {
    return program;  // \\server\share\path
  }
  const auto normalized_dir = [&]() -> Result<std::string> {
    Result<std::string> d = full_path(dir);
    if (!d.ok()) return d;
    const std::string& s = d.value();
    // The code below takes the first two characters as the drive, which a \\server\share directory
    // does not have.
    if (s.size() < 2 || (IsPathSeparator(s[0]) && IsPathSeparator(s[1]))) return invalid;
    return d;
  };
  if (program.size() > 1 && program[1] == ':') {
    if (program.size() == 2) return invalid;
    if (IsPathSeparator(program[2])) return program;
    Result<std::string> d = normalized_dir();
    if (!d.ok()) return d;
    if (AsciiLower(program[0]) == AsciiLower(d.value()[0])) {
      return full_path(d.value() + "\\" + program.substr(2));
    }
    return full_path(program);  // relative to that drive's own current directory
  }
  Result<std::string> d = normalized_dir();
  if (!d.ok()) return d;
  if (IsPathSeparator(program[0])) return full_path(d.value().substr(0, 2) + program);
  return full_path(d.value() + "\\" + program);
}

Result<std::vector<std::string>> ChildEnvironment(const std::vector<std::string>& list,
                                                  const std::string& systemroot) {
  // Entries are later laid end to end with NULs between them, so a NUL inside one would split it
  // in two.
  for (const std::string& entry : list) {
    if (entry.find('\0') != std::string::npos) {
      return Error("exec: environment variable contains NUL");
    }
  }
  // Walk from the end so the last entry of each name is the one kept, then restore the order.
  std::vector<std::string> out;
  out.reserve(list.size() + 1);
  std::unordered_set<std::string> seen;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const std::string& entry = *it;
    std::size_t eq = entry.find('=');
    // A name may itself begin with '=', as in the per-drive entry "=C:=C:\w", whose name is "=C:";
    // the search for its end therefore starts past the first character.
    if (eq == 0) eq = entry.find('=', 1) == std::string::npos ? 0 : entry.find('=', 1);
    if (eq == std::string::npos) {
      // Without any '=' there is no name to compare, so such entries are kept even when repeated.
      if (!entry.empty()) out.push_back(entry);
      continue;
    }
    // Names match without regard to ASCII case: of Path=a and a later PATH=b, only PATH=b is kept,
    // at its own place.
    if (!seen.insert(AsciiLower(std::string_view(entry).substr(0, eq))).second) continue;
    out.push_back(entry);
  }
  std::reverse(out.begin(), out.end());
  const bool has_systemroot = std::any_of(out.begin(), out.end(), [](const std::string& e) {
    const std::size_t eq = e.find('=');
    return eq != std::string::npos &&
           EqualFoldAscii(std::string_view(e).substr(0, eq), "SYSTEMROOT");
  });
  // Many Windows components fail to load without this variable, so a list that omits it gets it at
  // the end; an entry in any letter case counts as present.
  if (!has_systemroot) out.push_back("SYSTEMROOT=" + systemroot);
  return out;
}

}  // namespace quarnel::process
