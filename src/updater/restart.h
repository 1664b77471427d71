#pragma once
// Restarting the program by re-executing it, so that an installed update runs.

#include <filesystem>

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

// The program that restart_program() would run: ROOT/current/bin/quorin for an installed program
// (so a restart after an install runs the new version), otherwise the running executable. For a
// shell that re-executes with arguments of its own choosing.
std::filesystem::path program_to_restart();

}  // namespace quorin::updater
