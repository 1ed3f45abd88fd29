// Errors as values: a failure carries its text and, where Windows gave one, its code.
//
// Status and Result read one way: ok() tells success from failure, and neither converts to
// bool. Reaching the error of an ok Status or Result, or the value of a failed Result, is a
// fault of the caller, checked in every build (common/check.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/check.h"

namespace quarnel {

class Error {
 public:
  explicit Error(std::string text, std::uint32_t code = 0) : text_(std::move(text)), code_(code) {}

  const std::string& text() const { return text_; }
  // The Windows error code (GetLastError, or an NTSTATUS where noted), 0 when there is none.
  std::uint32_t code() const { return code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::uint32_t code_ = 0;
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
