#include "job_win.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <thread>

#include "event_port_win.h"
#include "win/error_text.h"

namespace quarnel::process {
namespace {

// How often a blocking wait reads the count again.
constexpr std::chrono::milliseconds kCountPoll{5};

}  // namespace

Result<Job> NewJob(EventPort* port, std::uint64_t key) {
  Job j;
  j.job = win::Handle(::CreateJobObjectW(nullptr, nullptr));
  if (!j.job) return win::PrefixedError("CreateJobObjectW: ", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(j.job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    return win::PrefixedError("SetInformationJobObject: ", ::GetLastError());
  }
  if (port != nullptr) {
    // The key names this job's messages: a port takes those of many jobs. The system keeps it
    // as a pointer, as it hands it back.
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{
        std::bit_cast<PVOID>(static_cast<std::uintptr_t>(key)), NativePort(*port)};
    if (!::SetInformationJobObject(j.job.get(), JobObjectAssociateCompletionPortInformation,
                                   &association, sizeof(association))) {
      return win::PrefixedError("SetInformationJobObject: ", ::GetLastError());
    }
  }
  return j;
}

Status EnterJob(HANDLE job, HANDLE process) {
  // Wine drops the job list of a batch file's start, as it starts cmd.exe for it: put there
  // before it runs, cmd.exe brings whatever it starts along.
  BOOL in_job = FALSE;
  if (::IsProcessInJob(process, job, &in_job) && in_job) return Ok();
  if (!::AssignProcessToJobObject(job, process)) {
    return win::PrefixedError("AssignProcessToJobObject: ", ::GetLastError());
  }
  return Ok();
}

std::vector<std::uint32_t> JobProcessIds(HANDLE job) {
  // The list is a header of two counts followed by the ids: read into ULONG_PTRs, and the ids
  // taken by offset rather than through the declared one-element array.
  constexpr std::size_t kHeader =
      offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) / sizeof(ULONG_PTR);
  std::vector<ULONG_PTR> buffer(kHeader + 16);
  for (;;) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR));
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, size, nullptr)) {
      std::vector<std::uint32_t> ids;
      const std::size_t listed =
          std::min<std::size_t>(list->NumberOfProcessIdsInList, buffer.size() - kHeader);
      for (std::size_t i = 0; i < listed; ++i) {
        ids.push_back(static_cast<std::uint32_t>(buffer[kHeader + i]));
      }
      return ids;
    }
    if (::GetLastError() != ERROR_MORE_DATA || list->NumberOfAssignedProcesses <= 0 ||
        buffer.size() - kHeader >= list->NumberOfAssignedProcesses + std::size_t{64}) {
      return {};
    }
    // Room for those assigned now, and for a few started meanwhile.
    buffer.resize(kHeader + list->NumberOfAssignedProcesses + 16);
  }
}

std::optional<DWORD> ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info),
                                   nullptr) ||
      info.TotalProcesses == 0) {
    return std::nullopt;
  }
  return info.ActiveProcesses;
}

bool JobEmpty(HANDLE job) {
  if (const std::optional<DWORD> active = ActiveProcesses(job)) return *active == 0;
  return JobProcessIds(job).empty();
}

bool WaitTreeEmpty(const Job& job, std::chrono::milliseconds bound) {
  if (!job.job) return true;
  using Clock = std::chrono::steady_clock;
  const bool forever = bound == std::chrono::milliseconds::max();
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + bound;
  while (!JobEmpty(job.job.get())) {
    if (!forever && Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kCountPoll);
  }
  return true;
}

Status EndJob(const Job& job) {
  if (!job.job) return Ok();
  if (JobEmpty(job.job.get())) return Ok();
  if (!::TerminateJobObject(job.job.get(), 1)) {
    return win::PrefixedError("TerminateJobObject: ", ::GetLastError());
  }
  return Ok();
}

}  // namespace quarnel::process
