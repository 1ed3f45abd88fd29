// A console Ctrl+C for a child's process tree, sent by a small helper process: quarnel.exe
// itself under an internal command word, started without a console, attaches to the console of
// the tree, sends the event and exits. Sending from inside the daemon would mean leaving its own
// console (a console run's), attaching to one console at a time, and ignoring Ctrl+C for a
// moment, which every child started meanwhile would inherit; the helper does all of that in a
// process of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarnel::process {

// The internal command word of the helper, followed by the process ids to try, in decimal. Not
// one an operator would type.
inline constexpr std::string_view kCtrlCWord = "--quarnel-internal-ctrl-c";

// The helper's exit codes.
inline constexpr int kCtrlCSent = 0;
inline constexpr int kCtrlCBadArguments = 1;
inline constexpr int kCtrlCNoConsole = 2;     // none of the processes has a console to attach to
inline constexpr int kCtrlCNotGenerated = 3;  // attached, but the event could not be generated

// How long the helper is waited for; past that it is ended and the send has failed.
inline constexpr std::chrono::milliseconds kCtrlCSendBound{5000};

// A process that has only just started may not have its console yet: while one of the processes
// still runs, the helper tries again every kCtrlCAttachEvery, for at most kCtrlCAttachFor.
inline constexpr std::chrono::milliseconds kCtrlCAttachFor{3000};
inline constexpr std::chrono::milliseconds kCtrlCAttachEvery{10};
static_assert(kCtrlCAttachFor < kCtrlCSendBound);

// The helper's body: `pids` are the words after kCtrlCWord. Attaches to the console of the
// first of them that has one (trying again as above), ignores Ctrl+C itself and sends it to
// every process of that console. Returns the exit code.
int RunCtrlCSender(const std::vector<std::string>& pids);

// Sends one Ctrl+C to the console of the first of `pids` that has one, through the helper
// `helper` (empty: the running executable) run with kCtrlCWord, and waits for the helper at most
// `bound`. Errors: "ctrl-c: ..." naming what failed.
Status SendCtrlC(const std::string& helper, const std::vector<std::uint32_t>& pids,
                 std::chrono::milliseconds bound = kCtrlCSendBound);

}  // namespace quarnel::process
