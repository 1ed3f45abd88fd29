// What keeping a child's output in its file costs the child. quarnel_fixture.exe writes N bytes
// to its standard output (`lines`: lines of 100 bytes; `out`: no line break at all, so every
// line is cut at the bound); each is timed from the start to the end of the wait:
//   pipe only    Command, both streams copied into an in-memory capture and nowhere else
//   pipe + file  the supervisor's way: the child's output file (OutputLog), its bytes counted
//   plain loop   CreateProcessW with a pipe, ReadFile from it and WriteFile into a file
// Every round runs each variant once, in an order that turns from round to round, so that drift
// of the machine and the order itself affect all alike. The cost is the median of the rounds'
// own ratios, which one disturbed round cannot move. Then a child writes 1 GiB into its file
// with the production limits, and the daemon's memory is read before and after.
//   bench_output_file [MiB per round] [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "process/capture_buffer.h"
#include "process/command.h"
#include "process/output_log.h"
#include "process_stats_win.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

using quarnel::process::CaptureBuffer;
using quarnel::process::Command;
using quarnel::process::OutputLog;

// Passes each piece on, counting the bytes, so that the file's variant checks what it took.
class CountingSink final : public quarnel::process::OutputSink {
 public:
  explicit CountingSink(std::shared_ptr<quarnel::process::OutputSink> next)
      : next_(std::move(next)) {}
  void Append(std::string_view bytes) override {
    total_ += bytes.size();
    next_->Append(bytes);
  }
  void End() override { next_->End(); }
  std::uint64_t total() const { return total_; }

 private:
  std::shared_ptr<quarnel::process::OutputSink> next_;
  std::uint64_t total_ = 0;  // touched only by the stream's copy thread, read after the wait
};

// The fixture writing `bytes` with `action` through Command; with a log, into its file too.
quarnel::Status RunCommand(const std::string& fixture, const char* action, std::uint64_t bytes,
                           OutputLog* log) {
  const std::vector<std::string> args = {fixture, action, std::to_string(bytes)};
  Command cmd(fixture, args, "", {});
  auto out = std::make_shared<CaptureBuffer>();
  std::shared_ptr<CountingSink> counted;
  std::shared_ptr<OutputLog::Run> run;
  if (log != nullptr) {
    run = log->Begin();
    counted = std::make_shared<CountingSink>(run->Stdout());
    cmd.SetStdout(counted);
    cmd.SetStderr(run->Stderr());
  } else {
    cmd.SetStdout(out);
    cmd.SetStderr(std::make_shared<CaptureBuffer>());
  }
  const quarnel::Status started = cmd.Start();
  if (run && !started.ok()) run->StartFailed(started->text());
  if (run && started.ok()) run->Started(cmd.pid(), "bench");
  if (!started.ok()) return started;
  quarnel::Status waited = cmd.Wait();
  if (run) run->Ended(!waited.ok() ? waited->text() : "exit status 0");
  if (!waited.ok()) return waited;
  if ((counted ? counted->total() : out->total()) != bytes)
    return quarnel::Error("the sink took fewer bytes than were written");
  return quarnel::Status();
}

// The same child, its standard output a pipe that a plain loop copies into `file`.
bool RunPlainLoop(const std::wstring& fixture, const char* action, std::uint64_t bytes,
                  const std::wstring& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, 64 * 1024)) return false;
  quarnel::win::Handle read_end(r);
  quarnel::win::Handle write_end(w);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  quarnel::win::Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;

  std::wstring line =
      L"\"" + fixture + L"\" " + quarnel::win::Widen(action) + L" " + std::to_wstring(bytes);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end.get();
  si.hStdError = write_end.get();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(fixture.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return false;
  }
  quarnel::win::Handle process(pi.hProcess);
  quarnel::win::Handle thread(pi.hThread);
  write_end.reset();

  std::vector<char> buf(64 * 1024);
  std::uint64_t copied = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(read_end.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) break;
    DWORD written = 0;
    if (!::WriteFile(out.get(), buf.data(), n, &written, nullptr) || written != n) return false;
    copied += n;
  }
  return ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 && copied == bytes;
}

std::shared_ptr<OutputLog> ProductionLog(const std::string& path) {
  quarnel::process::OutputLogConfig config;
  config.writer.path = path;
  config.writer.max_size_bytes = 50 * 1048576;
  config.writer.max_backups = 10;
  config.writer.max_age_days = 10;
  return OutputLog::Open(std::move(config));
}

