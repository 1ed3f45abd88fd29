// The steps of start-up and of the command words, as the records that report their failure
// name them. These texts are what operators search the log files for: they never change.
#pragma once

namespace quarnel::startup {

// Init, logged by the entry point on the console.
inline constexpr char kStepInit[] = "tools_executor.Init";
// Building the daemon's file loggers (InitDaemonLogger).
inline constexpr char kStepInitDaemonLogger[] = "initLogger";
// log::NewFileLogger.
inline constexpr char kStepNewFileLogger[] = "log.NewFileLogger";
// Building the service host.
inline constexpr char kStepNewServiceHost[] = "service.New";
// The service host's operations behind the command words.
inline constexpr char kStepInstall[] = "s.Install";
inline constexpr char kStepUninstall[] = "s.Uninstall";
inline constexpr char kStepStart[] = "s.Start";
inline constexpr char kStepStop[] = "s.Stop";
inline constexpr char kStepQueryState[] = "s.Status";
inline constexpr char kStepRun[] = "s.Run";
// The service's renewal of its preshutdown time-out, once its definitions are loaded.
inline constexpr char kStepRenewStopBound[] = "s.RenewStopBound";

}  // namespace quarnel::startup
