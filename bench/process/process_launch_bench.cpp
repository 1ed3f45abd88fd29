// Launch and wait for quarnel_fixture.exe (no actions: it exits 0 at once) through Command, with
// both streams captured and with the null device, against a bare CreateProcessW and
// WaitForSingleObject of the same program with the same console of its own (CREATE_NO_WINDOW, as
// Command gives every child; target: at most 1.2x), and against one that shares this process's
// console; and Command with the job that holds the child's tree against Command without one
// (target: at most 1.05x). The runs are interleaved so that drift of the machine affects all
// alike. A start that Wine refused is tried again, untimed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "process/capture_buffer.h"
#include "process/command.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

namespace bench = quarnel::bench;
using quarnel::Status;
using quarnel::process::CaptureBuffer;
using quarnel::process::Command;

Status RunCommand(const std::string& fixture, bool capture, bool own_tree = true) {
  Command cmd(fixture, {fixture}, "", {}, quarnel::process::CommandOptions{.own_tree = own_tree});
  if (capture) {
    cmd.SetStdout(std::make_shared<CaptureBuffer>());
    cmd.SetStderr(std::make_shared<CaptureBuffer>());
  }
  if (Status s = cmd.Start(); !s.ok()) return s;
  return cmd.Wait();
}

Status RunBare(const std::wstring& fixture, DWORD flags) {
  std::wstring line = L"\"" + fixture + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(fixture.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &si, &pi)) {
    return quarnel::win::LastError();
  }
  quarnel::win::Handle process(pi.hProcess);
  quarnel::win::Handle thread(pi.hThread);
  DWORD code = 1;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &code)) {
    return quarnel::win::LastError();
  }
  if (code != 0) return quarnel::Error("exit code " + std::to_string(code));
  return quarnel::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string fixture = quarnel::test::FixturePath();
  const std::wstring fixture_w = quarnel::win::Widen(fixture);
  const auto bare = [&] { return RunBare(fixture_w, CREATE_NO_WINDOW); };
  const auto shared_console = [&] { return RunBare(fixture_w, 0); };
  const auto captured = [&] { return RunCommand(fixture, true); };
  const auto null_sinks = [&] { return RunCommand(fixture, false); };
  const auto without_job = [&] { return RunCommand(fixture, true, false); };
  std::vector<double> bare_ms, shared_ms, captured_ms, null_ms, without_job_ms;
  std::size_t refused = 0;
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {  // warm-up
    ok = bench::TimeLaunchMs(bare, &refused) && bench::TimeLaunchMs(captured, &refused);
  }
  for (int i = 0; i < rounds && ok; ++i) {
    const std::optional<double> b = bench::TimeLaunchMs(bare, &refused);
    const std::optional<double> c = b ? bench::TimeLaunchMs(captured, &refused) : std::nullopt;
    const std::optional<double> n = c ? bench::TimeLaunchMs(null_sinks, &refused) : std::nullopt;
    const std::optional<double> w = n ? bench::TimeLaunchMs(without_job, &refused) : std::nullopt;
    const std::optional<double> sh =
        w ? bench::TimeLaunchMs(shared_console, &refused) : std::nullopt;
    ok = sh.has_value();
    if (ok) {
      bare_ms.push_back(*b);
      shared_ms.push_back(*sh);
      captured_ms.push_back(*c);
      null_ms.push_back(*n);
      without_job_ms.push_back(*w);
    }
  }
  if (!ok) return 1;
  const bench::Summary b = bench::Summarize(bare_ms);
  const bench::Summary sh = bench::Summarize(shared_ms);
  const bench::Summary c = bench::Summarize(captured_ms);
  const bench::Summary n = bench::Summarize(null_ms);
  const bench::Summary w = bench::Summarize(without_job_ms);
  bench::Print("bare CreateProcessW + wait, own console", b);
  bench::Print("bare CreateProcessW + wait, shared console", sh);
  bench::Print("Command Start+Wait, both streams captured", c);
  bench::Print("Command Start+Wait, null device", n);
  bench::Print("Command Start+Wait, captured, without job", w);
  bench::PrintRatio("captured / bare", c, b, 1.2);
  bench::PrintRatio("null device / bare", n, b, 1.2);
  bench::PrintRatio("with its job / without one", c, w, 1.05);
  std::printf("%-44s ratio %.3f (the console each child gets)\n",
              "own console / shared console, bare",
              sh.median_ms > 0 ? b.median_ms / sh.median_ms : 0);
  std::printf("%zu starts refused by Wine and tried again\n", refused);
  return 0;
}
