/*
 * Turns the signaling of a kernel object into one post on a port: Register gives the system a raw
 * pointer to the new PortWait, Fire posts through it, and the destructor ends the wait before the
 * members Fire reads go away.
 */
#include "port_wait_win.h"

#include <utility>

#include "win/error_text.h"

namespace quarnel::process {

PortWait::PortWait(std::shared_ptr<EventPort> port, PortEvent event)
    : port_(std::move(port)), event_(event) {}

Result<std::unique_ptr<PortWait>> PortWait::Register(HANDLE object, std::shared_ptr<EventPort> port,
                                                     PortEvent event) {
  std::unique_ptr<PortWait> wait(new PortWait(std::move(port), event));
  // A system thread waits and posts: the post is all that runs there, and it never blocks.
  if (!::RegisterWaitForSingleObject(&wait->wait_, object, &PortWait::Fire, wait.get(), INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
    // `wait` is destroyed on the error return; a null wait_ keeps the destructor from
    // unregistering anything.
    wait->wait_ = nullptr;
    const DWORD code = ::GetLastError();
    return win::PrefixedError("RegisterWaitForSingleObject: ", code);
  }
  return wait;
}

PortWait::~PortWait() {
  // INVALID_HANDLE_VALUE blocks until a running Fire has returned, so destroying a PortWait from
  // inside its own Fire would deadlock.
  if (wait_ != nullptr) ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
}

VOID CALLBACK PortWait::Fire(PVOID self, BOOLEAN) {
  auto* wait = static_cast<PortWait*>(self);
  wait->port_->Post(wait->event_);
}

}  // namespace quarnel::process
