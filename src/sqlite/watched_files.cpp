// The watched folder (capture sources) and the storing of files found in it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"
#include "sqlite/thread_connection.h"

namespace quorin {

using sqlite::Statement;
using sqlite::Transaction;

namespace {

// One column of the active capture source (the enabled watched-folder row with the newest
// update), absent when there is none; the error is SQLite's text.
Result<std::optional<std::string>> active_source_column(Connection& connection,
                                                        std::string_view column) {
  auto select = Statement::prepare(
      connection, fmt::format("SELECT {} FROM capture_sources WHERE kind = 'watched_folder' AND "
                              "enabled = 1 ORDER BY updated_at DESC LIMIT 1",
                              column));
  if (!select) return pass_error(select);
  auto row = select->step();
  if (!row) return pass_error(row);
  if (!*row) return std::optional<std::string>();
  auto text = select->text(0);
  if (!text) return pass_error(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<std::string> QuorinDatabase::configure_watched_folder(std::string_view folder_path) const {
  const std::string text = trim_unicode_whitespace(lossy_utf8(folder_path));
  if (text.empty()) return fail("Choose a folder before starting the watcher.");

  std::filesystem::path requested;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !is_valid_utf8(home)) {
      return fail("Could not expand '~' to a home directory.");
    }
    requested =
        text == "~" ? std::filesystem::path(home) : std::filesystem::path(home) / text.substr(2);
  } else {
    requested = text;
  }

  std::error_code error;
  const auto canonical = std::filesystem::canonical(requested, error);
  if (error) return fail("Could not resolve folder path: {}", error.message());
  const std::string canonical_text = path_text(canonical);
  if (!std::filesystem::is_directory(canonical, error)) {
    return fail("{} is not a folder.", canonical_text);
  }

  std::string display_name = "Watched Folder";
  if (const std::string last = canonical.filename().native();
      !last.empty() && is_valid_utf8(last)) {
    display_name = last;
  }
  const std::string config_json = "{\"folderPath\":\"" + escape_json_string(canonical_text) + "\"}";

  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  const int64_t now = current_timestamp_ms();

  if (auto disabled = sqlite::write(
          *connection,
          "UPDATE capture_sources SET enabled = 0, updated_at = ?1 WHERE kind = 'watched_folder'",
          now);
      !disabled) {
    return fail("Could not disable previous watched folders: {}", disabled.error());
  }
  if (auto saved = sqlite::write(
          *connection,
          "INSERT INTO capture_sources (id, kind, display_name, config_json, enabled, "
          "last_seen_at, created_at, updated_at) "
          "VALUES (?1, 'watched_folder', ?2, ?3, 1, NULL, ?4, ?4)",
          new_uuid_v4(), display_name, config_json, now);
      !saved) {
    return fail("Could not save watched folder: {}", saved.error());
  }
  return canonical_text;
}

Result<std::optional<std::string>> QuorinDatabase::active_watched_folder() const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto config_json = active_source_column(*connection, "config_json");
  if (!config_json) return fail("Could not read watched folder: {}", config_json.error());
  if (!*config_json) return std::optional<std::string>();

