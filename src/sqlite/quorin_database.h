#pragma once
// The memory store: one SQLite file, `quorin.sqlite3`, in the application data directory.
//
// QuorinDatabase holds the path and, once initialized, the start-up connection, which it keeps
// open and never uses again. Every operation runs on the calling thread's own connection to the
// file, opened with QuorinDatabase::connect by the thread's first operation and kept for its
// next ones (reopened after a failure or when the file was replaced; sqlite/thread_connection.h),
// so any thread may call any operation at the same time; SQLite's locking (write-ahead log, 5 s
// busy time-out) orders the writers. The static operations that take a Connection run on their
// caller's connection (and thread).
//
// The start-up connection keeps the connections of short-lived threads cheap: while one
// connection to the file stays open, closing the others neither checkpoints nor deletes the
// write-ahead log and its index, and opening them recovers nothing.
//
// Every failure is an English message; database errors carry SQLite's own text after the colon.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/ocr_types.h"
#include "model/records.h"
#include "model/vision_analysis_result.h"
#include "shell/path_resolver.h"
#include "sqlite/connection.h"
#include "sqlite/file_facts.h"
#include "sqlite/store_records.h"

namespace quorin {

// The facts of a watched file computed for its (new) path, used to reconcile a stored object.
struct WatchedFileFacts {
  std::string local_path;  // the path as text (ill-formed UTF-8 replaced)
  std::string file_hash;
  std::string file_name;  // as in the metadata: the file name, or "Naamloos"
  std::string title;
  std::string metadata_json;
  std::string mime_type;
  int64_t size_bytes = 0;
  int64_t captured_at = 0;
};

// A folder entry that can never be stored as it is (not a regular file, a dangling link, a name
// that is not UTF-8, a file that cannot be read), with the signature it had then.
struct UnstorableFolderEntry {
  std::string path;  // the path's bytes
  FolderEntrySignature signature;
};

// The lookups a scan makes for the files of the folder, on one connection inside one read
// transaction, so each costs an index probe and a row read (no lock or connection check of its
// own). Writers go on meanwhile; it sees the store as it was when it began. Held only while
// looking up, never across a wait.
class KnownWatchedFileReader {
 public:
  // The live watched-folder object stored under this path; absent when there is none.
  Result<std::optional<KnownWatchedFile>> find(const std::filesystem::path& path,
                                               const FileMetadata& metadata);

  struct State;
  explicit KnownWatchedFileReader(std::unique_ptr<State> state);
  KnownWatchedFileReader(KnownWatchedFileReader&&) noexcept;
  KnownWatchedFileReader& operator=(KnownWatchedFileReader&&) noexcept;
  ~KnownWatchedFileReader();

 private:
  std::unique_ptr<State> state_;
};

class QuorinDatabase {
 public:
  static constexpr const char* kFileName = "quorin.sqlite3";

  // A handle on the file without a kept connection (initialize makes the usual ones).
  explicit QuorinDatabase(std::filesystem::path database_path) : path_(std::move(database_path)) {}

  const std::filesystem::path& path() const { return path_; }

  // --- Handle and schema ---

  // Resolves the application data directory through the shell's path resolver (the only thing
  // the store takes from the shell), creates it, applies the schema and migrations and brings
  // the search index up to date. Called once at start-up.
  static Result<QuorinDatabase> initialize(const PathResolver& paths);

  // Opens a new read-write connection (created if missing) with extended result codes, a
  // 5000 ms busy time-out and foreign keys enforced, owned by the caller.
  static Result<Connection> connect(const std::filesystem::path& path);

  // Folds the write-ahead log back into the database file and empties it
  // (PRAGMA wal_checkpoint(TRUNCATE)), so that the file alone holds everything; does nothing
  // when the log is empty. Fails with "Could not checkpoint Quorin SQLite database: {}" when
  // SQLite cannot (a reader or writer that outlasts the busy time-out).
  Status checkpoint() const;
  // The same at the orderly end of a run, after which nothing else may write: the file is left
  // complete, and the write lock is taken and held until the process ends or replaces itself, so
  // a thread still running cannot add to the log. Once per process; later calls do nothing.
  Status checkpoint_for_exit() const;

  // --- Records and listing ---

  // The object with its tags, whether or not it is soft-deleted.
  static Result<MemoryObjectRecord> memory_object_by_id(Connection& connection,
                                                        std::string_view memory_object_id);
  // The same, on this thread's kept connection.
  Result<MemoryObjectRecord> memory_object(std::string_view memory_object_id) const;
  // Tag names sorted by normalized name.
  static Result<std::vector<std::string>> tags_for_memory_object(Connection& connection,
                                                                 std::string_view memory_object_id);
  // Up to `limit` live objects (of one collection when given), each with its tags.
  Result<std::vector<MemoryObjectRecord>> list_memory_objects_sorted(
      uint32_t limit, const std::optional<std::string>& collection_id, bool by_title,
      bool descending) const;

  // --- Watched folders and watched files ---

