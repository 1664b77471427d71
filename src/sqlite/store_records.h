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

// What deletion needs to know of a live object.
struct MemoryObjectDeleteTarget {
  std::string source_kind;
  std::optional<std::string> local_path;
};

}  // namespace quorin
