// The path module on any bytes, by the rules of Windows and of POSIX. The input, cut at its first
// NUL byte, is a path, or a directory and a name:
// - cleaning is idempotent, never empty, keeps the volume, and never turns a path without a
//   volume into one with a volume (on Windows "a/../c:/b" stays relative, and so does "\??\x"
//   made by cleaning); a cleaned path is absolute exactly when the path was;
// - joining gives a clean path, and a directory without a volume gives none to what it joins;
// - Dir is clean, and Base holds no separator unless it is one;
// - ToSlash leaves no backslash on Windows, and StripLongPathPrefix changes only "\\?\" paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/path.h"
#include "fuzz_support.h"

namespace {

namespace path = quarnel::path;
using quarnel::fuzz::Shown;

void CheckClean(std::string_view p, path::Style style) {
  const std::string c = path::Clean(p, style);
  QUARNEL_FUZZ_CHECK(!c.empty(), Shown(p));
  QUARNEL_FUZZ_CHECK(path::Clean(c, style) == c, Shown(p) + " gave " + Shown(c));
  const std::size_t vol = path::VolumeNameLength(p, style);
  QUARNEL_FUZZ_CHECK(path::VolumeNameLength(c, style) == vol, Shown(p) + " gave " + Shown(c));
  QUARNEL_FUZZ_CHECK(path::IsAbs(c, style) == path::IsAbs(p, style),
                     Shown(p) + " gave " + Shown(c));
}

void CheckJoin(std::string_view dir, std::string_view name, path::Style style) {
  const std::string j = path::Join(dir, name, style);
  const std::string shown = Shown(dir) + " and " + Shown(name) + " gave " + Shown(j);
  if (dir.empty() && name.empty()) {
    QUARNEL_FUZZ_CHECK(j.empty(), shown);
    return;
  }
  QUARNEL_FUZZ_CHECK(path::Clean(j, style) == j, shown);
  if (!dir.empty() && path::VolumeNameLength(dir, style) == 0) {
    QUARNEL_FUZZ_CHECK(path::VolumeNameLength(j, style) == 0, shown);
  }
}

void CheckDirBase(std::string_view p, path::Style style) {
  const std::string d = path::Dir(p, style);
  const std::string b = path::Base(p, style);
  QUARNEL_FUZZ_CHECK(path::Clean(d, style) == d, Shown(p) + " gave " + Shown(d));
  bool has_separator = false;
  for (char c : b) has_separator = has_separator || path::IsSeparator(c, style);
  QUARNEL_FUZZ_CHECK(!has_separator || b == std::string(1, path::Separator(style)),
                     Shown(p) + " gave " + Shown(b));
}

void CheckForms(std::string_view p) {
  QUARNEL_FUZZ_CHECK(path::ToSlash(p, path::Style::kWindows).find('\\') == std::string::npos,
                     Shown(p));
  QUARNEL_FUZZ_CHECK(path::ToSlash(p, path::Style::kPosix) == p, Shown(p));
  const std::string stripped = path::StripLongPathPrefix(p);
  const bool long_form = p.size() >= 4 && path::IsSeparator(p[0], path::Style::kWindows) &&
                         path::IsSeparator(p[1], path::Style::kWindows) && p[2] == '?' &&
                         path::IsSeparator(p[3], path::Style::kWindows);
  if (!long_form) QUARNEL_FUZZ_CHECK(stripped == p, Shown(p) + " gave " + Shown(stripped));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  const std::string_view first = in.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? "" : in.substr(nul + 1);
  for (path::Style style : {path::Style::kWindows, path::Style::kPosix}) {
    CheckClean(first, style);
    CheckJoin(first, second, style);
    CheckDirBase(first, style);
  }
  CheckForms(first);
  return 0;
}