  // Stores the folder as the active watched folder; returns its canonical path.
  Result<std::string> configure_watched_folder(std::string_view folder_path) const;
  // The stored folder path of the active capture source, absent when none.
  Result<std::optional<std::string>> active_watched_folder() const;
  static Result<std::optional<std::string>> active_capture_source_id(Connection& connection);
  // Stores a file the caller found to be a regular watched-folder file; a known path whose size
  // or modification time changed is hashed again (content_changed when its content did). Absent
  // when the file is a second copy of a stored file (nothing is written).
  Result<std::optional<WatchedFilePersistResult>> persist_watched_file(
      const std::filesystem::path& path, const FileMetadata& metadata) const;
  // One read of the stored watched files, for a scan's pass over the folder (see below).
  Result<KnownWatchedFileReader> read_known_watched_files() const;
  // The live watched-folder objects left "processing" (id, path, hash), for finding those whose
  // file is gone. Served by the status index: its cost is the number of such objects.
  Result<std::vector<UnfinishedWatchedFile>> unfinished_watched_files() const;
  // Marks an object "failed" whose work cannot finish, only while it is still "processing" at
  // the path whose file is gone (a run that ended meanwhile keeps its status, and an object
  // moved meanwhile to a file that is there is left); absent when it no longer was.
  Result<std::optional<MemoryObjectRecord>> fail_unfinished_watched_file(
      std::string_view memory_object_id, std::string_view local_path) const;
  // The entries of the folder (its direct entries) noted as unstorable.
  Result<std::vector<UnstorableFolderEntry>> unstorable_folder_entries(
      const std::filesystem::path& folder) const;
  // Forgets the entries at `forget`, then notes `note`, in one transaction.
  Status update_unstorable_folder_entries(const std::vector<std::string>& forget,
                                          const std::vector<UnstorableFolderEntry>& note) const;
  // Finds the object holding this path or content hash and moves it to the new path when the
  // file was moved; absent when none matches or the stored file is still there (a copy).
  static Result<std::optional<WatchedFilePersistResult>> reconcile_watched_file(
      Connection& connection, const WatchedFileFacts& facts);

  // --- Search index and search ---

  static Status refresh_search_index_for_memory_object(Connection& connection,
                                                       std::string_view memory_object_id);
  static Status remove_memory_object_from_search_index(Connection& connection,
                                                       std::string_view memory_object_id);
  // Every cleaned word of the query must match as a prefix; best (lowest bm25) first. More than
  // 64 words (repeats included) or 64 KiB is answered with a message.
  Result<std::vector<MemorySearchResultRecord>> search_memory_objects(std::string_view query,
                                                                      uint32_t limit) const;

  // --- Processing results ---

  Result<MemoryObjectRecord> mark_memory_object_processing(std::string_view memory_object_id) const;
  Result<MemoryObjectRecord> mark_memory_object_failed(std::string_view memory_object_id) const;
  // Replaces the object's OCR lines, writes its text and marks it ready, in one transaction.
  Result<MemoryObjectRecord> persist_ocr_segments(std::string_view memory_object_id,
                                                  const std::vector<OcrTextSegment>& segments,
                                                  std::string_view content_text) const;
  // Merges the analysis into the metadata, sets the summary, replaces the AI tags; one
  // transaction.
  Result<MemoryObjectRecord> persist_vision_analysis(std::string_view memory_object_id,
                                                     const VisionAnalysisResult& analysis) const;

  // --- Renaming and deletion ---

  // Renames the object and, for a watched-folder file, the file on disk (extension kept).
  Result<MemoryObjectRecord> rename_memory_object(std::string_view memory_object_id,
                                                  std::string_view new_title) const;
  Result<std::string> memory_object_local_path(std::string_view memory_object_id) const;
  Result<MemoryObjectDeleteTarget> memory_object_delete_target(
      std::string_view memory_object_id) const;
  // Deletes the file if it is there; a missing file is success.
  static Status delete_local_file(const std::filesystem::path& path);
  // Removes the object's index row and the object (segments, tag links, memberships cascade).
  Status hard_delete_memory_object(std::string_view memory_object_id) const;

  // --- Collections (shown to the user as folders) ---

  Result<std::vector<CollectionRecord>> list_collections() const;
  Result<CollectionRecord> create_collection(std::string_view name) const;
  Result<CollectionRecord> rename_collection(std::string_view collection_id,
                                             std::string_view name) const;
  Status delete_collection(std::string_view collection_id) const;
  Result<std::vector<CollectionRecord>> reorder_collections(
      const std::vector<std::string>& collection_ids) const;
  Status add_memory_objects_to_collection(std::string_view collection_id,
                                          const std::vector<std::string>& memory_object_ids) const;
  Status remove_memory_objects_from_collection(
      std::string_view collection_id, const std::vector<std::string>& memory_object_ids) const;

 private:
  std::filesystem::path path_;
  // Shared by every copy; closed with the last one. Only its lifetime matters (see above).
  std::shared_ptr<const Connection> kept_open_;
};

}  // namespace quorin
