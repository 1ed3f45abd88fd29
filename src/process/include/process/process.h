// What a supervisor needs of one child process, and where the child's output goes. Command
// (command.h) is the system's process; tests may put a fake behind the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarnel::process {

// Receives one output stream of a child, piece by piece in the order read, from the one thread
// that drains that stream.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Append(std::string_view bytes) = 0;
  // The stream has ended: nothing more is appended. Called once, by the same thread.
  virtual void End() {}
};

// A failed step that did not fail the whole operation, for the caller to log: the step's name
// and its error.
struct StepError {
  std::string step;
  Error error;
};

// One process: started at most once, waited for at most once, terminable from any thread.
class Process {
 public:
  virtual ~Process() = default;
  // Sinks for standard output and error, set before Start; null is the null device.
  virtual void SetStdout(std::shared_ptr<OutputSink> sink) = 0;
  virtual void SetStderr(std::shared_ptr<OutputSink> sink) = 0;
  virtual Status Start() = 0;
  virtual bool started() const = 0;
  // The process id once started, else 0.
  virtual std::uint32_t pid() const = 0;
  // "exec: not started" at once for a process whose start failed; "exit status N"; ...
  virtual Status Wait() = 0;
  // Asks the process (and, where it has one, its whole tree) to end by itself: one console
  // Ctrl+C. Its wait then returns only once the whole tree has ended.
  virtual Status Interrupt() = 0;
  // Ends the process (and, where it has one, its whole tree) with exit code 1; only an error
  // once its wait has completed.
  virtual Status Terminate() = 0;
  // After a successful Start: why the process runs without the job that was to hold its tree,
  // if it does.
  virtual std::optional<StepError> job_failure() const { return std::nullopt; }
};

}  // namespace quarnel::process
