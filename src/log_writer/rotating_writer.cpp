#include "log_writer/rotating_writer.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "common/path.h"
#include "log_writer/local_time.h"

namespace quarnel::log_writer {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kMegabyte = std::int64_t{1024} * 1024;
constexpr std::int64_t kDefaultMaxSize = 100 * kMegabyte;
constexpr std::uint32_t kDirMode = 0744;
constexpr std::uint32_t kFileMode = 0644;
constexpr std::string_view kCompressSuffix = ".gz";
constexpr int kMaxStampSteps = 1000;

Error Wrap(std::string_view what, const Error& e) { return e.WithPrefix(what); }

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Backup {
  std::string name;
  system_clock::time_point time;
};

std::optional<system_clock::time_point> BackupTime(const std::string& name, std::string_view prefix,
                                                   std::string_view ext) {
  if (name.size() < prefix.size() + ext.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return std::nullopt;
  return ParseBackupStamp(
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - ext.size()));
}

// A file of the log directory. The paths made here are written with forward slashes, as the
// daemon writes the configured path.
std::string PathIn(const std::string& dir, std::string_view name) {
  return path::ToSlash(path::Join(dir, name));
}

}  // namespace

std::string BackupName(std::string_view prefix, std::string_view ext, system_clock::time_point t) {
  const CivilTime c = UtcTime(t);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02dT%02d-%02d-%02d.%03d",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                c.nanos / 1000000);
  std::string out(prefix);
  out += stamp;
  out += ext;
  return out;
}

std::optional<system_clock::time_point> ParseBackupStamp(std::string_view s) {
  // 2006-01-02T15-04-05.000
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  if (s.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2), ms = num(20, 3);
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t secs = DaysFromCivil(year, month, day) * 86400 + std::int64_t{hour} * 3600 +
                            std::int64_t{minute} * 60 + second;
  // A stamp the clock cannot hold (years before 1678 or after 2261 with nanosecond clocks)
  // still names a backup: the oldest or newest possible one.
  constexpr std::int64_t kMaxSecs =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  if (secs > kMaxSecs) return system_clock::time_point::max();
  if (secs < -kMaxSecs) return system_clock::time_point::min();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::milliseconds(ms)));
}

std::vector<std::string> SelectBackupsToRemove(const std::vector<fs::DirEntry>& entries,
                                               std::string_view prefix, std::string_view ext,
                                               std::int64_t max_backups, std::int64_t max_age_days,
                                               system_clock::time_point now) {
  const std::string gz_ext = std::string(ext) + std::string(kCompressSuffix);
  std::vector<Backup> backups;
  for (const auto& e : entries) {
    if (e.is_dir) continue;
    auto t = BackupTime(e.name, prefix, ext);
    if (!t) t = BackupTime(e.name, prefix, gz_ext);
    if (t) backups.push_back({e.name, *t});
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const Backup& a, const Backup& b) { return a.time > b.time; });

  std::vector<std::string> removals;
  if (max_backups > 0 && static_cast<std::uint64_t>(max_backups) < backups.size()) {
    std::set<std::string_view> preserved;
    std::vector<Backup> remaining;
    for (auto& b : backups) {
      std::string_view name = b.name;
      if (name.ends_with(kCompressSuffix)) name.remove_suffix(kCompressSuffix.size());
      preserved.insert(name);
      if (static_cast<std::int64_t>(preserved.size()) > max_backups) {
        removals.push_back(b.name);
      } else {
        remaining.push_back(b);
      }
    }
    backups = std::move(remaining);
  }
  // Past some 250 years nothing this clock can show is old enough.
  if (max_age_days > 0 && max_age_days < 100000) {
    const auto cutoff = now - std::chrono::hours(24 * max_age_days);
    for (const auto& b : backups) {
      if (b.time < cutoff) removals.push_back(b.name);
    }
  }
  return removals;
}

RotatingWriter::RotatingWriter(RotatingWriterConfig config)
    : config_(std::move(config)),
      limit_(config_.max_size_bytes == 0 ? kDefaultMaxSize : config_.max_size_bytes),
      dir_(path::ToSlash(path::Dir(config_.path))),
      prefix_([&] {
        const std::string name = path::Base(config_.path);
        return name.substr(0, name.size() - ExtensionOf(name).size()) + "-";
      }()),
      ext_(ExtensionOf(path::Base(config_.path))) {}

RotatingWriter::~RotatingWriter() {
  {
    std::lock_guard lock(prune_mu_);
    stopping_ = true;
  }
  prune_cv_.notify_all();
  if (prune_thread_.joinable()) prune_thread_.join();
}

system_clock::time_point RotatingWriter::Now() const {
  return config_.clock ? config_.clock() : system_clock::now();
}

