// What a pass over the watched folder costs once its files were looked at:
//
//   PassAfterTouch   a folder of 10,000 finished objects, of which 100 or all 10,000 are then
//                    touched (a new modification time, the same content). Each pass runs on a
//                    queue that asks the store, as a watch's does, until the folder is idle.
//                    Counters: `unchanged_ms` (a pass before the touch), `first_ms` and
//                    `first_jobs` (the pass after it, whose jobs hash the touched files),
//                    `next_ms` and `next_jobs` (the pass after that), `next_to_unchanged`
//                    (goal: about 1, and no job).
//   PassOverEmpty    a folder of 10,000 empty .png files a second old: `first_ms`, `next_ms`,
//                    their jobs, and `next_to_first` (goal: about 1, and no job).
//   PassOverUnstorable  a folder of 100 or 10,000 finished objects: a pass over it (`known_ms`),
//                    then 16 entries that can never be stored are added (FIFOs, folders, dangling
//                    links, names that are not UTF-8): the pass that meets them (`first_ms`,
//                    `first_jobs`), the next (`next_ms`, `next_jobs`, `next_to_known`: goal about
//                    1, and no job), and the first pass of a new queue on the same store, as
//                    after a restart (`restart_ms`, `restart_jobs`: no job).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "watchers/folder_scan.h"
#include "pipeline_bench_sink.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

struct PassWorld {
  test_support::TempDir data;
  test_support::ScopedEnv env{"XDG_DATA_HOME", data.path().c_str()};
  std::shared_ptr<PipelineBenchSink> sink = std::make_shared<PipelineBenchSink>();
  AppHandle app{sink, std::make_shared<Runtime>(), PathResolver("com.quorin.bench")};
  QuorinDatabase database = *QuorinDatabase::initialize(PathResolver("com.quorin.bench"));
  VisionAnalysisService ai{"http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>())};
  test_support::TempDir watched;
  std::optional<FileProcessingQueue> queue;

  bool start_queue() {
    auto [created, receiver] =
        FileProcessingQueue::create(app, kFileProcessingQueueCapacity, system_env(),
                                    std::make_shared<QuorinDatabase>(database));
    if (!FileProcessingQueue::start(std::move(receiver), app, database, ai, created.running,
                                    created.pending, created.scan_state)) {
      return false;
    }
    queue.emplace(std::move(created));
    return true;
  }
  ~PassWorld() {
    if (queue) queue->stop();
  }
  // A new queue and worker on the same store, as the next start of the program has.
  bool restart_queue() {
    queue->stop();
    queue.reset();
    return start_queue();
  }

  struct Pass {
    Milliseconds elapsed;
    int jobs;  // each job gives two progress events; the pass its start and end
  };
  Pass pass() {
    sink->reset_pass();
    const auto start = Clock::now();
    run_requested_folder_scans(*queue, watched.path(), false);
    sink->wait_for_idle();
    return Pass{Clock::now() - start, (sink->progress() - 2) / 2};
  }
};

void set_time(const fs::path& path, int64_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(path.c_str(), times);
}

void PassAfterTouch(benchmark::State& state) {
  constexpr int kFiles = 10'000;
  const int touched = static_cast<int>(state.range(0));
  PassWorld world;
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path path = world.watched / ("known-" + std::to_string(i) + ".png");
    std::ofstream(path) << "distinct content " << i;
    set_time(path, 1'000'000);
    auto metadata = read_file_metadata(path);
    auto stored = metadata ? world.database.persist_watched_file(path, *metadata)
                           : Result<std::optional<WatchedFilePersistResult>>(fail("no metadata"));
    if (!stored || !*stored || !world.database.persist_ocr_segments((*stored)->record.id, {}, "")) {
      state.SkipWithError("could not store the folder");
      return;
    }
    files.push_back(path);
  }
  if (!world.start_queue()) {
    state.SkipWithError("no worker");
    return;
  }
  world.pass();  // warms the scan's connection, as a running watch has it
  for (auto _ : state) {
    const PassWorld::Pass unchanged = world.pass();
    for (int i = 0; i < touched; ++i) set_time(files[static_cast<size_t>(i)], 2'000'000);
    const PassWorld::Pass first = world.pass();
    const PassWorld::Pass next = world.pass();
    state.SetIterationTime(std::chrono::duration<double>(first.elapsed + next.elapsed).count());
    state.counters["unchanged_ms"] = unchanged.elapsed.count();
    state.counters["unchanged_jobs"] = unchanged.jobs;
    state.counters["first_ms"] = first.elapsed.count();
    state.counters["first_jobs"] = first.jobs;
    state.counters["next_ms"] = next.elapsed.count();
    state.counters["next_jobs"] = next.jobs;
    state.counters["next_to_unchanged"] = next.elapsed / unchanged.elapsed;
  }
  state.counters["files"] = kFiles;
  state.counters["touched"] = touched;
  state.counters["errors"] = world.sink->errors();
}
BENCHMARK(PassAfterTouch)
    ->Arg(100)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void PassOverEmpty(benchmark::State& state) {
  const int kFiles = static_cast<int>(state.range(0));
  PassWorld world;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path path = world.watched / ("empty-" + std::to_string(i) + ".png");
    std::ofstream(path).close();
    set_time(path, 1'000'000);
  }
  if (!world.start_queue()) {
    state.SkipWithError("no worker");
    return;
  }
  for (auto _ : state) {
    const PassWorld::Pass first = world.pass();
    const PassWorld::Pass next = world.pass();
    state.SetIterationTime(std::chrono::duration<double>(first.elapsed + next.elapsed).count());
    state.counters["first_ms"] = first.elapsed.count();
    state.counters["first_jobs"] = first.jobs;
    state.counters["next_ms"] = next.elapsed.count();
    state.counters["next_jobs"] = next.jobs;
    state.counters["next_to_first"] = next.elapsed / first.elapsed;
  }
  state.counters["files"] = kFiles;
  state.counters["errors"] = world.sink->errors();
}
BENCHMARK(PassOverEmpty)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Stores `count` files known-{i}.png of the folder as finished objects with an old time.
bool store_known_folder(PassWorld& world, int count) {
  for (int i = 0; i < count; ++i) {
    const fs::path path = world.watched / ("known-" + std::to_string(i) + ".png");
    std::ofstream(path) << "distinct content " << i;
    set_time(path, 1'000'000);
    auto metadata = read_file_metadata(path);
    auto stored = metadata ? world.database.persist_watched_file(path, *metadata)
                           : Result<std::optional<WatchedFilePersistResult>>(fail("no metadata"));
    if (!stored || !*stored || !world.database.persist_ocr_segments((*stored)->record.id, {}, "")) {
      return false;
    }
  }
  return true;
}

