// A destination of whole records: standard output, standard error, a log file.
#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"

namespace quarnel::log_writer {

class Sink {
 public:
  virtual ~Sink() = default;
  // Hands the bytes to the operating system in one write.
  virtual Status Write(std::string_view bytes) = 0;
  // Asks the operating system to flush what was written.
  virtual Status Sync() = 0;
};

// The process's standard output and standard error, looked up at each write. They are not
// serialised: wrap them in a LockedSink where several tasks write.
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

}  // namespace quarnel::log_writer
