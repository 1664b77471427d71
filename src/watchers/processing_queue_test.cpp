/*
 * Tests the queue handle on its own, with no worker or database. It checks which paths are
 * admitted, the refusal after stopping, progress counts and payloads, and poisoned locks.
 */
#include "watchers/processing_queue.h"

#include <gtest/gtest.h>

#include "shell/headless_event_sink.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// The fixture uses the default capacity, no database, and a one-thread runtime; the receiver is
// kept alive in parts.
struct QueueTest : ::testing::Test {
  std::shared_ptr<HeadlessEventSink> sink = std::make_shared<HeadlessEventSink>();
  AppHandle app{sink, std::make_shared<Runtime>(1), PathResolver("test")};
  std::pair<FileProcessingQueue, Receiver<FileProcessingJob>> parts =
      FileProcessingQueue::create(app);
  FileProcessingQueue& queue = parts.first;
};

// The extension check ignores case. Hidden names, names without an extension, a trailing dot, and
// a dot found only in a directory name are all refused.
TEST_F(QueueTest, AdmitsEachVisibleSupportedImageOnce) {
  struct Case {
    const char* path;
    bool admitted;
  } cases[] = {
      {"/w/Shot.PNG", true},     {"/w/a.jpeg", true},     {"/w/b.webp", true},
      {"/w/.hidden.png", false}, {"/w/README", false},    {"/w/notes.txt", false},
      {"/w/trailing.", false},   {"/w/sub.dir/x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(queue.prepare_enqueue(c.path), c.admitted) << c.path;
  EXPECT_FALSE(queue.prepare_enqueue("/w/Shot.PNG"));   // already pending
  EXPECT_FALSE(queue.prepare_enqueue("/w//Shot.PNG"));  // the same components
  FileProcessingQueue::remove_queued_path(*queue.pending, "/w/Shot.PNG");
  EXPECT_TRUE(queue.prepare_enqueue("/w/Shot.PNG"));
}

// Even a supported, visible image is refused once running is false.
TEST_F(QueueTest, RefusesEveryPathOnceNoLongerRunning) {
  queue.running->store(false);
  EXPECT_FALSE(queue.prepare_enqueue("/w/a.png"));
}

TEST_F(QueueTest, ReportsProgressFromPendingPathsAndTheScanFlag) {
  using P = std::pair<uint64_t, bool>;
  EXPECT_EQ(queue.progress(), P(0, false));
  queue.prepare_enqueue("/w/1.png");
  queue.prepare_enqueue("/w/2.png");
  queue.prepare_enqueue("/w/3.png");
  EXPECT_EQ(queue.progress(), P(3, true));
  // Clearing the set directly while setting the flag shows that the scan flag alone makes scanning
  // true.
  queue.pending->lock()->clear();
  queue.scan_state->lock()->is_scanning = true;
  EXPECT_EQ(queue.progress(), P(0, true));

  queue.emit_progress();
  // emit_progress reads the flag (true); this call passes false with an empty set, so its payload
  // says false.
  emit_folder_scan_progress(app, *queue.pending, false);
  auto payloads = sink->payloads("folder-scan-progress");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0].dump(), R"({"isScanning":true,"pendingFiles":0})");
  EXPECT_EQ(payloads[1].dump(), R"({"isScanning":false,"pendingFiles":0})");
}

TEST_F(QueueTest, TreatsPoisonedLocksAsEmpty) {
  queue.prepare_enqueue("/w/1.png");
  queue.scan_state->lock()->is_scanning = true;
  // Unary + turns each captureless lambda into a function pointer so both share one list. Each one
  // throws while holding a guard, which poisons that lock.
  for (auto* poison : {+[](FileProcessingQueue& q) {
                         auto g = q.pending->lock();
                         throw 1;
                       },
                       +[](FileProcessingQueue& q) {
                         auto g = q.scan_state->lock();
                         throw 1;
                       }}) {
    try {
      poison(queue);
    } catch (int) {
    }
  }
  // The path that is still pending and the true scan flag are both hidden by the poisoned locks.
  EXPECT_EQ(queue.progress(), (std::pair<uint64_t, bool>(0, false)));
  EXPECT_FALSE(queue.prepare_enqueue("/w/2.png"));
  FileProcessingQueue::remove_queued_path(*queue.pending, "/w/1.png");  // does nothing, no crash
}

}  // namespace
}  // namespace quorin
