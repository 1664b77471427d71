#pragma once
// What a stat of a watched file says, as the watcher's settle loop and the store read it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorin {

// The facts of a stat that follows symbolic links. persist_watched_file takes the length and the
// modification time from it; callers fill it with read_file_metadata (or by hand in tests).
struct FileMetadata {
  uint64_t length = 0;
  // Absent when the file system gives no usable time.
  std::optional<std::chrono::system_clock::time_point> modified;
  bool is_regular_file = true;
  bool is_directory = false;
};

}  // namespace quorin
