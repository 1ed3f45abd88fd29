/*
 * Lets a record through by its place in the current window of a counter found by level and message
 * hash, so messages that share a slot share a count.
 */
#include "sampler.h"

namespace quarnel::log {

Sampler::Sampler() : counters_(new Counter[kLevels * kSlots]) {}

std::uint32_t Sampler::Fnv1a32(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

bool Sampler::Check(Level level, std::string_view msg, std::int64_t t) {
  const int row = static_cast<int>(level) - static_cast<int>(Level::kDebug);
  if (row < 0 || row >= static_cast<int>(kLevels)) return true;
  Counter& c = counters_[static_cast<std::size_t>(row) * kSlots + Fnv1a32(msg) % kSlots];
  std::uint64_t n = 0;
  const std::int64_t reset_at = c.reset_at.load();
  // A fresh counter has reset_at 0, so its first record opens a window.
  if (t < reset_at) {
    n = c.count.fetch_add(1) + 1;
  } else {
    c.count.store(1);
    std::int64_t expected = reset_at;
    if (c.reset_at.compare_exchange_strong(expected, t + kTickNanos)) {
      n = 1;
    } else {
      // Another task opened the window meanwhile and set the count to 1 as well.
      n = c.count.fetch_add(1) + 1;
    }
  }
  // Records 1 to 100 pass, then 200, 300 and so on; for 150 the remainder is 50, and it is
  // dropped.
  return n <= kFirst || (n - kFirst) % kThereafter == 0;
}

}  // namespace quarnel::log
