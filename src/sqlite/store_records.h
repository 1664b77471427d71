#pragma once
// What the store's own operations answer besides the shared records.

#include <optional>
#include <string>

#include "model/records.h"

namespace quorin {

// The outcome of storing a watched file. At most one flag is set; all are false when the file
// was already stored under its path with the same content.
struct WatchedFilePersistResult {
  MemoryObjectRecord record;
  bool created = false;
  bool updated = false;
  // A known path whose content changed since it was stored: the record carries the new file
  // facts, and its text must be recognised again.
  bool content_changed = false;
};

// A watched file the store knows by its path, as a folder scan sees it before queuing it.
struct KnownWatchedFile {
  std::string id;  // read only when work_left is set
  // The file's size and modification time are those stored: storing it again changes nothing.
  bool unchanged = false;
  // Left "processing" (an interrupted run), or "failed" with no text stored (its recognition
  // failed): the worker may run it again.
  bool work_left = false;
};

// A watched-folder object left "processing".
struct UnfinishedWatchedFile {
  std::string id;
  std::string local_path;
  std::optional<std::string> file_hash;
};

// What deletion needs to know of a live object.
struct MemoryObjectDeleteTarget {
  std::string source_kind;
  std::optional<std::string> local_path;
};

}  // namespace quorin
