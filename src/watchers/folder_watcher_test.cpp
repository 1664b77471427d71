// Starting, replacing and reporting the folder watcher.

#include <fstream>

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
  for (int i = 0; i < 8; ++i) drop_image("a" + std::to_string(i) + ".png", "Old folder");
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
  // Files of the old folder no longer reach any queue.
  drop_image("a-late.png", "Too late");
  drop_image("b-late.png", "On time", second);
  EXPECT_TRUE(wait_until_settled("b-late.png"));
  EXPECT_TRUE(created_ids("a-late.png").empty());
}

// The real clock and threads; each thread start notes whether the watched queue still ran.
class RetirementNotingEnv final : public RealClockEnv {
 public:
  Status start_detached_thread(std::function<void()> body) const override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old_queue_ran.push_back(watched_running && watched_running->load());
    }
    return CountingThreadsEnv::start_detached_thread(std::move(body));
  }

  std::shared_ptr<std::atomic<bool>> watched_running;
  mutable std::mutex mutex_;
  mutable std::vector<bool> old_queue_ran;
};

TEST_F(PipelineTest, AReplacedWatchIsRetiredBeforeTheNewInitialScanStarts) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  auto env = std::make_shared<RetirementNotingEnv>();
  env->watched_running = watcher_.queue()->running;
  auto replaced = watcher_.start(app_, database_, folder_, false, ai_, env);
  ASSERT_TRUE(replaced) << replaced.error();
  {
    std::lock_guard<std::mutex> lock(env->mutex_);
    // The worker first, while the old watch still runs; then the scanner, after it was retired.
    ASSERT_EQ(env->old_queue_ran.size(), 2u);
    EXPECT_TRUE(env->old_queue_ran[0]);
    EXPECT_FALSE(env->old_queue_ran[1]);
  }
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
