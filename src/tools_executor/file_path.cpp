/*
 * Splits and normalises slash-separated paths purely as text, without asking the file system
 * whether anything exists. volumeLen measures the leading drive or share, and dirPart and
 * cleanSlashPath both copy that prefix unchanged and work on what follows it. A directory from
 * dirPart can still hold a trailing slash or "..", which cleanSlashPath resolves. Backslashes
 * count as ordinary characters.
 */
#include "tools_executor/file_path.h"

#include <vector>

namespace quarnel::tools_executor {

std::size_t volumeLen(std::string_view path, bool windows) {
  if (!windows) return 0;
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/') {
    const std::size_t server_end = path.find('/', 2);
    if (server_end == std::string_view::npos) return 0;
    if (server_end + 1 >= path.size() || path[server_end + 1] == '/') return 0;  // no share
    // For "//server/share/x", server_end is 8 and share_end is 14, so the volume is the first 14
    // characters, without the slash after it.
    const std::size_t share_end = path.find('/', server_end + 1);
    return share_end == std::string_view::npos ? path.size() : share_end;
  }
  return 0;
}

std::string dirPart(std::string_view path, bool windows) {
  const std::size_t vol = volumeLen(path, windows);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash < vol) {
    return std::string(path.substr(0, vol)) + ".";
  }
  // Keep the slash itself, so that a root stays a root once cleaned.
  return std::string(path.substr(0, slash + 1));
}

std::string cleanSlashPath(std::string_view path, bool windows) {
  const std::size_t vol = volumeLen(path, windows);
  std::string out(path.substr(0, vol));
  std::string_view rest = path.substr(vol);
  const bool rooted = !rest.empty() && rest.front() == '/';
  // A share is always rooted.
  const bool share = vol > 2;

  std::vector<std::string_view> elems;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view elem = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it, unless that is itself a kept "..": "a/../../b"
      // becomes "../b". Nothing lies above a root, so "/../b" becomes "/b".
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted && !share) {
        elems.push_back(elem);
      }
      continue;
    }
    elems.push_back(elem);
  }

  if (rooted || share) out += '/';
  for (std::size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += '/';
    out += elems[i];
  }
  if (!rooted && !share && elems.empty()) out += '.';
  return out;
}

std::string stripLongPathPrefix(std::string path) {
  constexpr std::string_view kUnc = "//?/UNC/";
  constexpr std::string_view kLong = "//?/";
  // The longer prefix is tested first because it also starts with "//?/"; the other order would
  // leave "UNC/server/share".
  if (path.starts_with(kUnc)) return "//" + path.substr(kUnc.size());
  if (path.starts_with(kLong)) return path.substr(kLong.size());
  return path;
}

}  // namespace quarnel::tools_executor
