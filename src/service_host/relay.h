// The service-mode relay between the SCM's threads and the service task.
//
// Three threads take part: the control callback (on the dispatcher thread) delivers controls;
// the service entry (RunEntry, on the thread the SCM made for it) makes every status report,
// in the order the service task produces them, and hands each control on; the service task,
// a thread of the relay's own, alone calls Start and Stop of the program. Every hand-over is a
// rendezvous: Deliver returns once the entry has taken the control; the entry holds at most
// one control that the task has not taken yet and takes no other meanwhile; the task goes on
// after producing a status only once the entry has made that report.
//
// The entry numbers the pending reports. START_PENDING and the first STOP_PENDING carry check
// point 1; while Stop of the program runs, the entry itself reports STOP_PENDING again every
// `progress_every`, the check point raised by one each time. A STOP_PENDING report's wait hint
// comes from how long the program says its current step may still take (PendingWaitHint);
// START_PENDING's is the least one, as Start must not block. Every other report carries check
// point 0 and wait hint 0.
//
// A failed report ends the relay: the task never calls Start after it, and calls Stop when it
// had started the program; the entry waits for the task, records the failure
// ("reporting SERVICE_RUNNING: <error>") and reports SERVICE_STOPPED. So does a service task
// whose thread cannot be made: the relay ends at once ("starting the service task: <error>"),
// and a control delivered then or later returns without waiting.
//
// This file is portable so that the hand-overs are tested natively, under the sanitizers too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "service_rules.h"

namespace quarnel::service_host {

// One status report (SetServiceStatus); the service type is the reporter's. The service task
// leaves check point and wait hint 0: the entry fills them in.
struct StateReport {
  ServiceState state = ServiceState::kStopped;
  AcceptedControls accepts = kAcceptNothing;
  ExitCodes exit_codes = {};
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;  // milliseconds
  friend bool operator==(const StateReport&, const StateReport&) = default;
};

struct RelayOptions {
  // Between two STOP_PENDING reports while Stop of the program runs.
  std::chrono::milliseconds progress_every{1000};
  // Makes the service task's thread; throws std::system_error when it cannot, as std::thread
  // does. Unset: a std::thread.
  std::function<std::thread(std::function<void()>)> spawn{};
};

class ServiceRelay : public std::enable_shared_from_this<ServiceRelay> {
 public:
  struct Callbacks {
    std::function<Status()> start;                     // Start of the program
    std::function<Status()> stop;                      // Stop of the program
    std::function<void(const Error&)> record_error;    // keeps a program error
    std::function<Status(const StateReport&)> report;  // one status report
    // While Stop runs, from the entry: how much longer the program's current step may take
    // (zero when it does not know). Must not block. Unset: zero.
    std::function<std::chrono::milliseconds()> stop_step_left{};
  };
  using Options = RelayOptions;

  static std::shared_ptr<ServiceRelay> Create(Callbacks callbacks, Options options = {});

  ServiceRelay(const ServiceRelay&) = delete;
  ServiceRelay& operator=(const ServiceRelay&) = delete;
  ~ServiceRelay();

  // The control callback's side: returns once the service entry has taken the control, or at
  // once when the relay has ended.
  void Deliver(ServiceControl control, std::uint32_t event_type, void* event_data);

  // The service entry's side: starts the service task, relays until it ends (or a report
  // fails, and then until the task has stopped the program), reports SERVICE_STOPPED with the
  // outcome's exit codes and returns the outcome. Call once.
  Outcome RunEntry();

 private:
  struct Control {
    ServiceControl code{0};
    std::uint32_t event_type = 0;
    void* event_data = nullptr;
  };
  struct Taken {
    Control control;
    StateReport current;  // the last status the entry reported when the task took it
  };

  using Clock = std::chrono::steady_clock;

  ServiceRelay(Callbacks callbacks, Options options);
  void ServiceTask();
  // The entry, when the service task's thread could not be made: ends the relay, records the
  // error and reports SERVICE_STOPPED.
  Outcome EndWithoutTask(const std::system_error& error);
  // The entry relays until the service task has ended (its outcome into `outcome`) or a report
  // failed (kReportFailed, and the failure is returned); then the relay has ended.
  Status Relay(Outcome& outcome);
  // The entry reports the status the task produced and lets the task go on; after a
  // STOP_PENDING, the next progress report is due `progress_every` later.
  Status ReportChange(std::unique_lock<std::mutex>& lock,
                      std::optional<Clock::time_point>& progress_due,
                      std::chrono::milliseconds progress_every);
  // The entry makes one report, numbered as the relay numbers them, with the lock released
  // meanwhile; an error when it failed.
  Status MakeReport(std::unique_lock<std::mutex>& lock, const StateReport& report);
  // The report as it is made: check point and wait hint filled in.
  StateReport Numbered(const StateReport& report) const;
  void EndRelay();
  // The task hands over one status and waits until it has been reported; false when the
  // report failed or the relay had ended.
  bool Produce(const StateReport& report);
  // The task takes the control the entry holds; nullopt once the relay has ended.
  std::optional<Taken> TakeControl();
  void Finish(Outcome outcome);

  Callbacks cb_;
  const Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;              // the entry has stopped relaying
  std::optional<Control> offered_;  // from the callback, not yet taken by the entry
  std::uint64_t offers_made_ = 0;   // tickets, so each Deliver knows its own was taken
  std::uint64_t offers_taken_ = 0;
  std::optional<Control> held_;         // taken by the entry, not yet by the task
  std::optional<StateReport> change_;   // produced by the task, not yet taken by the entry
  std::uint64_t reports_produced_ = 0;  // tickets, so the task knows its own was made
  std::uint64_t reports_made_ = 0;
  bool report_failed_ = false;
  std::optional<Outcome> outcome_;                     // set when the service task ends
  StateReport last_reported_{ServiceState::kStopped};  // written by the entry under mu_
};

}  // namespace quarnel::service_host
