/*
 * Re-executes the program in place. program_to_restart picks the installation's current program
 * when the running executable belongs to an installation, and otherwise the running path or
 * /proc/self/exe. restart_program pairs that program with the process's own arguments, read back
 * from /proc/self/cmdline, and hands both to execv.
 */
#include "updater/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_read.h"
#include "core/system_error.h"
#include "updater/installation.h"

namespace quorin::updater {
namespace {

// The running process's arguments, as the kernel keeps them.
std::vector<std::string> own_arguments() {
  // An unreadable cmdline reads as an empty string and so gives no arguments; restart_program then
  // supplies the program path as argv[0].
  const std::string all = read_whole_file("/proc/self/cmdline").value_or("");
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    // Arguments end in NUL, so "a\0b\0" gives "a" and "b". The final terminator leaves start equal
    // to the size and ends the loop without an empty extra argument. A last argument without a
    // terminator runs to the end.
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::filesystem::path program_to_restart() {
  auto running = running_program();
  // Without a known running path, the kernel's link to the current executable is re-executed.
  if (!running) return "/proc/self/exe";
  if (auto installation = find_installation(*running); installation) {
    return installation->current_program();
  }
  return *running;
}

Status restart_program() {
  const std::filesystem::path program = program_to_restart();
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) arguments.push_back(program.string());
  std::vector<char*> argv;
  // argv points into the strings held by arguments, so that vector must not change or be destroyed
  // before execv.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // execv returns only on failure, so errno here says why the exec failed.
  return fail("Could not restart Quorin: {}: {}.", program.string(), errno_text(errno));
}

}  // namespace quorin::updater
