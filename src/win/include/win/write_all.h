// "Write until all is written", once: the loop that every writer of a handle goes through, with
// one rule for a write call that takes less than it was given.
//
// The rule: after a short write the loop calls again with the rest; a call that takes nothing of
// a rest that is not empty is an error, "wrote N of M bytes" (code 0), and so is a call that
// fails (the system's text and code). So a write never reports success with anything unwritten,
// and never spins on a handle that takes nothing. An empty buffer makes no call at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "win/error_text.h"
#include "win/windows.h"

namespace quarnel::win {

// What writing a whole buffer came to.
struct [[nodiscard]] WriteOutcome {
  std::size_t written = 0;  // the units that the system took, also when it then failed
  Status error;             // why not all of them were taken
};

// WriteFile until all of `bytes` is written, at most kMaxWritePiece bytes a call.
WriteOutcome WriteAll(HANDLE handle, std::string_view bytes);
// WriteConsoleW until all of `text` is written, at most kMaxConsolePiece units a call; a rest
// that the console takes nothing of is "wrote N of M UTF-16 units".
WriteOutcome WriteConsoleAll(HANDLE console, std::wstring_view text);

inline constexpr std::size_t kMaxWritePiece = 0x40000000;  // 1 GiB
inline constexpr std::size_t kMaxConsolePiece = 16384;

// The loop of both, over one write call: `write(data, count, taken)` acts as WriteFile does
// (false on a failure, its code in GetLastError, `taken` set either way). `unit` names what is
// counted in the error text ("bytes").
template <class Unit, class WriteCall>
WriteOutcome WriteInPieces(std::basic_string_view<Unit> text, std::size_t max_piece,
                           std::string_view unit, WriteCall write) {
  WriteOutcome outcome;
  while (outcome.written < text.size()) {
    const std::size_t piece = std::min(text.size() - outcome.written, max_piece);
    DWORD taken = 0;
    const bool done = write(text.data() + outcome.written, static_cast<DWORD>(piece), taken);
    const DWORD code = done ? ERROR_SUCCESS : ::GetLastError();
    outcome.written += std::min<std::size_t>(taken, piece);
    if (!done) {
      outcome.error = ErrorFromCode(code);
      break;
    }
    if (taken == 0) {
      outcome.error = Error("wrote " + std::to_string(outcome.written) + " of " +
                            std::to_string(text.size()) + " " + std::string(unit));
      break;
    }
  }
  return outcome;
}

}  // namespace quarnel::win
