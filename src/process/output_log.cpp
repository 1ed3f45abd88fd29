/*
 * Gathers a child's two output streams and the daemon's marked lines in one queue in memory, which
 * a single thread writes to a rotating file. Copy threads enter through Take and marked lines
 * through EnqueueMarked; both append under mu_, and WriteLoop swaps the queue out and writes it
 * with the mutex released. A run's output blocks its copy threads until a marked line opens the
 * run. Bytes that find no room or fail to be written are counted, and a later line in the file
 * tells how many.
 */
#include "process/output_log.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "log_writer/local_time.h"

namespace quarnel::process {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr std::size_t kMaxRecord = std::size_t{1} << 20;
// While output streams in, the writing task wakes for every kWakeBytes or after kGather.
constexpr std::size_t kWakeBytes = std::size_t{1} << 20;
constexpr std::chrono::milliseconds kGather{20};
constexpr std::string_view kCannotKeepUp = "the file could not keep up with the output";
constexpr std::string_view kNoTask = "no task could be started to write the file";

std::string TimeText(system_clock::time_point t) {
  log_writer::RecordBuffer text;
  log_writer::AppendTimestamp(text, log_writer::LocalTime(t));
  return std::string(text.view());
}

}  // namespace

// One stream of a run, appended to from its copy task.
class OutputLog::Run::Stream final : public OutputSink {
 public:
  Stream(std::shared_ptr<Run> run, int index) : run_(std::move(run)), index_(index) {}
  void Append(std::string_view bytes) override { run_->log_->Take(*run_, index_, bytes, false); }
  void End() override { run_->log_->Take(*run_, index_, {}, true); }

 private:
  // The stream owns its run and the run owns the log, so the log cannot be destroyed while a copy
  // thread still holds a sink.
  std::shared_ptr<Run> run_;
  int index_;
};

OutputLog::Run::Run(std::shared_ptr<OutputLog> log, std::size_t max_line)
    : log_(std::move(log)), cutters_{LineCutter(max_line), LineCutter(max_line)} {}

std::shared_ptr<OutputSink> OutputLog::Run::Stdout() {
  return std::make_shared<Stream>(shared_from_this(), 0);
}

std::shared_ptr<OutputSink> OutputLog::Run::Stderr() {
  return std::make_shared<Stream>(shared_from_this(), 1);
}

void OutputLog::Run::Started(std::uint32_t pid, std::string_view command_line) {
  // Ended measures from here, so Started must come first. The steady clock keeps the duration
  // right when the wall clock is set.
  started_ = steady_clock::now();
  log_->EnqueueMarked(*this, StartedLine(TimeText(log_->Now()), pid, command_line));
}

void OutputLog::Run::StartFailed(std::string_view error) {
  log_->EnqueueMarked(*this, StartFailedLine(TimeText(log_->Now()), error));
}

void OutputLog::Run::Ended(std::string_view status, std::string_view then) {
  const std::string line =
      EndedLine(TimeText(log_->Now()), status, steady_clock::now() - started_, then);
  log_->EnqueueMarked(*this, line);
}

void OutputLog::Run::Note(std::string_view text) {
  log_->EnqueueMarked(*this, NoteLine(TimeText(log_->Now()), text));
}

std::shared_ptr<OutputLog> OutputLog::Open(OutputLogConfig config) {
  std::shared_ptr<OutputLog> log(new OutputLog(std::move(config)));
  std::lock_guard lock(log->mu_);
  log->EnsureWriter();
  return log;
}

OutputLog::OutputLog(OutputLogConfig config) : config_(std::move(config)), writer_(config_.writer) {
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(writer_.limit(), 1));
  max_record_ = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxRecord, limit));
  max_line_ = std::min(config_.max_line, max_record_);
}

