/*
 * Marks as failed the watched-file objects an earlier run left unfinished whose file can no longer
 * be reached, emitting one update per object. It reads the unfinished list from the queue's
 * database and skips objects this run has claimed, objects whose path still resolves, and objects
 * whose content hash matches one of `unstored`. Each object that is left is checked again and
 * failed inside decide_unless_claimed, so a claim taken in between wins. Write failures become
 * "folder-watcher-error" events.
 */
#include "watchers/unfinished_objects.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>

#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "watchers/processing_runs.h"

namespace quorin {

bool is_gone_or_unresolvable(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return false;
  // Any other error, such as EACCES or EIO, returns false, so the object is left for a later pass.
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
}

void fail_unfinished_objects_whose_file_is_gone(
    const FileProcessingQueue& queue, const std::vector<std::filesystem::path>& unstored) {
  if (!queue.database) return;
  Result<std::vector<UnfinishedWatchedFile>> unfinished =
      queue.database->unfinished_watched_files();
  if (!unfinished) return;
  // Stays empty until an object first reaches the hash check. The unstored files are then hashed
  // at most once per call, and a file that cannot be hashed is simply left out of the set.
  std::optional<std::unordered_set<std::string>> unstored_hashes;
  const auto held_by_unstored_file = [&](const std::optional<std::string>& hash) {
    if (!hash) return false;
    if (!unstored_hashes) {
      unstored_hashes.emplace();
      for (const std::filesystem::path& path : unstored) {
        if (Result<std::string> content = sha256_file(path)) unstored_hashes->insert(*content);
      }
    }
    return unstored_hashes->contains(*hash);
  };
  for (const UnfinishedWatchedFile& object : *unfinished) {
    if (is_claimed_for_this_run(queue.app, object.id)) continue;
    if (!is_gone_or_unresolvable(object.local_path)) continue;
    if (held_by_unstored_file(object.file_hash)) continue;
    // Decided again and written while the worker cannot claim it: a claim taken after the first
    // look (its file moved in, its run begun) keeps the object from being failed under it.
    std::optional<Result<std::optional<MemoryObjectRecord>>> outcome;
    decide_unless_claimed(queue.app, object.id, [&] {
      if (is_gone_or_unresolvable(object.local_path)) {
        outcome = queue.database->fail_unfinished_watched_file(object.id, object.local_path);
      }
    });
    // Empty when a claim was taken first or the file turned up again between the two checks.
    if (!outcome) continue;
    Result<std::optional<MemoryObjectRecord>>& failed = *outcome;
    if (!failed) {
      queue.app.emit("folder-watcher-error", failed.error());
    } else if (*failed) {
      queue.app.emit("memory-object-updated", (*failed)->to_json());
    }
  }
}

}  // namespace quorin
