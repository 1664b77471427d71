// Entries of the folder that can never be stored as they are: reported once, then left out of
// every pass, also after a restart, until they change.

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "watchers/folder_scan.h"
#include "watchers/pipeline_test_fixture.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

class UnstorableEntriesTest : public PipelineTest {
 protected:
  // The progress events since the `before`th, once a scan has started after it and the folder
  // is idle again.
  size_t scan_events_since(size_t before) {
    EXPECT_TRUE(wait_for([&](const std::vector<RecordedEvent>& events) {
      bool started = false;
      const RecordedEvent* last = nullptr;
      for (size_t i = before; i < events.size(); ++i) {
        if (events[i].name != "folder-scan-progress") continue;
        started = started || (events[i].payload["isScanning"] == true &&
                              events[i].payload["pendingFiles"] == 0);
        last = &events[i];
      }
      return started && last->payload["pendingFiles"] == 0 && last->payload["isScanning"] == false;
    }));
    const auto events = sink_->events();
    return static_cast<size_t>(
        std::count_if(events.begin() + static_cast<ptrdiff_t>(before), events.end(),
                      [](const RecordedEvent& e) { return e.name == "folder-scan-progress"; }));
  }
  size_t start_events() {
    const size_t before = sink_->events().size();
    EXPECT_TRUE(start());
    return scan_events_since(before);
  }
  size_t pass_events() {
    const size_t before = sink_->events().size();
    run_requested_folder_scans(*watcher_.queue(), folder_, false);
    return scan_events_since(before);
  }
  void restart() {
    std::weak_ptr<std::atomic<bool>> running = watcher_.queue()->running;
    watcher_ = FolderWatcher();
    wait_for_worker_end(running);
  }
  size_t errors() const { return sink_->payloads("folder-watcher-error").size(); }
};

TEST_F(UnstorableEntriesTest, AreReportedOnceAndLeftOutUntilTheyChange) {
  // Stored files whose time lies an hour ahead of the clock, and an empty one.
  const std::vector<std::string> ids = store_known_files(database_, folder_, 4);
  ASSERT_EQ(ids.size(), 4u);
  const auto ahead = std::chrono::system_clock::now() + std::chrono::hours(1);
  const time_t ahead_seconds = std::chrono::system_clock::to_time_t(ahead);
  for (int i = 0; i < 4; ++i) {
    const timeval times[2] = {{ahead_seconds, 0}, {ahead_seconds, 0}};
    const fs::path path = folder_ / ("known-" + std::to_string(i) + ".png");
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  // A file that cannot be opened: only where mode 000 keeps this process out (not as root).
  const fs::path locked = folder_ / "locked.png";
  render_png(locked, "Locked away");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const bool locked_out = ::access(locked.c_str(), R_OK) != 0;
  size_t reported = locked_out ? 1 : 0;
  if (!locked_out) fs::remove(locked);
  std::ofstream(folder_ / "bad\xff.png") << "bytes of a name that is not UTF-8";
  ++reported;
  fs::create_symlink(staging_ / "nowhere.png", folder_ / "dangling.png");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.png").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder.png");
  const fs::path empty_ahead = folder_ / "empty-ahead.png";
  std::ofstream(empty_ahead).close();
  {
    const timeval times[2] = {{ahead_seconds, 0}, {ahead_seconds, 0}};
    ASSERT_EQ(::utimes(empty_ahead.c_str(), times), 0);
  }

  // The first pass queues each once (the touched files are hashed and their time noted), not
  // the empty file.
  EXPECT_EQ(start_events(), 2u + 2 * (8 + (locked_out ? 1 : 0)));
  EXPECT_EQ(errors(), reported);
  EXPECT_EQ(pass_events(), 2u);  // its start and end: nothing queued
  EXPECT_EQ(pass_events(), 2u);
  restart();
  EXPECT_EQ(start_events(), 2u);
  EXPECT_EQ(pass_events(), 2u);
  EXPECT_EQ(errors(), reported);
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());

  // Each changed: queued again, and stored where it now can be.
  restart();
  fs::remove(folder_ / "folder.png");
  render_png(staging_ / "nowhere.png", "Found at last");
  if (locked_out) {
    ASSERT_EQ(::chmod(locked.c_str(), 0644), 0);
  }
  const size_t before = sink_->events().size();
  EXPECT_TRUE(start());
  ASSERT_TRUE(wait_until_settled("dangling.png"));
  scan_events_since(before);
  EXPECT_EQ(created_ids("dangling.png").size(), 1u);
  if (locked_out) {
    EXPECT_EQ(created_ids("locked.png").size(), 1u);
  }
  EXPECT_EQ(errors(), reported);
  EXPECT_EQ(pass_events(), 2u);
  for (const std::string& id : ids) EXPECT_EQ(read(id).processing_status, "ready");
}

}  // namespace
}  // namespace quorin::test_support
