/*
 * Converts system_clock time points to Unix milliseconds, refusing pre-epoch times and overflow;
 * now_ms falls back to 0.
 */
#include "core/time.h"

#include <limits>

namespace quorin {

std::optional<int64_t> unix_time_ms(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return std::nullopt;
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
  const int64_t s = secs.count();
  // The bound keeps s * 1000 + 999 within int64.
  if (s > (std::numeric_limits<int64_t>::max() - 999) / 1000) return std::nullopt;
  return s * 1000 + nanos / 1'000'000;
}

int64_t now_ms() { return unix_time_ms(std::chrono::system_clock::now()).value_or(0); }

}  // namespace quorin
