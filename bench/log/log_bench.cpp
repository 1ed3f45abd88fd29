// Logging figures (never tests), each against a baseline measured in the same run:
// (a) one file-logger record against a raw single write of the same bytes to an append-mode
//     file of the same kind, in the same directory, the two interleaved; for the worked
//     example ("c.cmd.Wait", error "exit status 1") and for a record with fields (a string, an
//     int, an error). Targets: at most 1.05 times the raw write on the host, 1.10 on Windows.
// (b) encoding of each record alone. Targets: 120 ns on the host, 180 ns on Windows.
// (c) a console record that the sampling drops (target on the host: 35 ns), beside what the
//     sampling cannot do without: reading the clock, hashing the message, one atomic add.
// Host builds run these through Google Benchmark, the Windows build through bench/harness.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/options.h"
#include "log_writer/encoder.h"
#include "log_writer/sink.h"
#include "sampler.h"
#include "test_files.h"

#ifdef _WIN32
#include "harness.h"
#include "win/utf16.h"
#include "win/windows.h"
#else
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace stdfs = std::filesystem;
using namespace quarnel;
using log::LogField;

class NullSink : public log_writer::Sink {
 public:
  Status Write(std::string_view) override { return Ok(); }
  Status Sync() override { return Ok(); }
};

const Error kExitError("exit status 1");
const std::string kExitText = kExitError.text();

// The worked example, as the file logger encodes it.
log_writer::Record ExampleRecord() {
  log_writer::Record r;
  r.level = log_writer::Level::kError;
  r.time = std::chrono::system_clock::now();
  r.has_caller = true;
  r.caller_file = "/work/main/src/tools_executor/cmds.cpp";
  r.caller_line = 57;
  r.msg = "c.cmd.Wait";
  r.error = &kExitText;
  return r;
}

// A record with a string, an int and an error field.
std::vector<LogField> SomeFields() {
  return {LogField::String("name", "kafka"), LogField::Int("pid", 4242),
          LogField::NamedError("error", kExitError)};
}

std::string Encoded(const log_writer::Record& r) {
  log_writer::RecordBuffer out;
  log_writer::LocalTimeCache times;
  log_writer::EncodeRecord(out, r, times);
  return std::string(out.view());
}

