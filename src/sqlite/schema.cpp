// Opening connections and bringing a database file up to date at start-up.

#include <system_error>
#include <vector>

#include "core/text.h"
#include "sqlite/quorin_database.h"
#include "sqlite/statement.h"

namespace quorin {
namespace {

using sqlite::Statement;

// Every statement is idempotent: the batch runs on every start. The title and live-row indexes
// are additions of ours: they serve the title orderings and the live count at start. So is the
// table of folder entries that can never be stored as they are (by path bytes, which need not
// be UTF-8): a pass leaves them alone, also after a restart, until they change.
constexpr const char* kSchemaBatch = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS capture_sources (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  display_name TEXT NOT NULL,
  config_json TEXT NOT NULL DEFAULT '{}',
  enabled INTEGER NOT NULL DEFAULT 1,
  last_seen_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_objects (
  id TEXT PRIMARY KEY,
  object_type TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  source_id TEXT REFERENCES capture_sources(id),
  title TEXT NOT NULL,
  summary TEXT,
  content_text TEXT NOT NULL DEFAULT '',
  mime_type TEXT,
  local_path TEXT,
  origin_uri TEXT,
  file_hash TEXT,
  perceptual_hash TEXT,
  size_bytes INTEGER,
  width INTEGER,
  height INTEGER,
  captured_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  processing_status TEXT NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS memory_objects_captured_at_idx ON memory_objects(captured_at);
CREATE INDEX IF NOT EXISTS memory_objects_processing_status_idx
  ON memory_objects(processing_status);
CREATE INDEX IF NOT EXISTS memory_objects_title_nocase_idx
  ON memory_objects(title COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS memory_objects_live_idx ON memory_objects(captured_at)
  WHERE deleted_at IS NULL;
CREATE TABLE IF NOT EXISTS memory_text_segments (
  id TEXT PRIMARY KEY,
  memory_object_id TEXT NOT NULL REFERENCES memory_objects(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  language TEXT,
  confidence REAL,
  page_number INTEGER,
  region_json TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS memory_text_segments_memory_object_id_idx
  ON memory_text_segments(memory_object_id);
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  normalized_name TEXT NOT NULL,
  source TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS tags_normalized_name_idx ON tags(normalized_name);
CREATE TABLE IF NOT EXISTS memory_object_tags (
  memory_object_id TEXT NOT NULL REFERENCES memory_objects(id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  confidence REAL,
  source TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (memory_object_id, tag_id)
);
CREATE INDEX IF NOT EXISTS memory_object_tags_memory_object_id_idx
  ON memory_object_tags(memory_object_id);
DROP INDEX IF EXISTS memory_objects_file_hash_idx;
DROP INDEX IF EXISTS memory_objects_local_path_idx;
CREATE UNIQUE INDEX IF NOT EXISTS memory_objects_file_hash_watched_idx
  ON memory_objects(file_hash)
  WHERE file_hash IS NOT NULL AND source_kind = 'watched_folder';
CREATE UNIQUE INDEX IF NOT EXISTS memory_objects_local_path_watched_idx
  ON memory_objects(local_path)
  WHERE local_path IS NOT NULL AND source_kind = 'watched_folder';
CREATE TABLE IF NOT EXISTS collections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS collection_memory_objects (
  collection_id TEXT NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  memory_object_id TEXT NOT NULL REFERENCES memory_objects(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (collection_id, memory_object_id)
);
CREATE INDEX IF NOT EXISTS collection_memory_objects_memory_object_id_idx
  ON collection_memory_objects(memory_object_id);
CREATE TABLE IF NOT EXISTS unstorable_folder_entries (
  path BLOB PRIMARY KEY,
  file_type INTEGER NOT NULL,
  mode INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_ns INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

constexpr const char* kSearchTable = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS memory_objects_fts USING fts5(
  memory_object_id UNINDEXED,
  title,
  summary,
  content_text,
  tags,
  file_name,
  ai_title,
  ai_context,
  detected_objects,
  tokenize = 'unicode61 remove_diacritics 2'
);
)sql";

// Lets an object's index row be found by id without scanning the index (c0 is memory_object_id
// in the table's content store). Additive: any reader of the file format is unaffected.
constexpr const char* kSearchLookupIndex =
    "CREATE INDEX IF NOT EXISTS memory_objects_fts_memory_object_id_idx "
    "ON memory_objects_fts_content(c0)";

// Whether the table has the column; the messages name the table as `shown`.
Result<bool> has_column(Connection& connection, std::string_view table, std::string_view shown,
                        std::string_view column) {
  auto info = Statement::prepare(connection, fmt::format("PRAGMA table_info({})", table));
  if (!info) return fail("Could not inspect {} table: {}", shown, info.error());
  for (;;) {
    auto row = info->step();
    if (!row) return fail("Could not read {} table info: {}", shown, row.error());
    if (!*row) return false;
    auto name = info->text(1);
    if (!name) return fail("Could not read {} column: {}", shown, name.error());
    if (*name == column) return true;
  }
}

Status migrate_collection_ordering(Connection& connection) {
  auto ordered = has_column(connection, "collections", "collections", "sort_order");
  if (!ordered) return pass_error(ordered);
  if (*ordered) return {};

  if (auto added = sqlite::exec(
          connection, "ALTER TABLE collections ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0");
      !added) {
    return fail("Could not add folder ordering column: {}", added.error());
  }

  std::vector<std::string> ids;
  {
    auto select = Statement::prepare(
        connection, "SELECT id FROM collections ORDER BY name COLLATE NOCASE ASC, created_at ASC");
    if (!select) return fail("Could not prepare folder order backfill: {}", select.error());
    auto read = sqlite::text_rows(*select, "Could not read folders for order backfill: {}",
                                  "Could not read folders for order backfill: {}",
                                  "Could not read folder id: {}");
    if (!read) return pass_error(read);
    ids = std::move(*read);
  }

  auto update =
      Statement::prepare(connection, "UPDATE collections SET sort_order = ?1 WHERE id = ?2");
  if (!update) return fail("Could not initialize folder ordering: {}", update.error());
  for (size_t n = 0; n < ids.size(); ++n) {
    if (auto done = update->rerun(static_cast<int64_t>(n), ids[n]); !done) {
      return fail("Could not initialize folder ordering: {}", done.error());
    }
  }
  return {};
}

// The modification time a pass last found for a stored file, where it differs from the capture
// time (a touch, a restore): NULL means the capture time is the file's time. Additive and
// nullable, so an older reader of the file and its inserts are unaffected.
Status migrate_file_modified_at(Connection& connection) {
  auto present = has_column(connection, "memory_objects", "MemoryObjects", "file_modified_at");
  if (!present) return pass_error(present);
  if (*present) return {};
  if (auto added = sqlite::exec(connection,
                                "ALTER TABLE memory_objects ADD COLUMN file_modified_at INTEGER");
      !added) {
    return fail("Could not add file time column: {}", added.error());
  }
  return {};
}

Result<int64_t> count_rows(Connection& connection, const char* sql) {
  auto select = Statement::prepare(connection, sql);
  if (!select) return pass_error(select);
  auto row = select->step();
  if (!row) return pass_error(row);
  if (!*row) return fail(sqlite::kNoRows);
  return select->integer(0);
}

Status rebuild_search_index_if_stale(Connection& connection) {
  auto live =
      count_rows(connection, "SELECT COUNT(*) FROM memory_objects WHERE deleted_at IS NULL");
  if (!live) return fail("Could not count MemoryObjects for search index: {}", live.error());
  // One docsize row per index row: counting them reads a few pages instead of every document.
  auto indexed = count_rows(connection, "SELECT COUNT(*) FROM memory_objects_fts_docsize");
  if (!indexed) return fail("Could not count search index rows: {}", indexed.error());
  if (*live == *indexed) return {};

  if (auto cleared = sqlite::exec(connection, "DELETE FROM memory_objects_fts"); !cleared) {
    return fail("Could not clear search index: {}", cleared.error());
  }

  std::vector<std::string> ids;
  {
    auto select =
        Statement::prepare(connection, "SELECT id FROM memory_objects WHERE deleted_at IS NULL");
    if (!select) return fail("Could not prepare search index rebuild query: {}", select.error());
    auto read =
        sqlite::text_rows(*select, "Could not list MemoryObjects for search index rebuild: {}",
                          "Could not list MemoryObjects for search index rebuild: {}",
                          "Could not read MemoryObject id for search index: {}");
    if (!read) return pass_error(read);
    ids = std::move(*read);
  }
  for (const auto& id : ids) {
    if (auto refreshed = QuorinDatabase::refresh_search_index_for_memory_object(connection, id);
        !refreshed) {
      return refreshed;
    }
  }
  return {};
}

}  // namespace

Result<Connection> QuorinDatabase::connect(const std::filesystem::path& path) {
  // Every connection loads the whole schema, which is mostly allocation, and SQLite's memory
  // statistics (which the store never reads) put each allocation under one process-wide mutex.
  // Only possible before SQLite initialises, which the first open does; refused, it changes
  // nothing.
  [[maybe_unused]] static const int without_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite::error_text(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail("Could not open Quorin SQLite database at {}: {}", path_text(path), text);
  }
  Connection connection(db, path);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // The cascades of object and collection deletion rely on enforcement on every connection.
  int enforced = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enforced) != SQLITE_OK ||
      enforced != 1) {
    return fail("Could not open Quorin SQLite database at {}: {}", path_text(path),
                sqlite::error_text(db));
  }
  return connection;
}

Result<QuorinDatabase> QuorinDatabase::initialize(const PathResolver& paths) {
  auto directory = paths.app_data_dir();
  if (!directory) return fail("Could not resolve app data directory: {}", directory.error());

  std::error_code error;
  std::filesystem::create_directories(*directory, error);
  if (!error && !std::filesystem::is_directory(*directory, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    return fail("Could not create Quorin data directory at {}: {}", path_text(*directory),
                error.message());
  }

  QuorinDatabase database(*directory / kFileName);
  auto connection = connect(database.path());
  if (!connection) return pass_error(connection);

  if (auto migrated = sqlite::exec(*connection, kSchemaBatch); !migrated) {
    return fail("Could not migrate Quorin SQLite database: {}", migrated.error());
  }
  if (auto ordered = migrate_collection_ordering(*connection); !ordered) return pass_error(ordered);
  if (auto timed = migrate_file_modified_at(*connection); !timed) return pass_error(timed);
  if (auto created = sqlite::exec(*connection, kSearchTable); !created) {
    return fail("Could not create search index: {}", created.error());
  }
  if (auto indexed = sqlite::exec(*connection, kSearchLookupIndex); !indexed) {
    return fail("Could not create search index: {}", indexed.error());
  }
  if (auto rebuilt = rebuild_search_index_if_stale(*connection); !rebuilt) {
    return pass_error(rebuilt);
  }
  // Its open write-ahead log and index outlive every operation's connection (see the header).
  database.kept_open_ = std::make_shared<const Connection>(std::move(*connection));
  return database;
}

}  // namespace quorin
