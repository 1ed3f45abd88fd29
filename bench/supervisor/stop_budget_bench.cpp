// A stop's budget for a broker whose shutdown takes long: the fixture, started as a server that
// takes 25 s over its shutdown at Ctrl+C, stopped under the default budget (it ends by itself)
// and with stop_timeout_s 5 (it is ended at 5 s). Each line gives how long the stop took and how
// the tree ended; the baseline is the server's own 25 s.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "poll.h"
#include "process/console_ctrl.h"
#include "recording_logger.h"
#include "supervisor/supervisor.h"
#include "test_files.h"

namespace {

namespace te = quarnel::supervisor;

struct Outcome {
  double stop_ms = 0;
  bool ended_by_itself = false;
};

std::optional<Outcome> StopOnce(std::optional<std::chrono::seconds> stop_timeout) {
  quarnel::test::TempDir dir;
  auto logger = std::make_shared<quarnel::test::RecordingLogger>();
  te::SignalHub hub;
  te::SupervisorOptions options;  // the production budget and bounds
  options.signals = &hub;
  options.logger = logger;
  const std::string events = dir.file("events.txt");
  options.load_definition =
      [&](std::string_view) -> quarnel::Result<quarnel::definitions::ProcessDefinition> {
    quarnel::definitions::ProcessDefinition cfg;
    cfg.exe_path = quarnel::test::FixturePath();
    cfg.args = {"ctrlc", events, "25000", "hang"};
    cfg.stop_timeout = stop_timeout;
    return cfg;
  };
  te::Supervisor supervisor(std::move(options));
  std::thread runner([&] { supervisor.Supervise({"kafka_cfg"}); });
  // Its Ctrl+C handler is in place once it runs a moment.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double ms = quarnel::bench::TimeMs([&] { supervisor.Stop().IgnoreError(); });
  quarnel::test::Eventually([&] { return hub.Deliver(te::Signal::kInterrupt); });
  runner.join();
  return Outcome{ms, logger->with_msg("ctrlC.Wait").empty()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == quarnel::process::kCtrlCWord) {
    return quarnel::process::RunCtrlCSender(std::vector<std::string>(argv + 2, argv + argc));
  }
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> stop_timeout;
  } cases[] = {{"default budget (30 s)", std::nullopt},
               {"stop_timeout_s 5", std::chrono::seconds(5)}};
  for (const auto& c : cases) {
    const std::optional<Outcome> o = StopOnce(c.stop_timeout);
    if (!o) return 1;
    std::printf("%-44s stop %9.3f ms, the tree %s (its shutdown: 25000 ms)\n", c.name, o->stop_ms,
                o->ended_by_itself ? "ended by itself" : "was ended by the stop");
  }
  return 0;
}
