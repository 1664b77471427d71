/*
 * Runs the tesseract program through posix_spawnp with its stdout going into a pipe and its stderr
 * into /dev/null, reads all it prints, then waits for it to end. Text is returned only when the
 * spawn succeeded and the child exited with status 0.
 */
#include "tesseract_cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

// environ is passed so the child inherits the caller's environment, including any OMP_THREAD_LIMIT
// set beforehand.
extern char** environ;

namespace quorin::bench {

std::optional<std::string> run_tesseract_cli(const std::filesystem::path& image) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string path = image.string();
  std::array<char*, 4> argv = {const_cast<char*>("tesseract"), path.data(),
                               const_cast<char*>("stdout"), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  if (spawned == 0) {
    std::array<char, 65536> buffer;
    // The loop stops at end of file (0) or on a read error (-1).
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0;) {
      output.append(buffer.data(), static_cast<size_t>(got));
    }
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, or one that exits with a nonzero status, gives no text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace quorin::bench