void PassOverUnstorable(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  PassWorld world;
  if (!store_known_folder(world, files)) {
    state.SkipWithError("could not store the folder");
    return;
  }
  if (!world.start_queue()) {
    state.SkipWithError("no worker");
    return;
  }
  world.pass();  // warms the scan's connection, as a running watch has it
  for (auto _ : state) {
    const PassWorld::Pass known = world.pass();
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i);
      ::mkfifo((world.watched / ("pipe-" + n + ".png")).c_str(), 0600);
      fs::create_directory(world.watched / ("folder-" + n + ".png"));
      fs::create_symlink(world.watched / ("nowhere-" + n), world.watched / ("link-" + n + ".png"));
      std::ofstream(world.watched / ("bad-\xff" + n + ".png")) << "bytes " << i;
    }
    const PassWorld::Pass first = world.pass();
    const PassWorld::Pass next = world.pass();
    if (!world.restart_queue()) {
      state.SkipWithError("no worker after the restart");
      return;
    }
    const PassWorld::Pass restart = world.pass();
    state.SetIterationTime(std::chrono::duration<double>(next.elapsed + restart.elapsed).count());
    state.counters["known_ms"] = known.elapsed.count();
    state.counters["first_ms"] = first.elapsed.count();
    state.counters["first_jobs"] = first.jobs;
    state.counters["next_ms"] = next.elapsed.count();
    state.counters["next_jobs"] = next.jobs;
    state.counters["next_to_known"] = next.elapsed / known.elapsed;
    state.counters["restart_ms"] = restart.elapsed.count();
    state.counters["restart_jobs"] = restart.jobs;
  }
  state.counters["files"] = files;
  // The names that are not UTF-8, reported once by the worker that meets them.
  state.counters["errors"] = world.sink->errors();
}
BENCHMARK(PassOverUnstorable)
    ->Arg(100)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin
