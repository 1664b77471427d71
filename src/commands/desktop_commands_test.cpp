/*
 * Tests the desktop integration commands through the command table. The fixture points
 * XDG_DATA_HOME into a temporary directory, creates a database and an AppState that the app
 * manages, and sets up a watched "shots" folder. stored_png puts a real PNG there and records it.
 * call finds a command by name and runs it on the test thread with run_command. The tests cover
 * unknown objects, files deleted from disk, a missing main window and the clipboard copy.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.h"
#include "native_window/testing/app_with_window.h"
#include "native_window/testing/desktop_test.h"
#include "native_window/testing/test_png.h"
#include "secrets/memory_keychain.h"
#include "sqlite/file_facts.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

class DesktopCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: temp_ exists before data_home_ reads its path, and the
  // app is created only after XDG_DATA_HOME is set.
  DesktopCommandsTest() : data_home_("XDG_DATA_HOME", (temp_ / "data").c_str()) {
    auto database = QuorinDatabase::initialize(desktop_.app.path());
    EXPECT_TRUE(database.has_value());
    state_ = std::make_shared<AppState>(
        *database, VisionAnalysisService("http://127.0.0.1:9",
                                         SecretStore(std::make_shared<MemoryKeychain>())));
    // Managing the state is what lets the kAppState adapter's state lookup find it.
    desktop_.app.manage(state_);
    std::filesystem::create_directories(temp_ / "shots");
    // Files under "shots" count as watched only after this folder is configured.
    EXPECT_TRUE(state_->database.configure_watched_folder((temp_ / "shots").string()));
  }

  // A stored screenshot; answers its id and path.
  std::pair<std::string, std::string> stored_png(const std::string& name) {
    // The folder path is canonicalised, and the expected error messages later are built from this
    // same path string.
    const auto path = std::filesystem::canonical(temp_ / "shots") / name;
    EXPECT_TRUE(test_support::write_png(path.string(), test_support::gradient_png(12, 9)));
    // The result wraps an optional, so both the outer and inner layers must hold before the record
    // is used.
    auto stored = state_->database.persist_watched_file(path, *read_file_metadata(path));
    EXPECT_TRUE(stored.has_value() && stored->has_value());
    return {(*stored)->record.id, path.string()};
  }

  // An unknown name fails the EXPECT and answers a message instead of dereferencing a null entry.
  CommandAnswer call(std::string_view name, const OrderedJson& args) {
    const CommandEntry* entry = find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return fail("no such command");
    return run_command(*entry, desktop_.app, name, args);
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv data_home_;
  test_support::AppWithWindow desktop_;
  std::shared_ptr<AppState> state_;
};

TEST_F(DesktopCommandsTest, UnknownObjectsAndMissingFilesAnswerBeforeAnyWindowIsAsked) {
  const auto no_object = OrderedJson{{"memoryObjectId", "no-such-id"}, {"title", "t"}};
  // copy_memory_object_image ignores the extra title key. Both commands reject the unknown id with
  // the same prefix.
  for (const auto* name : {"copy_memory_object_image", "share_memory_object"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(call(name, no_object)
                    .error()
                    .starts_with("MemoryObject was not found or was already deleted: "));
  }
  EXPECT_TRUE(call("start_memory_object_file_drag", {{"memoryObjectIds", {"no-such-id"}}})
                  .error()
                  .starts_with("MemoryObject was not found or was already deleted: "));

  // The record stays in the database while its file is removed from disk.
  const auto [id, path] = stored_png("gone.png");
  std::filesystem::remove(path);
  // Copy opens the file itself, so its message carries the system's error text. Share and drag
  // each check for the file first and use their own wording.
  EXPECT_EQ(call("copy_memory_object_image", {{"memoryObjectId", id}}).error(),
            "Could not open image at " + path + ": No such file or directory");
  EXPECT_EQ(call("share_memory_object", {{"memoryObjectId", id}, {"title", ""}}).error(),
            "Image file was not found at " + path + ".");
  EXPECT_EQ(call("start_memory_object_file_drag", {{"memoryObjectIds", {id}}}).error(),
            "File was not found at " + path + ".");
  // share reads both arguments before looking anything up, so a missing title is reported even
  // though the file is also gone.
  EXPECT_EQ(call("share_memory_object", {{"memoryObjectId", id}}).error(),
            "invalid args `title` for command `share_memory_object`: command "
            "share_memory_object missing required key title");
}

// No main window has been set, so share and drag fail with the window message even for a file that
// exists.
TEST_F(DesktopCommandsTest, WithoutAWindowTheIntegrationsSaySoAndTheCopyNeedsADisplay) {
  const auto [id, path] = stored_png("shot.png");
  EXPECT_EQ(call("share_memory_object", {{"memoryObjectId", id}, {"title", "Shot"}}).error(),
            "Quorin window is not available.");
  EXPECT_EQ(call("start_memory_object_file_drag", {{"memoryObjectIds", {id}}}).error(),
            "Quorin window is not available.");
}

TEST_F(DesktopCommandsTest, CopyPutsTheObjectsPictureOnTheClipboard) {
  QUORIN_REQUIRE_DESKTOP();
  const auto [id, path] = stored_png("shot.png");
  // A command that returns nothing answers the JSON text "null".
  ASSERT_EQ(call("copy_memory_object_image", {{"memoryObjectId", id}}).value().str(), "null");
  const auto out = (temp_ / "targets").string();
  // The clipboard's offered targets are dumped into a file, which must list image/png.
  ASSERT_EQ(test_support::run_command("xclip -selection clipboard -t TARGETS -o", out), 0);
  std::ifstream in(out);
  const std::string targets{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(targets.find("image/png"), std::string::npos);

  // Once a window is set, an empty id list gets past the window check and fails because there is
  // nothing to drag.
  test_support::TestWindow window;
  desktop_.set_main_window(window.window);
  EXPECT_EQ(
      call("start_memory_object_file_drag", {{"memoryObjectIds", OrderedJson::array()}}).error(),
      "No local files are available to drag.");
}

}  // namespace
}  // namespace quorin
