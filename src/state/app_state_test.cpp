/*
 * Tests AppState's watcher operations against a real store in a temporary data home, with the AI
 * service backed by an in-memory keychain. The poison helper fails while it holds the watcher
 * lock, which poisons the lock. The first test shows that every watcher operation then stays
 * unavailable. The second checks the JSON status of an empty watcher and that a missing folder
 * leaves the watcher stopped.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "secrets/memory_keychain.h"
#include "shell/headless_event_sink.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

class AppStateTest : public ::testing::Test {
 protected:
  // The members are built in declaration order. temp_ is built first, so the data-home variable
  // already points into it when the store is initialized.
  AppStateTest()
      : data_home_("XDG_DATA_HOME", (temp_ / "data").c_str()),
        app_(std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(2),
             PathResolver("com.quorin.desktop")) {}

  std::shared_ptr<AppState> make_state() {
    auto database = QuorinDatabase::initialize(app_.path());
    EXPECT_TRUE(database.has_value()) << database.error();
    return std::make_shared<AppState>(
        *database, VisionAnalysisService("http://127.0.0.1:9",
                                         SecretStore(std::make_shared<MemoryKeychain>())));
  }

  // The guard is destroyed while the exception unwinds, which poisons the lock. The catch swallows
  // the exception, so only the poisoned mark remains.
  static void poison(AppState& state) {
    try {
      auto guard = state.watcher.lock();
      throw std::runtime_error("a holder of the watcher lock fails");
    } catch (const std::runtime_error&) {
    }
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv data_home_;
  AppHandle app_;
};

TEST_F(AppStateTest, PoisonedWatcherLockMakesEveryWatcherOperationUnavailable) {
  auto state = make_state();
  std::filesystem::create_directories(temp_ / "shots");
  poison(*state);

  EXPECT_EQ(state->watcher_status().error(), "Folder watcher state is unavailable.");
  EXPECT_EQ(state->start_watcher(app_, (temp_ / "shots").string(), false).error(),
            "Folder watcher state is unavailable.");
  // This call still stores the canonical folder, because storing comes before the lock that fails.
  EXPECT_EQ(state->configure_watched_folder(app_, (temp_ / "shots").string(), false).error(),
            "Folder watcher state is unavailable.");
  // The folder was stored before the lock was asked, and the mark is never cleared.
  EXPECT_EQ(state->database.active_watched_folder().value(),
            std::filesystem::canonical(temp_ / "shots").string());
  EXPECT_TRUE(state->watcher.is_poisoned());
  EXPECT_EQ(state->watcher_status().error(), "Folder watcher state is unavailable.");
}

TEST_F(AppStateTest, EmptyWatcherHasAStatusAndAnUnwatchableFolderLeavesItEmpty) {
  auto state = make_state();
  const auto empty = state->watcher_status();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->to_json().dump(),
            R"({"folderPath":null,"isRunning":false,"isScanning":false,"pendingFiles":0})");

  const auto missing = (temp_ / "gone").string();
  // A path that does not exist is rejected by the watcher's own start with "<path> is not a
  // folder.", and the watcher stays stopped.
  EXPECT_EQ(state->start_watcher(app_, missing, false).error(), missing + " is not a folder.");
  EXPECT_FALSE(state->watcher_status()->is_running);
}

}  // namespace
}  // namespace quorin