// A raw append-mode file: one write call per record. Like the log file it starts afresh at
// 50 MiB, so that both files stay in the same size range.
class RawFile {
 public:
  explicit RawFile(const stdfs::path& p) : path_(p) { Open(); }
  ~RawFile() { Close(); }
  bool Write(const std::string& bytes) {
    if (size_ + bytes.size() > kLimit) {
      Close();
      Open();
    }
    size_ += bytes.size();
#ifdef _WIN32
    DWORD n = 0;
    return ::WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) != 0;
#else
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
#endif
  }

 private:
  static constexpr std::size_t kLimit = 50 * 1048576;
  void Open() {
    size_ = 0;
#ifdef _WIN32
    ::CloseHandle(::CreateFileW(path_.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    h_ = ::CreateFileW(path_.wstring().c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
  }
  void Close() {
#ifdef _WIN32
    ::CloseHandle(h_);
#else
    ::close(fd_);
#endif
  }
  stdfs::path path_;
  std::size_t size_ = 0;
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

struct Fixtures {
  test::TempDir dir;
  std::shared_ptr<log::Logger> file_logger;
  std::shared_ptr<log::Logger> console_logger;
  std::unique_ptr<RawFile> raw;
  const std::string example_bytes = Encoded(ExampleRecord());
  std::string fields_bytes;
  // The encoding cases' records, with their times fixed.
  log_writer::Record example = ExampleRecord();
  log_writer::Record with_fields = ExampleRecord();
  const std::vector<LogField> fields = SomeFields();
  log_writer::LocalTimeCache times;
  log_writer::RecordBuffer buffer;
  std::atomic<std::uint64_t> counter{0};  // for the sampling's floor

  Fixtures() {
    log::FileLoggerConfig config{
        (dir.path() / "log").generic_string(), "quarnel-err.log", "quarnel-info.log", 50, 10, 10};
    file_logger = log::NewFileLogger(config).value();
    log::LoggerOptions console;
    console.output = std::make_shared<NullSink>();
    console.diagnostics = std::make_shared<NullSink>();
    console_logger = log::NewConsoleLogger(console).value();
    raw = std::make_unique<RawFile>(dir.path() / "raw.log");
    with_fields.msg = "c.cmd.Start";
    with_fields.error = nullptr;
    with_fields.fields = fields;
    fields_bytes = Encoded(with_fields);
  }

  void FileRecord() { file_logger->ErrErr("c.cmd.Wait", kExitError); }
  void FileRecordWithFields() {
    file_logger->Error("c.cmd.Start",
                       {LogField::String("name", "kafka"), LogField::Int("pid", 4242),
                        LogField::NamedError("error", kExitError)});
  }
  void RawWrite() { raw->Write(example_bytes); }
  void RawWriteWithFields() { raw->Write(fields_bytes); }
  void Encode(const log_writer::Record& r) {
    buffer.clear();
    log_writer::EncodeRecord(buffer, r, times);
  }
  void DroppedConsoleRecord() { console_logger->Info("c.cmd.Wait"); }
  // What a dropped record cannot do without.
  std::uint64_t SamplingFloor() {
    const auto t = std::chrono::system_clock::now().time_since_epoch().count();
    return counter.fetch_add(log::Sampler::Fnv1a32("c.cmd.Wait") + static_cast<std::uint64_t>(t));
  }
};

Fixtures& SharedFixtures() {
  static Fixtures f;
  return f;
}

}  // namespace

#ifdef _WIN32

namespace {

namespace bench = quarnel::bench;

// Nanoseconds per call of op, for `samples` batches of `batch` calls.
template <class F>
std::vector<double> PerCall(F op, int batch, int samples) {
  std::vector<double> ns;
  for (int s = 0; s < samples; ++s) {
    ns.push_back(bench::TimeMs([&] {
                   for (int i = 0; i < batch; ++i) op();
                 }) *
                 1e6 / batch);
  }
  return ns;
}

void PrintNs(const char* name, const bench::Summary& s, double target = 0) {
  std::printf("%-44s median %9.1f ns  min %9.1f ns  mean %9.1f ns  (%zu samples)", name,
              s.median_ms, s.min_ms, s.mean_ms, s.samples);
  if (target > 0)
    std::printf("  target <= %.0f: %s", target, s.median_ms <= target ? "met" : "NOT met");
  std::printf("\n");
}

// (a): batches of the two, one after the other, so that drift affects both alike; the figure
// is the median of the ratios of neighbouring batches.
template <class Logged, class Raw>
void CompareWithRawWrite(const char* what, Logged logged, Raw raw) {
  constexpr int kBatch = 500;
  constexpr int kPairs = 101;
  for (int i = 0; i < kBatch; ++i) logged(), raw();  // warm-up
  std::vector<double> logger_ns, raw_ns, ratios;
  for (int s = 0; s < kPairs; ++s) {
    logger_ns.push_back(PerCall(logged, kBatch, 1)[0]);
    raw_ns.push_back(PerCall(raw, kBatch, 1)[0]);
    ratios.push_back(logger_ns.back() / raw_ns.back());
  }
  const std::string name = std::string("file logger record (") + what + ")";
  PrintNs(name.c_str(), bench::Summarize(logger_ns));
  PrintNs("raw write of the same bytes", bench::Summarize(raw_ns));
  const double ratio = bench::Summarize(ratios).median_ms;
  std::printf("%-44s ratio %.3f (target <= 1.10: %s)\n", "file logger / raw write", ratio,
              ratio <= 1.10 ? "met" : "NOT met");
}

}  // namespace

int main() {
  Fixtures& f = SharedFixtures();
  CompareWithRawWrite(
      "worked example", [&] { f.FileRecord(); }, [&] { f.RawWrite(); });
  CompareWithRawWrite(
      "with fields", [&] { f.FileRecordWithFields(); }, [&] { f.RawWriteWithFields(); });
  constexpr int kBatch = 100000;
  constexpr int kSamples = 25;
  PrintNs("record encoding (worked example)",
          bench::Summarize(PerCall([&] { f.Encode(f.example); }, kBatch, kSamples)), 180);
  PrintNs("record encoding (with fields)",
          bench::Summarize(PerCall([&] { f.Encode(f.with_fields); }, kBatch, kSamples)), 180);
  PrintNs("console record dropped by sampling",
          bench::Summarize(PerCall([&] { f.DroppedConsoleRecord(); }, kBatch, kSamples)));
  volatile std::uint64_t sink = 0;
  PrintNs("  its floor: clock, hash, one atomic add",
          bench::Summarize(PerCall([&] { sink = f.SamplingFloor(); }, kBatch, kSamples)));
  return 0;
}

#else

namespace {

// (a) with the two interleaved in batches, so that drift of the machine and of the page cache
// affects both alike. The figure is the median of the ratios of neighbouring batches, which
// one slow write (a new page of the file, the cache written back) does not move; the ratio of
// the totals is shown beside it.
template <class Logged, class Raw>
void CompareWithRawWrite(benchmark::State& state, Logged logged, Raw raw) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  Clock::duration logger{}, raw_total{};
  std::vector<double> ratios;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) logged();
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) raw();
    auto t2 = Clock::now();
    logger += t1 - t0;
    raw_total += t2 - t1;
    ratios.push_back(std::chrono::duration<double>(t1 - t0) /
                     std::chrono::duration<double>(t2 - t1));
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  const double logger_ns = std::chrono::duration<double, std::nano>(logger).count() / n;
  const double raw_ns = std::chrono::duration<double, std::nano>(raw_total).count() / n;
  std::sort(ratios.begin(), ratios.end());
  state.counters["logger_ns"] = logger_ns;
  state.counters["raw_ns"] = raw_ns;
  state.counters["ratio_of_totals"] = raw_ns > 0 ? logger_ns / raw_ns : 0;
  state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

}  // namespace

