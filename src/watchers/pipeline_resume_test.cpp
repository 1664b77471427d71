// Work that an earlier run of the program left unfinished, and files edited after they were
// stored: both are recognised again, keeping their object.

#include <fstream>

#include "watchers/folder_scan.h"
#include "watchers/pipeline_test_fixture.h"

namespace quorin::testing {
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

TEST_F(PipelineTest, ObjectsAnEarlierRunLeftProcessingOrFailedAreWorkedOnAgainOncePerRun) {
  // What a killed run leaves behind: stored objects whose text was never recognised, one of
  // them failed (say, on a full disk).
  const fs::path interrupted = drop_image("interrupted.png", "Interrupted work");
  const fs::path failed = drop_image("failed.png", "Full disk");
  std::vector<std::string> ids;
  for (const fs::path& path : {interrupted, failed}) {
    auto stored = database_.persist_watched_file(path, *read_file_metadata(path));
    ASSERT_TRUE(stored && *stored && (*stored)->created);
    ids.push_back((*stored)->record.id);
  }
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[1]));

  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&](const auto& events) {
    return ready_updates(events, ids[0]) == 1 && ready_updates(events, ids[1]) == 1;
  }));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_TRUE(sink_->payloads("memory-object-created").empty());  // the same objects
  EXPECT_NE(read(ids[0]).content_text.find("Interrupted"), std::string::npos);
  EXPECT_NE(read(ids[1]).content_text.find("Full"), std::string::npos);
  EXPECT_EQ(read(ids[1]).processing_status, "ready");

  // Once per run: failing again in this run, the object waits for the next run.
  ASSERT_TRUE(database_.mark_memory_object_failed(ids[1]));
  run_requested_folder_scans(*watcher_.queue(), folder_, false);  // meets failed.png again
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(ready_updates(sink_->events(), ids[1]), 1u);
  EXPECT_EQ(read(ids[1]).processing_status, "failed");
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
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
}  // namespace quorin::testing
