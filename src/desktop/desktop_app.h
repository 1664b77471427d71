#pragma once
// The desktop application: one GtkApplication per user session. The first process is the
// primary: it opens the window "main", runs the setup step and serves the page. A later start
// hands its deep-link URLs (or a plain activation) to the primary over the session bus and ends
// with status 0.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "lib/setup_hook.h"
#include "shell/app_handle.h"
#include "shell_commands/desktop_config.h"

namespace quorin::desktop {

struct DesktopOptions {
  DesktopConfig config;
  // What the setup step gets beside the application; made only in the primary process.
  std::function<BackendSettings()> backend;
  // Tests and benchmarks: called on the main thread once the window exists and setup succeeded.
  std::function<void(const AppHandle&)> on_ready;
  // Tests only: lets a page of another origin into the main frame, to show what it can reach.
  bool enforce_navigation = true;
  bool console_to_stdout = false;
  // Tests: the folder of the web extension instead of the program's own (one without it shows
  // the answers without it).
  std::string web_extension_folder;
  // Tests: the arguments a restart runs /proc/self/exe with; empty: this process's own.
  std::vector<std::string> restart_arguments;
  // The clock and the waits of the shell's own timing (the front end's reload); tests may hand
  // in one that runs faster.
  std::shared_ptr<const Env> env = system_env();
};

// Runs the application until it quits. Returns the process exit status; on a restart request the
// process image is replaced and this does not return.
int run_desktop(DesktopOptions options, int argc, char** argv);

}  // namespace quorin::desktop
