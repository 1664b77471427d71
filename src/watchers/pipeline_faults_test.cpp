// Bad input and faults: the pipeline reports what fails, goes on with the next file and loses
// no stored object.

#include <sys/time.h>

#include <fstream>

#include "watchers/pipeline_test_fixture.h"

namespace quorin::testing {
namespace {

namespace fs = std::filesystem;

void expect_serialisable(const std::vector<RecordedEvent>& events) {
  for (const auto& e : events) EXPECT_NO_THROW((void)e.payload.dump()) << e.name;
}

TEST_F(PipelineTest, OddFileNamesAreStoredOrReportedAndTheNextFileStillRuns) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  const std::string raw = "bad\xff.png";
  render_png(staging_.path() / "raw.png", "Not UTF-8");
  fs::rename(staging_.path() / "raw.png", folder_ / raw);
  drop_image("tab\there\x01.png", "Control characters");
  drop_image("good.png", "Good file");
  ASSERT_TRUE(wait_until_settled("good.png"));
  ASSERT_TRUE(wait_until_settled("tab\there\x01.png"));
  ASSERT_TRUE(wait_until_idle());

  const auto odd = created_ids("bad\uFFFD.png");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(read(odd[0]).processing_status, "failed");
  const auto errors = sink_->payloads("folder-watcher-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Vision OCR failed for " + (folder_ / "bad\uFFFD.png").string() +
                           ": invalid argument: non-UTF-8 path");
  EXPECT_EQ(read(created_ids("tab\there\x01.png").at(0)).processing_status, "ready");
  EXPECT_EQ(read(created_ids("good.png").at(0)).processing_status, "ready");
  expect_serialisable(sink_->events());
}

TEST_F(PipelineTest, SymbolicLinksAreFollowedToFilesAndVanishedFilesAreSkipped) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  render_png(staging_.path() / "outside.png", "Linked from outside");
  fs::create_directory(staging_.path() / "dir.png");
  fs::create_symlink(staging_.path() / "outside.png", folder_ / "link.png");
  fs::create_symlink(staging_.path() / "dir.png", folder_ / "dir-link.png");
  fs::create_symlink(staging_.path() / "nowhere.png", folder_ / "dangling.png");
  std::ofstream(folder_ / "vanished.png") << "gone before the worker reads it";
  fs::remove(folder_ / "vanished.png");
  drop_image("last.png", "After the links");

  ASSERT_TRUE(wait_until_settled("link.png"));
  ASSERT_TRUE(wait_until_settled("last.png"));
  ASSERT_TRUE(wait_until_idle());
  const MemoryObjectRecord linked = read(created_ids("link.png").at(0));
  EXPECT_EQ(linked.local_path, (folder_ / "link.png").string());
  EXPECT_EQ(linked.processing_status, "ready");
  for (const char* skipped : {"dir-link.png", "dangling.png", "vanished.png"}) {
    EXPECT_TRUE(created_ids(skipped).empty()) << skipped;
  }
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

TEST_F(PipelineTest, AFolderDeletedWhileWatchedLosesNoStoredObject) {
  ASSERT_TRUE(start());
  drop_image("kept.png", "Kept in the store");
  ASSERT_TRUE(wait_until_settled("kept.png"));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("kept.png").at(0);
  fs::remove_all(folder_);
  std::this_thread::sleep_for(1s);  // let the removal events and their rescan pass
  EXPECT_TRUE(watcher_.status().is_running);
  EXPECT_EQ(read(id).processing_status, "ready");

  fs::create_directory(folder_);
  ASSERT_TRUE(start());
  drop_image("back.png", "Watched again");
  EXPECT_TRUE(wait_until_settled("back.png"));
}

TEST_F(PipelineTest, ThousandsOfEventsAtOnceQueueEachFileOnce) {
  ASSERT_TRUE(start());
  const fs::path busy = drop_image("busy.png", "Touched often");
  ASSERT_TRUE(wait_until_settled("busy.png"));
  ASSERT_TRUE(wait_until_idle());
  for (int i = 0; i < 3000; ++i) {
    const timeval times[2] = {{1'000'000 + i, 0}, {1'000'000 + i, 0}};
    ASSERT_EQ(::utimes(busy.c_str(), times), 0);
    if (i % 10 == 0) std::ofstream(folder_ / ("note-" + std::to_string(i) + ".txt")) << i;
  }
  drop_image("after-storm.png", "After the storm");
  ASSERT_TRUE(wait_until_settled("after-storm.png"));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(sink_->payloads("memory-object-created").size(), 2u);
  EXPECT_EQ(created_ids("busy.png").size(), 1u);
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

}  // namespace
}  // namespace quorin::testing
