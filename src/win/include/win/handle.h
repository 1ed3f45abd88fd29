// Move-only owners of Windows handles, one per handle kind. Wrap a handle on the line that
// acquires it; get() lends it, release() gives it up without closing.
#pragma once

#include <utility>

#include "win/windows.h"

namespace quarnel::win {

template <class Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() = default;
  explicit UniqueHandle(Type h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  bool valid() const { return Traits::IsValid(h_); }
  explicit operator bool() const { return valid(); }
  Type get() const { return h_; }
  // The caller owns the handle from here on: dropping the result would leak it.
  [[nodiscard]] Type release() { return std::exchange(h_, Traits::Null()); }
  // Closes the handle held, keeping the thread's last error as it was, so that an owner going
  // out of scope between a failing call and GetLastError never changes what it reads.
  void reset(Type h = Traits::Null()) {
    Type old = std::exchange(h_, h);
    if (Traits::IsValid(old)) {
      const DWORD last_error = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(last_error);
    }
  }

 private:
  Type h_ = Traits::Null();
};

// Kernel objects: NULL and INVALID_HANDLE_VALUE both mean "no handle".
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};

struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::CloseServiceHandle(h); }
};

struct RegKeyTraits {
  using Type = HKEY;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};

// Memory the system allocated for the caller to give back with LocalFree (security descriptors,
// SIDs and their texts).
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Null() { return nullptr; }
  static bool IsValid(Type h) { return h != nullptr; }
  static void Close(Type h) { ::LocalFree(h); }
};

// A directory search of FindFirstFileExW.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Null() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};

using Handle = UniqueHandle<KernelHandleTraits>;
using ServiceHandle = UniqueHandle<ServiceHandleTraits>;
using RegKey = UniqueHandle<RegKeyTraits>;
using LocalMemory = UniqueHandle<LocalMemoryTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;

}  // namespace quarnel::win
