// The service's program object: Start launches the supervisor on a thread that the program
// owns, Stop runs the stop sequence and joins that thread.
#pragma once

#include <chrono>
#include <thread>

#include "service_host/service_host.h"

namespace quarnel::app {

class Program final : public service_host::ServiceProgram {
 public:
  Program() = default;
  // Ends a supervision that no Stop ended, as Stop does.
  ~Program() override;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts Supervise on a thread of its own and returns at once.
  Status Start(service_host::ServiceHost& host) override;
  // Runs the stop sequence: returns once every supervised process has been stopped and the
  // thread of Supervise has ended.
  Status Stop(service_host::ServiceHost& host) override;
  // How much longer the stop's current step may take.
  std::chrono::milliseconds StopStepLeft() const override;
  // Supervises "zookeeper_cfg", then "kafka_cfg" (startup::kDefinitionNames).
  void Supervise();

 private:
  void EndSupervision();

  std::jthread supervisor_thread_;  // runs Supervise; joined by EndSupervision
};

}  // namespace quarnel::app