  auto config = parse_json(**config_json);
  if (!config || !config->is_object()) return fail("Stored watched folder config is invalid.");
  const auto folder = config->find("folderPath");
  if (folder == config->end() || !folder->is_string()) {
    return fail("Stored watched folder config is invalid.");
  }
  return std::optional<std::string>(folder->get<std::string>());
}

Result<std::optional<std::string>> QuorinDatabase::active_capture_source_id(
    Connection& connection) {
  auto id = active_source_column(connection, "id");
  if (!id) return fail("Could not read active capture source: {}", id.error());
  return id;
}

namespace {

int64_t size_in_store(const FileMetadata& metadata) {
  constexpr auto kMaxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(metadata.length, kMaxSize));
}

// The modification time a pass last found for the stored file: its own column where a touch
// made it differ from the capture time, else the capture time.
constexpr std::string_view kStoredFileTime = "COALESCE(file_modified_at, captured_at)";

// A stored object with the file time its change detection compares.
struct KnownRecord {
  MemoryObjectRecord record;
  int64_t file_modified_at = 0;
};

// A known path is the common case (every rescan meets every stored file), so its lookup is a
// statement kept with the connection, reads the record in the same query and says whether there
// are tags to read at all. The messages are
// memory_object_by_id's, whose row this is.
Result<std::optional<KnownRecord>> record_at_known_path(Connection& connection,
                                                        const std::string& local_path) {
  static const std::string kKnownPathQuery = fmt::format(
      "SELECT {}, EXISTS (SELECT 1 FROM memory_object_tags WHERE memory_object_id = "
      "memory_objects.id), {} FROM memory_objects WHERE deleted_at IS NULL AND source_kind = "
      "'watched_folder' AND local_path = ?1 LIMIT 1",
      store::memory_object_columns(), kStoredFileTime);
  auto select = Statement::kept(connection, kKnownPathQuery);
  Status bound = select ? select->bind_all(local_path) : pass_error(select);
  if (!bound) return fail("Could not check existing watched file: {}", bound.error());
  auto row = select->step();
  if (!row) return fail("Could not check existing watched file: {}", row.error());
  if (!*row) return std::optional<KnownRecord>();
  auto record = store::read_memory_object(*select);
  if (!record) return fail("Could not read saved MemoryObject: {}", record.error());
  auto tagged = select->integer(store::kMemoryObjectColumnCount);
  if (!tagged) return fail("Could not read saved MemoryObject: {}", tagged.error());
  auto file_time = select->integer(store::kMemoryObjectColumnCount + 1);
  if (!file_time) return fail("Could not read saved MemoryObject: {}", file_time.error());
  if (*tagged != 0) {
    auto tags = QuorinDatabase::tags_for_memory_object(connection, record->id);
    if (!tags) return pass_error(tags);
    record->tags = std::move(*tags);
  }
  return std::optional<KnownRecord>(KnownRecord{std::move(*record), *file_time});
}

// The facts of a file about to be stored; a failed hash returns its message unchanged.
Result<WatchedFileFacts> new_watched_file_facts(const std::filesystem::path& path,
                                                const std::string& local_path,
                                                const FileMetadata& metadata, int64_t now) {
  auto file_hash = sha256_file(path);
  if (!file_hash) return pass_error(file_hash);
  WatchedFileFacts facts;
  facts.local_path = local_path;
  facts.file_hash = std::move(*file_hash);
  facts.file_name = file_name_for_path(path);
  facts.title = title_for_path(path);
  facts.mime_type = mime_type_for_path(path);
  facts.captured_at = now;
  if (metadata.modified) {
    facts.captured_at = system_time_to_timestamp_ms(*metadata.modified).value_or(now);
  }
  facts.size_bytes = size_in_store(metadata);
  facts.metadata_json = watched_file_metadata_json(path);
  return facts;
}

// A file whose hashing failed that cannot be opened now either, for another reason than being
// gone (its mode, say): it is noted, so a pass leaves it alone until it changes and its error is
// reported once. One renamed or removed meanwhile, or readable again, is not.
bool cannot_be_opened(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
}

// INSERT OR IGNORE of a new object; false when another watched-folder object already holds the
// path or the content hash.
Result<bool> insert_watched_file(Connection& connection, const std::filesystem::path& path,
                                 const WatchedFileFacts& facts,
                                 const std::optional<std::string>& source_id, const std::string& id,
                                 int64_t now) {
  auto inserted = sqlite::write(
      connection,
      "INSERT OR IGNORE INTO memory_objects (id, object_type, source_kind, source_id, title, "
      "summary, content_text, mime_type, local_path, origin_uri, file_hash, perceptual_hash, "
      "size_bytes, width, height, captured_at, created_at, updated_at, deleted_at, "
      "processing_status, metadata_json) VALUES (?1, ?2, 'watched_folder', ?3, ?4, NULL, '', "
      "?5, ?6, NULL, ?7, NULL, ?8, NULL, NULL, ?9, ?10, ?10, NULL, ?11, ?12)",
      id, object_type_for_path(path), source_id, facts.title, facts.mime_type, facts.local_path,
      facts.file_hash, facts.size_bytes, facts.captured_at, now,
      std::string_view(is_supported_image_extension(path) ? "processing" : "ready"),
      facts.metadata_json);
  if (!inserted) return fail("Could not persist watched file MemoryObject: {}", inserted.error());
  return *inserted != 0;
}

// The size and modification time that storing the file again compares with the stored ones.
bool matches_stored_facts(const FileMetadata& metadata, int64_t size_bytes,
                          int64_t file_modified_at) {
  const std::optional<int64_t> modified =
      metadata.modified ? system_time_to_timestamp_ms(*metadata.modified) : std::nullopt;
  return size_in_store(metadata) == size_bytes && (!modified || *modified == file_modified_at);
}

// A known path whose size or modification time no longer matches the stored ones is hashed
// again. New content replaces the file facts (hash, size, capture time) and marks an image for
// recognition; the id, title, tags, collections, text and analysis stay. The same hash keeps the
// record as it is and only notes the file's new time, so the next pass finds the file unchanged
// (the capture time a page shows stays). Content that another object already holds (its hash is
// unique) changes nothing.
Result<WatchedFilePersistResult> read_known_file_again(Connection& connection,
                                                       const std::filesystem::path& path,
                                                       KnownRecord known,
                                                       const FileMetadata& metadata) {
  MemoryObjectRecord& record = known.record;
  if (matches_stored_facts(metadata, record.size_bytes, known.file_modified_at)) {
    return WatchedFilePersistResult{std::move(record), false, false};
  }
  const int64_t size = size_in_store(metadata);
  const std::optional<int64_t> modified =
      metadata.modified ? system_time_to_timestamp_ms(*metadata.modified) : std::nullopt;
  auto file_hash = sha256_file(path);
  if (!file_hash) return pass_error(file_hash);
  if (*file_hash == record.file_hash) {
    if (modified && size == record.size_bytes) {
      auto noted = sqlite::write(connection,
                                 "UPDATE memory_objects SET file_modified_at = "
                                 "NULLIF(?1, captured_at) WHERE id = ?2",
                                 *modified, record.id);
      if (!noted) return fail("Could not update changed watched file: {}", noted.error());
    }
    return WatchedFilePersistResult{std::move(record), false, false};
  }

  const int64_t now = current_timestamp_ms();
  // Left "processing" until the new text is stored, so an interrupted run recognises it again.
  const std::string status =
      is_supported_image_extension(path) ? "processing" : record.processing_status;
  auto changed = sqlite::write(connection,
                               "UPDATE OR IGNORE memory_objects SET file_hash = ?1, "
                               "size_bytes = ?2, captured_at = ?3, file_modified_at = NULL, "
                               "processing_status = ?4, updated_at = ?5 WHERE id = ?6",
                               *file_hash, size, modified.value_or(now), status, now, record.id);
  if (!changed) return fail("Could not update changed watched file: {}", changed.error());
  if (*changed == 0) return WatchedFilePersistResult{std::move(record), false, false};
  auto reread = QuorinDatabase::memory_object_by_id(connection, record.id);
  if (!reread) return pass_error(reread);
  return WatchedFilePersistResult{std::move(*reread), false, false, true};
}

}  // namespace

