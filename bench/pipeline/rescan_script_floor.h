#pragma once
// The rescan floor as a script does it (rescan_floor.py, python3 with its sqlite3 module),
// run as a child process in the bench's own run.

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace quorin::bench {

struct ScriptFloor {
  std::chrono::duration<double> elapsed{};  // the script's own timing of its loop
  int known = 0;                            // files the script found in the store
};

// Runs the script over `files` against `database`. A message when python3 or the script cannot
// run or its answer cannot be read.
Result<ScriptFloor> run_rescan_script_floor(const std::filesystem::path& script,
                                            const std::filesystem::path& database,
                                            const std::vector<std::filesystem::path>& files);

}  // namespace quorin::bench
