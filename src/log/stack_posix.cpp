/*
 * Collects the return addresses of the calling thread, skips the logger's own frames by looking
 * for the given address, and renders the rest as text. With libbacktrace, names and lines come
 * from debug information, and one address can give several entries through inlining. Without it,
 * or where it names no function, dladdr supplies the module and symbol. A failed lookup gives a
 * less exact entry, not an error.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stack.h"

#ifdef QUARNEL_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace quarnel::log {
namespace {

// Empty for a missing name, which AppendBare takes as the sign to print an offset. A name that
// does not demangle, such as that of a C function, comes back unchanged.
std::string Demangle(const char* name) {
  if (name == nullptr || *name == '\0') return {};
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (d == nullptr) return name;
  std::string out = d;
  // __cxa_demangle allocates its result with malloc, so it is released with free.
  std::free(d);
  return out;
}

void AppendEntry(std::string& out, const std::string& func, const std::string& file, int line) {
  if (!out.empty()) out.push_back('\n');
  out += func;
  out += "\n\t";
  out += file;
  out.push_back(':');
  out += std::to_string(line);
}

// The module and offset of pc, for frames without debug information.
void AppendBare(std::string& out, std::uintptr_t pc) {
  Dl_info info{};
  std::string func, file = "?";
  // pc is an address of code, which dladdr takes as a pointer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
    if (info.dli_fname != nullptr) file = info.dli_fname;
    func = Demangle(info.dli_sname);
    if (func.empty()) {
      char buf[64];
      std::snprintf(
          buf, sizeof buf, "+0x%jx",
          static_cast<std::uintmax_t>(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
      // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is kept.
      func = file.substr(file.rfind('/') + 1) + buf;
    }
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%jx", static_cast<std::uintmax_t>(pc));
    func = buf;
  }
  AppendEntry(out, func, file, 0);
}

#ifdef QUARNEL_HAVE_LIBBACKTRACE
backtrace_state* SymbolState() {
  // Created once, on first use, and shared by all threads, hence the threaded flag. The error
  // callback does nothing; a null state sends callers to the bare form.
  static backtrace_state* state = backtrace_create_state(
      nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct Frames {
  std::string* out;
  bool found = false;
};

void AppendSymbolized(std::string& out, std::uintptr_t pc) {
  Frames frames{&out};
  backtrace_state* state = SymbolState();
  if (state != nullptr) {
    // One call per function at pc, inlined ones first.
    backtrace_pcinfo(
        state, pc,
        [](void* data, std::uintptr_t, const char* file, int line, const char* function) -> int {
          auto* f = static_cast<Frames*>(data);
          // Returning 0 lets the walk go on. As found stays false, an address with no named
          // function still gets its bare entry.
          if (function == nullptr) return 0;
          AppendEntry(*f->out, Demangle(function), file != nullptr ? file : "?", line);
          f->found = true;
          return 0;
        },
        [](void*, const char*, int) {}, &frames);
  }
  if (!frames.found) AppendBare(out, pc);
}
#else
void AppendSymbolized(std::string& out, std::uintptr_t pc) { AppendBare(out, pc); }
#endif

}  // namespace

std::string CaptureStack(const void* from) {
  std::vector<void*> frames(64);
  int n = 0;
  for (;;) {
    n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    // A full buffer may mean a stack cut short, so the capture is repeated with double the room:
    // 64, then 128 and so on.
    if (n < static_cast<int>(frames.size())) break;
    frames.resize(frames.size() * 2);
  }
  // This start holds when the address is not among the frames: the trace then includes logger
  // frames but is not lost.
  int first = 1;  // our own frame, at least
  for (int i = 0; i < n; ++i) {
    if (frames[static_cast<std::size_t>(i)] == from) {
      first = i;
      break;
    }
  }
  std::string out;
  // Return addresses point after the call; pc - 1 lies in the calling line.
  for (int i = first; i < n - 1; ++i) {
    AppendSymbolized(out,
                     reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]) - 1);
  }
  return out;
}

}  // namespace quarnel::log