// The thread's connection for scan reads (kept between passes, so its page cache stays warm),
// not the one of its other operations, which may run while the read is open.
struct KnownWatchedFileReader::State {
  store::ThreadConnection connection;
  std::optional<Transaction> read;
  std::optional<Statement> lookup;
};

KnownWatchedFileReader::KnownWatchedFileReader(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
KnownWatchedFileReader::KnownWatchedFileReader(KnownWatchedFileReader&&) noexcept = default;
KnownWatchedFileReader& KnownWatchedFileReader::operator=(KnownWatchedFileReader&&) noexcept =
    default;
// The lookup statement is reset before the transaction ends, and that before the connection
// goes back to the thread: the members end in reverse order.
KnownWatchedFileReader::~KnownWatchedFileReader() = default;

Result<KnownWatchedFileReader> QuorinDatabase::read_known_watched_files() const {
  auto connection = store::thread_connection(path_, store::ConnectionUse::kScanReads);
  if (!connection) return pass_error(connection);
  auto state = std::make_unique<KnownWatchedFileReader::State>(
      KnownWatchedFileReader::State{std::move(*connection), std::nullopt, std::nullopt});
  auto read = Transaction::begin(state->connection, "BEGIN DEFERRED");
  if (!read) return fail("Could not check existing watched file: {}", read.error());
  state->read.emplace(std::move(*read));
  // Only what the decision needs.
  auto lookup = Statement::kept(
      state->connection,
      "SELECT size_bytes, COALESCE(file_modified_at, captured_at), "
      "processing_status = 'processing' OR "
      "(processing_status = 'failed' AND content_text = ''), id FROM memory_objects WHERE "
      "deleted_at IS NULL AND source_kind = 'watched_folder' AND local_path = ?1 LIMIT 1");
  if (!lookup) return fail("Could not check existing watched file: {}", lookup.error());
  state->lookup.emplace(std::move(*lookup));
  return KnownWatchedFileReader(std::move(state));
}

Result<std::optional<KnownWatchedFile>> KnownWatchedFileReader::find(
    const std::filesystem::path& path, const FileMetadata& metadata) {
  Statement& lookup = *state_->lookup;
  lookup.reset();
  // A valid name is its own text; only another is made lossy first, as every stored path is.
  const std::string& native = path.native();
  Status bound = is_valid_utf8(native) ? lookup.bind_all(std::string_view(native))
                                       : lookup.bind_all(path_text(path));
  if (!bound) return fail("Could not check existing watched file: {}", bound.error());
  auto row = lookup.step();
  if (!row) return fail("Could not check existing watched file: {}", row.error());
  if (!*row) return std::optional<KnownWatchedFile>();
  auto columns = lookup.row<int64_t, int64_t, int64_t>();
  if (!columns) return fail("Could not check existing watched file: {}", columns.error());
  const auto [size_bytes, file_modified_at, work_left] = *columns;
  KnownWatchedFile known{
      {}, matches_stored_facts(metadata, size_bytes, file_modified_at), work_left != 0};
  // The id is read only where a caller needs it: for work left undone.
  if (known.work_left) {
    auto id = lookup.text(3);
    if (!id) return fail("Could not check existing watched file: {}", id.error());
    known.id = std::move(*id);
  }
  return std::optional<KnownWatchedFile>(std::move(known));
}

Result<std::optional<WatchedFilePersistResult>> QuorinDatabase::persist_watched_file(
    const std::filesystem::path& path, const FileMetadata& metadata) const {
  const std::string local_path = path_text(path);
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  auto known = record_at_known_path(*connection, local_path);
  if (!known) return pass_error(known);
  if (*known) return read_known_file_again(*connection, path, std::move(**known), metadata);

  const int64_t now = current_timestamp_ms();
  auto facts = new_watched_file_facts(path, local_path, metadata, now);
  if (!facts) {
    if (cannot_be_opened(path)) {
      if (std::optional<FolderEntrySignature> signature = read_folder_entry_signature(path)) {
        (void)store::note_unstorable_folder_entry(
            *connection, UnstorableFolderEntry{path.native(), *signature});
      }
    }
    return pass_error(facts);
  }
  auto source_id = active_capture_source_id(*connection);
  if (!source_id) return pass_error(source_id);
  const std::string id = new_uuid_v4();

  // The new object and its index row are written together: an interruption or a failed index
  // write leaves neither, so a stored object is always found by search (the next event or scan
  // tries again). An ignored insert writes nothing and ends the transaction with it.
  bool inserted_now = false;
  {
    auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
    if (!transaction) {
      return fail("Could not start watched file transaction: {}", transaction.error());
    }
    auto inserted = insert_watched_file(*connection, path, *facts, *source_id, id, now);
    if (!inserted) return pass_error(inserted);
    inserted_now = *inserted;
    if (inserted_now) {
      if (auto indexed = refresh_search_index_for_memory_object(*connection, id); !indexed) {
        return pass_error(indexed);
      }
      if (auto committed = transaction->commit(); !committed) {
        return fail("Could not commit watched file: {}", committed.error());
      }
    }
  }
  if (!inserted_now) return reconcile_watched_file(*connection, *facts);

  auto record = memory_object_by_id(*connection, id);
  if (!record) return pass_error(record);
  return WatchedFilePersistResult{std::move(*record), true, false};
}

Result<std::vector<UnfinishedWatchedFile>> QuorinDatabase::unfinished_watched_files() const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto select = Statement::prepare(
      *connection,
      "SELECT id, local_path, file_hash FROM memory_objects WHERE processing_status = "
      "'processing' AND "
      "deleted_at IS NULL AND source_kind = 'watched_folder' AND local_path IS NOT NULL");
  if (!select) return fail("Could not read unfinished watched files: {}", select.error());
  std::vector<UnfinishedWatchedFile> unfinished;
  auto read = sqlite::for_each_row(
      *select, "Could not read unfinished watched files: {}", [&](const Statement& row) -> Status {
        auto columns = row.row<std::string, std::string, std::optional<std::string>>();
        if (!columns) return fail("Could not read unfinished watched files: {}", columns.error());
        auto& [id, local_path, file_hash] = *columns;
        unfinished.push_back(
            UnfinishedWatchedFile{std::move(id), std::move(local_path), std::move(file_hash)});
        return {};
      });
  if (!read) return pass_error(read);
  return unfinished;
}

