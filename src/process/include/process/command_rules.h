// The portable rules of the process layer: program lookup, extension completion, the
// environment list and the texts of errors. Pure functions over strings, with the file system
// passed in, so they build and are tested natively as well as in the Windows build, where
// command_win.cpp calls them with the real file system. Paths follow the Windows rules of
// common/path.h on every system, since the children are Windows processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text.h"  // QuoteText

namespace quarnel::process {

// ---- Texts -------------------------------------------------------------------------------------

// "exit status N" in decimal below 65536, "exit status 0x<lower-case hex>" from there on.
std::string ExitStatusText(std::uint32_t code);

// ---- Command line ------------------------------------------------------------------------------

// Windows' limit on a command line: 32,767 UTF-16 units, its terminating NUL included.
inline constexpr std::size_t kMaxCommandLineUnits = 32767;

// An error when a command line of `units` UTF-16 units (without its NUL) passes that limit:
// "the command line is N UTF-16 units long, over the limit of 32767 with its terminating NUL",
// with the code Windows refuses it with (ERROR_FILENAME_EXCED_RANGE, 206). Checked before the
// system sees the line, which some systems cut short instead of refusing.
Status CheckCommandLineLength(std::size_t units);

// ---- Program lookup ----------------------------------------------------------------------------

// What the lookup needs of the file system.
struct FileQueries {
  // The path names an existing file that is not a directory.
  std::function<bool(const std::string& path)> accepted;
  // Both paths name the same file (file identity, not text).
  std::function<bool(const std::string& a, const std::string& b)> same_file;
};

// What the lookup reads of the daemon's environment.
struct LookupEnvironment {
  std::optional<std::string> path;
  std::optional<std::string> pathext;
  bool no_default_current_directory = false;  // NoDefaultCurrentDirectoryInExePath is set
};

// PATHEXT in lower case, split at ';', empty items dropped, a dot put in front where missing;
// .com .exe .bat .cmd when it is unset or empty.
std::vector<std::string> ExtensionList(const std::optional<std::string>& pathext);

// PATH split at ';' outside double quotes, the quotes removed; empty items are kept.
std::vector<std::string> SplitPathList(std::string_view path);

// The file itself when it has an extension and is accepted, else the first accepted file plus
// extension; std::nullopt when none is (so always, with an empty list, for a file without an
// extension).
std::optional<std::string> FindExecutable(const std::string& file,
                                          const std::vector<std::string>& exts,
                                          const FileQueries& fs);

struct LookupResult {
  std::string path;  // the result, also when the lookup failed for a current-directory match
  Status error;
};

// The lookup of a bare program name (no directory part): the current directory unless
// NoDefaultCurrentDirectoryInExePath is set, whose result is only noted, then every PATH
// directory. Errors: "exec: <quoted name>: executable file not found in %PATH%" and
// "exec: <quoted name>: cannot run executable found relative to current directory".
LookupResult LookPath(const std::string& name, const LookupEnvironment& env, const FileQueries& fs);

// Extension completion at the start. With no working directory, or a path with a drive or
// volume prefix, or one beginning with a separator and longer than one character, the path
// itself is tried; otherwise dir joined with the path is tried and the result is the path as
// written plus the extension the attempt added. Error: "exec: <quoted tried path>: file does not
// exist".
Result<std::string> CompleteExtension(const std::string& path, const std::string& dir,
                                      const std::vector<std::string>& exts, const FileQueries& fs);

// The application path the system is given when a working directory is set: a relative
// program path made absolute against dir (rooted without a drive: dir's drive; a relative path
// on another drive: resolved on that drive; UNC unchanged). full_path is GetFullPathNameW.
// Fails (ERROR_INVALID_PARAMETER's text) when dir's full path is a network share path.
Result<std::string> AbsoluteProgramPath(
    const std::string& dir, const std::string& program,
    const std::function<Result<std::string>(const std::string&)>& full_path);

// ---- Environment -------------------------------------------------------------------------------

// The environment list a child gets from `list` (the command's own, or the daemon's whole
// environment): one entry per name (the text before the first '=', or before the second one for
// an entry beginning with '='), names compared without regard to ASCII case, the last entry of a
// name kept in its own position; entries without '=' kept, empty ones dropped; then
// "SYSTEMROOT=<systemroot>" appended when no entry is named SYSTEMROOT in any case.
// Error "exec: environment variable contains NUL" when an entry holds a NUL.
Result<std::vector<std::string>> ChildEnvironment(const std::vector<std::string>& list,
                                                  const std::string& systemroot);

}  // namespace quarnel::process
