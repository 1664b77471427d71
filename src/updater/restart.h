#pragma once
// Restarting the program by re-executing it, so that an installed update runs.

#include "core/result.h"

namespace quorin::updater {

// Replaces the process with the program that a start would run now, with the same arguments:
// the installation's current version when the running program belongs to an installation,
// otherwise the running executable again. Returns only on failure:
// "Could not restart Quorin: {}."
//
// Descriptors without close-on-exec survive into the new program; the caller flushes what it
// still has to say before calling.
Status restart_program();

}  // namespace quorin::updater
