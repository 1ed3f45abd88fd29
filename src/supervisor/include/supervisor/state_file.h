// The state of each supervised process in a file: daemon\log\quarnel-state.json, one JSON
// object that the supervisor's loop writes anew at every change, replacing the file in one step,
// so that any tool may read it (PowerShell: Get-Content ... | ConvertFrom-Json).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::supervisor {

// The end of a definition's last process.
struct LastEnd {
  std::string status;  // as the records say it: "exit status 1", or why it could not be told
  std::chrono::system_clock::time_point at;
  std::chrono::milliseconds ran{0};
  friend bool operator==(const LastEnd&, const LastEnd&) = default;
};

// One definition, in start order.
struct ProcessState {
  std::string name;
  std::string file;  // the definition file it is loaded from
  bool loaded = false;
  std::string load_error;  // when it did not load; empty otherwise and before it was read
  std::string state;       // the loop's state: "running", "paused", "ctrl-c sent", ...
  std::uint32_t pid = 0;   // the direct child's, while one runs; 0 otherwise
  std::optional<std::chrono::system_clock::time_point> started;  // of the current process
  int starts = 0;                                                // successful starts so far
  std::optional<LastEnd> last_end;
  // During a stop: the step (its state) and when it ends at the latest.
  std::optional<std::chrono::system_clock::time_point> stop_deadline;
  friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

struct SupervisionState {
  std::uint32_t pid = 0;  // the daemon's
  std::chrono::system_clock::time_point started;
  bool stopping = false;
  bool ended = false;  // the supervision has ended
  std::vector<ProcessState> processes;
  friend bool operator==(const SupervisionState&, const SupervisionState&) = default;
};

// The file's JSON text (times as UTC, with milliseconds, as "2024-06-03T01:41:27.512Z").
std::string StateDocument(const SupervisionState& state);

// Writes `document` to `path` in one step: a temporary file beside it, then a replacing rename.
// Errors name the step that failed.
Status WriteStateFile(const std::string& path, std::string_view document);

}  // namespace quarnel::supervisor
