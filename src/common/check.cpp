/*
 * Reports a failed check on standard error, flushing it because abort need not, and ends the
 * process.
 */
#include "common/check.h"

#include <cstdio>
#include <cstdlib>

namespace quarnel::internal {

void CheckFailed(const char* condition, const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quarnel::internal
