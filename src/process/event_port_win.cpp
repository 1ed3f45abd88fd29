#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>
#include <optional>

#include "event_port_win.h"
#include "win/error_text.h"

namespace quarnel::process {
namespace {

using Clock = std::chrono::steady_clock;

// The milliseconds to wait for `deadline`, rounded up, so that a wait never ends before it.
DWORD TimeoutUntil(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  const Clock::time_point now = Clock::now();
  if (deadline <= now) return 0;  // before the subtraction, which a far past would overflow
  const auto left = deadline - now;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<std::int64_t>(ms, INFINITE - 1));
}

// What a job's message means to the port's owner; std::nullopt for the messages it has no use
// for (a process's exit is told by the wait on its handle, which is certain to come).
std::optional<PortEvent> FromJobMessage(DWORD message, ULONG_PTR key, LPOVERLAPPED detail) {
  switch (message) {
    case JOB_OBJECT_MSG_NEW_PROCESS:
      return PortEvent{key, PortEventKind::kNewProcess,
                       static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(detail))};
    case JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO:
      return PortEvent{key, PortEventKind::kTreeEmpty, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace

EventPort::EventPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventPort::~EventPort() = default;

Result<std::shared_ptr<EventPort>> EventPort::Create() {
  auto impl = std::make_unique<Impl>();
  impl->port = win::Handle(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (!impl->port)
    return Error("CreateIoCompletionPort: " + win::LastError().text(), ::GetLastError());
  return std::shared_ptr<EventPort>(new EventPort(std::move(impl)));
}

void EventPort::Post(PortEvent event) {
  // Fails only when the system has no memory left for the packet.
  ::PostQueuedCompletionStatus(impl_->port.get(), kOwnPostBase + static_cast<DWORD>(event.kind),
                               static_cast<ULONG_PTR>(event.key),
                               std::bit_cast<LPOVERLAPPED>(static_cast<ULONG_PTR>(event.value)));
}

std::optional<PortEvent> EventPort::WaitUntil(Clock::time_point deadline) {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!::GetQueuedCompletionStatus(impl_->port.get(), &message, &key, &detail,
                                     TimeoutUntil(deadline))) {
      // Nothing dequeued: the time-out, or a port that cannot be read, which only its owner's
      // deadline can end.
      if (::GetLastError() != WAIT_TIMEOUT) {
        ::Sleep(std::min<DWORD>(TimeoutUntil(deadline), 10));
      }
      if (Clock::now() >= deadline) return std::nullopt;
      continue;
    }
    if (message >= kOwnPostBase) {
      return PortEvent{key, static_cast<PortEventKind>(message - kOwnPostBase),
                       static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(detail))};
    }
    if (std::optional<PortEvent> e = FromJobMessage(message, key, detail)) return e;
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

}  // namespace quarnel::process
