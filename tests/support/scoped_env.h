// A variable of the daemon's environment set (or unset) for one scope, for tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "process/environment.h"

namespace quarnel::test {

// Sets `name` to `value` (std::nullopt: removes it) and, at the end of the scope, puts back
// the value it had, or its absence.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(env::Get(name_)) {
    Put(value);
  }
  ~ScopedEnv() { Put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Put(const std::optional<std::string>& value) {
    if (value) {
      env::Set(name_, *value);
    } else {
      env::Unset(name_);
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quarnel::test
