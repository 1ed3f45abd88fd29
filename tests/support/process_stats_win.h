// Resource figures of a process, for tests that prove nothing grows: its handle count and its
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/handle.h"
#include "win/windows.h"

#include <psapi.h>

namespace quarnel::test {

// Number of handles the process `pid` holds (the current one by default); 0 when the system
// cannot tell. GetProcessHandleCount returns 0 under Wine, and listing the whole system's handles
// (NtQuerySystemInformation) while other processes start and end crashes Wine's server, so the
// handle values are probed one by one instead: GetHandleInformation for this process, a
// duplication for another. Handle values are multiples of 4 handed out lowest first, so a long
// run of free values means the table has ended.
inline std::size_t HandleCount(DWORD pid = ::GetCurrentProcessId()) {
  constexpr std::size_t kFreeRunAtEnd = 4096;
  const bool self = pid == ::GetCurrentProcessId();
  win::Handle process;
  if (!self) {
    process = win::Handle(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid));
    if (!process) return 0;
  }
  std::size_t count = 0;
  std::size_t free_run = 0;
  for (std::uintptr_t value = 4; free_run < kFreeRunAtEnd; value += 4) {
    const HANDLE h = reinterpret_cast<HANDLE>(value);
    bool held = false;
    if (self) {
      DWORD flags = 0;
      held = ::GetHandleInformation(h, &flags) != FALSE;
    } else {
      HANDLE copy = nullptr;
      held = ::DuplicateHandle(process.get(), h, ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS) != FALSE;
      if (held) ::CloseHandle(copy);
    }
    if (held) {
      ++count;
      free_run = 0;
    } else {
      ++free_run;
    }
  }
  return count;
}

struct MemoryFigures {
  std::size_t private_bytes = 0;  // PrivateUsage (PagefileUsage under Wine)
  std::size_t working_set = 0;
  std::size_t peak_working_set = 0;
};

inline MemoryFigures Memory(HANDLE process = ::GetCurrentProcess()) {
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof(pmc);
  MemoryFigures m;
  if (::K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                                sizeof(pmc))) {
    // Wine leaves PrivateUsage 0 and reports the private memory in use as PagefileUsage, which
    // Windows sets to the same commit charge as PrivateUsage.
    m.private_bytes = pmc.PrivateUsage != 0 ? pmc.PrivateUsage : pmc.PagefileUsage;
    m.working_set = pmc.WorkingSetSize;
    m.peak_working_set = pmc.PeakWorkingSetSize;
  }
  return m;
}

}  // namespace quarnel::test
