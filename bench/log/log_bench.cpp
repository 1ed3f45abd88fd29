// Logging figures (never tests):
// (a) one file-logger record shaped like the worked example ("c.cmd.Wait", error "exit status
//     1") against a raw single write of the same bytes to an append-mode file of the same
//     kind, in the same directory (target: at most 1.3 times the raw write);
// (b) encoding of that record alone (target on the host: under 250 ns);
// (c) a console record that the sampling drops (target on the host: under 60 ns).
// Host builds run these through Google Benchmark, the Windows build through bench/harness.h.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "log/log.h"
#include "log/options.h"
#include "log_writer/encoder.h"
#include "log_writer/sink.h"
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

class NullSink : public log_writer::Sink {
 public:
  Status Write(std::string_view) override { return Ok(); }
  Status Sync() override { return Ok(); }
};

// The encoded record as the file logger writes it.
log_writer::Record exampleFields() {
  static const std::string error = "exit status 1";
  log_writer::Record r;
  r.level = log_writer::Level::Error;
  r.time = std::chrono::system_clock::now();
  r.has_caller = true;
  r.caller_file = "/work/main/src/tools_executor/cmds.cpp";
  r.caller_line = 57;
  r.msg = "c.cmd.Wait";
  r.error = &error;
  return r;
}

std::string exampleRecord() {
  log_writer::RecordBuffer out;
  log_writer::LocalTimeCache times;
  log_writer::EncodeRecord(out, exampleFields(), times);
  return std::string(out.view());
}

// A raw append-mode file: one write call per record. Like the log file it starts afresh at
// 50 MiB, so that both files stay in the same size range.
class RawFile {
 public:
  explicit RawFile(const stdfs::path& p) : path_(p) { open(); }
  ~RawFile() { close(); }
  bool Write(const std::string& bytes) {
    if (size_ + bytes.size() > kLimit) {
      close();
      open();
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
  void open() {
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
  void close() {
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
  const std::string record = exampleRecord();
  const Error exit_error{"exit status 1"};
  // The encoding case's record, with its time fixed.
  log_writer::Record encode = exampleFields();
  log_writer::LocalTimeCache times;
  log_writer::RecordBuffer buffer;

  Fixtures() {
    log::FileLoggerConfig config{
        (dir.path() / "log").generic_string(), "quarnel-err.log", "quarnel-info.log", 50, 10, 10};
    file_logger = log::NewFileLogger(config).value();
    log::LoggerOptions console;
    console.output = std::make_shared<NullSink>();
    console.diagnostics = std::make_shared<NullSink>();
    console_logger = log::NewConsoleLogger(console).value();
    raw = std::make_unique<RawFile>(dir.path() / "raw.log");
  }

  void FileRecord() { file_logger->ErrErr("c.cmd.Wait", exit_error); }
  void RawWrite() { raw->Write(record); }
  void Encode() {
    buffer.clear();
    log_writer::EncodeRecord(buffer, encode, times);
  }
  void DroppedConsoleRecord() { console_logger->Info("c.cmd.Wait"); }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

}  // namespace

#ifdef _WIN32

namespace {

// Nanoseconds per operation: the median of samples of `batch` calls each.
template <class F>
quarnel::bench::Summary perOp(F op, int batch, int samples) {
  std::vector<double> ns;
  for (int i = 0; i < batch; ++i) op();  // warm-up
  for (int s = 0; s < samples; ++s) {
    const double ms = quarnel::bench::TimeMs([&] {
      for (int i = 0; i < batch; ++i) op();
    });
    ns.push_back(ms * 1e6 / batch);
  }
  return quarnel::bench::Summarize(ns);
}

void printNs(const char* name, const quarnel::bench::Summary& s) {
  std::printf("%-44s median %9.1f ns  min %9.1f ns  mean %9.1f ns  (%zu samples)\n", name,
              s.median_ms, s.min_ms, s.mean_ms, s.samples);
}

}  // namespace

int main() {
  Fixtures& f = fixtures();
  // (a) interleaved, so that drift affects both alike.
  std::vector<double> logger_ns, raw_ns;
  constexpr int kBatch = 2000;
  for (int i = 0; i < kBatch; ++i) f.FileRecord(), f.RawWrite();
  for (int s = 0; s < 25; ++s) {
    logger_ns.push_back(quarnel::bench::TimeMs([&] {
                          for (int i = 0; i < kBatch; ++i) f.FileRecord();
                        }) *
                        1e6 / kBatch);
    raw_ns.push_back(quarnel::bench::TimeMs([&] {
                       for (int i = 0; i < kBatch; ++i) f.RawWrite();
                     }) *
                     1e6 / kBatch);
  }
  const auto logger = quarnel::bench::Summarize(logger_ns);
  const auto raw = quarnel::bench::Summarize(raw_ns);
  printNs("file logger record (worked example)", logger);
  printNs("raw write of the same bytes", raw);
  quarnel::bench::PrintRatio("file logger / raw write", logger, raw, 1.3);
  printNs("record encoding", perOp([&] { f.Encode(); }, 100000, 25));
  printNs("console record dropped by sampling",
          perOp([&] { f.DroppedConsoleRecord(); }, 100000, 25));
  return 0;
}

#else

static void BM_FileLoggerRecord(benchmark::State& state) {
  for (auto _ : state) fixtures().FileRecord();
}
static void BM_RawWriteSameBytes(benchmark::State& state) {
  for (auto _ : state) fixtures().RawWrite();
}
// (a) with the two interleaved in batches, so that drift of the machine and of the page cache
// affects both alike; the ratio is the figure.
static void BM_FileLoggerVsRawWrite(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 256;
  Clock::duration logger{}, raw{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) fixtures().FileRecord();
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) fixtures().RawWrite();
    auto t2 = Clock::now();
    logger += t1 - t0;
    raw += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  const double logger_ns = std::chrono::duration<double, std::nano>(logger).count() / n;
  const double raw_ns = std::chrono::duration<double, std::nano>(raw).count() / n;
  state.counters["logger_ns"] = logger_ns;
  state.counters["raw_ns"] = raw_ns;
  state.counters["ratio"] = raw_ns > 0 ? logger_ns / raw_ns : 0;
}
static void BM_RecordEncoding(benchmark::State& state) {
  for (auto _ : state) {
    fixtures().Encode();
    benchmark::DoNotOptimize(fixtures().buffer.view().data());
  }
}
static void BM_ConsoleRecordDroppedBySampling(benchmark::State& state) {
  for (auto _ : state) fixtures().DroppedConsoleRecord();
}
BENCHMARK(BM_FileLoggerRecord);
BENCHMARK(BM_RawWriteSameBytes);
BENCHMARK(BM_FileLoggerVsRawWrite);
BENCHMARK(BM_RecordEncoding);
BENCHMARK(BM_ConsoleRecordDroppedBySampling);
BENCHMARK_MAIN();

#endif
