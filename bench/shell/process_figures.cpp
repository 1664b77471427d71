/*
 * Reads /proc for the shell benches' side figures: load averages, an upper median, a KiB field of
 * a status file, and the summed resident size of web content processes that web_process_kib finds
 * by walking ancestry through parent_of.
 */
#include "process_figures.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorin::bench {

namespace {

pid_t parent_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may hold spaces or ')', so the last ')' is used; ") " then the state,
  // then the parent's pid follow it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

}  // namespace

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  // With four values index 2, the upper middle, is taken.
  return values[values.size() / 2];
}

long status_kib(pid_t pid, std::string_view key) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:   1234 kB", stol skips the spaces and stops at " kB", giving 1234.
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The sandbox puts bwrap between this process and the web process, so ancestry is walked up.
long web_process_kib() {
  namespace fs = std::filesystem;
  long total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    // comm holds at most 15 characters, hence the cut name.
    if (!command.starts_with("WebKitWebProces")) continue;
    const pid_t pid = std::stoi(name);
    // The walk ends at init (1) or at 0, which parent_of gives for an unreadable stat.
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == getpid()) {
        total += status_kib(pid, "VmRSS:");
        break;
      }
    }
  }
  return total;
}

}  // namespace quorin::bench
