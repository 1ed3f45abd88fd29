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

// Number of handles the process `pid` holds (the current one by default); 0 when the system
// cannot tell.
inline std::size_t HandleCount(DWORD pid = ::GetCurrentProcessId()) {
  using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  // SystemHandleInformation (16): a count, then one fixed-size entry per handle of the system.
  struct Entry {
    USHORT pid;
    USHORT creator_back_trace_index;
    UCHAR object_type;
    UCHAR attributes;
    USHORT value;
    PVOID object;
    ULONG granted_access;
  };
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemHandleInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buf.resize(std::max<std::size_t>(buf.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return 0;
    break;
  }
  const ULONG_PTR count = *reinterpret_cast<const ULONG*>(buf.data());
  const auto* entries = reinterpret_cast<const Entry*>(buf.data() + sizeof(ULONG_PTR));
  std::size_t mine = 0;
  for (ULONG_PTR i = 0; i < count; ++i) {
    if (entries[i].pid == static_cast<USHORT>(pid)) ++mine;
  }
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
