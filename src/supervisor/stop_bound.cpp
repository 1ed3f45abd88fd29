/*
 * Adds up the longest a stop may take: one flush allowance plus, for each budget, its stop
 * commands, its graceful wait if it has one, and the tree-end bound.
 */
#include "supervisor/stop_bound.h"

#include <limits>

namespace quarnel::supervisor {
namespace {

using std::chrono::milliseconds;

// Saturates at the maximum instead of overflowing; b must not be negative, or kMax - b would
// itself overflow.
milliseconds Sum(milliseconds a, milliseconds b) {
  constexpr auto kMax = milliseconds::max();
  return a > kMax - b ? kMax : a + b;
}

milliseconds Times(milliseconds a, std::size_t n) {
  if (n != 0 && a.count() > std::numeric_limits<milliseconds::rep>::max() /
                                static_cast<milliseconds::rep>(n)) {
    return milliseconds::max();
  }
  return a * static_cast<milliseconds::rep>(n);
}

}  // namespace

StopBudget BudgetOf(const definitions::ProcessDefinition& cfg, milliseconds graceful) {
  // A zero or negative default turns the graceful step off, and a definition's own stop_timeout
  // cannot turn it back on.
  if (graceful > milliseconds::zero() && cfg.stop_timeout) graceful = *cfg.stop_timeout;
  return StopBudget{graceful, cfg.custom_stop_cmds.size()};
}

milliseconds TreeStopBound(const StopBudget& budget, const StopLimits& limits) {
  // With a 5000 ms limit, two commands contribute 10000 ms.
  milliseconds bound = Times(limits.stop_command_limit, budget.stop_commands);
  if (budget.graceful > milliseconds::zero()) {
    bound = Sum(bound, Sum(limits.send_bound, budget.graceful));
  }
  return Sum(bound, limits.tree_end_bound);
}

milliseconds StopBound(const std::vector<StopBudget>& budgets, const StopLimits& limits) {
  milliseconds bound = limits.flush_bound;
  for (const StopBudget& budget : budgets) bound = Sum(bound, TreeStopBound(budget, limits));
  return bound;
}

}  // namespace quarnel::supervisor
