// Starting, waiting for and terminating one child process on Windows, with its standard output
// and error captured in memory. The portable helpers (command line, environment list, exit
// status texts) live in command_rules.h and build natively too.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::tools_executor {

// Receives a child's output stream. Keeps at most the last `limit` bytes; everything beyond is
// counted and dropped, so a chatty child never grows the daemon's memory. Safe for concurrent use.
class CaptureBuffer {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;  // 1 MiB
  explicit CaptureBuffer(std::size_t limit = kDefaultLimit);
  void Append(std::string_view bytes);
  void Clear();
  std::string Contents() const;
  std::size_t total() const;  // bytes ever appended since the last Clear
  // ...implementation details are the process layer's.
};

// One process-start description and, once started, its process. Built once, started at most
// once, waited for at most once.
class Command {
 public:
  // Performs the program lookup for `program` (against the daemon's environment of this moment)
  // and keeps its result or its error. args[0] is the program text as written.
  Command(std::string program, std::vector<std::string> args, std::string dir,
          std::vector<std::string> env);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Sinks for standard output and error; nullptr (the default) is the null device.
  void SetStdout(std::shared_ptr<CaptureBuffer> sink);
  void SetStderr(std::shared_ptr<CaptureBuffer> sink);

  // Starts the process: "exec: no command", lookup errors, "chdir ...", "fork/exec ...", ...
  Status Start();
  bool started() const;

  // Waits for the process and both copy tasks: "exec: not started", "exit status N", ...
  Status Wait();

  // Ends the process with exit code 1 through a PROCESS_TERMINATE duplicate of its handle.
  // Safe to call from any thread at any time, also while Wait runs; after Wait has completed it
  // only returns an error (the handle is closed and never reused).
  Status Terminate();

  const std::string& path() const;  // the program path the lookup gave
};

}  // namespace quarnel::tools_executor