fs::WriteResult RotatingWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  const auto n = static_cast<std::int64_t>(bytes.size());
  if (n > limit_) {
    char text[96];
    std::snprintf(text, sizeof text, "write length %lld exceeds maximum file size %lld",
                  static_cast<long long>(n), static_cast<long long>(limit_));
    return {0, Error(text)};
  }
  if (!file_.is_open()) {
    if (Status s = OpenExistingOrNew(n); !s.ok()) return {0, std::move(s)};
  }
  if (size_ + n + (line_open_ ? 1 : 0) > limit_) {
    if (Status s = Rotate(n); !s.ok()) return {0, std::move(s)};
  }
  // After a partly written record the next one starts on a line of its own, in the same write.
  std::string joined;
  std::string_view out = bytes;
  if (line_open_ && !bytes.empty()) {
    joined.reserve(bytes.size() + 1);
    joined += '\n';
    joined += bytes;
    out = joined;
  }
  fs::WriteResult r = config_.write_file ? config_.write_file(file_, out) : file_.Write(out);
  size_ += r.written;
  const auto prefix = static_cast<std::int64_t>(out.size() - bytes.size());
  // The file now ends inside a record when some of the record, not only the line break in front
  // of it, was written, but not all of it. When nothing was written it ends as it did.
  if (r.written > 0) {
    line_open_ = r.written > prefix && r.written < static_cast<std::int64_t>(out.size());
  }
  if (r.error.ok() && r.written < static_cast<std::int64_t>(out.size())) {
    r.error = Error("write " + config_.path + ": wrote " + std::to_string(r.written) + " of " +
                    std::to_string(out.size()) + " bytes");
  }
  r.written = std::max<std::int64_t>(0, r.written - prefix);  // of the record's own bytes
  return r;
}

Status RotatingWriter::Close() {
  std::lock_guard lock(mu_);
  return file_.Close();
}

Status RotatingWriter::OpenExistingOrNew(std::int64_t write_len) {
  RequestPrune();
  const fs::StatResult st = fs::Stat(config_.path);
  if (!st.error.ok()) return Wrap("error getting log file info: ", *st.error);
  if (!st.exists) return OpenNew(write_len);
  if (st.size + write_len >= limit_) return Rotate(write_len);
  auto f = fs::File::OpenAppend(config_.path);
  if (!f.ok()) return OpenNew(write_len);
  file_ = std::move(f).value();
  size_ = st.size;
  return Ok();
}

Status RotatingWriter::OpenNew(std::int64_t write_len) {
  if (Status s = fs::MkdirAll(dir_, kDirMode); !s.ok()) {
    return Wrap("can't make directories for new logfile: ", *s);
  }
  std::uint32_t mode = kFileMode;
  const fs::StatResult st = fs::Stat(config_.path);
  if (st.exists) {
    mode = st.mode;
    if (Status s = MoveToBackup(); !s.ok()) {
      // Another program holds the file (the other writer of it, or a reader that does not share
      // deletion), or the backup name cannot be had: rather than lose the record, append it to
      // the file as it is, past the limit, up to twice the limit; the next record tries the
      // rotation again.
      if (st.size + write_len - limit_ <= limit_) {
        if (auto f = fs::File::OpenAppend(config_.path); f.ok()) {
          file_ = std::move(f).value();
          size_ = st.size;
          return Ok();
        }
      }
      return Wrap("can't rename log file: ", *s);
    }
  }
  auto f = fs::File::Create(config_.path, mode);
  if (!f.ok()) return Wrap("can't open new logfile: ", f.error());
  file_ = std::move(f).value();
  // Another writer of the same file may have made it in the meantime: count what it holds.
  const fs::StatResult created = fs::Stat(config_.path);
  size_ = created.exists ? created.size : 0;
  line_open_ = false;
  return Ok();
}

Status RotatingWriter::MoveToBackup() {
  // The move never replaces a file: a name that is taken (two rotations within one millisecond,
  // or the other writer of this file rotating at the same moment) steps the stamp on.
  auto stamp = Now();
  for (int step = 1;; ++step) {
    Status s = fs::Rename(config_.path, PathIn(dir_, BackupName(prefix_, ext_, stamp)));
    if (s.ok() || !fs::IsExists(*s) || step == kMaxStampSteps) return s;
    stamp += std::chrono::milliseconds(1);
  }
}

Status RotatingWriter::Rotate(std::int64_t write_len) {
  if (Status s = file_.Close(); !s.ok()) return s;  // the file is forgotten either way
  if (Status s = OpenNew(write_len); !s.ok()) return s;
  RequestPrune();
  return Ok();
}

void RotatingWriter::RequestPrune() {
  std::lock_guard lock(prune_mu_);
  if (stopping_) return;
  if (!prune_thread_.joinable()) {
    try {
      prune_thread_ = std::thread([this] { PruneLoop(); });
    } catch (const std::system_error&) {
      return;  // no task to serve it; the next request tries again
    }
  }
  if (!prune_pending_) {
    prune_pending_ = true;
    prune_cv_.notify_one();
  }
}

void RotatingWriter::PruneLoop() {
  std::unique_lock lock(prune_mu_);
  for (;;) {
    prune_cv_.wait(lock, [this] { return prune_pending_ || stopping_; });
    if (stopping_) return;
    prune_pending_ = false;
    lock.unlock();
    Prune();
    prune_passes_.fetch_add(1);
    lock.lock();
  }
}

void RotatingWriter::Prune() {
  if (config_.max_backups == 0 && config_.max_age_days == 0) return;
  auto entries = fs::List(dir_);
  if (!entries.ok()) return;
  for (const auto& name : SelectBackupsToRemove(entries.value(), prefix_, ext_, config_.max_backups,
                                                config_.max_age_days, Now())) {
    fs::Remove(PathIn(dir_, name)).IgnoreError();
  }
}

}  // namespace quarnel::log_writer