// The bytes that the output files of `base` say were lost (none, unless the file fell behind).
void PrintLost(const quarnel::test::TempDir& dir, const std::string& base) {
  std::uint64_t lost = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (!e.path().filename().string().starts_with(base)) continue;
    const std::string text = quarnel::test::ReadFile(quarnel::win::Narrow(e.path().wstring()));
    for (std::size_t at = text.find(" bytes of output were lost"); at != std::string::npos;
         at = text.find(" bytes of output were lost", at + 1)) {
      const std::size_t start = text.rfind(' ', at - 1) + 1;
      lost += std::strtoull(text.c_str() + start, nullptr, 10);
    }
  }
  std::printf("%-44s %llu bytes\n", "lost in the files (of what is kept)",
              static_cast<unsigned long long>(lost));
}

double MBps(std::uint64_t bytes, const quarnel::bench::Summary& s) {
  return s.median_ms > 0 ? static_cast<double>(bytes) / 1e6 / (s.median_ms / 1e3) : 0;
}

bool Compare(const std::string& fixture, const char* action, std::uint64_t bytes, int rounds,
             const quarnel::test::TempDir& dir, std::size_t* refused) {
  namespace bench = quarnel::bench;
  const std::wstring fixture_w = quarnel::win::Widen(fixture);
  const std::wstring plain_file = (dir.path() / "plain.log").wstring();
  const std::string base = std::string(action) + "_cfg";
  auto log = ProductionLog(dir.file(base + ".log"));
  const std::function<quarnel::Status()> runs[] = {
      [&] { return RunCommand(fixture, action, bytes, nullptr); },
      [&] { return RunCommand(fixture, action, bytes, log.get()); },
      [&] {
        if (RunPlainLoop(fixture_w, action, bytes, plain_file)) return quarnel::Status();
        return quarnel::Status(
            quarnel::Error(std::string("the plain loop of `") + action + "` failed"));
      },
  };
  constexpr std::size_t kVariants = std::size(runs);
  for (const auto& run : runs) {
    if (!bench::TimeLaunchMs(run, refused)) return false;  // warm-up
  }
  std::vector<double> ms[kVariants];
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < kVariants; ++k) {
      const std::size_t v = (k + static_cast<std::size_t>(i)) % kVariants;
      const std::optional<double> t = bench::TimeLaunchMs(runs[v], refused);
      if (!t) return false;
      ms[v].push_back(*t);
    }
  }
  const bench::Summary p = bench::Summarize(ms[0]);
  const bench::Summary f = bench::Summarize(ms[1]);
  const bench::Summary l = bench::Summarize(ms[2]);
  std::printf("--- %s %llu bytes\n", action, static_cast<unsigned long long>(bytes));
  bench::Print("pipe only (capture)", p);
  bench::Print("pipe + file (capture and output file)", f);
  bench::Print("plain ReadFile/WriteFile loop", l);
  bench::PrintRoundRatios("pipe + file / pipe only, of each round", ms[1], ms[0], 1.2);
  bench::PrintRatio("the same, of the medians", f, p, 1.2);
  bench::PrintRoundRatios("pipe + file / plain loop, of each round", ms[1], ms[2]);
  std::printf("%-44s %9.1f MB/s  (plain loop %.1f MB/s, pipe only %.1f MB/s)\n",
              "throughput of pipe + file", MBps(bytes, f), MBps(bytes, l), MBps(bytes, p));
  PrintLost(dir, base);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string fixture = quarnel::test::FixturePath();
  const std::uint64_t bytes = mib << 20;
  quarnel::test::TempDir dir;
  std::size_t refused = 0;
  if (!Compare(fixture, "lines", bytes, rounds, dir, &refused) ||
      !Compare(fixture, "out", bytes, rounds, dir, &refused)) {
    return 1;
  }

  // 1 GiB into one file with the production limits: the memory stays where it was.
  auto log = ProductionLog(dir.file("big_cfg.log"));
  const auto write_lines = [&](std::uint64_t n) {
    return quarnel::bench::TimeLaunchMs([&] { return RunCommand(fixture, "lines", n, log.get()); },
                                        &refused);
  };
  if (!write_lines(64 << 20)) return 1;  // buffers at their size
  const quarnel::test::MemoryFigures before = quarnel::test::Memory();
  const std::optional<double> ms = write_lines(std::uint64_t{1} << 30);
  if (!ms) return 1;
  const quarnel::test::MemoryFigures after = quarnel::test::Memory();
  std::printf("--- 1 GiB of lines into its file (%.0f ms, %.1f MB/s)\n", *ms,
              1073.741824 / (*ms / 1e3));
  std::printf(
      "private bytes %zu -> %zu (%+.1f MiB), working set %zu -> %zu\n", before.private_bytes,
      after.private_bytes,
      (static_cast<double>(after.private_bytes) - static_cast<double>(before.private_bytes)) /
          1048576.0,
      before.working_set, after.working_set);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("big_cfg")) ++files;
  }
  std::printf("big_cfg files after pruning: %zu\n", files);
  PrintLost(dir, "big_cfg");
  std::printf("%zu starts refused by Wine and tried again\n", refused);
  return 0;
}
