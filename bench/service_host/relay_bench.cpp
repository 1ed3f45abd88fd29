// The control handler's figure (never a test): one ServiceRelay::Deliver while Stop of the program
// is held open, each control of the mix that the SCM may send then (INTERROGATE, which the entry
// answers with a report, STOP, SHUTDOWN, PRESHUTDOWN and PAUSE), beside its baseline measured in
// the same run: a bare lock of a mutex and notify_all of a condition variable that a thread waits
// on, which is what Deliver cannot do without. Target: every Deliver returns within 10 ms.
// Besides, the same mix delivered while the service runs (no stop; STOP left out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "relay.h"

namespace {

using quarnel::Ok;
using quarnel::Status;
using quarnel::service_host::Outcome;
using quarnel::service_host::ServiceControl;
using quarnel::service_host::ServiceRelay;
using quarnel::service_host::ServiceState;
using quarnel::service_host::StateReport;
using Clock = std::chrono::steady_clock;

// Every sample of one figure, in nanoseconds, across Google Benchmark's runs of it.
struct Samples {
  std::vector<double> ns;
  void Add(Clock::duration d) { ns.push_back(std::chrono::duration<double, std::nano>(d).count()); }
};
Samples during_stop, while_running, baseline;

class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// One service run of the relay, with reports that cost nothing; Stop of the program waits on a
// gate that the destructor opens.
class Run {
 public:
  Run() {
    relay_ = ServiceRelay::Create({
        .start = [] { return Ok(); },
        .stop =
            [this] {
              in_stop_ = true;
              gate_.Wait();
              return Ok();
            },
        .record_error = [](const quarnel::Error&) {},
        .report = [this](const StateReport& r) -> Status {
          if (r.state == ServiceState::kRunning) running_ = true;
          return Ok();
        },
    });
    entry_ = std::async(std::launch::async, [this] { return relay_->RunEntry(); });
    while (!running_) std::this_thread::yield();
  }
  ~Run() {
    if (!in_stop_) relay_->Deliver(ServiceControl::kStop);
    gate_.Open();
    entry_.get();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void BeginStop() {
    relay_->Deliver(ServiceControl::kStop);
    while (!in_stop_) std::this_thread::yield();
  }
  ServiceRelay& relay() { return *relay_; }

 private:
  std::shared_ptr<ServiceRelay> relay_;
  Gate gate_;
  std::atomic<bool> running_{false};
  std::atomic<bool> in_stop_{false};
  std::future<Outcome> entry_;
};

void TimeDelivers(benchmark::State& state, ServiceRelay& relay,
                  const std::vector<ServiceControl>& mix, Samples& samples) {
  std::size_t i = 0;
  for (auto _ : state) {
    const ServiceControl control = mix[i++ % mix.size()];
    const Clock::time_point t0 = Clock::now();
    relay.Deliver(control);
    const Clock::duration took = Clock::now() - t0;
    samples.Add(took);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}

void BM_DeliverDuringStop(benchmark::State& state) {
  Run run;
  run.BeginStop();
  TimeDelivers(state, run.relay(),
               {ServiceControl::kInterrogate, ServiceControl::kStop, ServiceControl::kShutdown,
                ServiceControl::kPreshutdown, ServiceControl::kPause},
               during_stop);
}

void BM_DeliverWhileRunning(benchmark::State& state) {
  Run run;
  TimeDelivers(state, run.relay(),
               {ServiceControl::kInterrogate, ServiceControl::kPause, ServiceControl::kContinue},
               while_running);
}

// A thread waits on the condition variable, as the entry and the service task wait on the
// relay's; each iteration locks, sets a flag and wakes it, as Deliver does.
void BM_BareLockAndNotify(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;
  bool done = false;
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    while (!done) {
      cv.wait(lock, [&] { return flag || done; });
      flag = false;
    }
  });
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    {
      std::lock_guard lock(mu);
      flag = true;
      cv.notify_all();
    }
    const Clock::duration took = Clock::now() - t0;
    baseline.Add(took);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  waiter.join();
}

BENCHMARK(BM_DeliverDuringStop)->UseManualTime();
BENCHMARK(BM_DeliverWhileRunning)->UseManualTime();
BENCHMARK(BM_BareLockAndNotify)->UseManualTime();

struct Figure {
  double median = 0;
  double p99 = 0;
  double max = 0;
};

Figure Summarize(std::vector<double> ns) {
  Figure f;
  if (ns.empty()) return f;
  std::sort(ns.begin(), ns.end());
  f.median = ns[ns.size() / 2];
  f.p99 = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
  f.max = ns.back();
  return f;
}

void Print(const char* name, const Samples& samples) {
  const Figure f = Summarize(samples.ns);
  std::printf("%-36s median %9.1f ns  p99 %9.1f ns  max %11.1f ns  (%zu samples)\n", name, f.median,
              f.p99, f.max, samples.ns.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  Print("Deliver during a stop", during_stop);
  Print("Deliver while running", while_running);
  Print("bare lock + notify_all (baseline)", baseline);
  const Figure stop = Summarize(during_stop.ns);
  const Figure base = Summarize(baseline.ns);
  if (base.median > 0) {
    std::printf("Deliver during a stop / baseline: median ratio %.2f\n", stop.median / base.median);
  }
  constexpr double kTargetNs = 10e6;  // 10 ms
  const bool met = !during_stop.ns.empty() && stop.max <= kTargetNs;
  std::printf("every Deliver during a stop within 10 ms (longest %.3f ms): %s\n", stop.max / 1e6,
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
