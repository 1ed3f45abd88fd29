#include <cstdint>
#include <cstdio>
#include <vector>

#include "stack.h"
#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::log {
namespace {

// A frame as its module and offset ("quarnel.exe+0x1a2b", then the module's path and line 0):
// the executable carries no symbols that the system can read, and reading debug information
// inside a failing process is a risk of its own. addr2line -e quarnel.exe with the image base
// plus the offset names the function and line, from quarnel.exe.debug beside it (README).
void AppendFrame(std::string& out, const void* return_address) {
  // A return address points after the call; the byte before it lies in the calling line.
  const char* const at = static_cast<const char*>(return_address) - 1;
  const auto pc = reinterpret_cast<std::uintptr_t>(at);
  std::string func, file = "?";
  HMODULE module = nullptr;
  char text[48];
  const bool found = ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(at), &module);
  const Result<std::wstring> path = found ? win::ModuleFileName(module) : Error("no module");
  if (path.ok()) {
    file = win::Narrow(path.value());
    for (char& c : file) {
      if (c == '\\') c = '/';
    }
    std::snprintf(text, sizeof text, "+0x%llx",
                  static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(module)));
    func = file.substr(file.rfind('/') + 1) + text;
  } else {
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(pc));
    func = text;
  }
  if (!out.empty()) out.push_back('\n');
  out += func;
  out += "\n\t";
  out += file;
  out += ":0";
}

}  // namespace

std::string CaptureStack(const void* from) {
  // At most 62 frames per call on older systems: gather in pieces, up to the first empty one.
  std::vector<void*> frames;
  for (;;) {
    void* chunk[62];
    const USHORT n =
        ::RtlCaptureStackBackTrace(static_cast<DWORD>(frames.size()), 62, chunk, nullptr);
    USHORT valid = 0;
    while (valid < n && chunk[valid] != nullptr) ++valid;
    frames.insert(frames.end(), chunk, chunk + valid);
    if (n < 62 || valid < n) break;
  }
  std::size_t first = 1;  // our own frame, at least
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == from) {
      first = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = first; i + 1 < frames.size(); ++i) AppendFrame(out, frames[i]);
  return out;
}

}  // namespace quarnel::log
