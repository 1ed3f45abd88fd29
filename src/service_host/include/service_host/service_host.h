// The service host: registers, removes, starts, stops and queries a Windows service at the
// service control manager (SCM), and runs a program's Start and Stop either as that service
// (when the SCM started the process) or in the foreground until Ctrl+C.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quarnel::service_host {

// The service description. Install registers the service from it; the empty fields produce
// the SCM's defaults (no display name, LocalSystem, no dependencies, the running executable).
struct ServiceConfig {
  std::string name;                    // the service's name at the SCM; required
  std::string display_name;            // empty: none
  std::string user_name;               // the account; empty: LocalSystem
  std::vector<std::string> arguments;  // start arguments written into the command line
  std::string executable;              // empty: the running executable
  std::vector<std::string> dependencies;
};

// What QueryState reports. The numbers are part of the interface.
enum class RunState : int {
  kUnknown = 0,
  kRunning = 1,
  kStopped = 2,
};
class ServiceHost;

// The program that the host runs: Start begins the work and must not block; Stop ends it and
// returns once it has ended, with an error when it could not end everything. Stop is called
// only after Start succeeded, at most once per Run. In service mode an exception from either
// is that call's failure, and the service stops with ERROR_EXCEPTION_IN_SERVICE.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Status Start(ServiceHost& host) = 0;
  virtual Status Stop(ServiceHost& host) = 0;
  // From another thread. While Stop runs: at most how much longer the step that Stop is in may
  // take (the rest of a tree's graceful wait, a stop command's limit). While no stop runs: how
  // long the first step of a stop would take, begun now. Zero when the program does not know.
  // Must not block. In service mode each SERVICE_STOP_PENDING report asks it (about once a
  // second, the first time just before Stop begins) and reports it plus a margin as the wait
  // hint.
  virtual std::chrono::milliseconds StopStepLeft() const {
    return std::chrono::milliseconds::zero();
  }
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Registers the service, its failure actions (RestartAfterFailure) and its event-log source.
  // A service that exists already is left as it is.
  virtual Status Install() = 0;
  // Deletes the service and its event-log source.
  virtual Status Uninstall() = 0;
  // Asks the SCM to start the installed service; does not wait for it to run.
  virtual Status Start() = 0;
  // Sends the stop control and waits until the service has stopped, as long as it shows
  // progress: an error when its check point stays the same for longer than its wait hint (and
  // than the stop time-out), or when HostOptions::stop_bound and a margin have passed.
  virtual Status Stop() = 0;
  // The service's state; RunState::kUnknown whenever there is an error.
  virtual std::pair<RunState, Status> QueryState() = 0;
  // Serves as the service (service mode) or runs the program in the foreground until an
  // interrupt (console mode).
  virtual Status Run() = 0;
  // Service mode, called by the program while the service runs (from any thread): raises the
  // service's registered preshutdown time-out to what `bound` gives (PreshutdownTimeout) when
  // the registered one is shorter; a longer one is left as it is. Console mode: does nothing,
  // as does this default, for hosts without a service manager.
  virtual Status RenewStopBound(std::chrono::milliseconds /*bound*/) { return Ok(); }
};

// What the SCM does when the service's process ends without having reported SERVICE_STOPPED
// (SERVICE_FAILURE_ACTIONS): it restarts the service after the n-th delay for the n-th failure,
// after the last delay for every later one, and counts the failures anew once `reset_period` has
// passed without one.
struct FailureActions {
  std::chrono::seconds reset_period{0};
  std::vector<std::chrono::milliseconds> restart_delays;
  friend bool operator==(const FailureActions&, const FailureActions&) = default;
};

inline constexpr std::chrono::milliseconds kDefaultStopBound{60000};

struct HostOptions {
  // Console mode: starts listening for one interrupt (Ctrl+C or Ctrl+Break) and returns the
  // wait for it, or for whatever else ends the console run; Run then calls Stop of the program.
  // Run calls it before Start of the program, so that an interrupt that comes early is not
  // lost. Required for Run in console mode.
  std::function<std::function<void()>()> listen_interrupt;
  // The mode Run works in; unset: the mode decided for this process at start (ServiceMode()).
  std::optional<bool> service_mode;
  // The longest a Stop of the program can take, asked each time Install or Stop runs; unset:
  // kDefaultStopBound. Install registers it, plus a margin, as the time Windows waits for the
  // service at shutdown (the preshutdown time-out); Stop waits for the service at most as long.
  std::function<std::chrono::milliseconds()> stop_bound;
  // Service mode: between two SERVICE_STOP_PENDING reports while Stop of the program runs.
  std::chrono::milliseconds stop_report_every{1000};
  // Install: registers the failure actions of the service it has just created; unset: the SCM's
  // ChangeServiceConfig2W. Stands in for the SCM where it stores none (Wine).
  std::function<Status(const FailureActions&)> set_failure_actions;
};

// Builds the host for this platform. Fails when the name is empty or when the platform has no
// service manager to talk to.
Result<std::unique_ptr<ServiceHost>> New(ServiceProgram& program, const ServiceConfig& config,
                                         HostOptions options = {});

// Decides, once per process, whether the SCM started it (service mode). Call it first thing in
// main; later calls return the first call's result. An error means the mode cannot be told.
Status DecideMode();
// The decided mode (deciding it now if DecideMode was not called; an error counts as console).
bool ServiceMode();

}  // namespace quarnel::service_host