OutputLog::~OutputLog() {
  {
    std::lock_guard lock(mu_);
    // WriteLoop returns only once the queue is empty, so the join below waits until the remaining
    // lines are written or counted as lost.
    stopping_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<OutputLog::Run> OutputLog::Begin() {
  {
    std::lock_guard lock(mu_);
    EnsureWriter();
  }
  return std::make_shared<Run>(shared_from_this(), max_line_);
}

void OutputLog::LoadFailed(std::string_view file, std::string_view error) {
  // A run without sinks, made because EnqueueMarked needs one to open.
  const std::shared_ptr<Run> run = Begin();
  EnqueueMarked(*run, LoadFailedLine(TimeText(Now()), file, error));
}

void OutputLog::Note(std::string_view text) {
  const std::shared_ptr<Run> run = Begin();
  EnqueueMarked(*run, NoteLine(TimeText(Now()), text));
}

bool OutputLog::Flush(steady_clock::time_point deadline) {
  std::uint64_t position = 0;
  {
    std::lock_guard lock(mu_);
    // Lines queued after this do not prolong the wait. An unfinished line still in a cutter is not
    // part of queued_.
    position = queued_;
  }
  return WaitFor(position, deadline);
}

system_clock::time_point OutputLog::Now() const {
  return config_.writer.clock ? config_.writer.clock() : system_clock::now();
}

bool OutputLog::EnsureWriter() {
  // A thread stays joinable after its function has returned, so a task that failed and ended is
  // not started again.
  if (thread_.joinable()) return !writer_ended_;
  try {
    thread_ = std::thread([this] { WriteTask(); });
  } catch (const std::exception& e) {
    // Later calls try the start again but do not repeat the report. The sink runs with mu_ held
    // here, so it must not call back into this log.
    if (!thread_failed_) ReportFailure(Error(std::string(kNoTask) + ": " + e.what()));
    thread_failed_ = true;
    return false;
  }
  return true;
}

void OutputLog::Take(Run& run, int stream, std::string_view bytes, bool end) {
  std::unique_lock lock(mu_);
  if (!run.open_ && config_.on_held) {
    // Released so that on_held may open the run itself without a deadlock; the wait below then
    // returns at once.
    lock.unlock();
    config_.on_held();
    lock.lock();
  }
  progress_.wait(lock, [&] { return run.open_; });
  // The cutter appends straight to queue_, so this is the size to return to if the new lines find
  // no room.
  const std::size_t before = queue_.size();
  LineCutter& cutter = run.cutters_[stream];
  if (end) {
    cutter.Finish(queue_);
  } else {
    cutter.Take(bytes, queue_);
  }
  const std::size_t added = queue_.size() - before;
  if (added == 0) return;
  if (!Writing() || queue_.size() > config_.queue_limit) {
    // With a limit of 4194304 and 4194000 bytes waiting, 500 more make 4194500: the queue shrinks
    // back to 4194000 and 500 are counted as lost.
    queue_.resize(before);
    lost_ += added;
    if (lost_reason_.empty()) lost_reason_ = Writing() ? kCannotKeepUp : kNoTask;
    return;
  }
  queued_ += added;
  // While output streams in, the writing task takes it in batches of kWakeBytes or every
  // kGather, rather than being woken for every piece.
  const bool wake = writer_idle_ || queue_.size() >= kWakeBytes;
  lock.unlock();
  if (wake) work_.notify_one();
}

std::uint64_t OutputLog::EnqueueMarked(Run& run, std::string_view line) {
  std::unique_lock lock(mu_);
  // Set even when no task can write, or the copy threads would wait forever in Take. The line
  // joins the queue under the same lock, ahead of the output held back for it.
  run.open_ = true;
  if (EnsureWriter()) {
    queue_ += line;
    queued_ += line.size();
    marked_waiting_ = true;
  } else {
    lost_ += line.size();
    if (lost_reason_.empty()) lost_reason_ = kNoTask;
  }
  const std::uint64_t position = queued_;
  lock.unlock();
  work_.notify_one();
  progress_.notify_all();
  return position;
}

bool OutputLog::WaitFor(std::uint64_t position, steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Without a running task processed_ no longer moves, so the wait ends then too.
  return progress_.wait_until(lock, deadline, [&] { return processed_ >= position || !Writing(); });
}

void OutputLog::WriteTask() {
  try {
    WriteLoop();
  } catch (const std::exception& e) {
    // The task cannot go on (no memory left): from now on the output is counted as lost, and
    // nobody waits for the file.
    ReportFailure(Error(std::string(kNoTask) + ": " + e.what()));
    {
      // Leaving WriteLoop by an exception has already released mu_.
      std::lock_guard lock(mu_);
      writer_ended_ = true;
    }
    progress_.notify_all();
  }
}

void OutputLog::WriteLoop() {
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      writer_idle_ = true;
      work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      writer_idle_ = false;
    }
    if (queue_.empty()) return;
    batch.swap(queue_);  // the queue keeps the room of the previous batch
    // The batch holds everything queued up to this position. Once handled, processed_ moves here
    // even if the bytes were lost, so Flush does not hang on a failing file.
    const std::uint64_t upto = queued_;
    std::uint64_t lost = std::exchange(lost_, 0);
    std::string reason = std::exchange(lost_reason_, {});
    marked_waiting_ = false;
    lock.unlock();

    const std::size_t unwritten = WriteOrDrop(batch, lost, reason);
    batch.clear();

    lock.lock();
    if (lost + unwritten > 0) {
      // Added rather than assigned, because Take may have counted new losses during the write. The
      // older reason replaces theirs.
      lost_ += lost + unwritten;
      if (!reason.empty()) lost_reason_ = std::move(reason);  // the first reason stays
    }
    processed_ = upto;
    progress_.notify_all();
    // Gathers the next batch while output streams in; a marked line goes out at once.
    work_.wait_for(lock, kGather,
                   [&] { return stopping_ || marked_waiting_ || queue_.size() >= kWakeBytes; });
  }
}

