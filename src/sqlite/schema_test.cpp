#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "sqlite/quorin_database.h"
#include "sqlite/store_test_fixture.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

using test_support::ScopedEnv;
using test_support::StoreTest;
using test_support::TempDir;

// Returns the first column of the first row as an integer. It returns -1 when the SQL fails to
// prepare or yields no row, so a broken query shows up as a value mismatch.
int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // -1 can never be a COUNT(*) result, so it cannot be mistaken for a real count.
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_int64(stmt, 0);
  }
  // Runs on every path; SQLite accepts a null statement here, and stmt is still null when prepare
  // fails.
  sqlite3_finalize(stmt);
  return value;
}

// None of the directories under XDG_DATA_HOME exist yet, so initialize must create the whole
// chain. The file ends up at XDG_DATA_HOME/<app id>/quorin.sqlite3.
TEST(StoreStartup, CreatesTheDataDirectoryAndTheWholeSchema) {
  TempDir temp;
  ScopedEnv xdg("XDG_DATA_HOME", (temp / "deep" / "nested").c_str());
  auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  ASSERT_TRUE(database.has_value()) << database.error();
  EXPECT_EQ(database->path(), temp / "deep" / "nested" / "com.quorin.desktop" / "quorin.sqlite3");

  auto connection = QuorinDatabase::connect(database->path());
  ASSERT_TRUE(connection.has_value());
  // Each table, the FTS table and every named index must appear exactly once in sqlite_master.
  for (const char* name :
       {"capture_sources", "memory_objects", "memory_text_segments", "tags", "memory_object_tags",
        "collections", "collection_memory_objects", "memory_objects_fts",
        "memory_objects_file_hash_watched_idx", "memory_objects_local_path_watched_idx",
        "memory_objects_captured_at_idx", "memory_objects_processing_status_idx",
        "memory_text_segments_memory_object_id_idx", "tags_normalized_name_idx",
        "memory_object_tags_memory_object_id_idx",
        "collection_memory_objects_memory_object_id_idx"}) {
    // The names are literals from the list above, so they are spliced straight into the SQL text.
    const std::string sql =
        std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'";
    EXPECT_EQ(count(connection->get(), sql.c_str()), 1) << name;
  }
  // foreign_keys is a per-connection setting, so this shows that connect turns it on; it is not
  // stored in the file.
  EXPECT_EQ(count(connection->get(), "PRAGMA foreign_keys"), 1);
  sqlite3_stmt* stmt = nullptr;
  // journal_mode returns text, not a number, so count cannot read it.
  sqlite3_prepare_v2(connection->get(), "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  // The FTS table must use the unicode61 tokenizer with remove_diacritics 2, which the search
  // tests rely on to match accented and plain letters. The doubled quotes are SQL escapes for
  // single quotes inside the LIKE pattern.
  EXPECT_EQ(count(connection->get(),
                  "SELECT COUNT(*) FROM sqlite_master WHERE name = 'memory_objects_fts' AND sql "
                  "LIKE '%tokenize = ''unicode61 remove_diacritics 2''%'"),
            1);
}

TEST(StoreStartup, ReportsDirectoryAndPathFailures) {
  TempDir temp;
  {
    // With both variables unset, path resolution fails before any directory is touched. The inner
    // scope ends these overrides before the second case sets its own.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).error(),
              "Could not resolve app data directory: unknown path");
  }
  // A plain file where the data directory should be.
  std::ofstream(temp / "com.quorin.desktop") << "x";
  // The app directory name is already taken by a plain file, so creating the directory fails. Only
  // the prefix is checked, because the text after it comes from the operating system.
  ScopedEnv xdg("XDG_DATA_HOME", temp.path().c_str());
  const auto result = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Could not create Quorin data directory at " +
                                         (temp / "com.quorin.desktop").string() + ": "))
      << result.error();
}

// 8192 bytes of 'j' are not a SQLite header, so migration fails with SQLite's "file is not a
// database". The file must then still hold exactly the same bytes: initialize may not truncate or
// overwrite a file it cannot read.
TEST(StoreStartup, AFileThatIsNotSqliteFailsTheMigrationAndIsLeftAlone) {
  TempDir temp;
  ScopedEnv xdg("XDG_DATA_HOME", temp.path().c_str());
  std::filesystem::create_directories(temp / "com.quorin.desktop");
  const auto file = temp / "com.quorin.desktop" / "quorin.sqlite3";
  const std::string junk(8192, 'j');
  std::ofstream(file, std::ios::binary) << junk;
  const auto result = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Could not migrate Quorin SQLite database: file is not a database");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

// connect does not create missing parent directories. Its error names the path and appends
// SQLite's own message.
TEST(StoreStartup, ConnectReportsTheFileItCouldNotOpen) {
  TempDir temp;
  const auto path = temp / "missing-dir" / "quorin.sqlite3";
  EXPECT_EQ(QuorinDatabase::connect(path).error(), "Could not open Quorin SQLite database at " +
                                                       path.string() +
                                                       ": unable to open database file");
}

class StoreMigration : public StoreTest {};

// schema_version rises on every schema change, so an unchanged value shows the second initialize
// ran no DDL.
TEST_F(StoreMigration, ASecondStartChangesNothing) {
  store_file("a.png", "a");
  exec("UPDATE memory_objects_fts SET title = 'stale'");
  const int64_t version = query_int("PRAGMA schema_version");
  ASSERT_TRUE(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).has_value());
  EXPECT_EQ(query_int("PRAGMA schema_version"), version);
  // Equal counts: stale content is not repaired at start.
  EXPECT_EQ(query_text("SELECT title FROM memory_objects_fts"), "stale");
}

