// Starting, replacing and reporting the folder watcher.

#include <condition_variable>
#include <fstream>
#include <optional>

#include "watchers/pipeline_test_fixture.h"
#include "watchers/test_env.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

TEST_F(PipelineTest, AnEmptyWatcherReportsNothingWatched) {
  EXPECT_EQ(watcher_.status().to_json().dump(),
            R"({"folderPath":null,"isRunning":false,"isScanning":false,"pendingFiles":0})");
  EXPECT_EQ(watcher_.queue(), nullptr);
}

TEST_F(PipelineTest, StartingOnSomethingElseThanAFolderKeepsTheActiveWatch) {
  ASSERT_TRUE(start());
  const FileProcessingQueue* active = watcher_.queue();
  std::ofstream(watched_ / "file.png") << "x";
  for (const fs::path& path : {watched_ / "file.png", watched_ / "missing"}) {
    auto started = watcher_.start(app_, database_, path, false, ai_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), path.string() + " is not a folder.");
  }
  EXPECT_EQ(watcher_.queue(), active);
  EXPECT_EQ(watcher_.status().folder_path, folder_.string());
  drop_image("still.png", "Still watched");
  EXPECT_TRUE(wait_until_settled("still.png"));
}

TEST_F(PipelineTest, StartReportsTheWatchedFolderWithItsPathAsText) {
  const fs::path odd = watched_ / "Shots \xff";
  fs::create_directory(odd);
  auto started = watcher_.start(app_, database_, odd, false, ai_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->folder_path, (watched_ / "Shots \uFFFD").string());
  EXPECT_TRUE(started->is_running);
  EXPECT_EQ(started->to_json()["isRunning"], true);
}

TEST_F(PipelineTest, ReplacingTheWatcherWhileItsWorkerHasJobsWindsTheOldQueueDown) {
  // Settled files: the old worker has several of them read ahead when it is replaced.
  for (int i = 0; i < 8; ++i) drop_settled_image("a" + std::to_string(i) + ".png", "Old folder");
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "memory-object-created") return true;
    }
    return false;
  }));
  std::weak_ptr<std::atomic<bool>> old_running = watcher_.queue()->running;
  const fs::path second = watched_ / "Second";
  fs::create_directory(second);
  drop_image("b.png", "New folder", second);
  auto replaced = watcher_.start(app_, database_, second, false, ai_);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->folder_path, second.string());

  EXPECT_TRUE(wait_until_settled("b.png"));
  wait_for_worker_end(old_running);  // the old worker skipped its remaining jobs and ended
  size_t old_objects = 0;
  for (int i = 0; i < 8; ++i) old_objects += created_ids("a" + std::to_string(i) + ".png").size();
  EXPECT_GE(old_objects, 1u);
  EXPECT_LT(old_objects, 8u);
  // What the old worker took on it finished; what was read ahead for the rest was let go.
  for (int i = 0; i < 8; ++i) {
    for (const std::string& id : created_ids("a" + std::to_string(i) + ".png")) {
      EXPECT_EQ(read(id).processing_status, "ready") << i;
    }
  }
  // Files of the old folder no longer reach any queue.
  drop_image("a-late.png", "Too late");
  drop_image("b-late.png", "On time", second);
  EXPECT_TRUE(wait_until_settled("b-late.png"));
  EXPECT_TRUE(created_ids("a-late.png").empty());
}

// The real clock and threads. The thread numbered `refused` (counting from 0) cannot be
// started; after each thread that starts, `after_start` runs with its number.
class ThreadStartHookEnv final : public RealClockEnv {
 public:
  Status start_detached_thread(std::function<void()> body) const override {
    const int index = started_.fetch_add(1);
    if (index == refused) return fail("Resource temporarily unavailable");
    Status started = CountingThreadsEnv::start_detached_thread(std::move(body));
    if (started && after_start) after_start(index);
    return started;
  }

  int refused = -1;
  std::function<void(int)> after_start;

 private:
  mutable std::atomic<int> started_{0};
};

// Notes, for every event it is given, whether the queue it watches was still running.
class RunningNotingSink final : public EventSink {
 public:
  explicit RunningNotingSink(std::shared_ptr<std::atomic<bool>> watched)
      : watched_(std::move(watched)) {}
  void emit(std::string_view, const OrderedJson&) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(watched_->load());
    }
    changed_.notify_all();
  }
  // The notes once there is one at least, or after the limit.
  std::vector<bool> wait_for_notes(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !ran_.empty(); });
    return ran_;
  }

 private:
  const std::shared_ptr<std::atomic<bool>> watched_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<bool> ran_;
};

TEST_F(PipelineTest, AReplacedWatchIsRetiredBeforeTheNewInitialScanStarts) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  auto sink = std::make_shared<RunningNotingSink>(watcher_.queue()->running);
  const AppHandle noted(sink, std::make_shared<Runtime>(1), PathResolver("com.quorin.test"));
  auto env = std::make_shared<ThreadStartHookEnv>();
  // Once the scanner's thread has started, the old watch is kept a while longer: a scan that
  // began at once would send its first event meanwhile.
  env->after_start = [&](int index) {
    if (index == 1) (void)sink->wait_for_notes(500ms);
  };
  auto replaced = watcher_.start(noted, database_, folder_, false, ai_, env);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(env->threads_started.load(), 2);  // the worker's and the scanner's
  const std::vector<bool> notes = sink->wait_for_notes(30s);
  ASSERT_FALSE(notes.empty());
  for (const bool old_queue_ran : notes) EXPECT_FALSE(old_queue_ran);
}

TEST_F(PipelineTest, AScannerThatCannotStartLeavesThePreviousWatchAsItWas) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  const std::shared_ptr<std::atomic<bool>> old_running = watcher_.queue()->running;
  const fs::path second = watched_ / "Second";
  fs::create_directory(second);
  drop_image("second.png", "Second folder", second);
  auto env = std::make_shared<ThreadStartHookEnv>();
  env->refused = 1;  // the worker starts, the scanner cannot

  auto failed = watcher_.start(app_, database_, second, false, ai_, env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not create folder watcher: Resource temporarily unavailable");
  ASSERT_NE(watcher_.queue(), nullptr);
  EXPECT_EQ(watcher_.queue()->running, old_running);
  EXPECT_TRUE(old_running->load());
  EXPECT_EQ(watcher_.status().folder_path, folder_.string());
  // The old watch still takes its folder's files; nothing watches the other one.
  drop_image("still.png", "Still watched");
  drop_image("late.png", "Never watched", second);
  EXPECT_TRUE(wait_until_settled("still.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(created_ids("second.png").empty());
  EXPECT_TRUE(created_ids("late.png").empty());
}

TEST_F(PipelineTest, StartingAgainOnTheSameFolderGivesANewQueueAndScan) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  const std::shared_ptr<PendingPaths> first_pending = watcher_.queue()->pending;
  drop_image("again.png", "Second start");
  auto restarted = start();
  ASSERT_TRUE(restarted);
  EXPECT_NE(watcher_.queue()->pending, first_pending);
  EXPECT_TRUE(wait_until_settled("again.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(created_ids("again.png").size(), 1u);
}

}  // namespace
}  // namespace quorin::test_support
