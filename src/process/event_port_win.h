// The Windows side of EventPort, for the files of this library that hand the port to the system
// (jobs post their messages to it).
#pragma once

#include <cstdint>

#include "process/event_port.h"
#include "win/handle.h"
#include "win/windows.h"

namespace quarnel::process {

struct EventPort::Impl {
  win::Handle port;  // an I/O completion port
};

// A post of the port's own carries its kind above every job message's number, and its value as
// the overlapped pointer, as a job message carries a process id there.
inline constexpr DWORD kOwnPostBase = 0x100;

// The port's handle, for JOBOBJECT_ASSOCIATE_COMPLETION_PORT.
inline HANDLE NativePort(EventPort& port) { return port.impl().port.get(); }

}  // namespace quarnel::process
