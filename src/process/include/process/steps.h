// The steps of a start that failed without failing the start (process::StepError), as the
// records that report them name them. These texts are what operators search the log files for:
// they never change.
#pragma once

namespace quarnel::process {

// Making the job that is to hold the child's tree.
inline constexpr char kStepNewJob[] = "newJob";
// Giving the child to its job.
inline constexpr char kStepAssignJob[] = "assignJob";

}  // namespace quarnel::process
