// Start-up through the real setup step: the first start, resuming the stored folder, a stored
// folder that has gone, setup failures, and the protocol's own answers.

#include <sqlite3.h>

#include <fstream>
#include <thread>

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

// Compared as JSON text, so key order and spelling must match exactly.
constexpr char kEmptyWatcher[] =
    R"({"folderPath":null,"isRunning":false,"isScanning":false,"pendingFiles":0})";

TEST_F(E2eTest, FirstStartCreatesTheDatabaseAndReportsTheEmptyWatcher) {
  start();
  const Answer status = harness().call("app_status");
  ASSERT_TRUE(status.ok) << status.error();
  // Text comparison makes field order part of the expectation, and database_path must name the
  // file created on the first start.
  EXPECT_EQ(to_json_text(status.value),
            to_json_text(OrderedJson{{"name", "Quorin"},
                                     {"version", "0.1.1"},
                                     {"native_features_ready", true},
                                     {"platform", "linux"},
                                     {"folder_watcher_running", false},
                                     {"ocr_available", true},
                                     {"ai_configured", false},
                                     {"sqlite_configured", true},
                                     {"database_path", database_file().string()}}));
  EXPECT_TRUE(std::filesystem::is_regular_file(database_file()));
  EXPECT_EQ(to_json_text(harness().call("watcher_status").value), kEmptyWatcher);
  // After the end of input the harness exits with status 0.
  EXPECT_EQ(harness().finish(), 0);
}

// One value of a query on a database file opened read-only on its own, as a backup would.
std::string query_copy(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  // Kept only if opening fails, so a failed open is told apart from a failed query.
  std::string value = "(failed)";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first column of the first row is read; SQLite gives COUNT(*) as text, so a count of
    // 1 compares equal to "1".
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    } else {
      // A failed prepare, no row or a NULL value all produce the SQLite message, which then shows
      // up in the failed expectation.
      value = std::string("(error) ") + sqlite3_errmsg(db);
    }
    // When prepare fails, stmt stays null, and finalizing a null statement is a harmless no-op in
    // SQLite.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

TEST_F(E2eTest, AfterACleanExitTheDatabaseFileAloneHoldsTheWholeSession) {
  drop_screenshot(shots(), "Receipt.png", "GROCERY RECEIPT", 1h);
  start();
  const auto ready = configure_and_wait(1);
  const Answer created = harness().call("create_collection", {{"name", "Backups"}});
  ASSERT_TRUE(created.ok) << created.error();
  ASSERT_TRUE(harness()
                  .call("add_memory_objects_to_collection", {{"collectionId", created.value["id"]},
                                                             {"memoryObjectIds", {ready[0]["id"]}}})
                  .ok);
  // The harness must have exited before the copy, so everything checked below was written by the
  // session and its clean shutdown.
  EXPECT_EQ(harness().finish(), 0);

  // What a user or a backup tool copies: the database file, without its log.
  const std::filesystem::path copy = temp_ / "copy.sqlite3";
  std::filesystem::copy_file(database_file(), copy);
  EXPECT_EQ(query_copy(copy, "SELECT name FROM collections"), "Backups");
  EXPECT_EQ(query_copy(copy, "SELECT COUNT(*) FROM collection_memory_objects"), "1");
  EXPECT_EQ(query_copy(copy, "SELECT processing_status FROM memory_objects"), "ready");
  // A prefix match on "grocery" against the recognised "GROCERY RECEIPT" must find the object,
  // which shows the full-text index also reached the main file.
  EXPECT_EQ(query_copy(copy,
                       "SELECT memory_object_id FROM memory_objects_fts WHERE "
                       "memory_objects_fts MATCH '\"grocery\"*'"),
            ready[0]["id"].get<std::string>());
  // The error-code overload turns a missing -wal file into size 0, so a missing log and an empty
  // one both pass.
  std::error_code error;
  const auto log_size = std::filesystem::file_size(database_file().string() + "-wal", error);
  EXPECT_EQ(error ? 0 : log_size, 0u);
}

