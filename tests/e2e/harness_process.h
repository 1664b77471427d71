#pragma once
// Drives build/quorin-harness as a child process, as the front end drives the back end: requests
// go in as JSON lines on its standard input, answers and events come back on its standard output
// and are collected by a reader thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace quorin::e2e {

using namespace std::chrono_literals;

// Generous: text recognition of a rendered screenshot takes well under this on any machine.
inline constexpr std::chrono::milliseconds kPatience = 60s;

struct Answer {
  bool ok = false;
  OrderedJson value;  // the result when ok, the message (a string) otherwise
  std::string error() const { return ok ? "(ok)" : value.get<std::string>(); }
};

struct Event {
  std::string name;
  OrderedJson payload;
};

class HarnessProcess {
 public:
  // Starts the harness with HOME and XDG_DATA_HOME set as given (nullopt: unset) and the options.
  HarnessProcess(std::optional<std::filesystem::path> home,
                 std::optional<std::filesystem::path> data_home,
                 std::vector<std::string> options = {});
  ~HarnessProcess();
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  // Sends one raw line (without the newline).
  void send_line(const std::string& line);
  // Sends a call and returns its id.
  int send(const std::string& command, const OrderedJson& args = OrderedJson::object());
  // Sends a call and waits for its answer.
  Answer call(const std::string& command, const OrderedJson& args = OrderedJson::object());
  std::optional<Answer> wait_answer(int id, std::chrono::milliseconds limit = kPatience);

  // Waits until an event named `name` whose payload satisfies `match` has arrived (counting from
  // the first line) and returns its payload.
  std::optional<OrderedJson> wait_event(const std::string& name,
                                        const std::function<bool(const OrderedJson&)>& match,
                                        std::chrono::milliseconds limit = kPatience);
  std::vector<Event> events() const;
  // Every line received so far, in order.
  std::vector<OrderedJson> lines() const;
  size_t line_count() const;
  // Waits until the harness has written more than n lines in total.
  bool wait_lines(size_t n, std::chrono::milliseconds limit = kPatience);

  // Closes standard input and waits for the exit status (-1 when killed after the limit).
  int finish(std::chrono::milliseconds limit = kPatience);
  // Kills the harness with SIGKILL at once, as a crash or a power cut would, and reaps it.
  void kill_now();

 private:
  void read_output();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OrderedJson> lines_;
  std::map<int, Answer> answers_;
  bool closed_ = false;
};

}  // namespace quorin::e2e
