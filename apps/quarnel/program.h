// The service's program object: Start launches the supervisor on a task of its own, Stop runs
// the stop sequence.
#pragma once

#include <chrono>

#include "service_host/service_host.h"

namespace quarnel::app {

class Program final : public service_host::ServiceProgram {
 public:
  // Starts Supervise on a task of its own and returns at once.
  Status Start(service_host::ServiceHost& host) override;
  // Runs Stop: returns once every supervised process has been stopped.
  Status Stop(service_host::ServiceHost& host) override;
  // How much longer the stop's current step may take.
  std::chrono::milliseconds StopStepLeft() const override;
  // Supervises "zookeeper_cfg", then "kafka_cfg".
  void Supervise();
};

}  // namespace quarnel::app
