// The supervisor's steps, as the records that report their failure name them. These texts are
// what operators search the log files for: they never change.
#pragma once

namespace quarnel::supervisor {

// Loading a definition by its name (SupervisorOptions::load_definition).
inline constexpr char kStepLoadDefinition[] = "loadCfg";
// Building the first record of a slot from its definition.
inline constexpr char kStepLoadLaunchedProcess[] = "newCmdFromCfg";
// The wait for a launched process, which ended with an error before a stop began.
inline constexpr char kStepWait[] = "c.cmd.Wait";
// Sending a stop's Ctrl+C to a process tree.
inline constexpr char kStepSendCtrlC[] = "ctrlC.Send";
// The wait for a tree to end by itself after its Ctrl+C.
inline constexpr char kStepWaitAfterCtrlC[] = "ctrlC.Wait";
// A tree, or what holds its output, that outlived the stop's end of it.
inline constexpr char kStepEndTree[] = "stop.EndTree";
// Writing the file of each process's state; logged once while the failure lasts.
inline constexpr char kStepStateFile[] = "stateFile";
// The wait for a custom stop command, ended at its limit.
inline constexpr char kStepWaitStopCommand[] = "stopCmd.Wait";

}  // namespace quarnel::supervisor