TEST_F(E2eTest, ANewWatchsScanIsReportedOnlyAfterTheAnswerThatStartedIt) {
  drop_screenshot(shots(), "Known.png", "ALREADY STORED", 1h);
  start();
  configure_and_wait(1);
  // Quiet: no scan runs, nothing is pending, and no line came after the status that said so
  // (the event that reports the end follows the change of state it reports).
  const auto wait_until_quiet = [&] {
    // Gives up after kPatience; a false result fails the ASSERT that calls it.
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(50ms);
      // The count is taken before the status call; if 200ms later exactly one line more exists,
      // only that answer was written in between.
      const size_t seen = harness().line_count();
      if (harness().call("watcher_status").value["isScanning"].get<bool>()) continue;
      std::this_thread::sleep_for(200ms);
      if (harness().line_count() == seen + 1) return true;  // only the status answer since
    }
    return false;
  };
  // Five rounds repeat the same reconfiguration, so an ordering that goes wrong only now and then
  // has more chances to show.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(wait_until_quiet());
    const size_t before = harness().line_count();
    const int id = harness().send("configure_watched_folder", {{"folderPath", shots().string()}});
    const auto answer = harness().wait_answer(id);
    ASSERT_TRUE(answer && answer->ok);
    // The replacement's own scan and worker speak only after the answer.
    const auto lines = harness().lines();
    // Every line from before up to the answer carrying this id must be free of events; an event
    // line there fails with its round and text.
    for (size_t n = before; n < lines.size() && lines[n].value("id", -1) != id; ++n) {
      EXPECT_FALSE(lines[n].contains("event"))
          << "round " << round << ": " << to_json_text(lines[n]);
    }
  }
  ASSERT_TRUE(wait_until_quiet());
  EXPECT_EQ(harness().finish(), 0);
}

TEST_F(E2eTest, TheStoredFolderIsWatchedAgainBeforeTheFirstCommand) {
  start();
  // A null analyzeExistingWithAi is accepted.
  const Answer configured =
      harness().call("configure_watched_folder",
                     {{"folderPath", shots().string()}, {"analyzeExistingWithAi", nullptr}});
  ASSERT_TRUE(configured.ok) << configured.error();
  // The stored path is the canonical form of the folder given.
  EXPECT_EQ(configured.value["folderPath"], std::filesystem::canonical(shots()).string());
  EXPECT_TRUE(configured.value["isRunning"].get<bool>());
  harness().finish();

  // The file arrives while the harness is stopped; the next start has to find it.
  drop_screenshot(shots(), "Later.png", "ARRIVED WHILE CLOSED", 1h);
  start();
  const Answer status = harness().call("watcher_status");
  EXPECT_EQ(status.value["folderPath"], std::filesystem::canonical(shots()).string());
  EXPECT_TRUE(status.value["isRunning"].get<bool>());
  EXPECT_TRUE(harness().call("app_status").value["folder_watcher_running"].get<bool>());
  // No configure call is made in this run, so the object can only come from the stored folder
  // being watched again and scanned at start.
  wait_ready(shots() / "Later.png");  // the initial scan found it
}

TEST_F(E2eTest, AStoredFolderThatHasGoneLeavesTheLibraryUsableAndStaysStored) {
  const auto folder = home() / "Volume" / "Shots";
  std::filesystem::create_directories(folder);
  start();
  ASSERT_TRUE(harness().call("configure_watched_folder", {{"folderPath", folder.string()}}).ok);
  ASSERT_TRUE(harness().call("create_collection", {{"name", "Kept"}}).ok);
  harness().finish();
  // Taken before removal, since canonical requires the path to exist.
  const std::string canonical = std::filesystem::canonical(folder).string();
  std::filesystem::remove_all(home() / "Volume");

  start();
  const Answer status = harness().call("watcher_status");
  EXPECT_EQ(to_json_text(status.value), kEmptyWatcher);
  const auto lines = harness().lines();
  ASSERT_FALSE(lines.empty());
  // The error event is the very first line, written before any answer.
  EXPECT_EQ(to_json_text(lines[0]),
            to_json_text(OrderedJson{{"event", "folder-watcher-error"},
                                     {"payload", canonical + " is not a folder."}}));
  // The database itself is unaffected: the collection made in the first run is still there.
  EXPECT_EQ(harness().call("list_collections").value.size(), 1u);
  harness().finish();

  // The folder is back (the volume is mounted again): the next start watches it.
  std::filesystem::create_directories(folder);
  start();
  // The failed start did not clear the stored path, so the remade folder is watched again.
  EXPECT_EQ(harness().call("watcher_status").value["folderPath"], canonical);
  // And another folder can be chosen at any time.
  const Answer other =
      harness().call("configure_watched_folder", {{"folderPath", shots().string()}});
  EXPECT_EQ(other.value["folderPath"], std::filesystem::canonical(shots()).string());
}

