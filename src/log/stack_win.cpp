#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "log/stack.h"
#include "win/utf16.h"
#include "win/windows.h"

// After windows.h.
#include <dbghelp.h>

namespace quarnel::log {
namespace {

// dbghelp is loaded from the system directory on first use and serves one caller at a time.
class Symbols {
 public:
  static Symbols& Get() {
    static Symbols s;
    return s;
  }
  std::mutex mu;
  bool ready = false;
  decltype(&::SymFromAddr) from_addr = nullptr;
  decltype(&::SymGetLineFromAddr64) line_from_addr = nullptr;

 private:
  Symbols() {
    HMODULE dll = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    auto init = reinterpret_cast<decltype(&::SymInitialize)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "SymInitialize")));
    auto options = reinterpret_cast<decltype(&::SymSetOptions)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "SymSetOptions")));
    from_addr = reinterpret_cast<decltype(&::SymFromAddr)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "SymFromAddr")));
    line_from_addr = reinterpret_cast<decltype(&::SymGetLineFromAddr64)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "SymGetLineFromAddr64")));
    if (init == nullptr || options == nullptr || from_addr == nullptr ||
        line_from_addr == nullptr) {
      return;
    }
    options(SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS);
    ready = init(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }
};

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (d == nullptr) return name;
  std::string out = d;
  std::free(d);
  return out;
}

void appendEntry(std::string& out, const std::string& func, const std::string& file,
                 unsigned long line) {
  if (!out.empty()) out.push_back('\n');
  out += func;
  out += "\n\t";
  out += file;
  out.push_back(':');
  out += std::to_string(line);
}

void appendFrame(std::string& out, std::uintptr_t pc) {
  std::string func, file;
  unsigned long line = 0;
  Symbols& sym = Symbols::Get();
  if (sym.ready) {
    std::lock_guard lock(sym.mu);
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 512];
    auto* info = reinterpret_cast<SYMBOL_INFO*>(storage);
    info->SizeOfStruct = sizeof(SYMBOL_INFO);
    info->MaxNameLen = 511;
    DWORD64 displacement = 0;
    if (sym.from_addr(::GetCurrentProcess(), pc, &displacement, info)) {
      func = demangle(info->Name);
    }
    IMAGEHLP_LINE64 l{};
    l.SizeOfStruct = sizeof l;
    DWORD line_displacement = 0;
    if (sym.line_from_addr(::GetCurrentProcess(), pc, &line_displacement, &l) && l.FileName) {
      file = l.FileName;
      line = l.LineNumber;
    }
  }
  if (func.empty() || file.empty()) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(pc), &module) &&
        ::GetModuleFileNameW(module, path, MAX_PATH) != 0) {
      std::string module_path = win::Narrow(path);
      for (char& c : module_path) {
        if (c == '\\') c = '/';
      }
      if (func.empty()) {
        char offset[32];
        std::snprintf(
            offset, sizeof offset, "+0x%llx",
            static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(module)));
        func = module_path.substr(module_path.rfind('/') + 1) + offset;
      }
      if (file.empty()) file = module_path;
    } else {
      if (func.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(pc));
        func = buf;
      }
      if (file.empty()) file = "?";
    }
  }
  appendEntry(out, func, file, line);
}

}  // namespace

std::string CaptureStack(const void* from) {
  // At most 62 frames per call on older systems: gather in pieces.
  std::vector<void*> frames;
  for (;;) {
    void* chunk[62];
    const USHORT n =
        ::RtlCaptureStackBackTrace(static_cast<DWORD>(frames.size()), 62, chunk, nullptr);
    frames.insert(frames.end(), chunk, chunk + n);
    if (n < 62) break;
  }
  std::size_t first = 1;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] == from) {
      first = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = first; i + 1 < frames.size(); ++i) {
    appendFrame(out, reinterpret_cast<std::uintptr_t>(frames[i]) - 1);
  }
  return out;
}

}  // namespace quarnel::log
