/*
 * Runs the harness as a child process connected by two pipes. The constructor spawns it with an
 * adjusted environment and starts a reader thread that splits standard output into JSON lines,
 * stores every line, and files answers by id. Those lines, the answers and a closed flag share one
 * mutex and condition variable, which the waiting methods sleep on. finish or kill_now ends the
 * child; the destructor finishes it if it is still running.
 */
#include "harness_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace quorin::e2e {
namespace {

// Loops until every byte is written, because write may accept only part of the data; an
// interrupted write is retried, and any other error throws.
void write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write to harness failed: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

HarnessProcess::HarnessProcess(std::optional<std::filesystem::path> home,
                               std::optional<std::filesystem::path> data_home,
                               std::vector<std::string> options) {
  std::vector<std::string> env;
  // Copies the parent environment without HOME and XDG_DATA_HOME, so passing nullopt leaves them
  // unset in the child.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(text);
  }
  if (home) env.push_back("HOME=" + home->string());
  if (data_home) env.push_back("XDG_DATA_HOME=" + data_home->string());

  std::vector<std::string> argv_text{QUORIN_HARNESS_PATH};
  argv_text.insert(argv_text.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_text, which must stay alive until posix_spawn returns.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in_pipe[2];
  int out_pipe[2];
  // With O_CLOEXEC the child keeps only the two ends duplicated onto its standard input and
  // output.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (spawned != 0) throw std::runtime_error("could not start " + argv_text[0]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  ::signal(SIGPIPE, SIG_IGN);
  reader_ = std::thread([this] { read_output(); });
}

HarnessProcess::~HarnessProcess() {
  if (pid_ > 0) finish(10s);
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

// Lines are split only at newlines, so a line arriving over several reads is reassembled in
// `pending`; end of file or a read error sets closed_ to wake every waiter.
void HarnessProcess::read_output() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      auto parsed = parse_ordered_json(std::string_view(pending).substr(0, newline));
      OrderedJson line = parsed ? *parsed : OrderedJson{{"unreadable", pending.substr(0, newline)}};
      pending.erase(0, newline + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      // Only lines with an integer id and an ok or err are recorded as answers; a refusal carrying
      // a null id is kept in lines_ alone.
      if (line.contains("id") && line["id"].is_number_integer() &&
          (line.contains("ok") || line.contains("err"))) {
        const bool ok = line.contains("ok");
        answers_[line["id"].get<int>()] = Answer{ok, ok ? line["ok"] : line["err"]};
      }
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void HarnessProcess::send_line(const std::string& line) { write_all(stdin_fd_, line + "\n"); }

int HarnessProcess::send(const std::string& command, const OrderedJson& args) {
  const int id = next_id_++;
  OrderedJson request = OrderedJson::object();
  request["id"] = id;
  request["cmd"] = command;
  request["args"] = args;
  send_line(to_json_text(request));
  return id;
}

Answer HarnessProcess::call(const std::string& command, const OrderedJson& args) {
  const int id = send(command, args);
  auto answer = wait_answer(id);
  // A timeout becomes a failed Answer holding a string, so error() still works on it.
  if (!answer) return Answer{false, OrderedJson("no answer from the harness for " + command)};
  return *answer;
}

std::optional<Answer> HarnessProcess::wait_answer(int id, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns nullopt when the limit passes, or when the output closes without an answer for this
  // id.
  changed_.wait_for(lock, limit, [&] { return answers_.contains(id) || closed_; });
  const auto found = answers_.find(id);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

std::optional<OrderedJson> HarnessProcess::wait_event(
    const std::string& name, const std::function<bool(const OrderedJson&)>& match,
    std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<OrderedJson> found;
  // Every wake-up rescans all lines from the first, so an event that arrived before the call still
  // matches.
  changed_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (line.contains("event") && line["event"] == name && match(line["payload"])) {
        found = line["payload"];
        return true;
      }
    }
    return closed_;
  });
  return found;
}

std::vector<Event> HarnessProcess::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> out;
  for (const auto& line : lines_) {
    if (line.contains("event")) out.push_back(Event{line["event"], line["payload"]});
  }
  return out;
}

std::vector<OrderedJson> HarnessProcess::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

size_t HarnessProcess::line_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

bool HarnessProcess::wait_lines(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true only if more than n lines are present, not merely because the output closed.
  return changed_.wait_for(lock, limit, [&] { return lines_.size() > n || closed_; }) &&
         lines_.size() > n;
}

// After SIGKILL the child's end of the pipe is gone, so the reader reaches end of file and the
// join returns.
void HarnessProcess::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

// Closing standard input first lets the harness see end of file and exit by itself; its status is
// then polled every 20 ms until the limit.
int HarnessProcess::finish(std::chrono::milliseconds limit) {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  // A pid of -1 means the child was already reaped by kill_now or an earlier finish.
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  // A child ended by a signal reports -1, the same as one killed at the deadline.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorin::e2e
