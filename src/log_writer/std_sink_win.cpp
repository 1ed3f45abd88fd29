#include <algorithm>

#include "log_writer/sink.h"
#include "win/error_text.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::log_writer {
namespace {

class StdHandleSink : public Sink {
 public:
  StdHandleSink(DWORD which, const char* name) : which_(which), name_(name) {}

  Status Write(std::string_view bytes) override {
    HANDLE h = ::GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return Fail("write", ERROR_INVALID_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
      // A console shows UTF-16; the bytes are UTF-8.
      const std::wstring text = win::Widen(bytes);
      std::size_t done = 0;
      while (done < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 16384));
        if (!::WriteConsoleW(h, text.data() + done, chunk, &n, nullptr))
          return Fail("write", ::GetLastError());
        if (n == 0) break;
        done += n;
      }
      return Ok();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
      if (!::WriteFile(h, bytes.data() + done, chunk, &n, nullptr))
        return Fail("write", ::GetLastError());
      if (n == 0) break;
      done += n;
    }
    return Ok();
  }

  Status Sync() override {
    HANDLE h = ::GetStdHandle(which_);
    if (!::FlushFileBuffers(h)) return Fail("sync", ::GetLastError());
    return Ok();
  }

 private:
  Status Fail(const char* op, DWORD code) const {
    return Error(std::string(op) + " " + name_ + ": " + win::ErrorText(code), code);
  }
  DWORD which_;
  const char* name_;
};

}  // namespace

std::shared_ptr<Sink> StdoutSink() {
  return std::make_shared<StdHandleSink>(STD_OUTPUT_HANDLE, "/dev/stdout");
}
std::shared_ptr<Sink> StderrSink() {
  return std::make_shared<StdHandleSink>(STD_ERROR_HANDLE, "/dev/stderr");
}

}  // namespace quarnel::log_writer
