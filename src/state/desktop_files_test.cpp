/*
 * Tests the drag and share operations against a real store whose active watched folder is a
 * temporary "shots" directory. stored() writes a small file there and persists it as a watched
 * file, giving back its id and path. recording_drag captures the paths the desktop side receives
 * and counts its calls. The tests check order and duplicates, the first failure stopping a drag
 * before the desktop is asked, and the share lookup and file checks, with the title ignored.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "secrets/memory_keychain.h"
#include "shell/headless_event_sink.h"
#include "sqlite/file_facts.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

class DesktopFilesTest : public ::testing::Test {
 protected:
  DesktopFilesTest()
      : data_home_("XDG_DATA_HOME", (temp_ / "data").c_str()),
        app_(std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(1),
             PathResolver("com.quorin.desktop")) {
    auto database = QuorinDatabase::initialize(app_.path());
    EXPECT_TRUE(database.has_value());
    state_ = std::make_shared<AppState>(
        *database, VisionAnalysisService("http://127.0.0.1:9",
                                         SecretStore(std::make_shared<MemoryKeychain>())));
    std::filesystem::create_directories(temp_ / "shots");
    EXPECT_TRUE(state_->database.configure_watched_folder((temp_ / "shots").string()));
  }

  // A stored watched-folder object; answers its id and path.
  std::pair<std::string, std::string> stored(const std::string& name) {
    // The path is built on the canonical folder, the form the store keeps for the watched folder,
    // so it can be compared directly with the paths the desktop side receives.
    const auto path = std::filesystem::canonical(temp_ / "shots") / name;
    std::ofstream(path) << "bytes of " << name;
    auto stored = state_->database.persist_watched_file(path, *read_file_metadata(path));
    // persist_watched_file answers a result holding an optional, so both layers must be present
    // for the file to count as stored.
    EXPECT_TRUE(stored.has_value() && stored->has_value());
    return {(*stored)->record.id, path.string()};
  }

  // Records what reaches the desktop's side.
  FileDragStarter recording_drag() {
    // Each call replaces dragged_ rather than appending, so after the empty-list drag it is empty
    // again.
    return [this](const AppHandle&, std::span<const std::string> paths) -> Status {
      dragged_.assign(paths.begin(), paths.end());
      ++drags_;
      return {};
    };
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv data_home_;
  AppHandle app_;
  std::shared_ptr<AppState> state_;
  std::vector<std::string> dragged_;
  int drags_ = 0;
};

TEST_F(DesktopFilesTest, DragResolvesEveryFileInOrderBeforeTheDesktopIsAsked) {
  const auto [first, first_path] = stored("a.png");
  const auto [second, second_path] = stored("b.png");
  // Order and duplicates are kept: ids {b, a, b} give the paths of b.png, a.png and b.png.
  const std::vector<std::string> ids{second, first, second};
  ASSERT_TRUE(state_->start_memory_object_file_drag(app_, ids, recording_drag()).has_value());
  EXPECT_EQ(dragged_, (std::vector<std::string>{second_path, first_path, second_path}));

  // An empty list reaches the desktop, which has the last word on it.
  ASSERT_TRUE(state_->start_memory_object_file_drag(app_, {}, recording_drag()).has_value());
  EXPECT_TRUE(dragged_.empty());
}

TEST_F(DesktopFilesTest, DragStopsAtTheFirstUnknownObjectOrMissingFile) {
  const auto [valid, valid_path] = stored("a.png");
  const auto [gone, gone_path] = stored("gone.png");
  std::filesystem::remove(gone_path);

  // The valid first id resolves, then the unknown second id fails in the store, before any file is
  // checked.
  const std::vector<std::string> unknown_second{valid, "no-such-id"};
  EXPECT_TRUE(state_->start_memory_object_file_drag(app_, unknown_second, recording_drag())
                  .error()
                  .starts_with("MemoryObject was not found or was already deleted: "));
  // Both ids resolve in the store. Only the file check catches gone.png, which was removed from
  // disk.
  const std::vector<std::string> deleted_file{valid, gone};
  EXPECT_EQ(state_->start_memory_object_file_drag(app_, deleted_file, recording_drag()).error(),
            "File was not found at " + gone_path + ".");
  // Neither failing drag reached the desktop side.
  EXPECT_EQ(drags_, 0);
}

TEST_F(DesktopFilesTest, ShareChecksTheFileAndIgnoresTheTitle) {
  const auto [id, path] = stored("a.png");
  std::vector<std::string> shared;
  const FileSharer share = [&](const AppHandle&, const std::string& file) -> Status {
    shared.push_back(file);
    return {};
  };
  // An empty title and a long title give the same result and the same shared path.
  ASSERT_TRUE(state_->share_memory_object(app_, id, "", share).has_value());
  ASSERT_TRUE(state_->share_memory_object(app_, id, "Any title at all", share).has_value());
  EXPECT_EQ(shared, (std::vector<std::string>{path, path}));

  EXPECT_TRUE(state_->share_memory_object(app_, "no-such-id", "t", share)
                  .error()
                  .starts_with("MemoryObject was not found or was already deleted: "));
  std::filesystem::remove(path);
  EXPECT_EQ(state_->share_memory_object(app_, id, "t", share).error(),
            "Image file was not found at " + path + ".");
  // The unknown id and the removed file each failed before share_file, so no path was added.
  EXPECT_EQ(shared.size(), 2u);
}

}  // namespace
}  // namespace quorin
