// Call stacks for records of level dpanic and above.
#pragma once

#include <string>

namespace quarnel::log {

// The stack from the frame that `from` returns into (the logger's caller) outwards, the
// outermost frame (the entry of the program or task) left out: one "function\n\tfile:line"
// entry per frame, joined by "\n". Names and lines are best effort: where the binary carries
// no symbols a frame shows its module and offset, and line 0.
std::string CaptureStack(const void* from);

}  // namespace quarnel::log
