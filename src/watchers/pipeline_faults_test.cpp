// Bad input and faults: the pipeline reports what fails, goes on with the next file and loses
// no stored object.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "ocr/ocr_service.h"
#include "watchers/file_event_handler.h"
#include "watchers/pipeline_test_fixture.h"

namespace quorin::test_support {
namespace {

namespace fs = std::filesystem;

void expect_serialisable(const std::vector<RecordedEvent>& events) {
  // Each payload must serialise without throwing, which checks that no raw name bytes reached an
  // event.
  for (const auto& e : events) EXPECT_NO_THROW((void)e.payload.dump()) << e.name;
}

TEST_F(PipelineTest, NamesThatAreNotUtf8AreSkippedWithoutTouchingTheFileOfTheSameText) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  // Shown as text, both names read "coll\uFFFD.png"; only the second one is what it says.
  const std::string raw = "coll\xff.png";
  render_png(staging_.path() / "raw.png", "Not UTF-8");
  fs::rename(staging_.path() / "raw.png", folder_ / raw);
  drop_image("coll\uFFFD.png", "Same text");
  drop_image("tab\there\x01.png", "Control characters");
  drop_image("good.png", "Good file");
  ASSERT_TRUE(wait_until_settled("good.png"));
  ASSERT_TRUE(wait_until_settled("coll\uFFFD.png"));
  ASSERT_TRUE(wait_until_settled("tab\there\x01.png"));
  ASSERT_TRUE(wait_until_idle());

  const auto errors = sink_->payloads("folder-watcher-error");
  ASSERT_EQ(errors.size(), 1u);  // later rescans meet the name again and stay silent
  // The error names the file as text, where the invalid byte is shown as the replacement
  // character.
  EXPECT_EQ(errors[0],
            "Skipped " + (folder_ / "coll\uFFFD.png").string() + ": its name is not valid UTF-8.");
  const auto same_text = created_ids("coll\uFFFD.png");
  ASSERT_EQ(same_text.size(), 1u);
  const MemoryObjectRecord record = read(same_text[0]);
  EXPECT_EQ(record.processing_status, "ready");
  EXPECT_NE(record.content_text.find("Same"), std::string::npos) << record.content_text;
  EXPECT_EQ(read(created_ids("tab\there\x01.png").at(0)).processing_status, "ready");
  EXPECT_EQ(read(created_ids("good.png").at(0)).processing_status, "ready");

  // Deleting the one object removes its own file and leaves the other name alone.
  ASSERT_TRUE(QuorinDatabase::delete_local_file(record.local_path));
  // The file with the raw name survives the deletion of the other object's file, so the two names
  // were never confused.
  EXPECT_TRUE(fs::exists(folder_ / raw));
  expect_serialisable(sink_->events());
}

TEST_F(PipelineTest, ReadingAFifoAsAnImageFailsAtOnceInsteadOfWaitingForAWriter) {
  const fs::path fifo = staging_ / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each reader runs on its own thread, so a read that blocks on the FIFO cannot hang the test.
  auto recognised = std::async(std::launch::async, [&] { return OcrService::extract_text(fifo); });
  auto encoded = std::async(std::launch::async, [&] { return encode_image_base64(fifo); });
  const bool recognition_ended = recognised.wait_for(kEventLimit) == std::future_status::ready;
  const bool encoding_ended = encoded.wait_for(kEventLimit) == std::future_status::ready;
  // Runs only when a reader is stuck. Opening the FIFO for writing and closing it at once, twice,
  // gives each reader end-of-file.
  if (!recognition_ended || !encoding_ended) {
    // Release the blocked readers so the test can end.
    for (int i = 0; i < 2; ++i) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  ASSERT_TRUE(recognition_ended);
  ASSERT_TRUE(encoding_ended);
  EXPECT_FALSE(recognised.get());
  const auto encoding = encoded.get();
  ASSERT_FALSE(encoding);
  // The encoder refuses anything that is not a regular file, with this message.
  EXPECT_EQ(encoding.error(), "Could not read image at " + fifo.string() +
                                  " for vision analysis: it is not a regular file");
}

TEST_F(PipelineTest, SymbolicLinksAreFollowedToFilesAndVanishedFilesAreSkipped) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_until_idle());
  render_png(staging_.path() / "outside.png", "Linked from outside");
  fs::create_directory(staging_.path() / "dir.png");
  // One link leads to a readable image. The others lead to a folder, to nothing, or to each other
  // in a loop, and none of those may give an object or an error.
  fs::create_symlink(staging_.path() / "outside.png", folder_ / "link.png");
  fs::create_symlink(staging_.path() / "dir.png", folder_ / "dir-link.png");
  fs::create_symlink(staging_.path() / "nowhere.png", folder_ / "dangling.png");
  fs::create_symlink(folder_ / "loop-b.png", folder_ / "loop-a.png");
  fs::create_symlink(folder_ / "loop-a.png", folder_ / "loop-b.png");
  // Created and removed before the worker reaches it, so its queued path no longer exists.
  std::ofstream(folder_ / "vanished.png") << "gone before the worker reads it";
  fs::remove(folder_ / "vanished.png");
  // Renamed while queued, as an atomic save does with its temporary name.
  std::ofstream(folder_ / "draft.png") << "renamed away while queued";
  fs::rename(folder_ / "draft.png", staging_ / "draft.png");
  // Dropped last, as a file to wait for before checking the skipped ones.
  drop_image("last.png", "After the links");