Result<std::optional<MemoryObjectRecord>> QuorinDatabase::fail_unfinished_watched_file(
    std::string_view memory_object_id, std::string_view local_path) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto marked = sqlite::write(*connection,
                              "UPDATE memory_objects SET processing_status = 'failed', "
                              "updated_at = ?2 WHERE id = ?1 AND processing_status = 'processing' "
                              "AND local_path = ?3",
                              memory_object_id, current_timestamp_ms(), local_path);
  if (!marked) return fail("Could not mark MemoryObject as failed: {}", marked.error());
  if (*marked == 0) return std::optional<MemoryObjectRecord>();
  auto record = memory_object_by_id(*connection, memory_object_id);
  if (!record) return pass_error(record);
  return std::optional<MemoryObjectRecord>(std::move(*record));
}

namespace {

// The stored file is still in place with the same content: the new file is a second copy.
bool still_holds_content(const std::optional<std::string>& stored_path,
                         const std::string& file_hash) {
  if (!stored_path) return false;
  const std::filesystem::path path(*stored_path);
  auto metadata = read_file_metadata(path);
  if (!metadata || !metadata->is_regular_file) return false;
  auto hash = sha256_file(path);
  return hash && *hash == file_hash;
}

}  // namespace

namespace {

// The object a new file may be: one stored under its path or holding its content, as read.
struct ReconcileCandidate {
  std::string id;
  std::optional<std::string> local_path;
  std::string title;
  std::string metadata_json;
};

Result<std::optional<ReconcileCandidate>> reconcile_candidate(Connection& connection,
                                                              const WatchedFileFacts& facts) {
  auto select = Statement::prepare(
      connection,
      "SELECT id, local_path, title, metadata_json FROM memory_objects WHERE deleted_at IS NULL "
      "AND source_kind = 'watched_folder' AND (local_path = ?1 OR file_hash = ?2) LIMIT 1",
      facts.local_path, facts.file_hash);
  if (!select) return fail("Could not reconcile watched file: {}", select.error());
  auto row = select->step();
  if (!row) return fail("Could not reconcile watched file: {}", row.error());
  if (!*row) return std::optional<ReconcileCandidate>();
  auto columns =
      select->row<std::string, std::optional<std::string>, std::string, std::string>();
  if (!columns) return fail("Could not reconcile watched file: {}", columns.error());
  auto& [id, local_path, title, metadata_json] = *columns;
  return std::optional<ReconcileCandidate>(ReconcileCandidate{
      std::move(id), std::move(local_path), std::move(title), std::move(metadata_json)});
}

// A rename in the app renames the file first and then writes the typed title and the new path;
// a move written from the row as read before that write would put the file name's stem over
// the typed title. So the move is one transaction whose write holds only while the row is still
// as it was read; a row changed meanwhile is read and decided again. The move and its index row
// go together, so an interruption leaves neither.
constexpr int kReconcileAttempts = 4;

}  // namespace

