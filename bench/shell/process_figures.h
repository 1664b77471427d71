// What the shell benches report beside their timings: the machine's load, medians, and the
// resident sizes of this process and of its web content processes, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorin::bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg has them.
std::string load_average();

// The upper median of values (not empty).
double median(std::vector<double> values);

// The number after `key` (such as "VmRSS:") in /proc/PID/status, in KiB; -1 where there is none.
long status_kib(pid_t pid, std::string_view key);

// The resident size in KiB of the web content processes that descend from this one.
long web_process_kib();

}  // namespace quorin::bench
