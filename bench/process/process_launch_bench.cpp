// Launch and wait for quarnel_fixture.exe (no actions: it exits 0 at once) through Command, with
// both streams captured and with the null device, against a bare CreateProcessW and
// WaitForSingleObject of the same program; and Command with the job that holds the child's tree
// against Command without one (target: at most 1.05x). The runs are interleaved so that drift of
// the machine affects all alike.
#include <cstdio>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "process/capture_buffer.h"
#include "process/command.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

using quarnel::process::CaptureBuffer;
using quarnel::process::Command;

bool RunCommand(const std::string& fixture, bool capture, bool own_tree = true) {
  Command cmd(fixture, {fixture}, "", {}, quarnel::process::CommandOptions{.own_tree = own_tree});
  if (capture) {
    cmd.SetStdout(std::make_shared<CaptureBuffer>());
    cmd.SetStderr(std::make_shared<CaptureBuffer>());
  }
  return !cmd.Start() && !cmd.Wait();
}

bool RunBare(const std::wstring& fixture) {
  std::wstring line = L"\"" + fixture + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(fixture.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
    return false;
  }
  quarnel::win::Handle process(pi.hProcess);
  quarnel::win::Handle thread(pi.hThread);
  DWORD code = 1;
  return ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
         ::GetExitCodeProcess(process.get(), &code) && code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = quarnel::bench;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 60;
  const std::string fixture = quarnel::test::FixturePath();
  const std::wstring fixture_w = quarnel::win::Widen(fixture);
  std::vector<double> bare, captured, null_sinks, without_job;
  bool ok = true;
  for (int i = 0; i < 3; ++i)
    ok = ok && RunBare(fixture_w) && RunCommand(fixture, true);  // warm-up
  for (int i = 0; i < rounds && ok; ++i) {
    bare.push_back(bench::TimeMs([&] { ok = ok && RunBare(fixture_w); }));
    captured.push_back(bench::TimeMs([&] { ok = ok && RunCommand(fixture, true); }));
    null_sinks.push_back(bench::TimeMs([&] { ok = ok && RunCommand(fixture, false); }));
    without_job.push_back(bench::TimeMs([&] { ok = ok && RunCommand(fixture, true, false); }));
  }
  if (!ok) {
    std::fprintf(stderr, "a launch failed\n");
    return 1;
  }
  const bench::Summary b = bench::Summarize(bare);
  const bench::Summary c = bench::Summarize(captured);
  const bench::Summary n = bench::Summarize(null_sinks);
  const bench::Summary w = bench::Summarize(without_job);
  bench::Print("bare CreateProcessW + wait", b);
  bench::Print("Command Start+Wait, both streams captured", c);
  bench::Print("Command Start+Wait, null device", n);
  bench::Print("Command Start+Wait, captured, without job", w);
  bench::PrintRatio("captured / bare", c, b, 1.2);
  bench::PrintRatio("null device / bare", n, b, 1.2);
  bench::PrintRatio("with its job / without one", c, w, 1.05);
  return 0;
}