TEST_F(E2eTest, ConfiguringRejectsWhatTheStoreRejectsAndKeepsTheRunningWatcher) {
  start();
  ASSERT_TRUE(harness().call("configure_watched_folder", {{"folderPath", shots().string()}}).ok);
  std::ofstream(temp_ / "file.txt") << "x";
  // The rejection names the canonical path of the file.
  EXPECT_EQ(harness()
                .call("configure_watched_folder", {{"folderPath", (temp_ / "file.txt").string()}})
                .error(),
            std::filesystem::canonical(temp_ / "file.txt").string() + " is not a folder.");
  EXPECT_EQ(harness().call("configure_watched_folder", {{"folderPath", "  "}}).error(),
            "Choose a folder before starting the watcher.");
  // Both rejections leave the watcher on the folder configured earlier.
  EXPECT_EQ(harness().call("watcher_status").value["folderPath"],
            std::filesystem::canonical(shots()).string());
  // "~" is the home directory of the environment.
  const Answer tilde =
      harness().call("configure_watched_folder", {{"folderPath", "~/Screenshots"}});
  // The expectation is that "~/Screenshots" resolves to the same folder as shots().
  EXPECT_EQ(tilde.value["folderPath"], std::filesystem::canonical(shots()).string());
}

TEST_F(E2eTest, SetupFailuresAreReportedAndEndTheHarness) {
  {
    // With both arguments empty, setup cannot resolve the data directory; the harness writes one
    // setupError line and exits with status 1.
    HarnessProcess nowhere(std::nullopt, std::nullopt);
    ASSERT_TRUE(nowhere.wait_lines(0));
    EXPECT_EQ(to_json_text(nowhere.lines()[0]),
              R"({"setupError":"Could not resolve app data directory: unknown path"})");
    EXPECT_EQ(nowhere.finish(), 1);
  }
  // A regular file stands where a directory is needed, so creating the app's data directory under
  // it fails.
  std::ofstream(temp_ / "not-a-dir") << "x";
  HarnessProcess blocked(home(), temp_ / "not-a-dir");
  ASSERT_TRUE(blocked.wait_lines(0));
  const std::string message = blocked.lines()[0].value("setupError", "");
  // rfind at position 0 tests for a prefix; the text after ": " comes from the system and is not
  // compared.
  EXPECT_EQ(message.rfind("Could not create Quorin data directory at " +
                              (temp_ / "not-a-dir" / "com.quorin.desktop").string() + ": ",
                          0),
            0u)
      << message;
  EXPECT_EQ(blocked.finish(), 1);
}

TEST_F(E2eTest, UnknownCommandsAndDeepLinksAreAnsweredByTheShell) {
  start();
  // Command names are case-sensitive: "App_Status" is unknown although "app_status" exists.
  EXPECT_EQ(harness().call("App_Status").error(), "Command App_Status not found");
  EXPECT_EQ(harness().call("AUTH_SIGN_IN", {{"email", "a@b.c"}, {"password", "x"}}).error(),
            "Command AUTH_SIGN_IN not found");
  // A deep link that is no sign-in callback starts nothing and sends no event.
  harness().send_line(R"({"id":500,"deepLink":["quorin://library/open?token=abc"]})");
  const auto delivered = harness().wait_answer(500);
  ASSERT_TRUE(delivered.has_value());
  EXPECT_TRUE(delivered->ok && delivered->value.is_null());
  EXPECT_TRUE(harness().events().empty());
}

}  // namespace
}  // namespace quorin::e2e
