// Renaming objects (with their files) and deleting them (with their files).

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.h"
#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

using sqlite::Statement;
using sqlite::Transaction;

// Strips runs of `c` from both ends. Input made only of `c` gives "". Example: "..a.b.." gives
// begin 2, end 4, length 3: "a.b".
std::string trim_char(std::string_view text, char c) {
  const auto begin = text.find_first_not_of(c);
  if (begin == std::string_view::npos) return "";
  const auto end = text.find_last_not_of(c);
  return std::string(text.substr(begin, end - begin + 1));
}

// The old file's extension as UTF-8: after the last dot of a name that does not begin with it.
std::optional<std::string> utf8_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // A leading dot (".hidden") gives no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // An extension that is not valid UTF-8 is dropped instead of being carried into the new name.
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// Builds the new file name from a title that the caller has already trimmed of whitespace.
// Example: "Q3: plan/notes" with old "a.png" gives "Q3- plan-notes.png".
std::string file_name_for_title(std::string_view trimmed_title, const std::filesystem::path& old) {
  std::string name(trimmed_title);
  for (char& c : name) {
    // These are ASCII bytes, which never occur inside a multibyte UTF-8 sequence, so replacing
    // them byte by byte keeps the name valid UTF-8.
    if (c == '\0' || c == '/' || c == ':') c = '-';
  }
  // Whitespace is trimmed first, then dots: " .hidden. " gives "hidden".
  name = trim_char(trim_unicode_whitespace(name), '.');
  if (name.empty()) name = "Untitled";
  // The old file's extension is carried over, so "a.png" renamed to "New" becomes "New.png".
  if (const auto ext = utf8_extension(old)) name += "." + *ext;
  return name;
}

// rename(2) without replacing a file that appeared since the existence check; the error is the
// errno value.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag or the call is not supported; any other error, EEXIST
  // included, is reported as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse replacement itself; the existence check above stands.
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<MemoryObjectRecord> QuorinDatabase::rename_memory_object(std::string_view memory_object_id,
                                                                std::string_view new_title) const {
  // Whitespace-only or empty titles are rejected before any database work.
  const std::string title = trim_unicode_whitespace(lossy_utf8(new_title));
  if (title.empty()) return fail("Title cannot be empty.");

  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // The metadata read here is written back: IMMEDIATE holds the write lock from the read to the
  // write, so an analysis or a move stored meanwhile waits instead of being overwritten.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) return fail("Could not rename MemoryObject: {}", transaction.error());
  std::string source_kind;
  std::optional<std::string> local_path;
  std::string metadata_json;
  {
    auto select =
        Statement::prepare(*connection,
                           "SELECT source_kind, local_path, metadata_json FROM memory_objects "
                           "WHERE id = ?1 AND deleted_at IS NULL",
                           memory_object_id);
    // Each step runs only if the one before succeeded, so every failure, including step_to_row's
    // no-row error, reaches the single check below.
    Status ok = select ? store::step_to_row(*select) : pass_error(select);
    auto columns =
        ok ? select->row<std::string, std::optional<std::string>, std::string>() : pass_error(ok);
    if (!columns) {
      return fail("MemoryObject was not found or was already deleted: {}", columns.error());
    }
    std::tie(source_kind, local_path, metadata_json) = std::move(*columns);
  }

  // Only watched-folder objects with a path have a file to move; every other object changes only
  // its title.
  if (source_kind == "watched_folder" && local_path) {
    const std::filesystem::path old_path(*local_path);
    // Guards parent_path below, which has no meaning for an empty path, a root or a path without a
    // file name.
    if (old_path.empty() || !old_path.has_filename() || old_path == old_path.root_path()) {
      return fail("Could not resolve the parent directory for this file.");
    }
    const std::string file_name = file_name_for_title(title, old_path);
    const std::filesystem::path new_path = old_path.parent_path() / file_name;
    // An unchanged name (renaming "Same.png" to "Same") skips the file system but still rewrites
    // the row and updated_at.
    if (new_path != old_path) {
      if (read_file_metadata(new_path))
        return fail("A file named \"{}\" already exists.", file_name);
      // The check above leaves a gap before the move; RENAME_NOREPLACE closes it where the file
      // system supports it.
      if (const int error = rename_no_replace(old_path, new_path); error != 0) {
        // A file that appears during that gap gets the same message as one found by the check.
        if (error == EEXIST) return fail("A file named \"{}\" already exists.", file_name);
        return fail("Could not rename file to {}: {}", path_text(new_path), std::strerror(error));
      }
    }
    local_path = path_text(new_path);
    metadata_json = update_metadata_file_name(metadata_json, file_name);
  }

  auto renamed =
      sqlite::write(*connection,
                    "UPDATE memory_objects SET title = ?1, local_path = ?2, "
                    "metadata_json = ?3, updated_at = ?4 "
                    "WHERE id = ?5 AND deleted_at IS NULL",
                    title, local_path, metadata_json, current_timestamp_ms(), memory_object_id);
  if (!renamed) return fail("Could not rename MemoryObject: {}", renamed.error());
  // The row matched by the select should still match here under the write lock; zero rows is
  // reported as not found.
  if (*renamed == 0) return fail("MemoryObject was not found or was already deleted.");
  // Done inside the transaction, so the new title and file name become searchable only if the
  // rename commits.
  if (auto indexed = refresh_search_index_for_memory_object(*connection, memory_object_id);
      !indexed) {
    return pass_error(indexed);
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not rename MemoryObject: {}", committed.error());
  }
  // Read back after commit, so the caller gets the stored record with its new timestamp.
  return memory_object_by_id(*connection, memory_object_id);
}

