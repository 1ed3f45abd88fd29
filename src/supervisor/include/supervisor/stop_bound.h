// How long a stop may take: the bound of each of its steps, and the sum that the service's wait
// hints, its preshutdown time-out and `quarnel stop`'s own wait follow.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "definitions/process_definition.h"
#include "process/command.h"
#include "process/console_ctrl.h"

namespace quarnel::supervisor {

struct StopLimits {
  // How long a stop waits for a tree to end by itself after its Ctrl+C has been delivered, for a
  // definition without stop_timeout_s: a broker's clean shutdown flushes and checkpoints every
  // partition, and one that is ended before it has done so recovers its logs at its next start.
  static constexpr std::chrono::milliseconds kGracefulLimit{30000};
  // How long one run of a custom stop command is waited for before its tree is ended.
  static constexpr std::chrono::milliseconds kStopCommandLimit{5000};
  // How long a stop waits for a tree it ends (or one that ended by itself) to be gone.
  static constexpr std::chrono::milliseconds kTreeEndBound = process::kTreeEndBound;
  // How long the end of a stop waits for the output files to take what is queued for them.
  static constexpr std::chrono::milliseconds kFlushBound{2000};

  // How long the Ctrl+C's helper is given to deliver it, trying again to start it meanwhile.
  std::chrono::milliseconds send_bound = process::kCtrlCSendBound;
  std::chrono::milliseconds stop_command_limit = kStopCommandLimit;
  std::chrono::milliseconds tree_end_bound = kTreeEndBound;
  std::chrono::milliseconds flush_bound = kFlushBound;
};

// What a stop may spend on one definition's tree.
struct StopBudget {
  // Its time to end by itself after the Ctrl+C; zero: no Ctrl+C.
  std::chrono::milliseconds graceful{0};
  std::size_t stop_commands = 0;
};

// What a stop may spend on the tree of `cfg`: its stop_timeout_s, or else `graceful`, after its
// Ctrl+C (a `graceful` of zero: no Ctrl+C at all), and its stop commands.
StopBudget BudgetOf(const definitions::ProcessDefinition& cfg, std::chrono::milliseconds graceful);

// The longest one tree's stop takes: its Ctrl+C's delivery and its time after it, each of its
// stop commands at its limit, then the end of its tree.
std::chrono::milliseconds TreeStopBound(const StopBudget& budget, const StopLimits& limits);

// The longest a whole stop takes: the trees one after the other, then the output files' flush.
// Saturated rather than wrapped.
std::chrono::milliseconds StopBound(const std::vector<StopBudget>& budgets,
                                    const StopLimits& limits);

}  // namespace quarnel::supervisor
