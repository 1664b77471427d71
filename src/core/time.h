#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorin {

// Whole seconds since the Unix epoch times 1000 plus the sub-second nanoseconds / 1,000,000
// (truncated). Absent for a time before the epoch or one whose milliseconds overflow int64.
std::optional<int64_t> unix_time_ms(std::chrono::system_clock::time_point time);

// Now in milliseconds since the Unix epoch; 0 when the clock is before the epoch.
int64_t now_ms();

}  // namespace quorin