Result<std::optional<WatchedFilePersistResult>> QuorinDatabase::reconcile_watched_file(
    Connection& connection, const WatchedFileFacts& facts) {
  for (int attempt = 0; attempt < kReconcileAttempts; ++attempt) {
    auto candidate = reconcile_candidate(connection, facts);
    if (!candidate) return pass_error(candidate);
    if (!*candidate) return std::optional<WatchedFilePersistResult>();
    const ReconcileCandidate& read = **candidate;

    if (read.local_path == facts.local_path) {
      auto record = memory_object_by_id(connection, read.id);
      if (!record) return pass_error(record);
      return WatchedFilePersistResult{std::move(*record), false, false};
    }

    // Moving the object to a copy while the original is still there would make every rescan
    // move it back and forth between the two paths.
    if (still_holds_content(read.local_path, facts.file_hash)) {
      return std::optional<WatchedFilePersistResult>();
    }

    auto transaction = Transaction::begin(connection, "BEGIN IMMEDIATE");
    if (!transaction) {
      return fail("Could not update reconciled watched file: {}", transaction.error());
    }
    auto moved = sqlite::write(
        connection,
        "UPDATE memory_objects SET title = ?1, local_path = ?2, mime_type = ?3, "
        "size_bytes = ?4, captured_at = ?5, file_modified_at = NULL, metadata_json = ?6, "
        "updated_at = ?7 WHERE id = ?8 AND deleted_at IS NULL AND local_path IS ?9 AND "
        "title = ?10 AND metadata_json = ?11",
        facts.title, facts.local_path, facts.mime_type, facts.size_bytes, facts.captured_at,
        update_metadata_file_name(read.metadata_json, facts.file_name), current_timestamp_ms(),
        read.id, read.local_path, read.title, read.metadata_json);
    if (!moved) return fail("Could not update reconciled watched file: {}", moved.error());
    if (*moved == 0) continue;  // changed since it was read: decide again
    if (auto indexed = refresh_search_index_for_memory_object(connection, read.id); !indexed) {
      return pass_error(indexed);
    }
    if (auto committed = transaction->commit(); !committed) {
      return fail("Could not update reconciled watched file: {}", committed.error());
    }
    auto record = memory_object_by_id(connection, read.id);
    if (!record) return pass_error(record);
    return WatchedFilePersistResult{std::move(*record), false, true};
  }
  // Changed under every attempt: the next event or pass meets the file again.
  return std::optional<WatchedFilePersistResult>();
}

}  // namespace quorin
