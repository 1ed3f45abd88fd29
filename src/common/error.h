// Errors as values: a failure carries its text and, where Windows gave one, its code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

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

// "An error or none": an empty Status (Ok(), std::nullopt) is success. It cannot be dropped
// unnoticed: a caller that means to drop one says so with IgnoreError(). It reads as an
// optional Error: true when it holds an error, and * and -> reach that error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(std::nullopt_t) {}                          // NOLINT(google-explicit-constructor)
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool has_value() const { return error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  const Error& operator*() const& { return *error_; }
  Error& operator*() & { return *error_; }
  Error&& operator*() && { return *std::move(error_); }
  const Error* operator->() const { return &*error_; }
  Error* operator->() { return &*error_; }

  // Drops the status on purpose: the failure, if any, is of no interest here.
  void IgnoreError() const {}

  friend bool operator==(const Status&, const Status&) = default;
  friend bool operator==(const Status& s, std::nullopt_t) { return !s.has_value(); }

 private:
  std::optional<Error> error_;
};

inline Status Ok() { return std::nullopt; }

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

  // The error as a Status: std::nullopt when this holds a value.
  Status status() const { return ok() ? Status{} : Status{error()}; }

  // Drops the result on purpose: neither the value nor the failure is of interest here.
  void IgnoreError() const {}

 private:
  std::variant<T, Error> v_;
};

}  // namespace quarnel
