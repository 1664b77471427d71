// Renames in the app keep the title the user typed while the watcher sees their files move, also
// while another program renames other files of the folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "watchers/pipeline_test_fixture.h"

extern char** environ;

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

// Another program renaming files of the folder to and fro until it is stopped.
class OtherRenamer {
 public:
  OtherRenamer(const fs::path& folder, const std::vector<std::string>& names) {
    std::string script = "cd \"$1\" || exit 1; while :; do";
    for (const std::string& name : names) {
      script += " mv -- '" + name + "' 'moved " + name + "'; mv -- 'moved " + name + "' '" + name +
                "';";
    }
    script += " sleep 0.01; done";
    const std::string folder_text = folder.string();
    const char* argv[] = {"sh", "-c", script.c_str(), "sh", folder_text.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
  }
  ~OtherRenamer() { stop(); }

  // Its last name may be either of a file's two; the store follows whichever it is.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(PipelineTest, ARenameInTheAppKeepsTheTypedTitleWhileTheWatcherSeesTheFileMove) {
  constexpr int kObjects = 25;
  constexpr int kOthers = 4;
  const std::vector<std::string> ids = store_known_files(database_, folder_, kObjects + kOthers);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kObjects + kOthers));
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());

  std::vector<std::string> other_names;
  for (int i = kObjects; i < kObjects + kOthers; ++i) {
    other_names.push_back("known-" + std::to_string(i) + ".png");
  }
  OtherRenamer other(folder_, other_names);

  // Titles a file name cannot hold as they are: a separator, a colon, a leading dot, a newline.
  const auto title_for = [](int round, int object) {
    const std::string tag = std::to_string(round) + "-" + std::to_string(object);
    switch ((round + object) % 4) {
      case 0:
        return "Rep/" + tag + ": t914070";
      case 1:
        return ".hidden " + tag;
      case 2:
        return "two\nlines " + tag;
      default:
        return "Q3: plan/notes " + tag;
    }
  };
  std::vector<std::string> typed(kObjects);
  int renames = 0;
  for (int round = 0; round < 8; ++round) {
    for (int object = 0; object < kObjects; ++object) {
      const std::string title = title_for(round, object);
      Result<MemoryObjectRecord> renamed = database_.rename_memory_object(ids[object], title);
      ASSERT_TRUE(renamed) << renamed.error();
      EXPECT_EQ(renamed->title, title);
      typed[object] = title;
      ++renames;
    }
    if (round % 2 == 0) continue;
    // The marker's event comes after the renames' on the same inotify queue, and its job after
    // theirs: once it is stored, the watcher has seen every file of these rounds move.
    const std::string marker = "marker-" + std::to_string(round) + ".png";
    drop_image(marker, "Marker " + std::to_string(round));
    ASSERT_TRUE(wait_until_settled(marker));
    for (int object = 0; object < kObjects; ++object) {
      const MemoryObjectRecord record = read(ids[object]);
      EXPECT_EQ(record.title, typed[object]) << "round " << round << ", object " << object;
      EXPECT_TRUE(fs::exists(record.local_path)) << record.title;
    }
  }
  EXPECT_EQ(renames, 200);

  // A file another program renamed takes its new name's stem as its title.
  other.stop();
  drop_image("marker-last.png", "Marker last");
  ASSERT_TRUE(wait_until_settled("marker-last.png"));
  for (int i = kObjects; i < kObjects + kOthers; ++i) {
    const MemoryObjectRecord record = read(ids[i]);
    EXPECT_TRUE(fs::exists(record.local_path)) << record.local_path;
    EXPECT_EQ(record.title, fs::path(record.local_path).stem().string());
  }
  // A name the other program renamed away between the worker's look and its hashing is
  // reported as gone, and nothing else is.
  for (const auto& error : sink_->payloads("folder-watcher-error")) {
    const std::string text = error.get<std::string>();
    EXPECT_TRUE(text.starts_with("Could not open ") &&
                text.ends_with("for hashing: No such file or directory"))
        << text;
  }
}

}  // namespace
}  // namespace quorin::test_support
