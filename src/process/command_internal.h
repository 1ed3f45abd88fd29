// Test seams of Command, not for the daemon's own use.
#pragma once

#include <optional>

#include "common/error.h"

namespace quarnel::process::internal {

// While set, every job a Command would make fails with this error, as when the system refuses
// one; std::nullopt gives the system's jobs again.
void SetJobFailureForTesting(std::optional<Error> error);

}  // namespace quarnel::process::internal
