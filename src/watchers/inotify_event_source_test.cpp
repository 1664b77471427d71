/*
 * Tests the inotify-backed watcher in two layers: the pure mapping from an inotify mask to file
 * events, and a live watcher made by create_file_event_watcher whose handler runs on the watcher's
 * own thread. Collector links the two threads: its handler appends each successful event under a
 * mutex and wakes any waiter. Each live test changes files in a TempDir, then blocks in wait_for
 * until an event of the expected kind and path arrives, for at most ten seconds. The live cases
 * cover a non-recursive watch, a folder that is deleted, moved or reached through replaced links,
 * an ancestor shared by two watches, and a path that cannot be watched.
 */
#include "watchers/inotify_event_source.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "support/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each case sets IN_ISDIR next to the flag, so the mapping must give the same kind for a folder
// entry as for a file. IN_CLOSE_WRITE, IN_ATTRIB and IN_MOVED_TO all count as modifications, while
// IN_MOVED_FROM and IN_DELETE_SELF count as removals.
TEST(InotifyMapping, MapsEachFlagToItsKind) {
  const fs::path p = "/w/a.png";
  struct Case {
    uint32_t mask;
    FileEventKind kind;
  } cases[] = {
      {IN_CREATE, FileEventKind::kCreate},      {IN_MODIFY, FileEventKind::kModify},
      {IN_CLOSE_WRITE, FileEventKind::kModify}, {IN_ATTRIB, FileEventKind::kModify},
      {IN_MOVED_TO, FileEventKind::kModify},    {IN_DELETE, FileEventKind::kRemove},
      {IN_MOVED_FROM, FileEventKind::kRemove},  {IN_DELETE_SELF, FileEventKind::kRemove},
  };
  for (const Case& c : cases) {
    auto events = file_events_for_inotify_mask(c.mask | IN_ISDIR, p);
    ASSERT_EQ(events.size(), 1u) << c.mask;
    EXPECT_EQ(events[0].kind, c.kind) << c.mask;
    EXPECT_EQ(events[0].paths, std::vector<fs::path>{p});
    EXPECT_FALSE(events[0].rescan);
  }
  // A queue overflow has no path, so it becomes one kOther event with rescan set. This tells the
  // consumer that events were lost and the whole folder must be looked at again.
  auto overflow = file_events_for_inotify_mask(IN_Q_OVERFLOW, {});
  ASSERT_EQ(overflow.size(), 1u);
  EXPECT_EQ(overflow[0].kind, FileEventKind::kOther);
  EXPECT_TRUE(overflow[0].rescan);
  EXPECT_TRUE(overflow[0].paths.empty());
  // IN_IGNORED maps to nothing. A mask with two mapped flags gives one event per flag, so
  // IN_MODIFY | IN_ATTRIB gives two events.
  EXPECT_TRUE(file_events_for_inotify_mask(IN_IGNORED, p).empty());
  EXPECT_EQ(file_events_for_inotify_mask(IN_MODIFY | IN_ATTRIB, p).size(), 2u);
}

// Collects the events delivered on the watcher's thread.
class Collector {
 public:
  FileEventHandler handler() {
    // Runs on the watcher's thread. A failed Result is dropped, but it still wakes waiters so they
    // check their predicate again.
    return [this](Result<FileEvent> event) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (event) events_.push_back(*event);
      changed_.notify_all();
    };
  }
  // An event of this kind for this path, among those from the `from`th on.
  bool wait_for(FileEventKind kind, const fs::path& path, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock before the first wait and after each wake-up, so an
    // event that arrived before the call is still found. False means ten seconds passed with no
    // match.
    return changed_.wait_for(lock, 10s, [&] { return has(kind, path, from); });
  }
  // Compares only the first path of each event. The caller must hold mutex_, as wait_for does.
  bool has(FileEventKind kind, const fs::path& path, size_t from) const {
    for (size_t i = from; i < events_.size(); ++i) {
      const FileEvent& e = events_[i];
      if (e.kind == kind && !e.paths.empty() && e.paths[0] == path) return true;
    }
    return false;
  }
  std::vector<FileEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can scan it without holding the lock while more events arrive.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileEvent> events_;
};

