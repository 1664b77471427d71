#include "lib/exit_hook.h"

#include "state/app_state.h"

namespace quorin {

void exit_hook(const AppHandle& app) {
  const auto state = app.state<AppState>();
  if (!state) return;
  // Nothing is reported: the process is ending, and the next start recovers from the log.
  (void)state->database.checkpoint_for_exit();
}

}  // namespace quorin
