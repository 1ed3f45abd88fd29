// What every supervisor test fixture shares: the recording logger, a signal hub, the supervisor and
// the thread running its Supervise, stopped and joined after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "poll.h"
#include "recording_logger.h"
#include "supervisor/signal_hub.h"
#include "supervisor/supervisor.h"

namespace quarnel::test {

class SupervisorFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (runner_.joinable()) {
      Eventually([&] { return hub_->Deliver(supervisor::Signal::kInterrupt); });
      runner_.join();
    }
    supervisor_.reset();
  }

  // Delivers `s` once Supervise has registered for it, then waits for Supervise to return.
  void SignalAndJoin(supervisor::Signal s) {
    ASSERT_TRUE(Eventually([&] { return hub_->Deliver(s); }));
    runner_.join();
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<supervisor::SignalHub> hub_ = std::make_unique<supervisor::SignalHub>();
  std::unique_ptr<supervisor::Supervisor> supervisor_;
  std::thread runner_;
};

}  // namespace quarnel::test
