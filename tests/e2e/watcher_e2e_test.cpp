// The watched folder as a user treats it over several runs: folders removed and made again,
// files touched and renamed while the program was stopped, work cut off by a kill.

#include <sqlite3.h>
#include <sys/time.h>

#include <map>
#include <string>

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs one statement on the stopped program's database file.
void exec_on(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(done, SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class WatcherE2e : public E2eTest {
 protected:
  OrderedJson object(const OrderedJson& id) {
    const Answer got = harness().call("get_memory_object", {{"memoryObjectId", id}});
    EXPECT_TRUE(got.ok) << got.error();
    return got.value;
  }
  // Waits for the end of the start's initial scan, with nothing left pending.
  void wait_until_idle() {
    EXPECT_TRUE(harness()
                    .wait_event("folder-scan-progress",
                                [](const OrderedJson& p) {
                                  return p["pendingFiles"] == 0 && p["isScanning"] == false;
                                })
                    .has_value());
  }
};

TEST_F(WatcherE2e, AFolderMadeAgainAtTheWatchedPathIsWatchedWithoutARestart) {
  start();
  configure_and_wait(0);
  fs::remove_all(shots());
  fs::create_directory(shots());
  const OrderedJson after_delete =
      wait_ready(drop_screenshot(shots(), "After delete.png", "HARBOUR SCHEDULE", 5s));
  fs::rename(shots(), home() / "Old Screenshots");
  fs::create_directory(shots());
  const OrderedJson after_move =
      wait_ready(drop_screenshot(shots(), "After move.png", "WINTER TIMETABLE", 5s));
  const Answer status = harness().call("watcher_status");
  ASSERT_TRUE(status.ok) << status.error();
  EXPECT_EQ(status.value["isRunning"], true);
  EXPECT_EQ(status.value["folderPath"], fs::weakly_canonical(shots()).string());
  EXPECT_NE(object(after_move["id"])["contentText"].get<std::string>().find("WINTER"),
            std::string::npos);
  EXPECT_EQ(object(after_delete["id"])["processingStatus"], "ready");
}

// Touched and renamed while stopped, or cut off by a kill: the next start finishes the work,
// the start after it finds nothing to do, and the capture times a page shows stay.
TEST_F(WatcherE2e, WhatChangedWhileStoppedIsTakenUpOnceByTheNextStart) {
  drop_screenshot(shots(), "Touched.png", "INVOICE TOTAL", 3h);
  drop_screenshot(shots(), "Cut off.png", "MEETING AGENDA", 2h);
  drop_screenshot(shots(), "Deleted.png", "HOLIDAY BEACH", 1h);
  start();
  const std::vector<OrderedJson> ready = configure_and_wait(3);
  ASSERT_EQ(harness().finish(), 0);
  std::map<std::string, OrderedJson> by_title;
  for (const OrderedJson& record : ready) by_title[record["title"]] = record;

  const timeval times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimes((shots() / "Touched.png").c_str(), times), 0);
  // As a kill during their recognition leaves them.
  exec_on(database_file(),
          "UPDATE memory_objects SET processing_status = 'processing', content_text = '' "
          "WHERE title IN ('Cut off', 'Deleted')");
  fs::rename(shots() / "Cut off.png", shots() / "Renamed.png");
  fs::remove(shots() / "Deleted.png");

  start();
  const OrderedJson renamed = wait_ready(shots() / "Renamed.png");
  EXPECT_EQ(renamed["id"], by_title["Cut off"]["id"]);
  EXPECT_NE(renamed["contentText"].get<std::string>().find("AGENDA"), std::string::npos);
  wait_until_idle();
  EXPECT_EQ(object(by_title["Deleted"]["id"])["processingStatus"], "failed");
  EXPECT_EQ(object(by_title["Touched"]["id"])["capturedAt"], by_title["Touched"]["capturedAt"]);
  ASSERT_EQ(harness().finish(), 0);

  start();
  wait_until_idle();
  EXPECT_EQ(object(by_title["Deleted"]["id"])["processingStatus"], "failed");
  EXPECT_EQ(object(by_title["Touched"]["id"])["processingStatus"], "ready");
  // Its start and its end: nothing was queued.
  size_t progress = 0;
  for (const Event& e : harness().events()) progress += e.name == "folder-scan-progress";
  EXPECT_EQ(progress, 2u);
  for (const Event& e : harness().events()) {
    EXPECT_NE(e.name, "memory-object-updated") << e.payload.dump();
  }
}

}  // namespace
}  // namespace quorin::e2e
