// The mode decision: the process serves as the service when its parent is the SCM.
#include <cstddef>
#include <mutex>
#include <vector>

#include "service_host/service_host.h"
#include "service_rules.h"
#include "win/error_text.h"
#include "win/utf16.h"
#include "win/windows.h"

#include <winternl.h>  // NT query structures; after win/windows.h, which sets the target version

namespace quarnel::service_host {
namespace {

constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr ULONG kInitialSnapshotSize = 256 * 1024;

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
using NtQuerySystemInformationFn = LONG(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// Null when ntdll.dll has no export of that name, so callers check before calling.
template <class Fn>
Fn NtdllFunction(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

// Takes the parent's process id from this process's basic information, finds that id in a snapshot
// of all processes, and lets IsServiceManager judge the entry by session, image name and Wine.
Result<bool> DetectServiceMode() {
  const auto query_process =
      NtdllFunction<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  const auto query_system = NtdllFunction<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  if (query_process == nullptr || query_system == nullptr) {
    return win::ErrorFromCode(ERROR_PROC_NOT_FOUND);
  }
  // Only Wine's ntdll exports this name. The pointer is tested and never called, so its signature
  // does not matter.
  const bool under_wine = NtdllFunction<void (*)()>("wine_get_version") != nullptr;

  PROCESS_BASIC_INFORMATION basic{};
  LONG status =
      query_process(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), nullptr);
  if (status < 0) return win::NtStatusError(status);
  const ULONG_PTR parent = basic.InheritedFromUniqueProcessId;

  std::vector<std::byte> snapshot(kInitialSnapshotSize);
  // The first retry after 262144 bytes uses at least 393216, or the size the call named if that is
  // larger. Any other status, success or failure, leaves the loop.
  for (;;) {
    ULONG needed = 0;
    status = query_system(SystemProcessInformation, snapshot.data(),
                          static_cast<ULONG>(snapshot.size()), &needed);
    if (status != kStatusInfoLengthMismatch) break;
    // Retry with the size named; processes started meanwhile may need more, so always grow.
    snapshot.resize(std::max<std::size_t>(needed, snapshot.size() + snapshot.size() / 2));
  }
  if (status < 0) return win::NtStatusError(status);

  std::size_t offset = 0;
  for (;;) {
    // Keeps the read of an entry's fixed part inside the buffer.
    if (offset + sizeof(SYSTEM_PROCESS_INFORMATION) > snapshot.size()) break;
    const auto* entry =
        reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(snapshot.data() + offset);
    if (reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId) == parent) {
      // ImageName.Length counts bytes: 24 for "services.exe" gives 12 characters. The view takes
      // its length from there and does not rely on a terminating NUL.
      const std::wstring_view image(
          entry->ImageName.Buffer == nullptr ? L"" : entry->ImageName.Buffer,
          entry->ImageName.Length / sizeof(wchar_t));
      return IsServiceManager(entry->SessionId, win::Narrow(image), under_wine);
    }
    if (entry->NextEntryOffset == 0) break;
    // NextEntryOffset is relative to the current entry, not to the start of the snapshot.
    offset += entry->NextEntryOffset;
  }
  return false;  // no entry has the parent's id
}

struct Decision {
  std::once_flag once;
  bool service_mode = false;
  Status error;
};

// Threads that arrive during the first detection wait for it, then read a result that no longer
// changes. A returned error is kept and not retried; only an exception leaves the flag unset, so
// that the next call detects again.
Decision& ModeDecision() {
  static Decision d;
  std::call_once(d.once, [] {
    Result<bool> r = DetectServiceMode();
    if (r.ok()) {
      d.service_mode = r.value();
    } else {
      d.error = r.error();
    }
  });
  return d;
}

}  // namespace

Status DecideMode() { return ModeDecision().error; }

bool ServiceMode() { return ModeDecision().service_mode; }

}  // namespace quarnel::service_host
