// Starting the Ctrl+C helper (console_ctrl.h), for command_win.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "process/event_port.h"
#include "process/process.h"
#include "win/windows.h"

namespace quarnel::process {

// Starts the helper `helper` (empty: the running executable) for the tree of `job` (null: none),
// trying `process` first; with a port, the send's events reach it under `key`: kCtrlCSent once
// the event has been generated, kCtrlCDone once the helper has ended. Errors ("ctrl-c: starting
// ...") name what failed; nothing is left running then.
Result<std::unique_ptr<CtrlCSend>> StartCtrlCSender(const std::string& helper, HANDLE job,
                                                    HANDLE process,
                                                    const std::shared_ptr<EventPort>& port,
                                                    std::uint64_t key);

// A send that SendCtrlCInProcess made: ended, its events posted to `port` (when there is one).
Result<std::unique_ptr<CtrlCSend>> SentInProcess(Status result,
                                                 const std::shared_ptr<EventPort>& port,
                                                 std::uint64_t key);

// The same without a port: waits for the helper at most `bound` (ending it past that) and gives
// its result.
Status SendCtrlC(const std::string& helper, HANDLE job, HANDLE process,
                 std::chrono::milliseconds bound);

// The Ctrl+C sent from this process itself, for one that has no console of its own (the
// service): it attaches to the console of the tree's first process that has one (`process`
// first, then the job's), generates the event there, ignoring it meanwhile, and leaves the
// console at once. std::nullopt when it could not attach: this process has a console (it is
// never touched), or the tree has none yet; the helper is then the way. The caller starts no
// process meanwhile, so none inherits the ignoring, and one call attaches at a time.
std::optional<Status> SendCtrlCInProcess(HANDLE job, HANDLE process);

}  // namespace quarnel::process
