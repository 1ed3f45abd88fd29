/*
 * Writes log bytes straight to the process's already open descriptors 1 and 2, with no buffering
 * here, and turns a failing call's errno into an Error that names the stream.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_writer/sink.h"

namespace quarnel::log_writer {
namespace {

class FdSink : public Sink {
 public:
  FdSink(int fd, const char* name) : fd_(fd), name_(name) {}
  Status Write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        // A signal that came before any byte moved is retried; a short write is no error, and the
        // loop goes on from `done`.
        if (errno == EINTR) continue;
        return Fail("write");
      }
      done += static_cast<std::size_t>(n);
    }
    return Ok();
  }
  Status Sync() override {
    if (::fsync(fd_) != 0) return Fail("sync");
    return Ok();
  }

 private:
  Status Fail(const char* op) const {
    // Saved first, since building the message may change errno.
    const int e = errno;
    return Error::Posix(std::string(op) + " " + name_ + ": " + std::strerror(e), e);
  }
  int fd_;
  const char* name_;
};

}  // namespace

std::shared_ptr<Sink> StdoutSink() { return std::make_shared<FdSink>(1, "/dev/stdout"); }
std::shared_ptr<Sink> StderrSink() { return std::make_shared<FdSink>(2, "/dev/stderr"); }

}  // namespace quarnel::log_writer
