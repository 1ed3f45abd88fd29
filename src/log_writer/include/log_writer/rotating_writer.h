// A log file that is opened on the first write, moved to a time-stamped backup name when the
// next record would take it past its size limit, and whose old backups a task of its own
// deletes by count and age.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "log_writer/file_system.h"
#include "log_writer/sink.h"

namespace quarnel::log_writer {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct RotatingWriterConfig {
  std::string path;
  std::int64_t max_size_bytes = 0;  // 0: 100 MiB; negative: every write fails as too long
  std::int64_t max_backups = 0;     // 0 or less: no count rule
  std::int64_t max_age_days = 0;    // 0 or less: no age rule
  Clock clock;                      // backup names and the age rule; empty: the system clock
  // Writes one record to the open file (tests put a full disk here); empty: fs::File::Write.
  std::function<fs::WriteResult(fs::File& file, std::string_view bytes)> write_file;
};

class RotatingWriter {
 public:
  explicit RotatingWriter(RotatingWriterConfig config);
  ~RotatingWriter();  // stops the pruning task (after its current pass) and closes the file
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends one record; never splits it between two files. A record that was only partly
  // written (a full disk) fails, and the next record begins on a line of its own.
  fs::WriteResult Write(std::string_view bytes);
  // Closes the file; a later write opens it again.
  Status Close();

  std::int64_t limit() const { return limit_; }

 private:
  friend class RotatingWriterPeer;  // rotating_writer_internal.h

  Status OpenExistingOrNew(std::int64_t write_len);
  Status OpenNew(std::int64_t write_len);
  // Moves the file to a free backup name, stepping the stamp while the name is taken.
  Status MoveToBackup();
  Status Rotate(std::int64_t write_len);
  void RequestPrune();
  void PruneLoop();
  void Prune();
  std::chrono::system_clock::time_point Now() const;

  const RotatingWriterConfig config_;
  const std::int64_t limit_;
  const std::string dir_;
  const std::string prefix_;  // backup prefix: file name before its last ".", then "-"
  const std::string ext_;     // from the last "." on

  std::mutex mu_;  // held by every write, from start to end
  fs::File file_;
  std::int64_t size_ = 0;
  bool line_open_ = false;  // the file ends inside a record that was only partly written

  std::mutex prune_mu_;
  std::condition_variable prune_cv_;
  bool prune_pending_ = false;  // the one-request queue
  bool stopping_ = false;
  std::thread prune_thread_;
  std::atomic<std::uint64_t> prune_passes_{0};
};

// A Sink over a shared rotating writer (the file logger's outputs). Sync does nothing.
class RotatingSink : public Sink {
 public:
  explicit RotatingSink(std::shared_ptr<RotatingWriter> writer) : writer_(std::move(writer)) {}
  Status Write(std::string_view bytes) override { return writer_->Write(bytes).error; }
  Status Sync() override { return Ok(); }
  const std::shared_ptr<RotatingWriter>& writer() const { return writer_; }

 private:
  std::shared_ptr<RotatingWriter> writer_;
};

// The backup name of the file prefix + ext at t: prefix, "2023-11-04T21-07-09.045" (UTC,
// milliseconds cut), ext.
std::string BackupName(std::string_view prefix, std::string_view ext,
                       std::chrono::system_clock::time_point t);

// The time in a backup name's stamp ("2023-11-04T21-07-09.045"), or none when it is not
// exactly such a stamp of a valid date and time.
std::optional<std::chrono::system_clock::time_point> ParseBackupStamp(std::string_view stamp);

// The names among entries that a pruning pass deletes.
std::vector<std::string> SelectBackupsToRemove(const std::vector<fs::DirEntry>& entries,
                                               std::string_view prefix, std::string_view ext,
                                               std::int64_t max_backups, std::int64_t max_age_days,
                                               std::chrono::system_clock::time_point now);

}  // namespace quarnel::log_writer
