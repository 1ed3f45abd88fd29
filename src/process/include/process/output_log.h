// The file that keeps a supervised child's output: both streams, in whole lines, with a marked
// line of the daemon's own at each start and end, written through a rotating writer by a task of
// its own, so that the file never holds the child up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "log_writer/rotating_writer.h"
#include "log_writer/sink.h"
#include "process/output_lines.h"
#include "process/process.h"

namespace quarnel::process {

struct OutputLogConfig {
  // The file, its limits and clock (which also dates the marked lines), its write seam.
  log_writer::RotatingWriterConfig writer;
  // Where a failure to write the file is reported, once until a write succeeds again; empty:
  // standard error.
  std::shared_ptr<log_writer::Sink> diagnostics;
  // The longest line written, its line break included; longer ones are cut (LineCutter). Never
  // more than the file's size limit.
  std::size_t max_line = LineCutter::kDefaultMaxLine;
  // Bytes that may wait for the file; lines that find no room are counted as lost.
  std::size_t queue_limit = std::size_t{4} << 20;
  // After a failed write, the output is dropped, and counted, for this long before the next try.
  std::chrono::milliseconds retry_interval{1000};
  // Told, from the appending thread, each time output comes before its run's start line and is
  // held back for it; empty: nobody. Tests use it to know the order.
  std::function<void()> on_held = {};
};

class OutputLog : public std::enable_shared_from_this<OutputLog> {
 public:
  // Opens nothing until the first line; never fails (failures show as they happen).
  static std::shared_ptr<OutputLog> Open(OutputLogConfig config);
  // Writes what still waits, then stops the writing task.
  ~OutputLog();
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  // One start of the process. Its sinks hold their output back until Started or StartFailed,
  // so that the start line comes first.
  class Run : public std::enable_shared_from_this<Run> {
   public:
    Run(std::shared_ptr<OutputLog> log, std::size_t max_line);
    std::shared_ptr<OutputSink> Stdout();
    std::shared_ptr<OutputSink> Stderr();
    // The start succeeded: the start line, then the output.
    void Started(std::uint32_t pid, std::string_view command_line);
    // The start failed: its line.
    void StartFailed(std::string_view error);
    // The process and both streams have ended, with `status` ("exit status 1"): the end line,
    // followed by `then` (EndedLine).
    void Ended(std::string_view status, std::string_view then = {});
    // A line of what the daemon did to the process, at any time after Started.
    void Note(std::string_view text);

   private:
    class Stream;
    friend class OutputLog;

    std::shared_ptr<OutputLog> log_;
    LineCutter cutters_[2];  // guarded by the log's mutex, as is open_
    bool open_ = false;
    std::chrono::steady_clock::time_point started_;
  };

  // Every marked line is queued and returns at once: its caller (the supervisor's loop) never
  // waits for the disk. Flush waits for it.
  std::shared_ptr<Run> Begin();
  // The definition of the process, read from `file`, could not be loaded: its line.
  void LoadFailed(std::string_view file, std::string_view error);
  // A line of the daemon's own that concerns no one start (a warning).
  void Note(std::string_view text);
  // Waits until the file has taken (or lost) everything queued so far, at most until
  // `deadline`; true once it has.
  bool Flush(std::chrono::steady_clock::time_point deadline);
  const std::string& path() const { return config_.writer.path; }

 private:
  explicit OutputLog(OutputLogConfig config);
  std::chrono::system_clock::time_point Now() const;
  // Makes sure the writing task runs; false when it cannot be started. Under mu_.
  bool EnsureWriter();
  // Queues the lines that `bytes` of a run's stream complete (with `end`, its unfinished last
  // line), once the run is open; lines that find no room are lost.
  void Take(Run& run, int stream, std::string_view bytes, bool end);
  // Queues a line of the daemon's own, room or not, and opens `run`; returns its queue position.
  std::uint64_t EnqueueMarked(Run& run, std::string_view line);
  // Waits (at most until `deadline`) until the file has taken the queue up to `position`.
  bool WaitFor(std::uint64_t position, std::chrono::steady_clock::time_point deadline);
  // The writing task's body: WriteLoop, and the end of the task when it fails.
  void WriteTask();
  void WriteLoop();
  // The writing task runs. Under mu_.
  bool Writing() const { return thread_.joinable() && !writer_ended_; }
  // The writing task's: writes the batch, after the line of the bytes `lost` before it, unless
  // the file failed less than retry_interval ago; returns the bytes of the batch not written.
  // lost and reason keep what is still lost of before the batch; a failed write becomes the
  // reason when there was none.
  std::size_t WriteOrDrop(std::string_view batch, std::uint64_t& lost, std::string& reason);
  // Writes the batch in records of whole lines; returns the bytes not written, with the error.
  std::size_t WriteBatch(std::string_view batch, Status& error);
  void ReportFailure(const Error& error);

  const OutputLogConfig config_;
  std::size_t max_line_;  // config_.max_line, at most the file's limit
  std::size_t max_record_;
  log_writer::RotatingWriter writer_;  // touched only by the writing task

  std::mutex mu_;
  std::condition_variable work_;      // the queue has lines, or the task should stop
  std::condition_variable progress_;  // processed_ moved, or a run opened
  std::string queue_;
  std::uint64_t queued_ = 0;     // bytes ever queued
  std::uint64_t processed_ = 0;  // of those, written or lost
  std::uint64_t lost_ = 0;       // bytes lost since the last lost line
  std::string lost_reason_;      // the first reason for them
  bool marked_waiting_ = false;  // a marked line is queued: it is written without delay
  bool writer_idle_ = false;     // the writing task waits for the first line after a pause
  bool stopping_ = false;
  std::thread thread_;          // the writing task, once it could be started
  bool thread_failed_ = false;  // its start failed, and that was reported
  bool writer_ended_ = false;   // it failed and ended

  // The writing task's own.
  bool failing_ = false;
  std::chrono::steady_clock::time_point retry_at_;
};

}  // namespace quarnel::process