TEST(InotifyEventSource, DeliversEntriesOfTheFolderButNotOfItsSubFolders) {
  test_support::TempDir dir;
  fs::create_directory(dir / "sub");
  Collector collector;
  auto watcher = create_file_event_watcher(collector.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  // The watch is in place before any file is written, so every write below is seen.
  ASSERT_TRUE((*watcher)->watch_non_recursive(dir.path()));

  // Written first, so any report of a sub-folder entry would arrive before shot.png's events. It
  // would then already be in the list scanned at the end.
  std::ofstream(dir / "sub" / "inner.png") << "x";
  std::ofstream(dir / "shot.png") << "png bytes";
  EXPECT_TRUE(collector.wait_for(FileEventKind::kCreate, dir / "shot.png"));
  EXPECT_TRUE(collector.wait_for(FileEventKind::kModify, dir / "shot.png"));

  // A rename inside the folder is reported as a removal of the old name and a modification of the
  // new one, as the mask mapping above gives.
  fs::rename(dir / "shot.png", dir / "renamed.png");
  EXPECT_TRUE(collector.wait_for(FileEventKind::kRemove, dir / "shot.png"));
  EXPECT_TRUE(collector.wait_for(FileEventKind::kModify, dir / "renamed.png"));
  fs::remove(dir / "renamed.png");
  EXPECT_TRUE(collector.wait_for(FileEventKind::kRemove, dir / "renamed.png"));

  for (const auto& event : collector.events()) {
    for (const auto& path : event.paths) EXPECT_NE(path, dir / "sub" / "inner.png");
  }
}

TEST(InotifyEventSource, SurvivesTheDeletionOfItsFolderAndStopsCleanly) {
  test_support::TempDir dir;
  const fs::path folder = dir / "watched";
  fs::create_directory(folder);
  Collector collector;
  auto watcher = create_file_event_watcher(collector.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_non_recursive(folder));
  // Deleting the watched folder itself must give a kRemove for the folder's own path.
  fs::remove_all(folder);
  EXPECT_TRUE(collector.wait_for(FileEventKind::kRemove, folder));
  // Destroying the watcher after its folder is gone must return rather than hang.
  watcher->reset();  // joins the event thread
}

// The watch follows the path: a folder made again where the watched one was, deleted, moved
// away, or with the folders above it, is watched again, and says so with a change of the root.
TEST(InotifyEventSource, AFolderMadeAgainAtTheWatchedPathIsWatchedAgain) {
  test_support::TempDir dir;
  const fs::path folder = dir / "outer" / "watched";
  fs::create_directories(folder);
  Collector collector;
  auto watcher = create_file_event_watcher(collector.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_non_recursive(folder));
  struct Case {
    const char* name;
    std::function<void()> take_away;
  };
  // The cases run in turn against one watcher, each on the folder that the previous round made
  // again.
  const std::vector<Case> cases = {
      {"deleted", [&] { fs::remove_all(folder); }},
      {"moved away", [&] { fs::rename(folder, dir / "outer" / "moved"); }},
      {"deleted with its parent", [&] { fs::remove_all(dir / "outer"); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Later waits scan only events from this index on, so a match left over from an earlier round
    // does not count for this one.
    const size_t before = collector.events().size();
    c.take_away();
    ASSERT_TRUE(collector.wait_for(FileEventKind::kRemove, folder, before));
    // Whatever happens in the folder that went is not reported under the watched path.
    if (fs::exists(dir / "outer" / "moved")) std::ofstream(dir / "outer" / "moved" / "old.png");
    // Making the folder again must be reported as a kModify of the watched path itself, which is
    // the change of the root.
    fs::create_directories(folder);
    ASSERT_TRUE(collector.wait_for(FileEventKind::kModify, folder, before));
    // A new name each round, because the create wait below scans from the first event and would
    // match an earlier round's shot at once.
    const fs::path shot = folder / ("shot-" + std::to_string(++round) + ".png");
    std::ofstream(shot) << "png bytes";
    EXPECT_TRUE(collector.wait_for(FileEventKind::kCreate, shot));
    const auto events = collector.events();
    for (size_t i = before; i < events.size(); ++i) {
      for (const auto& path : events[i].paths) EXPECT_NE(path, folder / "old.png");
    }
    // Clears the moved folder, so the next case can rename into that name again.
    fs::remove_all(dir / "outer" / "moved");
  }
}

// The watched path stays watched through every replacement of a link on it, each time with a
// change of the root; nothing of the folder it no longer leads to is reported.
TEST(InotifyEventSource, TheWatchedPathIsFollowedThroughLinks) {
  struct Case {
    const char* name;
    bool starts_as_link;                                 // Shots -> data/a, else a folder
    std::function<void(const fs::path& dir)> replace;  // leaves the path leading to a folder
    const char* left_behind;                           // a folder no longer watched, if any
  };
  const std::vector<Case> cases = {
      {"folder to link", false,
       [](const fs::path& dir) {
         fs::remove_all(dir / "Shots");
         fs::create_directories(dir / "data" / "b");
         // The link target is relative, so it resolves against dir, where the link lives.
         fs::create_directory_symlink("data/b", dir / "Shots");
       },
       nullptr},
      {"link to folder", true,
       [](const fs::path& dir) {
         fs::remove(dir / "Shots");
         fs::create_directory(dir / "Shots");
       },
       "data/a"},
      {"link retargeted", true,
       [](const fs::path& dir) {
         fs::create_directories(dir / "data" / "b");
         // The new link is made under a temporary name and renamed over Shots, so the path never
         // goes missing; the watcher must still notice that its target changed.
         fs::create_directory_symlink("data/b", dir / "Shots.new");
         fs::rename(dir / "Shots.new", dir / "Shots");
       },
       "data/a"},
      {"link's target deleted and made again", true,
       [](const fs::path& dir) {
         fs::remove_all(dir / "data" / "a");
         fs::create_directory(dir / "data" / "a");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and watcher, so no state carries from one case to the next.
    test_support::TempDir dir;
    const fs::path watched = dir / "Shots";
    fs::create_directories(dir / "data" / "a");
    if (c.starts_as_link) {
      fs::create_directory_symlink("data/a", watched);
    } else {
      fs::create_directory(watched);
    }
    Collector collector;
    auto watcher = create_file_event_watcher(collector.handler());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch_non_recursive(watched));
    // A first file shows the watch is live before the path is replaced.
    std::ofstream(watched / "before.png") << "png bytes";
    ASSERT_TRUE(collector.wait_for(FileEventKind::kCreate, watched / "before.png"));

    const size_t before = collector.events().size();
    c.replace(dir.path());
    // Every replacement must be reported as a kModify of the watched path.
    ASSERT_TRUE(collector.wait_for(FileEventKind::kModify, watched, before));
    EXPECT_TRUE((*watcher)->watching());
    // Writes into the target the path no longer leads to; nothing from there may appear under the
    // watched path.
    if (c.left_behind != nullptr) std::ofstream(dir / c.left_behind / "old.png") << "old";
    std::ofstream(watched / "after.png") << "png bytes";
    EXPECT_TRUE(collector.wait_for(FileEventKind::kCreate, watched / "after.png", before));
    for (const FileEvent& event : collector.events()) {
      for (const auto& path : event.paths) EXPECT_NE(path, watched / "old.png");
    }
  }
}

// A folder watched as the ancestor of another's lost path keeps its own events: one inode has one
// watch per inotify descriptor, and a second mask must add to the first, not replace it.
TEST(InotifyEventSource, AnAncestorWatchKeepsTheEventsOfAWatchedFolder) {
  test_support::TempDir dir;
  const fs::path outer = dir / "outer";
  fs::create_directories(outer / "inner");
  std::ofstream(outer / "kept.png") << "png bytes";
  Collector collector;
  auto watcher = create_file_event_watcher(collector.handler());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch_non_recursive(outer));
  // Both watches share one inotify descriptor, with outer watched as well as inner.
  ASSERT_TRUE((*watcher)->watch_non_recursive(outer / "inner"));
  // With inner gone, the watcher looks for it again through outer, an inode that is already
  // watched. The checks below fail if that second mask replaced outer's own.
  fs::remove_all(outer / "inner");
  ASSERT_TRUE(collector.wait_for(FileEventKind::kRemove, outer / "inner"));
  const size_t before = collector.events().size();
  std::ofstream(outer / "kept.png", std::ios::app) << " more";
  EXPECT_TRUE(collector.wait_for(FileEventKind::kModify, outer / "kept.png", before));
  fs::remove(outer / "kept.png");
  EXPECT_TRUE(collector.wait_for(FileEventKind::kRemove, outer / "kept.png", before));
  fs::create_directory(outer / "inner");
  // Making inner again is reported as a change of inner's root, and the watcher keeps running.
  EXPECT_TRUE(collector.wait_for(FileEventKind::kModify, outer / "inner", before));
  EXPECT_TRUE((*watcher)->watching());
}

TEST(InotifyEventSource, ReportsAFolderThatCannotBeWatched) {
  test_support::TempDir dir;
  Collector collector;
  auto watcher = create_file_event_watcher(collector.handler());
  ASSERT_TRUE(watcher);
  // A missing path fails, and its error text is the system's message for the failure.
  Status missing = (*watcher)->watch_non_recursive(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace quorin
