#pragma once
// Internal: what the shell commands need of the running shell, kept by its application. Main
// thread only.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell_commands/desktop_config.h"

namespace quorin::desktop {

struct ShellProcess {
  DesktopConfig config;
  GApplication* application = nullptr;
  std::vector<std::string> argv;  // as started, for a restart
  int exit_code = 0;
  bool restart = false;
  std::vector<std::string> current_deep_links;  // the latest delivery
};

// The shell's record in the application, made empty for an application that has none.
ShellProcess& shell_process(const AppHandle& app);

}  // namespace quorin::desktop
