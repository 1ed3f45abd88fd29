#include "job_win.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "win/error_text.h"

namespace quarnel::process {
namespace {

Error CallError(const char* call, DWORD code) {
  return Error(std::string(call) + ": " + win::ErrorText(code), code);
}

}  // namespace

Result<Job> NewJob() {
  Job j;
  j.job = win::Handle(::CreateJobObjectW(nullptr, nullptr));
  if (!j.job) return CallError("CreateJobObjectW", ::GetLastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(j.job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
    return CallError("SetInformationJobObject", ::GetLastError());
  }
  j.port = win::Handle(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!j.port) return CallError("CreateIoCompletionPort", ::GetLastError());
  // The job's own handle is the key of its messages: a job nested inside the tree may post to
  // this port too, under its own key.
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{j.job.get(), j.port.get()};
  if (!::SetInformationJobObject(j.job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association))) {
    return CallError("SetInformationJobObject", ::GetLastError());
  }
  return j;
}

Status EnterJob(HANDLE job, HANDLE process) {
  // Wine drops the job list of a batch file's start, as it starts cmd.exe for it: put there
  // before it runs, cmd.exe brings whatever it starts along.
  BOOL in_job = FALSE;
  if (::IsProcessInJob(process, job, &in_job) && in_job) return Ok();
  if (!::AssignProcessToJobObject(job, process)) {
    return CallError("AssignProcessToJobObject", ::GetLastError());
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

namespace {

// The job's count of live processes where the system keeps it; std::nullopt where it does not
// (it then reports no process ever having been in the job).
std::optional<DWORD> ActiveProcesses(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info),
                                   nullptr) ||
      info.TotalProcesses == 0) {
    return std::nullopt;
  }
  return info.ActiveProcesses;
}

// How often the count is read again while no message comes: the messages are not guaranteed.
constexpr std::chrono::milliseconds kCountPoll{50};

}  // namespace

bool WaitTreeEmpty(const Job& job, std::chrono::milliseconds bound) {
  if (!job.job) return true;
  using Clock = std::chrono::steady_clock;
  const bool forever = bound == std::chrono::milliseconds::max();
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + bound;
  for (;;) {
    const std::optional<DWORD> active = ActiveProcesses(job.job.get());
    if (active && *active == 0) return true;
    auto wait = kCountPoll;
    if (!forever) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait = std::min(wait, left);
    }
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!::GetQueuedCompletionStatus(job.port.get(), &message, &key, &detail,
                                     static_cast<DWORD>(wait.count()))) {
      // No message within the poll: read the count again. A port that cannot be read at all
      // leaves the count alone to tell.
      if (::GetLastError() != WAIT_TIMEOUT) ::Sleep(static_cast<DWORD>(wait.count()));
      continue;
    }
    // Where the count is kept, it decides; where it is not, only this job's own message does.
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO && !active &&
        key == reinterpret_cast<ULONG_PTR>(job.job.get())) {
      return true;
    }
  }
}

void EndTree(const Job& job, std::chrono::milliseconds bound) {
  if (!job.job) return;
  ::TerminateJobObject(job.job.get(), 1);  // fails only when nothing is left to end
  WaitTreeEmpty(job, bound);
}

}  // namespace quarnel::process