std::size_t OutputLog::WriteOrDrop(std::string_view batch, std::uint64_t& lost,
                                   std::string& reason) {
  // lost and reason stay untouched, and WriteLoop adds the dropped batch to them: 500 lost before
  // and a batch of 200 make 700.
  if (failing_ && steady_clock::now() < retry_at_) return batch.size();
  // What was lost is told first, in the place where it is missing.
  Status error;
  std::string told;
  if (lost > 0) told = LostLine(TimeText(Now()), lost, reason);
  std::size_t unwritten = batch.size();
  // An empty `told` counts as written. If the lost line fails, the batch is not tried, so that no
  // output follows an untold gap.
  if (WriteBatch(told, error) == 0) {
    lost = 0;
    reason.clear();
    unwritten = WriteBatch(batch, error);
  }
  if (!error.ok()) {
    if (!failing_) ReportFailure(*error);
    failing_ = true;
    retry_at_ = steady_clock::now() + config_.retry_interval;
    if (reason.empty()) reason = error->text();
  } else {
    failing_ = false;
  }
  return unwritten;
}

std::size_t OutputLog::WriteBatch(std::string_view batch, Status& error) {
  while (!batch.empty()) {
    std::size_t n = batch.size();
    if (n > max_record_) {
      // Records of whole lines, so that a rotation never cuts one.
      const std::size_t nl = batch.rfind('\n', max_record_ - 1);
      // The search starts at the last byte a record may hold: with a record of 10,
      // "abcd\nefgh\nij\n" goes out as 10 bytes, then 3. A line longer than a record, such as a
      // long marked one, is split.
      n = nl == std::string_view::npos ? max_record_ : nl + 1;
    }
    log_writer::fs::WriteResult r = writer_.Write(batch.substr(0, n));
    if (!r.error.ok()) {
      error = std::move(r.error);
      // Counts the rest of this record and what follows it: with 300 left, a record of 100 and 40
      // written, 260 are returned.
      return batch.size() - std::min<std::size_t>(n, static_cast<std::size_t>(r.written));
    }
    batch.remove_prefix(n);
  }
  return 0;
}

void OutputLog::ReportFailure(const Error& error) {
  const std::shared_ptr<log_writer::Sink> sink =
      config_.diagnostics ? config_.diagnostics : log_writer::StderrSink();
  sink->Write(log_writer::LongTime(log_writer::LocalTime(Now())) + " write error: " + error.text() +
              "; output for " + path() + " is dropped until the file can be written again\n")
      .IgnoreError();
}

}  // namespace quarnel::process
