/*
 * Checks that checkpoint and checkpoint_for_exit fold the write-ahead log into the database file,
 * and that IdleCheckpoints does the same once the store has been idle. The fixture copies only the
 * main file, without its -wal, and reads the collection names from that copy read-only, as a
 * backup would. It measures the log by the size of the -wal file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sqlite/idle_checkpoints.h"
#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Checkpoints : public test_support::StoreTest {
 protected:
  uint64_t log_size() const {
    std::error_code error;
    const auto size = fs::file_size(database_.path().string() + "-wal", error);
    // A missing -wal file gives an error code, which counts as an empty log.
    return error ? 0 : size;
  }

  // The collections that a copy of the database file alone holds, as a backup would see them.
  std::vector<std::string> collections_in_a_copy_of_the_file() {
    const fs::path copy_dir = temp_ / "backup";
    fs::create_directories(copy_dir);
    const fs::path copy = copy_dir / "copy.sqlite3";
    // A copy left by an earlier call is removed first, because copy_file with default options
    // fails when the target exists.
    fs::remove(copy);
    fs::copy_file(database_.path(), copy);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> names;
    if (sqlite3_prepare_v2(db, "SELECT name FROM collections ORDER BY name", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
    } else {
      // A failed prepare, such as a copy with no collections table yet, shows up as one "error: "
      // entry, so the comparison prints SQLite's message.
      names.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return names;
  }
};

TEST_F(Checkpoints, ACheckpointLeavesTheDatabaseFileComplete) {
  ASSERT_TRUE(database_.create_collection("Receipts"));
  ASSERT_TRUE(database_.create_collection("Trips"));
  ASSERT_GT(log_size(), 0u);  // the writes are in the log while connections stay open
  // Before the checkpoint, the rows exist only in the log, so a copy of the file alone must not
  // list both names.
  EXPECT_NE(collections_in_a_copy_of_the_file(), (std::vector<std::string>{"Receipts", "Trips"}));

  ASSERT_TRUE(database_.checkpoint());
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(collections_in_a_copy_of_the_file(), (std::vector<std::string>{"Receipts", "Trips"}));
  // The second call finds a zero-length log and returns success without opening a connection.
  EXPECT_TRUE(database_.checkpoint());  // an empty log: nothing to do
}

TEST_F(Checkpoints, TheEndOfARunLeavesTheFileCompleteAndLetsNoOneWriteAfter) {
  ASSERT_TRUE(database_.create_collection("Receipts"));
  ASSERT_TRUE(database_.checkpoint_for_exit());
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(collections_in_a_copy_of_the_file(), std::vector<std::string>{"Receipts"});

  // A thread still running at the end cannot add to the log behind the checkpoint.
  Connection late = connect();
  // A zero busy timeout makes the write fail at once with SQLITE_BUSY instead of waiting on the
  // lock that the exit checkpoint keeps.
  sqlite3_busy_timeout(late.get(), 0);
  EXPECT_EQ(sqlite3_exec(late.get(), "DELETE FROM collections", nullptr, nullptr, nullptr),
            SQLITE_BUSY);
  EXPECT_EQ(collections_in_a_copy_of_the_file(), std::vector<std::string>{"Receipts"});
}

TEST_F(Checkpoints, AnIdleStoreFoldsItsLogBack) {
  auto idle = IdleCheckpoints::start(database_, 50ms);
  ASSERT_TRUE(idle) << idle.error();
  ASSERT_TRUE(database_.create_collection("Receipts"));
  // Polls every 10 ms for up to 30 s for the 50 ms idle timer to empty the log; on timeout the
  // check below fails instead of hanging.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (log_size() > 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(collections_in_a_copy_of_the_file(), std::vector<std::string>{"Receipts"});
}

}  // namespace
}  // namespace quorin
