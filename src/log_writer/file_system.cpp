#include "log_writer/file_system.h"

namespace quarnel::log_writer::fs {
namespace {
bool isSep(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
std::size_t lastSep(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSep(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}
}  // namespace

std::string DirOf(const std::string& path) {
  const std::size_t i = lastSep(path);
  if (i == std::string::npos) return ".";
  if (i == 0) return path.substr(0, 1);
#ifdef _WIN32
  if (i == 2 && path[1] == ':') return path.substr(0, 3);  // "C:/"
#endif
  return path.substr(0, i);
}

std::string BaseOf(const std::string& path) {
  const std::size_t i = lastSep(path);
  return i == std::string::npos ? path : path.substr(i + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (isSep(dir.back())) return dir + name;
  return dir + "/" + name;
}

}  // namespace quarnel::log_writer::fs
