// Errors as values: a failure carries its text and, where the system gave one, its code in the
// domain it came from (a Win32 error or an errno value).
//
// Status and Result read one way: ok() tells success from failure, and neither converts to
// bool. Reaching the error of an ok Status or Result, or the value of a failed Result, is a
// fault of the caller, checked in every build (common/check.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/check.h"

namespace quarnel {

// Where an error's code comes from.
enum class ErrorDomain : std::uint8_t {
  kWindows,  // a Win32 error code (GetLastError), or an NTSTATUS where noted
  kPosix,    // an errno value (the native builds' file system, std::thread's failures)
};

class Error {
 public:
  // An error with a Windows error code, or none (0).
  explicit Error(std::string text, std::uint32_t code = 0) : text_(std::move(text)), code_(code) {}
  Error(std::string text, ErrorDomain domain, std::uint32_t code)
      : text_(std::move(text)), code_(code), domain_(domain) {}
  // An errno value's error.
  static Error Posix(std::string text, int errno_value) {
    return Error(std::move(text), ErrorDomain::kPosix, static_cast<std::uint32_t>(errno_value));
  }
  // `prefix` and what a std::system_error says, with its code in its domain: the system's
  // category is Windows' on Windows, any other is errno's.
  static Error FromSystemError(std::string_view prefix, const std::system_error& e) {
#ifdef _WIN32
    const bool windows = e.code().category() == std::system_category();
#else
    const bool windows = false;
#endif
    return Error(std::string(prefix) + e.what(),
                 windows ? ErrorDomain::kWindows : ErrorDomain::kPosix,
                 static_cast<std::uint32_t>(e.code().value()));
  }

  const std::string& text() const { return text_; }
  // The Windows error code (GetLastError, or an NTSTATUS where noted); 0 when there is none or
  // the code is of another domain.
  std::uint32_t code() const { return domain_ == ErrorDomain::kWindows ? code_ : 0; }
  // The errno value; 0 when there is none or the code is of another domain.
  int posix_code() const { return domain_ == ErrorDomain::kPosix ? static_cast<int>(code_) : 0; }
  ErrorDomain domain() const { return domain_; }
  // The same error, its text after `prefix` (what failed, with the reason this error gives).
  Error WithPrefix(std::string_view prefix) const {
    return Error(std::string(prefix) + text_, domain_, code_);
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::uint32_t code_ = 0;
  ErrorDomain domain_ = ErrorDomain::kWindows;
};

// "An error or none": an ok Status (Ok(), std::nullopt) is success. It cannot be dropped
// unnoticed: a caller that means to drop one says so with IgnoreError(). * and -> reach the
// error of a Status that is not ok.
class [[nodiscard]] Status {
 public:
  Status() = default;
  // Implicit, so that a function returns Ok(), std::nullopt or an Error as its Status.
  Status(std::nullopt_t) {}                          // NOLINT(google-explicit-constructor)
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }

  const Error& operator*() const& { return CheckedError(); }
  Error& operator*() & { return CheckedError(); }
  Error&& operator*() && { return std::move(CheckedError()); }
  const Error* operator->() const { return &CheckedError(); }
  Error* operator->() { return &CheckedError(); }

  // Drops the status on purpose: the failure, if any, is of no interest here.
  void IgnoreError() const {}

  friend bool operator==(const Status&, const Status&) = default;
  friend bool operator==(const Status& s, std::nullopt_t) { return s.ok(); }

 private:
  const Error& CheckedError() const {
    QUARNEL_CHECK(!ok(), "the error of an ok Status");
    return *error_;
  }
  Error& CheckedError() {
    QUARNEL_CHECK(!ok(), "the error of an ok Status");
    return *error_;
  }

  std::optional<Error> error_;
};

inline Status Ok() { return std::nullopt; }

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so that a function returns its value or an Error as its Result.
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }

  T& value() & { return CheckedValue(); }
  const T& value() const& { return CheckedValue(); }
  T&& value() && { return std::move(CheckedValue()); }
  const Error& error() const {
    QUARNEL_CHECK(!ok(), "the error of an ok Result");
    return *std::get_if<1>(&v_);
  }

  // The error as a Status: an ok one when this holds a value.
  Status status() const { return ok() ? Status{} : Status{error()}; }

  // Drops the result on purpose: neither the value nor the failure is of interest here.
  void IgnoreError() const {}

 private:
  const T& CheckedValue() const {
    QUARNEL_CHECK(ok(), "the value of a failed Result");
    return *std::get_if<0>(&v_);
  }
  T& CheckedValue() {
    QUARNEL_CHECK(ok(), "the value of a failed Result");
    return *std::get_if<0>(&v_);
  }

  std::variant<T, Error> v_;
};

}  // namespace quarnel
