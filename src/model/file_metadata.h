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

// What tells one state of a folder entry from another: its kind and permission bits, size and
// modification time, from a stat that follows links, or of the link itself when that fails (a
// dangling or looping link). An entry that can never be stored is left alone until this changes.
struct FolderEntrySignature {
  int64_t file_type = 0;  // the S_IFMT bits
  int64_t mode = 0;       // the permission bits
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FolderEntrySignature&) const = default;
};

}  // namespace quorin
