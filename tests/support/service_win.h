// The service manager's view of a service, straight from the API, for Windows tests and
// benchmarks.
#pragma once

#include <optional>
#include <string>

#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::test {

// The status of service `name`; empty when the manager, the service or the query fails.
inline std::optional<SERVICE_STATUS_PROCESS> QueryService(const std::string& name) {
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return std::nullopt;
  win::ServiceHandle service(
      ::OpenServiceW(manager.get(), win::Widen(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return std::nullopt;
  SERVICE_STATUS_PROCESS s{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s),
                              sizeof(s), &needed)) {
    return std::nullopt;
  }
  return s;
}

// Whether service `name` is installed and in `state` (SERVICE_RUNNING, SERVICE_STOPPED, ...).
inline bool ServiceIn(const std::string& name, DWORD state) {
  const std::optional<SERVICE_STATUS_PROCESS> s = QueryService(name);
  return s && s->dwCurrentState == state;
}

}  // namespace quarnel::test
