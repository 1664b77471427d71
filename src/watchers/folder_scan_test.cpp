// Scans and the file-event handler against a queue whose receiver the test holds, so the jobs
// they send can be read back directly.

#include "watchers/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/headless_event_sink.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "watchers/file_event_handler.h"
#include "watchers/test_env.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& path, int64_t seconds) {
  std::ofstream(path) << "x";
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Acts as the worker: each path leaves the pending set before the next job is taken. Fewer
// paths than asked for come back when the queue ends first.
std::vector<fs::path> take_jobs_as_the_worker(FileProcessingQueue& queue,
                                              Receiver<FileProcessingJob>& receiver, size_t count) {
  std::vector<fs::path> received;
  while (received.size() < count) {
    std::optional<FileProcessingJob> job = receiver.recv();
    if (!job) break;
    FileProcessingQueue::remove_queued_path(*queue.pending, job->path);
    received.push_back(job->path);
  }
  return received;
}

struct ScanTest : ::testing::Test {
  test_support::TempDir dir;
  std::shared_ptr<HeadlessEventSink> sink = std::make_shared<HeadlessEventSink>();
  AppHandle app{sink, std::make_shared<Runtime>(1), PathResolver("test")};
  std::optional<std::pair<FileProcessingQueue, Receiver<FileProcessingJob>>> parts{
      FileProcessingQueue::create(app)};
  FileProcessingQueue& queue = parts->first;
  Receiver<FileProcessingJob>& receiver = parts->second;

  ~ScanTest() override { queue.stop(); }

  std::vector<FileProcessingJob> drain() {
    std::vector<FileProcessingJob> jobs;
    while (receiver.size() > 0) jobs.push_back(*receiver.recv());
    return jobs;
  }
  size_t progress_events() const { return sink->payloads("folder-scan-progress").size(); }
};

TEST_F(ScanTest, ListsNewestFirstWithTiesReversedAndUnreadableTimesLast) {
  touch(dir / "old.png", 1'000'000);
  touch(dir / "new.jpg", 3'000'000);
  touch(dir / "tie-a.png", 2'000'000);
  touch(dir / "tie-b.png", 2'000'000);
  touch(dir / ".hidden.png", 4'000'000);
  touch(dir / "notes.txt", 4'000'000);
  fs::create_symlink(dir / "missing-target", dir / "dangling.png");

  std::vector<fs::path> ties;  // in listing order
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("tie-", 0) == 0) ties.push_back(entry.path());
  }
  EXPECT_EQ(list_folder_images_newest_first(dir.path()),
            (std::vector<fs::path>{dir / "new.jpg", ties[1], ties[0], dir / "old.png",
                                   dir / "dangling.png"}));
  EXPECT_TRUE(list_folder_images_newest_first(dir / "missing").empty());
}

TEST_F(ScanTest, QueuesWhatIsNotPendingAndReportsEachStep) {
  touch(dir / "a.png", 1'000'000);
  touch(dir / "b.png", 2'000'000);
  queue.prepare_enqueue(dir / "a.png");  // already pending: skipped without an event
  run_requested_folder_scans(queue, dir.path(), true);
  const auto jobs = drain();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].path, dir / "b.png");
  EXPECT_TRUE(jobs[0].analyze_with_ai);
  const auto events = sink->payloads("folder-scan-progress");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dump(), R"({"isScanning":true,"pendingFiles":1})");
  EXPECT_EQ(events[1].dump(), R"({"isScanning":true,"pendingFiles":2})");
  EXPECT_EQ(events[2].dump(), R"({"isScanning":true,"pendingFiles":2})");  // still pending
}

