#include "process/job_win.h"

#include <mutex>
#include <optional>

#include "process/command_internal.h"
#include "win/error_text.h"

namespace quarnel::process {
namespace {

Error CallError(const char* call, DWORD code) {
  return Error(std::string(call) + ": " + win::ErrorText(code), code);
}

std::mutex failure_mu;
std::optional<Error> failure_for_testing;  // guarded by failure_mu

}  // namespace

void internal::SetJobFailureForTesting(std::optional<Error> error) {
  std::lock_guard lock(failure_mu);
  failure_for_testing = std::move(error);
}

Result<Job> NewJob() {
  {
    std::lock_guard lock(failure_mu);
    if (failure_for_testing) return *failure_for_testing;
  }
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

void EndTree(const Job& job, std::chrono::milliseconds bound) {
  if (!job.job) return;
  ::TerminateJobObject(job.job.get(), 1);  // fails only when nothing is left to end
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (left.count() <= 0 || !::GetQueuedCompletionStatus(job.port.get(), &message, &key, &detail,
                                                          static_cast<DWORD>(left.count()))) {
      return;
    }
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return;
  }
}

}  // namespace quarnel::process
