// A check that holds in every build, NDEBUG or not: a condition that is false is a fault of the
// program itself (the error of an ok Status, the value of a failed Result), reported on standard
// error before the process aborts.
#pragma once

namespace quarnel::internal {

// Writes "<file>:<line>: check failed: <condition>: <what>" to standard error and aborts.
[[noreturn, gnu::cold]] void CheckFailed(const char* condition, const char* what, const char* file,
                                         int line);

}  // namespace quarnel::internal

// Aborts through CheckFailed unless `condition` holds; `what` names the fault.
#define QUARNEL_CHECK(condition, what)                  \
  (__builtin_expect(static_cast<bool>(condition), true) \
       ? static_cast<void>(0)                           \
       : ::quarnel::internal::CheckFailed(#condition, what, __FILE__, __LINE__))
