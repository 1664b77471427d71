// What a pass over the folder queues once files were looked at, and a watched folder that goes
// and comes back at its path.

#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "watchers/folder_scan.h"
#include "watchers/pipeline_test_fixture.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

size_t progress_events_since(const std::vector<RecordedEvent>& events, size_t from) {
  return static_cast<size_t>(
      std::count_if(events.begin() + static_cast<ptrdiff_t>(from), events.end(),
                    [](const RecordedEvent& e) { return e.name == "folder-scan-progress"; }));
}

void set_time(const fs::path& path, int64_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Touched stored files (a new time, the same content) are hashed once, while the watch runs or
// at the next start, and then cost a pass nothing, also after a restart; their capture time
// stays. Empty files a second old are never queued.
TEST_F(PipelineTest, APassQueuesOnlyWhatChangedSinceAPassLastLookedAtIt) {
  const std::vector<std::string> ids = store_known_files(database_, folder_, 12);
  ASSERT_EQ(ids.size(), 12u);
  for (int i = 0; i < 6; ++i) {
    const fs::path empty = folder_ / ("empty-" + std::to_string(i) + ".png");
    std::ofstream(empty).close();
    set_time(empty, 1'000'000);
  }
  const auto path_of = [&](int i) { return folder_ / ("known-" + std::to_string(i) + ".png"); };
  const int64_t captured_at = read(ids[0]).captured_at;
  // The progress events since the `before`th, once a scan has started after it (scanning with
  // nothing pending: only a running scan says that) and the folder is idle again.
  const auto scan_events_since = [&](size_t before) {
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
    return progress_events_since(sink_->events(), before);
  };
  const auto start_events = [&] {
    const size_t before = sink_->events().size();
    EXPECT_TRUE(start());
    return scan_events_since(before);
  };
  const auto pass_events = [&] {
    const size_t before = sink_->events().size();
    run_requested_folder_scans(*watcher_.queue(), folder_, false);
    return scan_events_since(before);
  };

  EXPECT_EQ(start_events(), 2u);  // its start and end, no job

  // Touched while watched: the events' jobs hash them and find the content as it was.
  const size_t before_touch = sink_->events().size();
  for (int i = 0; i < 4; ++i) set_time(path_of(i), 2'000'000);
  scan_events_since(before_touch);  // their jobs, and the rescan of their events
  EXPECT_EQ(pass_events(), 2u);

  // Touched while no watch runs (a restore that sets new times): the next start queues them
  // once, its next pass not, and neither does the start after that.
  {
    std::weak_ptr<std::atomic<bool>> running = watcher_.queue()->running;
    watcher_ = FolderWatcher();
    wait_for_worker_end(running);
  }
  for (int i = 4; i < 8; ++i) set_time(path_of(i), 3'000'000);
  EXPECT_EQ(start_events(), 2u + 2 * 4);
  EXPECT_EQ(pass_events(), 2u);
  EXPECT_EQ(start_events(), 2u);

  for (int i = 0; i < 12; ++i) {
    const MemoryObjectRecord record = read(ids[i]);
    EXPECT_EQ(record.captured_at, captured_at) << i;
    EXPECT_EQ(record.processing_status, "ready") << i;
  }
  EXPECT_TRUE(sink_->payloads("memory-object-updated").empty());
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());

  // New content at a touched file is still found, and recognised again.
  render_png(path_of(0), "Written again");
  ASSERT_TRUE(wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "memory-object-updated" && e.payload.value("id", "") == ids[0] &&
          e.payload.value("processingStatus", "") == "ready") {
        return true;
      }
    }
    return false;
  }));
  EXPECT_NE(read(ids[0]).content_text.find("Written"), std::string::npos);
}

// The folder at the watched path stays watched, whatever became of the one there before.
TEST_F(PipelineTest, AFolderMadeAgainAtItsPathIsWatchedAgain) {
  ASSERT_TRUE(start());
  drop_image("first.png", "Before it went");
  ASSERT_TRUE(wait_until_settled("first.png"));
  const std::string first = created_ids("first.png").at(0);
  struct Case {
    const char* name;
    std::function<void()> take_away;
    const char* shot;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove_all(folder_); }, "after-delete.png", "Harbour after delete"},
      {"moved away", [&] { fs::rename(folder_, watched_ / "Old shots"); }, "after-move.png",
       "Ferry after move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.take_away();
    fs::create_directory(folder_);
    drop_image(c.shot, c.text);
    ASSERT_TRUE(wait_until_settled(c.shot));
    const std::vector<std::string> made = created_ids(c.shot);
    ASSERT_EQ(made.size(), 1u);
    const MemoryObjectRecord record = read(made[0]);
    EXPECT_EQ(record.processing_status, "ready");
    EXPECT_EQ(record.local_path, (folder_ / c.shot).string());
    EXPECT_TRUE(watcher_.status().is_running);
  }
  // A file saved into the folder that went is not taken for one of the watched folder. A watch
  // that followed the moved folder's inode would report it, under the watched path, ahead of
  // the next file saved there (one inotify queue, one channel): it would be admitted first. So
  // until the next file is stored, the pending count grows once, for the next file alone (a
  // rescan's events in between keep the count).
  ASSERT_TRUE(wait_until_idle());
  const size_t before = sink_->events().size();
  drop_image("elsewhere.png", "Not watched", watched_ / "Old shots");
  drop_image("next.png", "Harbour next");
  ASSERT_TRUE(wait_until_settled("next.png"));
  const std::vector<RecordedEvent> events = sink_->events();
  size_t admissions = 0;
  uint64_t pending = 0;
  for (size_t i = before; i < events.size(); ++i) {
    if (events[i].name == "memory-object-created") break;
    if (events[i].name != "folder-scan-progress") continue;
    const uint64_t now_pending = events[i].payload["pendingFiles"].get<uint64_t>();
    if (now_pending > pending) ++admissions;
    pending = now_pending;
  }
  EXPECT_EQ(admissions, 1u);
  EXPECT_TRUE(created_ids("elsewhere.png").empty());
  EXPECT_EQ(read(first).processing_status, "ready");  // the removed file keeps its object
}

// A watched path that is a link stays watched when the link gives way to a folder, and when
// the folder it leads to is deleted and made again; a screenshot saved there each time is read.
TEST_F(PipelineTest, AWatchedLinkIsFollowedThroughItsReplacements) {
  fs::remove(folder_);
  fs::create_directories(watched_ / "data" / "shots");
  fs::create_directory_symlink("data/shots", folder_);
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    std::function<void()> replace;
    const char* shot;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"the link's target deleted and made again",
       [&] {
         fs::remove_all(watched_ / "data" / "shots");
         fs::create_directory(watched_ / "data" / "shots");
       },
       "after-target.png", "Lighthouse after target"},
      {"the link replaced by a folder",
       [&] {
         fs::remove(folder_);
         fs::create_directory(folder_);
       },
       "after-link.png", "Orchard after link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_until_idle());
    c.replace();
    drop_image(c.shot, c.text);
    ASSERT_TRUE(wait_until_settled(c.shot));
    const std::vector<std::string> made = created_ids(c.shot);
    ASSERT_EQ(made.size(), 1u);
    const MemoryObjectRecord record = read(made[0]);
    EXPECT_EQ(record.processing_status, "ready");
    EXPECT_EQ(record.local_path, (folder_ / c.shot).string());
    EXPECT_TRUE(watcher_.status().is_running);
  }
}

}  // namespace
}  // namespace quorin::test_support
