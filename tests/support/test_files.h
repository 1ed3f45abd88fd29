// Helpers for tests: a private temporary directory, whole-file reads and writes, a fake clock, an
// in-memory sink, a scoped zone (POSIX).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "log_writer/sink.h"

#ifdef _WIN32
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
#else
#include <cstdlib>
#include <ctime>
#endif

namespace quarnel::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("quarnel-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // With forward slashes, as the system forms its paths.
  std::string str() const { return path_.generic_string(); }
  std::string file(const std::string& name) const { return str() + "/" + name; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be opened. On Windows other handles may hold it open
// meanwhile, and it may still be renamed or deleted while it is read.
inline std::string ReadFile(const std::string& path) {
#ifdef _WIN32
  win::Handle f(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string out;
  if (!f) return out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(f.get(), buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
  return out;
#else
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
#endif
}

// Creates or truncates the file and writes bytes to it, even while others hold it open; returns
// whether both succeeded.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
#ifdef _WIN32
  win::Handle f(::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD n = 0;
  return f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
         n == bytes.size();
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
#endif
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Sorted names in dir.
inline std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A clock that shows what the test sets; safe to read from any thread.
class FakeClock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point t) : ns_(ToNs(t)) {}
  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(ns_.load())));
  }
  void Set(std::chrono::system_clock::time_point t) { ns_.store(ToNs(t)); }
  void Advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }
  // A std::function-compatible callable sharing this clock.
  static std::function<std::chrono::system_clock::time_point()> Of(std::shared_ptr<FakeClock> c) {
    return [c] { return c->now(); };
  }

 private:
  static std::int64_t ToNs(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  }
  std::atomic<std::int64_t> ns_;
};

// UTC civil time to a time point.
inline std::chrono::system_clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi,
                                                 int s, int ms = 0, int us = 0) {
  using namespace std::chrono;
  const sys_days date = year(y) / month(mo) / day(d);
  return time_point_cast<system_clock::duration>(date + hours(h) + minutes(mi) + seconds(s) +
                                                 milliseconds(ms) + microseconds(us));
}

#ifndef _WIN32
// Changes the process's zone (TZ) for a test and, at the end of its scope, puts back the zone it
// found, or its absence.
class ScopedTz {
 public:
  ScopedTz() {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) saved_ = old;
  }
  ~ScopedTz() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

  void Set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};
#endif

// Keeps every write; can be told to fail.
class MemorySink : public log_writer::Sink {
 public:
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    ++writes_;
    if (fail_) return Error("sink is broken");
    text_.append(bytes);
    return Ok();
  }
  Status Sync() override {
    std::lock_guard lock(mu_);
    ++syncs_;
    return Ok();
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  int syncs() const {
    std::lock_guard lock(mu_);
    return syncs_;
  }
  void set_fail(bool f) {
    std::lock_guard lock(mu_);
    fail_ = f;
  }
  void clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  int writes_ = 0;
  int syncs_ = 0;
  bool fail_ = false;
};

}  // namespace quarnel::test
