// Lexical path handling, the one module for it: volumes, cleaning, joining, directory and name,
// by the rules of Windows or of POSIX. Nothing here touches the file system.
//
// Windows rules take both separators and write backslashes. A volume is a drive (a letter and a
// colon, "C:"), a share
// ("\\host\share"), or a device path with its first element ("\\.\pipe", "\\?\C:",
// "\\.\UNC\host\share"). Cleaning never turns a relative path into one with a volume or into a
// "\??\" path: "a/../c:/b" gives ".\c:\b", not "c:\b". Cleaning is idempotent:
// Clean(Clean(p)) == Clean(p).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::path {

enum class Style { kWindows, kPosix };

#ifdef _WIN32
inline constexpr Style kNative = Style::kWindows;
#else
inline constexpr Style kNative = Style::kPosix;
#endif

// '\\' and '/' on Windows, '/' on POSIX.
bool IsSeparator(char c, Style style = kNative);

// The separator results are written with: '\\' on Windows, '/' on POSIX.
char Separator(Style style = kNative);

// Length of the volume prefix (see above); always 0 on POSIX.
std::size_t VolumeNameLength(std::string_view path, Style style = kNative);

// Windows: a volume followed by a separator, or a share or device path. POSIX: a leading '/'.
bool IsAbs(std::string_view path, Style style = kNative);

// The shortest path naming the same file by lexical rules alone: one separator between
// elements, no "." elements, ".." removed after an element it can cancel, and after a root
// dropped; no trailing separator except at a root. An empty result is ".".
std::string Clean(std::string_view path, Style style = kNative);

// dir and name joined with one separator, then cleaned; an empty element is skipped, and two
// empty ones give "". On Windows "C:" and "f" give "C:f", and separators leading name after a
// separator ending dir are dropped, so two elements never make a share path.
std::string Join(std::string_view dir, std::string_view name, Style style = kNative);

// Everything before the last separator, cleaned, with the volume kept ("C:\x\y.exe" gives
// "C:\x", "C:\y.exe" gives "C:\", "y.exe" gives ".").
std::string Dir(std::string_view path, Style style = kNative);

// The last element, trailing separators ignored; "." for an empty path and a separator for a
// path of separators only.
std::string Base(std::string_view path, Style style = kNative);

// Every separator written as '/' (on POSIX the path as it is).
std::string ToSlash(std::string_view path, Style style = kNative);

// True when the text names a path rather than a bare name: it has a separator or, on Windows, a
// colon.
bool HasDirectoryPart(std::string_view path, Style style = kNative);

// True when there is a dot after the last separator (on Windows a colon counts as one).
bool HasExtension(std::string_view path, Style style = kNative);

// Windows: "\\?\C:\x" as "C:\x" and "\\?\UNC\host\share\x" as "\\host\share\x"; any other path
// as it is.
std::string StripLongPathPrefix(std::string_view path);

}  // namespace quarnel::path