  ASSERT_TRUE(wait_until_settled("link.png"));
  ASSERT_TRUE(wait_until_settled("last.png"));
  ASSERT_TRUE(wait_until_idle());
  const MemoryObjectRecord linked = read(created_ids("link.png").at(0));
  // The object keeps the link's path in the watched folder, not the path of its target.
  EXPECT_EQ(linked.local_path, (folder_ / "link.png").string());
  EXPECT_EQ(linked.processing_status, "ready");
  for (const char* skipped :
       {"dir-link.png", "dangling.png", "loop-a.png", "loop-b.png", "vanished.png", "draft.png"}) {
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
  // A rescan of the folder that is gone, as its removal's events may ask for: wait until it ends.
  const size_t before = sink_->events().size();
  // A rescan event with no paths is passed straight to the handler, as the removal's own events
  // could ask for.
  handle_file_event(*watcher_.queue(), folder_, FileEvent{FileEventKind::kOther, {}, true});
  // Waits for a progress event with isScanning true followed by one with false, so the rescan both
  // started and finished after the removal.
  ASSERT_TRUE(wait_for([&](const std::vector<RecordedEvent>& events) {
    bool started = false;
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i].name != "folder-scan-progress") continue;
      if (events[i].payload["isScanning"] == true) started = true;
      if (started && events[i].payload["isScanning"] == false) return true;
    }
    return false;
  }));
  // The watcher keeps running after its folder is gone, and the stored object keeps its status.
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
  // 3000 time changes to one stored file, each to a new time of 1,000,000 + i seconds, plus a text
  // note every tenth round.
  for (int i = 0; i < 3000; ++i) {
    const timeval times[2] = {{1'000'000 + i, 0}, {1'000'000 + i, 0}};
    ASSERT_EQ(::utimes(busy.c_str(), times), 0);
    if (i % 10 == 0) std::ofstream(folder_ / ("note-" + std::to_string(i) + ".txt")) << i;
  }
  drop_image("after-storm.png", "After the storm");
  ASSERT_TRUE(wait_until_settled("after-storm.png"));
  ASSERT_TRUE(wait_until_idle());
  // Only busy.png and after-storm.png have objects: the notes make none, and the repeated changes
  // to busy.png never make a second object.
  EXPECT_EQ(sink_->payloads("memory-object-created").size(), 2u);
  EXPECT_EQ(created_ids("busy.png").size(), 1u);
  EXPECT_TRUE(sink_->payloads("folder-watcher-error").empty());
}

}  // namespace
}  // namespace quorin::test_support
