/*
 * Runs the python3 floor script as a child process and turns its one-line answer into a
 * ScriptFloor. The file list goes through a scratch file, one NUL-terminated path each, so paths
 * with spaces or newlines pass unchanged. The child's standard output comes back through a pipe,
 * read to end of file before the child is reaped.
 */
#include "rescan_script_floor.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

extern char** environ;

namespace quorin::bench {
namespace {

// Runs argv (found on PATH) and returns what it wrote to its standard output, or a message.
Result<std::string> output_of(std::vector<std::string> argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail("pipe: {}", std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes to the pipe as its standard output and closes both original descriptors; the
  // parent closes its own write end after spawning, so the read loop sees end of file when the
  // child exits.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t child = 0;
  // Searches PATH for args[0]; the args point into argv's strings, which outlive the spawn.
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return fail("could not start {}: {}", argv[0], std::strerror(spawned));
  }
  std::string output;
  char buffer[4096];
  // Interrupted reads retry; any other read error stops with what was gathered.
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Status is reported as the raw wait status, not decoded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("{} ended with status {}", argv[0], status);
  }
  return output;
}

}  // namespace

Result<ScriptFloor> run_rescan_script_floor(const std::filesystem::path& script,
                                            const std::filesystem::path& database,
                                            const std::vector<std::filesystem::path>& files) {
  test_support::TempDir scratch;
  const std::filesystem::path listing = scratch / "files";
  {
    std::ofstream out(listing, std::ios::binary);
    for (const auto& file : files) out << file.native() << '\0';
    if (!out) return fail("could not write the list of files");
  }
  auto output = output_of({"python3", script.string(), database.string(), listing.string()});
  if (!output) return pass_error(output);
  double seconds = 0;
  int known = 0;
  // The answer must begin with seconds then a count, e.g. "0.42 1000" gives 0.42 s and 1000 known.
  if (std::sscanf(output->c_str(), "%lf %d", &seconds, &known) != 2) {
    return fail("unreadable answer from the script: '{}'", *output);
  }
  return ScriptFloor{std::chrono::duration<double>(seconds), known};
}

}  // namespace quorin::bench
