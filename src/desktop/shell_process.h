#pragma once
// Internal: what the shell commands need of the running shell. Main thread only.

#include <string>
#include <vector>

#include <gio/gio.h>

#include "desktop/desktop_config.h"

namespace quorin::desktop {

struct ShellProcess {
  DesktopConfig config;
  GApplication* application = nullptr;
  std::vector<std::string> argv;  // as started, for a restart
  int exit_code = 0;
  bool restart = false;
  std::vector<std::string> current_deep_links;  // the latest delivery
};

ShellProcess& shell_process();

}  // namespace quorin::desktop