TEST_F(ScanTest, AnUnlistableFolderGivesTheStartAndEndEventsOnly) {
  run_requested_folder_scans(queue, dir / "missing", false);
  const auto events = sink->payloads("folder-scan-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["isScanning"], true);
  EXPECT_EQ(events[1]["isScanning"], false);
  EXPECT_EQ(receiver.size(), 0u);
}

TEST_F(ScanTest, RequestsDuringAScanBecomeExactlyOneMorePass) {
  auto [small, small_receiver] = FileProcessingQueue::create(app, 1);
  for (int i = 0; i < 3; ++i) touch(dir / (std::to_string(i) + ".png"), 1'000'000 + i);
  std::thread scan([&, q = small] { run_requested_folder_scans(q, dir.path(), false); });
  // The scan has queued its first file and waits for room for the second.
  while (small_receiver.size() < 1) std::this_thread::sleep_for(5ms);
  run_requested_folder_scans(small, dir.path(), false);
  run_requested_folder_scans(small, dir.path(), false);
  EXPECT_TRUE(small.scan_state->lock()->rescan_requested);

  const std::vector<fs::path> received = take_jobs_as_the_worker(small, small_receiver, 6);
  ASSERT_EQ(received.size(), 6u);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (small.scan_state->lock()->is_scanning && small_receiver.size() == 0 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(small.scan_state->lock()->is_scanning);
  EXPECT_EQ(small_receiver.size(), 0u);  // no third pass
  scan.join();
  EXPECT_EQ(received[0], dir / "2.png");
  EXPECT_EQ(received[3], dir / "2.png");
}

TEST_F(ScanTest, ARescanDueDuringAScanIsOneMorePassWithoutAnEndBetween) {
  auto env = std::make_shared<test_support::ManualEnv>();
  auto [small, small_receiver] = FileProcessingQueue::create(app, 1, env);
  for (int i = 0; i < 3; ++i) touch(dir / (std::to_string(i) + ".png"), 1'000'000 + i);
  // Progress events sent while no scan runs: the end of a scan.
  std::atomic<int> ends{0};
  sink->set_listener(
      [&ends, scan_state = small.scan_state](std::string_view name, const OrderedJson&) {
        if (name == "folder-scan-progress" && !scan_state->lock()->is_scanning) ++ends;
      });
  ASSERT_TRUE(start_folder_scanner(small, dir.path(), false));
  // The initial scan has queued its first file and waits for room for the second.
  while (small_receiver.size() < 1) std::this_thread::sleep_for(5ms);
  handle_file_event(small, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "x.txt"}});
  env->advance(kFolderRescanDelay);  // the rescan falls due while the scan runs

  const std::vector<fs::path> received = take_jobs_as_the_worker(small, small_receiver, 6);
  ASSERT_EQ(received.size(), 6u);
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (ends.load() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(env->wait_until_a_waiter_idles(30s));  // no further scan follows on its own
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(small_receiver.size(), 0u);
  EXPECT_EQ(received[3], dir / "2.png");  // the second pass, newest first again
  small.stop();
  sink->set_listener(nullptr);
}

TEST_F(ScanTest, SendsWaitWhileTheChannelIsFullUntilAllAreQueued) {
  for (int i = 0; i < 200; ++i) touch(dir / (std::to_string(i) + ".png"), 1'000'000 + i);
  std::thread scan([&] { run_requested_folder_scans(queue, dir.path(), false); });
  std::vector<fs::path> received;
  while (received.size() < 200) {
    std::optional<FileProcessingJob> job = receiver.recv();
    ASSERT_TRUE(job);
    EXPECT_LE(receiver.size(), kFileProcessingQueueCapacity);
    received.push_back(job->path);
  }
  scan.join();
  EXPECT_EQ(received.front(), dir / "199.png");
  EXPECT_EQ(received.back(), dir / "0.png");
  EXPECT_EQ(progress_events(), 202u);  // start, one per queued file, end
}

TEST_F(ScanTest, ABurstOfEventsGivesOneRescanExactlyAfterTheLastOnOneThread) {
  auto env = std::make_shared<test_support::ManualEnv>();
  auto [timed, timed_receiver] =
      FileProcessingQueue::create(app, kFileProcessingQueueCapacity, env);
  touch(dir / "a.png", 1'000'000);
  for (int i = 0; i < 1000; ++i) {
    handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kModify, {dir / "x.txt"}});
    env->advance(i % 100 == 0 ? 40ms : 0ms);
  }
  // One scanner thread waits for the whole burst, however many events it had.
  EXPECT_EQ(env->threads_started.load(), 1);

  env->advance(kFolderRescanDelay - 1ms);  // 1 ms before the rescan of the last event is due
  ASSERT_TRUE(env->wait_until_the_waiter_saw_the_clock(30s));
  EXPECT_EQ(progress_events(), 0u);
  env->advance(1ms);
  ASSERT_TRUE(sink->wait_until([](const auto& e) { return e.size() >= 3; }, 30s));
  ASSERT_TRUE(env->wait_until_a_waiter_idles(30s));  // no second scan follows on its own
  EXPECT_EQ(progress_events(), 3u);                  // one scan: start, a.png, end
  ASSERT_EQ(timed_receiver.size(), 1u);
  EXPECT_FALSE(timed_receiver.recv()->analyze_with_ai);

  // A later event gives a later rescan on the same thread.
  FileProcessingQueue::remove_queued_path(*timed.pending, dir / "a.png");
  handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "x.txt"}});
  env->advance(kFolderRescanDelay);
  ASSERT_TRUE(sink->wait_until([](const auto& e) { return e.size() >= 6; }, 30s));
  EXPECT_EQ(env->threads_started.load(), 1);
  timed.stop();
}

