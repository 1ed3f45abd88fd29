// The service-mode relay between the SCM's threads and the service task.
//
// Three threads take part: the control callback (on the dispatcher thread) delivers controls;
// the service entry (RunEntry, on the thread the SCM made for it) makes every status report,
// in the order the service task produces them; the service task, a thread of the relay's own,
// alone calls Start and Stop of the program.
//
// Deliver never waits for another thread: it notes the control under the relay's lock, which
// no thread holds across a report or a call of the program, and returns. Only two things are
// noted, and both coalesce: that an interrogate waits for its answer, and that a stop was asked
// (STOP, SHUTDOWN and PRESHUTDOWN alike; once one has been, a further one changes nothing). The
// entry answers an interrogate by making the last report again as it was; the service task is
// not involved. Every other control is ignored. The task goes on after producing a status only
// once the entry has made that report, so it never acts on a report that the SCM did not get.
//
// The entry numbers the pending reports. START_PENDING and the first STOP_PENDING carry check
// point 1; while Stop of the program runs, the entry itself reports STOP_PENDING again every
// `progress_every`, the check point raised by one each time. A STOP_PENDING report's wait hint
// comes from how long the program says its current step may still take (PendingWaitHint), the
// first one too, which is made before Stop is called; START_PENDING's is the least one, as
// Start must not block. Every other report carries check point 0 and wait hint 0.
//
// A failed report ends the relay: the task never calls Start after it, and calls Stop when it
// had started the program; the entry waits for the task, records the failure
// ("reporting SERVICE_RUNNING: <error>") and reports SERVICE_STOPPED. So does a service task
// whose thread cannot be made: the relay ends at once ("starting the service task: <error>").
//
// Every exception stops at the thread that meets it. One from Start or Stop of the program is
// that call's failure ("Start of the program threw: <what>", code 1064), with the outcomes
// kStartThrew and kStopThrew; one from a report is that report's failure; one from
// stop_step_left counts as "does not know" (zero). So the run always ends with its final report.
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
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "common/exception.h"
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
  // does (any other exception is met too). Unset: a std::thread.
  std::function<std::thread(std::function<void()>)> spawn{};
};

// "<doing> threw: <what>" with ERROR_EXCEPTION_IN_SERVICE: the exception being handled as the
// failure of the step that met it. Call it only inside a catch block.
Error CurrentExceptionError(std::string_view doing);

class ServiceRelay : public std::enable_shared_from_this<ServiceRelay> {
 public:
  struct Callbacks {
    std::function<Status()> start;                     // Start of the program
    std::function<Status()> stop;                      // Stop of the program
    std::function<void(const Error&)> record_error;    // keeps a program error
    std::function<Status(const StateReport&)> report;  // one status report
    // For each STOP_PENDING report, from the entry: how much longer the program's current step
    // may take, or, for the first report, made before Stop is called, how long the first step
    // of a stop begun now would take (zero when it does not know). Must not block. Unset: zero.
    std::function<std::chrono::milliseconds()> stop_step_left{};
  };
  using Options = RelayOptions;

  static std::shared_ptr<ServiceRelay> Create(Callbacks callbacks, Options options = {});

  ServiceRelay(const ServiceRelay&) = delete;
  ServiceRelay& operator=(const ServiceRelay&) = delete;
  ~ServiceRelay();

  // The control callback's side: notes the control for the entry and the task and returns,
  // without waiting for either; does nothing once the relay has ended.
  void Deliver(ServiceControl control);

  // The service entry's side: starts the service task, relays until it ends (or a report
  // fails, and then until the task has stopped the program), reports SERVICE_STOPPED with the
  // outcome's exit codes and returns the outcome. Call once.
  Outcome RunEntry();

 private:
  using Clock = std::chrono::steady_clock;

  ServiceRelay(Callbacks callbacks, Options options);
  void ServiceTask();
  // The task's steps: `started` once Start of the program has succeeded, `stop_called` once
  // Stop of the program is about to be called.
  void RunTask(bool& started, bool& stop_called);
  // Start or Stop of the program; an exception from it is its failure, and sets `threw`.
  Status CallProgram(const std::function<Status()>& call, std::string_view name, bool& threw);
  // The entry, when the service task's thread could not be made: ends the relay, records the
  // error and reports SERVICE_STOPPED.
  Outcome EndWithoutTask(const Error& error, Outcome outcome);
  // The entry relays until the service task has ended (its outcome into `outcome`) or a report
  // failed (kReportFailed, and the failure is returned); then the relay has ended.
  Status Relay(Outcome& outcome);
  Status RelaySteps(std::unique_lock<std::mutex>& lock, Outcome& outcome);
  // The entry reports the status the task produced and lets the task go on; after a
  // STOP_PENDING, the next progress report is due `progress_every` later.
  Status ReportChange(std::unique_lock<std::mutex>& lock,
                      std::optional<Clock::time_point>& progress_due,
                      std::chrono::milliseconds progress_every);
  // The entry makes one report, with the lock released meanwhile; numbered as the relay
  // numbers them, or exactly as given (an interrogate's answer). An error when it failed.
  Status MakeReport(std::unique_lock<std::mutex>& lock, const StateReport& report,
                    bool renumber = true);
  // The report as it is made: check point and wait hint filled in.
  StateReport Numbered(const StateReport& report) const;
  std::chrono::milliseconds StopStepLeft() const;
  void Record(const Error& error) const;
  void FinalReport(Outcome outcome, std::uint32_t report_code = 0) const;
  void EndRelay();
  // The task hands over one status and waits until it has been reported; false when the
  // report failed or the relay had ended.
  bool Produce(const StateReport& report);
  // The task waits until a stop is asked; false once the relay has ended.
  bool WaitForStop();
  void Finish(Outcome outcome);

  Callbacks cb_;
  const Options options_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;                  // the entry has stopped relaying
  bool stop_asked_ = false;             // a STOP, SHUTDOWN or PRESHUTDOWN has been delivered
  bool interrogate_ = false;            // an INTERROGATE waits for its answer
  std::optional<StateReport> change_;   // produced by the task, not yet taken by the entry
  std::uint64_t reports_produced_ = 0;  // tickets, so the task knows its own was made
  std::uint64_t reports_made_ = 0;
  bool report_failed_ = false;
  std::optional<Outcome> outcome_;  // set when the service task ends
  // The last report made; none before the first. Written by the entry under mu_.
  std::optional<StateReport> last_reported_;
};

}  // namespace quarnel::service_host
