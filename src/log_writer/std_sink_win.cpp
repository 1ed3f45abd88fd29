/*
 * Writes log bytes to the process's standard output and error, as UTF-16 when the handle is a
 * console and unchanged when it is a file or a pipe. The handle is looked up again on each call
 * instead of being kept, so one replaced through SetStdHandle is used from the next call on.
 */
#include "log_writer/sink.h"
#include "win/error_text.h"
#include "win/utf16.h"
#include "win/windows.h"
#include "win/write_all.h"

namespace quarnel::log_writer {
namespace {

class StdHandleSink : public Sink {
 public:
  StdHandleSink(DWORD which, const char* name) : which_(which), name_(name) {}

  Status Write(std::string_view bytes) override {
    HANDLE h = ::GetStdHandle(which_);
    // A null handle means that the process has no such stream and sets no last error, so both
    // cases report a fixed code.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return Fail("write", ERROR_INVALID_HANDLE);
    // GetConsoleMode succeeds only on a console, so its result is the test and the mode itself
    // goes unused.
    DWORD mode = 0;
    // A console shows UTF-16; the bytes are UTF-8.
    const win::WriteOutcome outcome = ::GetConsoleMode(h, &mode)
                                          ? win::WriteConsoleAll(h, win::Widen(bytes))
                                          : win::WriteAll(h, bytes);
    if (!outcome.error.ok()) {
      return outcome.error->WithPrefix(std::string("write ") + name_ + ": ");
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
    return win::PrefixedError(std::string(op) + " " + name_ + ": ", code);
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
