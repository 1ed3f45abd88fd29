// The service manager's view of a service, straight from the API, for Windows tests and
// benchmarks.
#pragma once

#include <cwchar>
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

// Sets the WaitToKillServiceTimeout setting (a REG_SZ of milliseconds) for the life of the
// object, then puts back what was there.
class WaitToKillSetting {
 public:
  explicit WaitToKillSetting(const wchar_t* value) {
    wchar_t old[64];
    DWORD size = sizeof(old);
    DWORD type = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, kControl, kName, RRF_RT_REG_SZ, &type, old, &size) ==
        ERROR_SUCCESS) {
      saved_ = std::wstring(old);
    }
    set_ = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kControl, kName, REG_SZ, value,
                             static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  ~WaitToKillSetting() {
    if (saved_) {
      ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kControl, kName, REG_SZ, saved_->c_str(),
                        static_cast<DWORD>((saved_->size() + 1) * sizeof(wchar_t)));
    } else {
      ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kControl, kName);
    }
  }
  WaitToKillSetting(const WaitToKillSetting&) = delete;
  WaitToKillSetting& operator=(const WaitToKillSetting&) = delete;
  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* kControl = L"SYSTEM\\CurrentControlSet\\Control";
  static constexpr const wchar_t* kName = L"WaitToKillServiceTimeout";
  std::optional<std::wstring> saved_;
  bool set_ = false;
};

}  // namespace quarnel::test
