// The job object that holds a child's process tree, for the Windows files of this library.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.h"
#include "process/event_port.h"
#include "win/handle.h"
#include "win/windows.h"

namespace quarnel::process {

// All the job's processes end when its last handle is closed, and none can break away. Not
// inheritable.
struct Job {
  win::Handle job;
};

// A new job. With a port, the job posts its messages there under `key` (EventPort turns them
// into kNewProcess and kTreeEmpty). Errors name the call that failed ("CreateJobObjectW: ...").
Result<Job> NewJob(EventPort* port = nullptr, std::uint64_t key = 0);

// Puts a suspended `process` into `job` unless it is there already (through the job list of its
// creation). Errors name the call that failed.
Status EnterJob(HANDLE job, HANDLE process);

// The ids of the job's processes, in the order the system lists them; empty when they cannot be
// read.
std::vector<std::uint32_t> JobProcessIds(HANDLE job);

// The job's count of live processes; std::nullopt where the system keeps none (it then reports
// no process ever having been in the job) or it cannot be read.
std::optional<DWORD> ActiveProcesses(HANDLE job);

// Whether no process is left in the job: by its count where it is kept, else by its list.
bool JobEmpty(HANDLE job);

// Waits until the job has no process left, at most `bound` (milliseconds::max(): without
// limit), reading it every few milliseconds; true once it has none. An empty Job has none.
bool WaitTreeEmpty(const Job& job, std::chrono::milliseconds bound);

// Ends whatever is left in the job with exit code 1; Ok when nothing was left. An empty Job:
// nothing.
Status EndJob(const Job& job);

}  // namespace quarnel::process
