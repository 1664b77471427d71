// Work that an earlier run of the program left unfinished, and files edited after they were
// stored: both are recognised again, keeping their object.

#include <fstream>

#include "watchers/folder_scan.h"
#include "watchers/pipeline_test_fixture.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

size_t ready_updates(const std::vector<RecordedEvent>& events, const std::string& id) {
  size_t count = 0;
  for (const auto& e : events) {
    count += e.name == "memory-object-updated" && e.payload.value("id", "") == id &&
             e.payload.value("processingStatus", "") == "ready";
  }
  return count;
}

TEST_F(PipelineTest, InterruptedWorkAndFailedRecognitionsAreWorkedOnAgainOncePerRun) {
  // What earlier runs leave behind: an object whose run was killed before its text was stored,
  // one whose recognition failed (say, on a full disk), and one whose text was stored and whose
  // AI analysis then failed.
  const fs::path interrupted = drop_image("interrupted.png", "Interrupted work");
  const fs::path failed = drop_image("failed.png", "Full disk");
  const fs::path analysis_failed = drop_image("analysis.png", "Gateway down");
  std::vector<std::string> ids;
  for (const fs::path& path : {interrupted, failed, analysis_failed}) {
    auto stored = database_.persist_watched_file(path, *read_file_metadata(path));
    ASSERT_TRUE(stored && *stored && (*stored)->created);
    ids.push_back((*stored)->record.id);
  }
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[1]));
  ASSERT_TRUE(database_.persist_ocr_segments(ids[2], {}, "Stored text"));
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[2]));

  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&](const auto& events) {
    return ready_updates(events, ids[0]) == 1 && ready_updates(events, ids[1]) == 1;
  }));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());  // the same objects
  EXPECT_NE(read(ids[0]).content_text.find("Interrupted"), std::string::npos);
  EXPECT_NE(read(ids[1]).content_text.find("Full"), std::string::npos);
  EXPECT_EQ(read(ids[1]).processing_status, "ready");
  // The failed analysis is not hidden: no new run, and the object is still "failed".
  for (const auto& payload : sink_->payloads("memory-object-updated")) {
    EXPECT_NE(payload.value("id", ""), ids[2]);
  }
  EXPECT_EQ(read(ids[2]).processing_status, "failed");
  EXPECT_EQ(read(ids[2]).content_text, "Stored text");

  // Once per run: failing again in this run, the object waits for the next run.
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[1]));
  ASSERT_TRUE(database_.persist_ocr_segments(ids[0], {}, ""));
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[0]));
  run_requested_folder_scans(*watcher_.queue(), folder_, false);  // meets both again
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(ready_updates(sink_->events(), ids[0]), 1u);
  EXPECT_EQ(ready_updates(sink_->events(), ids[1]), 1u);
  EXPECT_EQ(read(ids[0]).processing_status, "failed");
  EXPECT_EQ(read(ids[1]).processing_status, "failed");
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

// A kill leaves an object "processing". Renamed before the next start, it is finished at its
// new name in that start; with its file gone, it is "failed" (its work cannot finish) and stays
// so across a restart; should the file come back, it is recognised once more.
TEST_F(PipelineTest, WorkLeftByAKillFinishesAtARenamedFileAndFailsWithoutOne) {
  const fs::path before_rename = drop_image("before.png", "Renamed work");
  const fs::path gone = drop_image("gone.png", "Deleted work");
  std::vector<std::string> ids;
  for (const fs::path& path : {before_rename, gone}) {
    auto stored = database_.persist_watched_file(path, *read_file_metadata(path));
    ASSERT_TRUE(stored && *stored && (*stored)->created);
    ids.push_back((*stored)->record.id);
  }
  fs::rename(before_rename, folder_ / "after.png");
  const fs::path kept_aside = staging_ / "gone.png";
  fs::rename(gone, kept_aside);

  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&](const auto& events) { return ready_updates(events, ids[0]) == 1; }));
  ASSERT_TRUE(wait_until_idle());
  const MemoryObjectRecord renamed = read(ids[0]);
  EXPECT_EQ(renamed.local_path, (folder_ / "after.png").string());
  EXPECT_NE(renamed.content_text.find("work"), std::string::npos) << renamed.content_text;
  // The moved one is moved and finished, never failed; the gone one is failed, said once.
  const auto statuses = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events_for(sink_->events(), id)) {
      out.push_back(e.payload.value("processingStatus", ""));
    }
    return out;
  };
  EXPECT_EQ(statuses(ids[0]), (std::vector<std::string>{"processing", "ready"}));
  EXPECT_EQ(statuses(ids[1]), std::vector<std::string>{"failed"});
  EXPECT_EQ(read(ids[1]).processing_status, "failed");
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());

  // The next start changes neither.
  const size_t before_restart = sink_->events().size();
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  for (size_t i = before_restart; i < sink_->events().size(); ++i) {
    EXPECT_NE(sink_->events()[i].name, "memory-object-updated");
  }
  EXPECT_EQ(read(ids[0]).processing_status, "ready");
  EXPECT_EQ(read(ids[1]).processing_status, "failed");

  // Back in place, the file gets its run.
  fs::rename(kept_aside, gone);
  ASSERT_TRUE(wait_for([&](const auto& events) { return ready_updates(events, ids[1]) == 1; }));
  EXPECT_NE(read(ids[1]).content_text.find("work"), std::string::npos) << read(ids[1]).content_text;
}

// One left "processing" whose file goes while the watch runs is failed by the removal's check.
TEST_F(PipelineTest, AnUnfinishedObjectWhoseFileGoesWhileWatchedFails) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  // Outside the folder, so that no event of the watch takes it up first.
  const fs::path elsewhere = staging_ / "left.png";
  render_png(elsewhere, "Left unfinished");
  auto stored = database_.persist_watched_file(elsewhere, *read_file_metadata(elsewhere));
  ASSERT_TRUE(stored && *stored);
  const std::string id = (*stored)->record.id;
  fs::remove(elsewhere);
  std::ofstream(folder_ / "removed.png") << "x";
  fs::remove(folder_ / "removed.png");
  ASSERT_TRUE(wait_for([&](const auto& events) {
    for (const auto& e : events_for(events, id)) {
      if (e.payload.value("processingStatus", "") == "failed") return true;
    }
    return false;
  }));
  EXPECT_EQ(read(id).processing_status, "failed");
}

TEST_F(PipelineTest, AFileReplacedByAnAtomicSaveIsReadAgainKeepingItsObject) {
  ASSERT_TRUE(start());
  drop_image("edited.png", "First version");
  ASSERT_TRUE(wait_until_settled("edited.png"));
  ASSERT_TRUE(wait_until_idle());
  const std::string id = created_ids("edited.png").at(0);

  render_png(folder_ / ".edited.png.tmp", "Second version", 500, 120);
  fs::rename(folder_ / ".edited.png.tmp", folder_ / "edited.png");
  ASSERT_TRUE(wait_for([&](const auto& events) { return ready_updates(events, id) == 2; }));
  ASSERT_TRUE(wait_until_idle());
  const MemoryObjectRecord record = read(id);
  EXPECT_NE(record.content_text.find("Second"), std::string::npos) << record.content_text;
  EXPECT_EQ(created_ids("edited.png").size(), 1u);
}

}  // namespace
}  // namespace quorin::test_support