TEST_F(ScanTest, ARescanWhoseThreadCannotStartIsKeptForTheNextRequest) {
  auto env = std::make_shared<test_support::ManualEnv>();
  auto [timed, timed_receiver] =
      FileProcessingQueue::create(app, kFileProcessingQueueCapacity, env);
  touch(dir / "a.png", 1'000'000);
  env->refuse_threads = true;
  handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "x.txt"}});
  env->advance(kFolderRescanDelay);
  // Without a scanner thread nothing scans.
  EXPECT_EQ(env->threads_started.load(), 0);
  EXPECT_EQ(progress_events(), 0u);
  env->refuse_threads = false;
  handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "y.txt"}});
  env->advance(kFolderRescanDelay);
  ASSERT_TRUE(sink->wait_until([](const auto& e) { return e.size() >= 3; }, 30s));
  EXPECT_EQ(timed_receiver.size(), 1u);
  timed.stop();
}

TEST_F(ScanTest, IgnoresErrorsAccessAndRemovalsButRescansOnOverflow) {
  const uint64_t before = FOLDER_RESCAN_GENERATION.load();
  handle_file_event(queue, dir.path(), fail("boom"));
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kRemove, {dir / "a.txt"}});
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kRemove, {dir / ".a.png"}});
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kAccess, {dir / "b.png"}});
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kOther, {dir / "c.png"}});
  EXPECT_EQ(FOLDER_RESCAN_GENERATION.load(), before);  // no rescan either
  EXPECT_EQ(receiver.size(), 0u);
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kOther, {}, true});
  EXPECT_EQ(FOLDER_RESCAN_GENERATION.load(), before + 1);
  // A removed image is neither queued nor rescanned; only the check for its copies is due.
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kRemove, {dir / "a.png"}});
  EXPECT_EQ(FOLDER_RESCAN_GENERATION.load(), before + 1);
  {
    std::lock_guard<std::mutex> lock(queue.rescan->mutex);
    EXPECT_TRUE(queue.rescan->removal_check_due);
  }
  EXPECT_EQ(receiver.size(), 0u);
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "d.png"}});
  ASSERT_EQ(receiver.size(), 1u);
  EXPECT_TRUE(receiver.recv()->analyze_with_ai);
}

TEST_F(ScanTest, ARemovalQueuesOnlyTheUnstoredFilesOfTheLastPassWithoutScanEvents) {
  // Without a store every regular image is unstored; the pipeline tests cover a store's files.
  auto env = std::make_shared<test_support::ManualEnv>();
  auto [timed, timed_receiver] =
      FileProcessingQueue::create(app, kFileProcessingQueueCapacity, env);
  touch(dir / "old.png", 1'000'000);
  touch(dir / "new.png", 2'000'000);
  touch(dir / "gone.png", 3'000'000);
  fs::create_directory(dir / "folder.png");
  run_requested_folder_scans(timed, dir.path(), false);
  ASSERT_EQ(take_jobs_as_the_worker(timed, timed_receiver, 4).size(), 4u);
  fs::remove(dir / "gone.png");
  const size_t events_before = progress_events();
  const uint64_t generation = FOLDER_RESCAN_GENERATION.load();

  // A burst of removals gives one check, 750 ms after the last.
  handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kRemove, {dir / "gone.png"}});
  env->advance(500ms);
  handle_file_event(timed, dir.path(), FileEvent{FileEventKind::kRemove, {dir / "x.png"}});
  env->advance(kFolderRescanDelay - 1ms);
  ASSERT_TRUE(env->wait_until_the_waiter_saw_the_clock(30s));
  EXPECT_EQ(timed_receiver.size(), 0u);
  env->advance(1ms);
  ASSERT_TRUE(sink->wait_until([&](const auto& e) { return e.size() >= events_before + 2; }, 30s));
  ASSERT_TRUE(env->wait_until_a_waiter_idles(30s));
  // Newest first, what is gone forgotten, the sub-folder never remembered, no scan events.
  EXPECT_EQ(take_jobs_as_the_worker(timed, timed_receiver, 2),
            (std::vector<fs::path>{dir / "new.png", dir / "old.png"}));
  EXPECT_EQ(progress_events(), events_before + 2);
  EXPECT_EQ(FOLDER_RESCAN_GENERATION.load(), generation);
  std::vector<fs::path> remembered;
  {
    std::lock_guard<std::mutex> lock(timed.unstored->mutex);
    remembered = timed.unstored->paths;
  }
  std::sort(remembered.begin(), remembered.end());
  EXPECT_EQ(remembered, (std::vector<fs::path>{dir / "new.png", dir / "old.png"}));
  timed.stop();
}

