// What this library's own tests read of a RotatingWriter, beyond its interface. For those tests
// only.
#pragma once

#include <cstdint>

#include "log_writer/rotating_writer.h"

namespace quarnel::log_writer {

class RotatingWriterPeer {
 public:
  // The pruning passes finished so far, which the tests wait for.
  static std::uint64_t PrunePasses(const RotatingWriter& writer) {
    return writer.prune_passes_.load();
  }
};

}  // namespace quarnel::log_writer
