#include "common/path.h"

#include <algorithm>

namespace quarnel::path {
namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// path begins with prefix, where a separator in prefix matches either separator, letters match
// without regard to case, and the prefix ends at a separator or at the end of path.
bool HasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i], Style::kWindows)) {
      if (!IsSeparator(path[i], Style::kWindows)) return false;
    } else if (AsciiUpper(prefix[i]) != AsciiUpper(path[i])) {
      return false;
    }
  }
  return path.size() == prefix.size() || IsSeparator(path[prefix.size()], Style::kWindows);
}

// The end of the share part of a UNC path whose host begins at `from`: the second separator from
// there, or the end.
std::size_t UncLength(std::string_view path, std::size_t from) {
  int separators = 0;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (IsSeparator(path[i], Style::kWindows) && ++separators == 2) return i;
  }
  return path.size();
}

std::size_t WindowsVolumeLength(std::string_view path) {
  // A drive. Only a letter makes one, so that a rooted "\:" never turns into a drive once
  // cleaned.
  if (path.size() >= 2 && path[1] == ':' && AsciiUpper(path[0]) >= 'A' &&
      AsciiUpper(path[0]) <= 'Z') {
    return 2;
  }
  if (path.empty() || !IsSeparator(path[0], Style::kWindows)) return 0;
  if (HasPrefixFold(path, R"(\\.\UNC)")) return UncLength(path, 8);
  if (HasPrefixFold(path, R"(\\.)") || HasPrefixFold(path, R"(\\?)") ||
      HasPrefixFold(path, R"(\??)")) {
    // A device path: its first element belongs to the volume, so that "\\?\C:\" keeps its root.
    if (path.size() == 3) return 3;
    // find_if starts past the beginning, so the distance is never negative.
    return static_cast<std::size_t>(
        std::find_if(path.begin() + 4, path.end(),
                     [](char c) { return IsSeparator(c, Style::kWindows); }) -
        path.begin());
  }
  if (path.size() >= 2 && IsSeparator(path[1], Style::kWindows)) return UncLength(path, 2);
  return 0;
}