// The worker would end an empty file's job at its first read once it is a second old, so a pass
// leaves it out; one just made may still be written, and is queued.
TEST_F(ScanTest, EmptyFilesASecondOldAreNotQueued) {
  touch(dir / "shot.png", 1'000'000);
  std::ofstream(dir / "old-empty.png").close();
  const timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimes((dir / "old-empty.png").c_str(), times), 0);
  std::ofstream(dir / "new-empty.png").close();
  run_requested_folder_scans(queue, dir.path(), false);
  std::vector<fs::path> queued;
  for (const FileProcessingJob& job : drain()) queued.push_back(job.path);
  EXPECT_EQ(queued, (std::vector<fs::path>{dir / "new-empty.png", dir / "shot.png"}));
}

// A removal check that cannot read the store keeps what the last pass remembered and queues it,
// as a pass queues what the store cannot answer about.
TEST_F(ScanTest, ARemovalCheckWithoutAReadableStoreKeepsAndQueuesTheRememberedFiles) {
  auto [unread, unread_receiver] = FileProcessingQueue::create(
      app, kFileProcessingQueueCapacity, system_env(),
      std::make_shared<QuorinDatabase>(dir / "missing" / "quorin.sqlite3"));
  touch(dir / "old.png", 1'000'000);
  touch(dir / "new.png", 2'000'000);
  const std::vector<fs::path> newest_first{dir / "new.png", dir / "old.png"};
  run_requested_folder_scans(unread, dir.path(), false);
  EXPECT_EQ(take_jobs_as_the_worker(unread, unread_receiver, 2), newest_first);
  run_removal_check(unread);
  EXPECT_EQ(take_jobs_as_the_worker(unread, unread_receiver, 2), newest_first);
  std::vector<fs::path> remembered;
  {
    std::lock_guard<std::mutex> lock(unread.unstored->mutex);
    remembered = unread.unstored->paths;
  }
  std::sort(remembered.begin(), remembered.end());
  EXPECT_EQ(remembered, (std::vector<fs::path>{dir / "new.png", dir / "old.png"}));
  unread.stop();
}

TEST_F(ScanTest, AFullChannelLeavesTheFileToTheRescan) {
  for (size_t i = 0; i < kFileProcessingQueueCapacity; ++i) {
    const fs::path path = dir / ("queued-" + std::to_string(i) + ".png");
    ASSERT_TRUE(queue.prepare_enqueue(path));
    ASSERT_EQ(queue.sender.try_send({path, true}), SendStatus::kSent);
  }
  touch(dir / "late.png", 1'000'000);
  handle_file_event(queue, dir.path(), FileEvent{FileEventKind::kCreate, {dir / "late.png"}});
  EXPECT_EQ(queue.pending->lock()->count(dir / "late.png"), 0u);
  EXPECT_EQ(receiver.size(), kFileProcessingQueueCapacity);

  // The worker catches up; the rescan then queues the file without AI analysis.
  std::vector<FileProcessingJob> jobs;
  while (true) {
    std::optional<FileProcessingJob> job = receiver.recv();
    ASSERT_TRUE(job);
    FileProcessingQueue::remove_queued_path(*queue.pending, job->path);
    if (job->path == dir / "late.png") {
      EXPECT_FALSE(job->analyze_with_ai);
      break;
    }
  }
}

TEST_F(ScanTest, AStoppedQueueAdmitsNothingAndEndsAfterOnePass) {
  touch(dir / "a.png", 1'000'000);
  queue.running->store(false);
  queue.scan_state->lock()->rescan_requested = true;
  run_requested_folder_scans(queue, dir.path(), false);
  EXPECT_EQ(receiver.size(), 0u);
  EXPECT_FALSE(queue.scan_state->lock()->is_scanning);
}

}  // namespace
}  // namespace quorin
