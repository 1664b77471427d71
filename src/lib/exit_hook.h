#pragma once
// The orderly end of a run: the step that runs just before the process ends or replaces itself
// (the window closed, the exit and restart commands, an installed update's restart, the
// harness's end of input). It folds the store's write-ahead log back into the database file, so
// that the file alone holds the whole library (users and backup tools copy that file), and keeps
// threads that are still running from writing behind it.

#include "shell/app_handle.h"

namespace quorin {

// Main thread, once per run; does nothing when setup did not get as far as the store. A
// checkpoint that SQLite cannot finish leaves the log for the next start, which reads it.
void exit_hook(const AppHandle& app);

}  // namespace quorin
