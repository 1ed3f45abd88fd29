// What every supervisor test fixture shares: the recording logger, a signal hub, the supervisor and
// the thread running its RunCmds, stopped and joined after each test.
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
      Eventually([&] { return hub_->Deliver(tools_executor::Signal::Interrupt); });
      runner_.join();
    }
    supervisor_.reset();
  }

  // Delivers `s` once RunCmds has registered for it, then waits for RunCmds to return.
  void SignalAndJoin(tools_executor::Signal s) {
    ASSERT_TRUE(Eventually([&] { return hub_->Deliver(s); }));
    runner_.join();
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<tools_executor::SignalHub> hub_ = std::make_unique<tools_executor::SignalHub>();
  std::unique_ptr<tools_executor::Supervisor> supervisor_;
  std::thread runner_;
};

}  // namespace quarnel::test
