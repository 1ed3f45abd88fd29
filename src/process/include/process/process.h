// What a supervisor needs of one child process and its tree, and where the child's output goes.
// Command (command.h) is the system's process; tests may put a fake behind the same interface.
//
// Nothing here blocks: a started process tells what happens to it by posting to the event port
// it was started with, and its owner asks the queries below when an event says it is time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "process/event_port.h"

namespace quarnel::process {

// Receives one output stream of a child, piece by piece in the order read, from the one thread
// that drains that stream.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Append(std::string_view bytes) = 0;
  // The stream has ended: nothing more is appended. Called once, by the same thread.
  virtual void End() {}
};

// A failed step that did not fail the whole operation, for the caller to log: the step's name
// and its error.
struct StepError {
  std::string step;
  Error error;
};

// The code a process ended with. Its text, "exit status N", is made only where it is shown
// (ExitStatusText, command_rules.h).
struct ExitStatus {
  std::uint32_t code = 0;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// One Ctrl+C on its way to a console: a sender runs until it has generated the event or given
// up. Destroying it ends a sender that still runs.
class CtrlCSend {
 public:
  virtual ~CtrlCSend() = default;
  // Once kSenderEnded has come: Ok when the event was generated, else why not ("ctrl-c: ...").
  virtual Status result() = 0;
  // Whether the sender has said that it generated the event (kSent), even if it has not
  // ended yet.
  virtual bool sent() = 0;
};

// A process that joined a tree after its start, held so that its id keeps naming it.
class TreeMember {
 public:
  virtual ~TreeMember() = default;
  virtual std::uint32_t pid() const = 0;
  virtual bool Running() = 0;
  // It serves a console rather than using one (conhost.exe): no Ctrl+C is for it. Known only
  // once the process has begun to run: ask again later for one that has only just joined.
  virtual bool ServesConsole() = 0;
  // Ends this one process with exit code 1.
  virtual Status End() = 0;
};

// One process and its tree: started at most once, then watched through its port. Used by one
// thread (its owner); the events come from others.
class Process {
 public:
  virtual ~Process() = default;
  // Sinks for standard output and error, set before Start; null is the null device.
  virtual void SetStdout(std::shared_ptr<OutputSink> sink) = 0;
  virtual void SetStderr(std::shared_ptr<OutputSink> sink) = 0;
  // Starts the process. From then on what happens to it reaches `port` under `key`: kExited
  // once the process has ended; kOutputEnded once for each stream that has a sink, when it
  // ends; with a job, kNewProcess for each process that joins the tree and kTreeEmpty when none
  // is left (not certain to come: TreeEnded() is the answer).
  virtual Status Start(const std::shared_ptr<EventPort>& port, std::uint64_t key) = 0;
  // The process id once started, else 0.
  virtual std::uint32_t pid() const = 0;
  // The command line the process was started with, as it was given to the system.
  virtual const std::string& command_line() const = 0;
  // After a successful Start: why the process runs without the job that was to hold its tree,
  // if it does.
  virtual std::optional<StepError> job_failure() const { return std::nullopt; }

  // The process itself has ended.
  virtual bool Exited() = 0;
  // Once Exited(): its exit status, or why it cannot be read.
  virtual Result<ExitStatus> Exit() = 0;
  // No process of the tree is left: with a job, the job has none; without, the process has
  // ended.
  virtual bool TreeEnded() = 0;
  // Every stream that has a sink has ended.
  virtual bool OutputEnded() = 0;
  // Once OutputEnded(): the first failure to read a stream, if any.
  virtual Status OutputError() = 0;
  // Ends whatever is left of the tree with exit code 1: every process of the job, or, without
  // one, the process. Ok when nothing was left to end.
  virtual Status EndTree() = 0;
  // Sends one console Ctrl+C: to the console of the tree, or, with `only`, to the console of
  // that process, which joined the tree later. Its events reach `port` under `key`.
  virtual Result<std::unique_ptr<CtrlCSend>> BeginCtrlC(const std::shared_ptr<EventPort>& port,
                                                        std::uint64_t key,
                                                        const TreeMember* only) = 0;
  // The process `pid` that a kNewProcess named, held; null when it is not (or no longer) a
  // process of this tree.
  virtual std::unique_ptr<TreeMember> OpenMember(std::uint32_t pid) = 0;
};

}  // namespace quarnel::process