// Deleting the lowest rowid leaves 2 index rows for 3 objects. That mismatch triggers a full
// rebuild, which also replaces the 'stale' titles. Later a ghost row makes it 4 against 3, and the
// next rebuild drops the ghost.
TEST_F(StoreMigration, RebuildsTheIndexWhenItsRowCountDiffers) {
  store_file("a.png", "a");
  store_file("b.png", "b");
  store_file("c.png", "c");
  exec("DELETE FROM memory_objects_fts WHERE rowid = (SELECT MIN(rowid) FROM memory_objects_fts)");
  exec("UPDATE memory_objects_fts SET title = 'stale'");
  ASSERT_TRUE(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).has_value());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts"), 3);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts WHERE title = 'stale'"), 0);

  // One row too many is rebuilt too.
  exec("INSERT INTO memory_objects_fts (memory_object_id, title) VALUES ('ghost', 'ghost')");
  ASSERT_TRUE(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).has_value());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts"), 3);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts WHERE memory_object_id = 'ghost'"),
            0);
}

// Recreates collections without sort_order and restores the old unique indexes. The expected
// values put the rows in case-insensitive name order. The tied 'alpha'/'Alpha' pair comes out with
// c3, which has the earlier created_at, first.
TEST_F(StoreMigration, AddsCollectionOrderingInNameOrderAndDropsTheOldUniqueIndexes) {
  exec(
      "DROP TABLE collection_memory_objects; DROP TABLE collections;"
      "CREATE TABLE collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, created_at INTEGER NOT "
      "NULL, updated_at INTEGER NOT NULL);"
      "INSERT INTO collections VALUES ('c1', 'beta', 1, 7), ('c2', 'Alpha', 2, 7),"
      "  ('c3', 'alpha', 1, 7), ('c4', 'Gamma', 0, 7);"
      "DROP INDEX memory_objects_file_hash_watched_idx;"
      "DROP INDEX memory_objects_local_path_watched_idx;"
      "CREATE UNIQUE INDEX memory_objects_file_hash_idx ON memory_objects(file_hash) WHERE "
      "file_hash IS NOT NULL;"
      "CREATE UNIQUE INDEX memory_objects_local_path_idx ON memory_objects(local_path) WHERE "
      "local_path IS NOT NULL;");
  ASSERT_TRUE(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).has_value());

  EXPECT_EQ(query_int("SELECT sort_order FROM collections WHERE id = 'c3'"), 0);
  EXPECT_EQ(query_int("SELECT sort_order FROM collections WHERE id = 'c2'"), 1);
  EXPECT_EQ(query_int("SELECT sort_order FROM collections WHERE id = 'c1'"), 2);
  EXPECT_EQ(query_int("SELECT sort_order FROM collections WHERE id = 'c4'"), 3);
  // Adding the column leaves every updated_at as it was.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM collections WHERE updated_at = 7"), 4);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                      "('memory_objects_file_hash_idx', 'memory_objects_local_path_idx')"),
            0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                      "('memory_objects_file_hash_watched_idx', "
                      "'memory_objects_local_path_watched_idx')"),
            2);
}

// After the column is dropped and initialize runs again, the column is back and the existing
// object is kept with a NULL value.
TEST_F(StoreMigration, AddsTheFileTimeColumnToAStoreWithoutItKeepingItsObjects) {
  store_file("a.png", "a");
  exec("ALTER TABLE memory_objects DROP COLUMN file_modified_at");
  ASSERT_TRUE(QuorinDatabase::initialize(PathResolver("com.quorin.desktop")).has_value());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects WHERE file_modified_at IS NULL"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM pragma_table_info('memory_objects') WHERE name = "
                      "'file_modified_at'"),
            1);
}

TEST_F(StoreMigration, EveryConnectionEnforcesForeignKeys) {
  Connection connection = connect();
  EXPECT_EQ(sqlite3_exec(connection.get(),
                         "INSERT INTO memory_object_tags VALUES ('no-object', 'no-tag', NULL, "
                         "'ai', 0)",
                         nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT_FOREIGNKEY);
}

}  // namespace
}  // namespace quorin
