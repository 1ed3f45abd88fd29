// The job object that holds a child's process tree, for command_win.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/error.h"
#include "win/handle.h"
#include "win/windows.h"

namespace quarnel::process {

// All the job's processes end when its last handle is closed, none can break away, and its port
// is told when it has no process left. Neither handle is inheritable.
struct Job {
  win::Handle job;
  win::Handle port;
};

// A new job. Errors name the call that failed ("CreateJobObjectW: ...").
Result<Job> NewJob();

// Puts a suspended `process` into `job` unless it is there already (through the job list of its
// creation). Errors name the call that failed.
Status EnterJob(HANDLE job, HANDLE process);

// The ids of the job's processes, in the order the system lists them; empty when they cannot be
// read.
std::vector<std::uint32_t> JobProcessIds(HANDLE job);

// Waits until the job has no process left, at most `bound` (milliseconds::max(): without
// limit); true once it has none. An empty Job has none.
bool WaitTreeEmpty(const Job& job, std::chrono::milliseconds bound);

// Ends whatever is left in the job, with exit code 1, and waits until the job has no process
// left, at most `bound`. An empty Job: nothing.
void EndTree(const Job& job, std::chrono::milliseconds bound);

}  // namespace quarnel::process
