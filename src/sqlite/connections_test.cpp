/*
 * Tests that the store's per-thread connections follow the database file on disk. When the file is
 * replaced or deleted they use the file now at that path, a connection that failed is opened
 * again, and several threads can use the store at once. Each test works through the StoreTest
 * fixture's `database_`, `folder_`, `store_file` and `exec`, and checks results only through the
 * public store calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "sqlite/quorin_database.h"
#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

using test_support::StoreTest;

namespace fs = std::filesystem;

void remove_database_files(const fs::path& database) {
  // Removes the database with its write-ahead log and shared-memory siblings, so no old log is
  // applied to whatever file takes the name next; fs::remove returns false for a sibling that is
  // not there.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
}

TEST_F(StoreTest, AnOperationAfterTheDatabaseFileWasReplacedUsesTheNewFile) {
  store_file("first.png", "first");
  ASSERT_EQ(database_.list_memory_objects_sorted(10, std::nullopt, false, false)->size(), 1u);

  // Another library moved in under the same name, as a restored backup would be.
  test_support::TempDir other;
  {
    // Points the replacement's data directory at `other`, so initialize creates its file under
    // other/com.quorin.desktop, the path the copy below reads.
    test_support::ScopedEnv xdg("XDG_DATA_HOME", other.path().c_str());
    auto replacement = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    ASSERT_TRUE(replacement.has_value()) << replacement.error();
    // On a thread of its own, so nothing of this thread keeps the replacement's file open.
    std::thread([&] {
      // Gives the replacement a watched folder and no objects, so the checks at the end can tell
      // the new file from the old one.
      auto config = replacement->configure_watched_folder(folder_.string());
      EXPECT_TRUE(config.has_value());
    }).join();
  }
  remove_database_files(database_.path());
  fs::copy_file(other / "com.quorin.desktop" / QuorinDatabase::kFileName, database_.path());

  // Same `database_` object whose connection on this thread had the old file open; an empty list
  // shows it now reads the copied file.
  auto listed = database_.list_memory_objects_sorted(10, std::nullopt, false, false);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(listed->empty());
  auto folder = database_.active_watched_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, fs::canonical(folder_).string());
}

TEST_F(StoreTest, AnOperationAfterTheDatabaseFileWasDeletedStartsOnANewFile) {
  store_file("first.png", "first");
  remove_database_files(database_.path());

  // The file is created again, as a first connection creates it, without the schema.
  auto listed = database_.list_memory_objects_sorted(10, std::nullopt, false, false);
  // The recreated file has no tables, so preparing the listing fails with SQLite's own message.
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "Could not prepare memory object query: no such table: memory_objects");
  EXPECT_TRUE(fs::exists(database_.path()));
}

TEST_F(StoreTest, AConnectionThatFailedIsOpenedAgain) {
  const auto record = store_file("first.png", "first");
  // A schema change that this thread's connection has not seen, then one it cannot use.
  exec("ALTER TABLE memory_objects RENAME TO memory_objects_away");
  auto failed = database_.memory_object_local_path(record.id);
  ASSERT_FALSE(failed.has_value());
  exec("ALTER TABLE memory_objects_away RENAME TO memory_objects");

  auto path = database_.memory_object_local_path(record.id);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, record.local_path);
}

TEST_F(StoreTest, ThreadsUseTheStoreAtTheSameTimeEachOnItsOwnConnection) {
  store_file("first.png", "first");
  std::vector<std::thread> threads;
  std::atomic<int> done = 0;
  for (int t = 0; t < 4; ++t) {
    // Four threads each make 25 differently named collections ("Folder 2 7" for t 2, n 7), so 100
    // distinct rows are expected, and each thread searches between the writes.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        auto created = database_.create_collection(fmt::format("Folder {} {}", t, n));
        EXPECT_TRUE(created.has_value()) << created.error();
        auto hits = database_.search_memory_objects("first", 5);
        EXPECT_TRUE(hits && hits->size() == 1u);
        // Counts only iterations where both calls succeeded, so 100 at the end means no call on
        // any thread failed.
        if (created && hits) ++done;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done, 100);
  EXPECT_EQ(database_.list_collections()->size(), 100u);
}

}  // namespace
}  // namespace quorin
