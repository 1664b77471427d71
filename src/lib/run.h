#pragma once
// The library entry of the product binary.

namespace quorin {

// Builds the application and runs it. Until the desktop shell arrives, the application has no
// window: it runs the real setup step (store, state, watcher of the stored folder) without one,
// prints where the database is and ends. Returns the process exit status.
int run();

}  // namespace quorin
