// Resource figures of a process, for tests that prove nothing grows: its handle count (through
// NtQuerySystemInformation, since GetProcessHandleCount returns 0 under Wine) and its memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/windows.h"

#include <psapi.h>

namespace quarnel::test {

namespace detail {

// One call of NtQuerySystemInformation for a class whose size is not known up front.
inline bool QuerySystem(ULONG info_class, std::vector<unsigned char>& buf) {
  using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  if (query == nullptr) return false;
  buf.resize(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(info_class, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    if (status != kInfoLengthMismatch) return status >= 0;
    buf.resize(std::max<std::size_t>(buf.size() * 2, needed + 4096));
  }
}

}  // namespace detail

// Number of handles the process `pid` holds (the current one by default); 0 when the system
// cannot tell.
inline std::size_t HandleCount(DWORD pid = ::GetCurrentProcessId()) {
  std::vector<unsigned char> buf;
  // SystemExtendedHandleInformation (64): a count, a reserved word, then one entry per handle of
  // the system, with the full process id.
  struct ExtendedEntry {
    PVOID object;
    ULONG_PTR pid;
    ULONG_PTR value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type;
    ULONG attributes;
    ULONG reserved;
  };
  std::size_t mine = 0;
  if (detail::QuerySystem(64, buf)) {
    const ULONG_PTR count = *reinterpret_cast<const ULONG_PTR*>(buf.data());
    const auto* entries =
        reinterpret_cast<const ExtendedEntry*>(buf.data() + 2 * sizeof(ULONG_PTR));
    for (ULONG_PTR i = 0; i < count; ++i) mine += entries[i].pid == pid;
    return mine;
  }
  // SystemHandleInformation (16): the same with 16-bit process ids.
  struct Entry {
    USHORT pid;
    USHORT creator_back_trace_index;
    UCHAR object_type;
    UCHAR attributes;
    USHORT value;
    PVOID object;
    ULONG granted_access;
  };
  if (!detail::QuerySystem(16, buf)) return 0;
  const ULONG count = *reinterpret_cast<const ULONG*>(buf.data());
  const auto* entries = reinterpret_cast<const Entry*>(buf.data() + sizeof(ULONG_PTR));
  for (ULONG i = 0; i < count; ++i) mine += entries[i].pid == static_cast<USHORT>(pid);
  return mine;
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