Result<std::string> QuorinDatabase::memory_object_local_path(
    std::string_view memory_object_id) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto select = Statement::prepare(
      *connection, "SELECT local_path FROM memory_objects WHERE id = ?1 AND deleted_at IS NULL",
      memory_object_id);
  Status ok = select ? store::step_to_row(*select) : pass_error(select);
  if (!ok) return fail("MemoryObject was not found or was already deleted: {}", ok.error());
  // The outer result fails on a read error; an empty inner optional means the column is NULL.
  auto path = select->optional_text(0);
  if (!path) return fail("MemoryObject was not found or was already deleted: {}", path.error());
  if (!*path) return fail("MemoryObject does not have a local file path.");
  return std::move(**path);
}

Result<MemoryObjectDeleteTarget> QuorinDatabase::memory_object_delete_target(
    std::string_view memory_object_id) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto select = Statement::prepare(
      *connection,
      "SELECT source_kind, local_path FROM memory_objects WHERE id = ?1 AND deleted_at IS NULL",
      memory_object_id);
  Status ok = select ? store::step_to_row(*select) : pass_error(select);
  auto columns = ok ? select->row<std::string, std::optional<std::string>>() : pass_error(ok);
  if (!columns) {
    return fail("MemoryObject was not found or was already deleted: {}", columns.error());
  }
  auto& [kind, path] = *columns;
  // The path may be null; the kind tells whether the object came from a watched folder.
  return MemoryObjectDeleteTarget{std::move(kind), std::move(path)};
}

Status QuorinDatabase::delete_local_file(const std::filesystem::path& path) {
  auto metadata = read_file_metadata(path);
  // Missing or unreadable files count as success, so repeating a deletion is harmless.
  if (!metadata) return {};  // already gone, or not examinable: nothing to delete
  if (!metadata->is_regular_file) return fail("{} is not a file.", path_text(path));
  if (::unlink(path.c_str()) != 0) {
    // errno is saved before path_text and fail can overwrite it.
    const int error = errno;
    return fail("Could not delete screenshot file at {}: {}", path_text(path),
                std::strerror(error));
  }
  return {};
}

Status QuorinDatabase::hard_delete_memory_object(std::string_view memory_object_id) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // The search index row goes first; the row delete below then cascades, through the schema's
  // foreign keys, to text segments, tag links and collection links.
  if (auto removed = remove_memory_object_from_search_index(*connection, memory_object_id);
      !removed) {
    return removed;
  }
  auto removed =
      sqlite::write(*connection, "DELETE FROM memory_objects WHERE id = ?1 AND deleted_at IS NULL",
                    memory_object_id);
  if (!removed) return fail("Could not delete MemoryObject: {}", removed.error());
  // Missing and soft-deleted ids both match no row, so a soft-deleted object is never removed
  // here.
  if (*removed == 0) return fail("MemoryObject was not found or was already deleted.");
  return {};
}

}  // namespace quorin
