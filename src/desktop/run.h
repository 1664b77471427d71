#pragma once
// The product's entry: builds the desktop application from the compiled-in configuration and
// runs it until it quits.

namespace quorin {

// Returns only on failure paths that end the process; see docs/shell.md for every message and
// exit status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quorin
