/*
 * Gives each test a temporary data directory and a real database file, both found through
 * XDG_DATA_HOME, along with a watched folder inside the same temporary directory. Its helpers open
 * fresh connections for raw SQL checks, write files into the folder, and store them through
 * persist_watched_file. Helpers report failures with ADD_FAILURE and return placeholder values, so
 * a test continues running after a failed step.
 */
#pragma once
// Test fixture: a real database file in a temporary data directory, and helpers to put files
// into a watched folder and store them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"

namespace quorin::test_support {

class StoreTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order: temp_, then xdg_, which points XDG_DATA_HOME into it,
  // then database_, which must open after that.
  StoreTest()
      : xdg_("XDG_DATA_HOME", (temp_ / "data").c_str()),
        database_(open_database()),
        folder_(temp_ / "watched") {
    std::filesystem::create_directories(folder_);
  }

  QuorinDatabase open_database() {
    auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    // On failure a database at "unused" is returned instead, so that construction can still
    // finish.
    if (!database) ADD_FAILURE() << database.error();
    return database ? *database : QuorinDatabase(temp_ / "unused");
  }

  Connection connect() {
    auto connection = QuorinDatabase::connect(database_.path());
    EXPECT_TRUE(connection.has_value());
    return std::move(*connection);
  }

  // Runs SQL on its own connection; fails the test on error.
  void exec(const std::string& sql) {
    Connection connection = connect();
    char* message = nullptr;
    if (sqlite3_exec(connection.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "");
    }
    sqlite3_free(message);
  }

  int64_t query_int(const std::string& sql) {
    Connection connection = connect();
    sqlite3_stmt* stmt = nullptr;
    // The value -1 marks a failed query or one with no row.
    int64_t value = -1;
    if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection.get());
    }
    sqlite3_finalize(stmt);
    return value;
  }

  std::string query_text(const std::string& sql) {
    Connection connection = connect();
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // A NULL column reads as "<null>".
      value = text ? reinterpret_cast<const char*>(text) : "<null>";
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(connection.get());
    }
    sqlite3_finalize(stmt);
    return value;
  }

  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    const auto path = folder_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Stores a file through the watched-file path and returns its record.
  MemoryObjectRecord store_file(const std::string& name, const std::string& content) {
    return persist(write_file(name, content)).record;
  }

  WatchedFilePersistResult persist(const std::filesystem::path& path) {
    auto metadata = read_file_metadata(path);
    EXPECT_TRUE(metadata.has_value());
    auto result = database_.persist_watched_file(path, metadata.value_or(FileMetadata{}));
    if (!result) {
      ADD_FAILURE() << result.error();
      return {};
    }
    // Success with no record still counts as a test failure.
    if (!result->has_value()) {
      ADD_FAILURE() << "nothing stored for " << path;
      return {};
    }
    return **result;
  }

  TempDir temp_;
  ScopedEnv xdg_;
  QuorinDatabase database_;
  std::filesystem::path folder_;
};

}  // namespace quorin::test_support