std::string WithSeparators(std::string_view text, Style style) {
  std::string out(text);
  if (style == Style::kWindows) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// A relative Windows path must stay relative once cleaned: a colon in its first element would
// make a drive of it ("a/../c:" is not "c:"), and a leading "\??" a device path.
void KeepRelative(std::string& out) {
  for (char c : out) {
    if (c == '\\') break;
    if (c == ':') {
      out.insert(0, ".\\");
      return;
    }
  }
  if (out.size() >= 3 && out[0] == '\\' && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
}

// What begins at rest[r], for cleaning.
enum class ElementKind { kSeparator, kDot, kDotDot, kName };

ElementKind ElementAt(std::string_view rest, std::size_t r, Style style) {
  const auto ends_at = [&](std::size_t i) {
    return i == rest.size() || IsSeparator(rest[i], style);
  };
  if (IsSeparator(rest[r], style)) return ElementKind::kSeparator;
  if (rest[r] != '.') return ElementKind::kName;
  if (ends_at(r + 1)) return ElementKind::kDot;
  if (rest[r + 1] == '.' && ends_at(r + 2)) return ElementKind::kDotDot;
  return ElementKind::kName;
}

// A ".." removes the element before it, but backs up no further than `floor` (the root, or the
// ".."s that lead a relative path); where it cannot, a relative path keeps it and the floor
// rises past it, and a rooted one drops it.
void BackUp(std::string& out, std::size_t& floor, bool rooted, char sep) {
  if (out.size() > floor) {
    std::size_t w = out.size() - 1;
    while (w > floor && out[w] != sep) --w;
    out.resize(w);
  } else if (!rooted) {
    if (!out.empty()) out += sep;
    out += "..";
    floor = out.size();
  }
}

// The part of a path after its volume (not empty), cleaned: one separator between elements,
// no ".", each ".." with the element before it removed, and "." for what is left empty.
std::string CleanElements(std::string_view rest, Style style) {
  const char sep = Separator(style);
  const bool rooted = IsSeparator(rest[0], style);
  std::string out;
  out.reserve(rest.size());
  std::size_t r = 0;
  std::size_t floor = 0;
  if (rooted) {
    out += sep;
    r = floor = 1;
  }
  while (r < rest.size()) {
    switch (ElementAt(rest, r, style)) {
      case ElementKind::kSeparator:
      case ElementKind::kDot:
        ++r;
        break;
      case ElementKind::kDotDot:
        r += 2;
        BackUp(out, floor, rooted, sep);
        break;
      case ElementKind::kName:
        if (out.size() != (rooted ? 1u : 0u)) out += sep;
        for (; r < rest.size() && !IsSeparator(rest[r], style); ++r) out += rest[r];
        break;
    }
  }
  if (out.empty()) out = ".";
  return out;
}
}  // namespace

bool IsSeparator(char c, Style style) {
  return c == '/' || (style == Style::kWindows && c == '\\');
}

char Separator(Style style) { return style == Style::kWindows ? '\\' : '/'; }

std::size_t VolumeNameLength(std::string_view path, Style style) {
  return style == Style::kWindows ? WindowsVolumeLength(path) : 0;
}

bool IsAbs(std::string_view path, Style style) {
  if (style == Style::kPosix) return !path.empty() && path[0] == '/';
  const std::size_t vol = VolumeNameLength(path, style);
  if (vol == 0) return false;
  if (IsSeparator(path[0], style) && IsSeparator(path[1], style)) return true;  // share, device
  return path.size() > vol && IsSeparator(path[vol], style);
}

std::string Clean(std::string_view path, Style style) {
  const std::size_t vol_len = VolumeNameLength(path, style);
  const std::string volume = WithSeparators(path.substr(0, vol_len), style);
  const std::string_view rest = path.substr(vol_len);
  if (rest.empty()) {
    // A drive alone means its current directory; a share or a device is whole without a root.
    return vol_len == 0 || path[1] == ':' ? volume + "." : volume;
  }
  std::string out = CleanElements(rest, style);
  // A path that cleaning left as it was keeps its form; only a changed one could have become a
  // drive or device path. One cut short to its own beginning is changed too: "\??a\..\??" gives
  // "\??", which would be the device namespace.
  if (style == Style::kWindows && vol_len == 0 &&
      (path.substr(0, out.size()) != out || WindowsVolumeLength(out) != 0)) {
    KeepRelative(out);
  }
  return volume + out;
}

std::string Join(std::string_view dir, std::string_view name, Style style) {
  if (dir.empty()) return name.empty() ? std::string() : Clean(name, style);
  if (name.empty()) return Clean(dir, style);
  std::string joined(dir);
  if (IsSeparator(joined.back(), style)) {
    // Never make a share path out of two elements that are not one.
    while (!name.empty() && IsSeparator(name.front(), style)) name.remove_prefix(1);
  } else if (style == Style::kPosix || joined.back() != ':') {
    joined += Separator(style);  // "C:" + "f" stays "C:f", relative to the drive's directory
  }
  joined.append(name);
  // A root joined with "??\..." names a file there, not the system's device namespace: cleaned
  // as "\.\??\...", the path keeps that meaning.
  if (VolumeNameLength(dir, style) == 0 && VolumeNameLength(joined, style) != 0) {
    joined.insert(0, IsSeparator(joined[0], style) ? "\\." : ".\\");
  }
  return Clean(joined, style);
}

std::string Dir(std::string_view path, Style style) {
  // Cleaned whole, volume included: the part after a volume cleaned alone could read as a
  // volume of its own ("C:\\x" is not "C:" and the share "\\").
  const std::size_t vol = VolumeNameLength(path, style);
  std::size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1], style)) --i;
  return Clean(path.substr(0, i), style);
}

std::string Base(std::string_view path, Style style) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back(), style)) path.remove_suffix(1);
  path.remove_prefix(VolumeNameLength(path, style));
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1], style)) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, Separator(style));
  return std::string(path);
}

std::string ToSlash(std::string_view path, Style style) {
  std::string out(path);
  if (style == Style::kWindows) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool HasDirectoryPart(std::string_view path, Style style) {
  return path.find_first_of(style == Style::kWindows ? ":\\/" : "/") != std::string_view::npos;
}

bool HasExtension(std::string_view path, Style style) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::size_t sep = path.find_last_of(style == Style::kWindows ? ":\\/" : "/");
  return sep == std::string_view::npos || sep < dot;
}

std::string StripLongPathPrefix(std::string_view path) {
  if (HasPrefixFold(path, R"(\\?\UNC)") && path.size() > 8)
    return "\\\\" + std::string(path.substr(8));
  if (HasPrefixFold(path, R"(\\?)") && path.size() > 5 && path[5] == ':') {
    return std::string(path.substr(4));
  }
  return std::string(path);
}

}  // namespace quarnel::path
