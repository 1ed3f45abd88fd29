// What every supervisor test fixture shares: the recording logger installed as daemonLogger, a
// signal hub, the supervisor and the thread running its RunCmds, stopped and joined after each
// test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "poll.h"
#include "recording_logger.h"
#include "tools_executor/cmds.h"
#include "tools_executor/signals.h"
#include "tools_executor/state.h"

namespace quarnel::tools_executor::testing {

class SupervisorFixture : public ::testing::Test {
 protected:
  void SetUp() override { daemonLogger = logger_; }
  void TearDown() override {
    if (runner_.joinable()) {
      quarnel::test::Eventually([&] { return hub_->Deliver(Signal::Interrupt); });
      runner_.join();
    }
    supervisor_.reset();
    daemonLogger = nullptr;
  }

  // Delivers `s` once RunCmds has registered for it, then waits for RunCmds to return.
  void SignalAndJoin(Signal s) {
    ASSERT_TRUE(quarnel::test::Eventually([&] { return hub_->Deliver(s); }));
    runner_.join();
  }

  std::shared_ptr<quarnel::testing::RecordingLogger> logger_ =
      std::make_shared<quarnel::testing::RecordingLogger>();
  std::unique_ptr<SignalHub> hub_ = std::make_unique<SignalHub>();
  std::unique_ptr<Supervisor> supervisor_;
  std::thread runner_;
};

}  // namespace quarnel::tools_executor::testing
