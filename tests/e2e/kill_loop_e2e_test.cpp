// The back end killed with SIGKILL at random moments while it ingests screenshots, again and
// again: after every kill the database is sound, and in the end every file is one ready,
// searchable object. QUORIN_KILL_LOOP_KILLS sets the number of kills (bench/kill_loop.sh runs a
// longer loop).

#include <sqlite3.h>

#include <cstdlib>
#include <random>
#include <set>
#include <thread>

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

int kills_to_make() {
  const char* configured = std::getenv("QUORIN_KILL_LOOP_KILLS");
  const int kills = configured != nullptr ? std::atoi(configured) : 0;
  return kills > 0 ? kills : 20;
}

// The first row of every answer, one after the other.
std::vector<std::string> query_rows(sqlite3* db, const char* sql) {
  std::vector<std::string> rows;
  sqlite3_exec(
      db, sql,
      [](void* out, int columns, char** values, char**) {
        auto* rows = static_cast<std::vector<std::string>*>(out);
        rows->push_back(columns > 0 && values[0] != nullptr ? values[0] : "NULL");
        return 0;
      },
      &rows, nullptr);
  return rows;
}

// PRAGMA integrity_check, the full-text index's own check and an index row for every object, on a
// connection of our own.
void expect_sound_database(const std::filesystem::path& file, int kill) {
  if (!std::filesystem::exists(file)) return;  // killed before the store was created
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10'000);
  EXPECT_EQ(query_rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
      << "after kill " << kill;
  char* error = nullptr;
  const int checked = sqlite3_exec(
      db, "INSERT INTO memory_objects_fts(memory_objects_fts) VALUES('integrity-check')", nullptr,
      nullptr, &error);
  EXPECT_EQ(checked, SQLITE_OK) << "after kill " << kill << ": " << (error ? error : "");
  sqlite3_free(error);
  // An object is stored with its index row or not at all: search finds every stored file.
  EXPECT_EQ(
      query_rows(db,
                 "SELECT COUNT(*) FROM memory_objects WHERE deleted_at IS NULL AND NOT EXISTS "
                 "(SELECT 1 FROM memory_objects_fts_content WHERE c0 = memory_objects.id)"),
      std::vector<std::string>{"0"})
      << "after kill " << kill;
  sqlite3_close(db);
}

class KillLoopE2e : public E2eTest {
 protected:
  // Every file's number is a word of its own text, so each is found by exactly one search.
  std::filesystem::path drop_numbered(int number) {
    const std::string word = std::to_string(1000 + number);
    numbers_.push_back(word);
    return drop_screenshot(shots(), "shot-" + word + ".png", "SHOT " + word, 10s);
  }

  // Lists the library until every file is a ready object, or the limit passes.
  OrderedJson wait_until_all_ready(size_t files, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    OrderedJson listed;
    for (;;) {
      const Answer answer = harness().call("list_memory_objects", {{"limit", 100000}});
      if (answer.ok) listed = answer.value;
      size_t ready = 0;
      for (const auto& record : listed) ready += record["processingStatus"] == "ready";
      if (ready >= files || std::chrono::steady_clock::now() > deadline) return listed;
      std::this_thread::sleep_for(200ms);
    }
  }

  std::vector<std::string> numbers_;
};

TEST_F(KillLoopE2e, IngestionKilledAtRandomMomentsLosesNothing) {
  const int kills = kills_to_make();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 1200);
  std::uniform_int_distribution<int> new_files(1, 4);

  start();
  ASSERT_TRUE(harness().call("configure_watched_folder", {{"folderPath", shots().string()}}).ok);
  int next = 0;
  for (int kill = 1; kill <= kills; ++kill) {
    // New screenshots keep arriving while the back end starts, catches up and dies.
    for (int i = new_files(random); i > 0; --i) drop_numbered(next++);
    if (kill > 1) start();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    harness().kill_now();
    expect_sound_database(database_file(), kill);
    if (HasFatalFailure()) return;
  }

  start();
  const OrderedJson listed = wait_until_all_ready(numbers_.size(), 180s);
  ASSERT_EQ(listed.size(), numbers_.size());
  std::set<std::string> paths;
  for (const auto& record : listed) {
    EXPECT_EQ(record["processingStatus"], "ready") << record["localPath"];
    paths.insert(record["localPath"].get<std::string>());
  }
  EXPECT_EQ(paths.size(), numbers_.size());  // no object twice
  for (const std::string& number : numbers_) {
    const Answer hits = harness().call("search_memory_objects", {{"query", number}});
    ASSERT_TRUE(hits.ok) << hits.error();
    ASSERT_EQ(hits.value.size(), 1u) << number;
    EXPECT_EQ(hits.value[0]["title"], "shot-" + number) << number;
  }
  EXPECT_EQ(harness().finish(), 0);
  expect_sound_database(database_file(), kills + 1);
}

}  // namespace
}  // namespace quorin::e2e