static void BM_FileLoggerRecord(benchmark::State& state) {
  for (auto _ : state) SharedFixtures().FileRecord();
}
static void BM_RawWriteSameBytes(benchmark::State& state) {
  for (auto _ : state) SharedFixtures().RawWrite();
}
static void BM_FileLoggerVsRawWrite(benchmark::State& state) {
  CompareWithRawWrite(
      state, [] { SharedFixtures().FileRecord(); }, [] { SharedFixtures().RawWrite(); });
}
static void BM_FileLoggerVsRawWriteWithFields(benchmark::State& state) {
  CompareWithRawWrite(
      state, [] { SharedFixtures().FileRecordWithFields(); },
      [] { SharedFixtures().RawWriteWithFields(); });
}
static void BM_RecordEncoding(benchmark::State& state) {
  for (auto _ : state) {
    SharedFixtures().Encode(SharedFixtures().example);
    benchmark::DoNotOptimize(SharedFixtures().buffer.view().data());
  }
}
static void BM_RecordEncodingWithFields(benchmark::State& state) {
  for (auto _ : state) {
    SharedFixtures().Encode(SharedFixtures().with_fields);
    benchmark::DoNotOptimize(SharedFixtures().buffer.view().data());
  }
}
static void BM_ConsoleRecordDroppedBySampling(benchmark::State& state) {
  for (auto _ : state) SharedFixtures().DroppedConsoleRecord();
}
static void BM_SamplingFloorClockHashAtomicAdd(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SharedFixtures().SamplingFloor());
}
BENCHMARK(BM_FileLoggerRecord);
BENCHMARK(BM_RawWriteSameBytes);
BENCHMARK(BM_FileLoggerVsRawWrite);
BENCHMARK(BM_FileLoggerVsRawWriteWithFields);
BENCHMARK(BM_RecordEncoding);
BENCHMARK(BM_RecordEncodingWithFields);
BENCHMARK(BM_ConsoleRecordDroppedBySampling);
BENCHMARK(BM_SamplingFloorClockHashAtomicAdd);
BENCHMARK_MAIN();

#endif
