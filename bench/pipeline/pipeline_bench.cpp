// The ingestion pipeline against its peers, each measured in the same run:
//
//   PipelineAgainstRecognition  200 rendered screenshots dropped into a watched folder at once:
//                               time until the last is searchable, against the sum of
//                               OcrService::extract_text for the same files on one thread.
//                               Counter `ratio` = pipeline / recognition (goal <= 1.1); the
//                               store writes of the same files (insert, then text) are measured
//                               too, as `ratio_to_recognition_and_store`.
//   RescanOfKnownFolder         a scan of a folder of 1,000 and of 10,000 files that the store
//                               already holds, until the folder is idle again,
//                               against the floor of the same work (one metadata read and one
//                               indexed lookup per file on a kept connection): as a script,
//                               rescan_floor.py run by python3 in the same run
//                               (`ratio_to_script_floor`, goal <= 1.2), and the same loop in C
//                               (`ratio_to_c_floor`, stricter); and against the store lookups of
//                               the same files on one thread (`ratio_to_lookups`). `us_per_file`
//                               at 10,000 against 1,000 (goal <= 1.2).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "ocr/ocr_service.h"
#include "rescan_script_floor.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "vision_bridge.h"
#include "watchers/folder_scan.h"
#include "watchers/folder_watcher.h"
#include "watchers/processing_runs.h"
#include "pipeline_bench_sink.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct World {
  test_support::TempDir data;
  test_support::ScopedEnv env{"XDG_DATA_HOME", data.path().c_str()};
  std::shared_ptr<PipelineBenchSink> sink = std::make_shared<PipelineBenchSink>();
  AppHandle app{sink, std::make_shared<Runtime>(), PathResolver("com.quorin.bench")};
  QuorinDatabase database = *QuorinDatabase::initialize(PathResolver("com.quorin.bench"));
  // Nobody is signed in: the AI step is skipped, so the figures are of recognition alone.
  VisionAnalysisService ai{"http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>())};
};

const char* const kWords[] = {"Invoice",  "Settings", "Network",  "Profile", "Quarterly", "Budget",
                              "Calendar", "Meeting",  "Download", "Preview", "Account",   "Window"};

std::string screenshot_text(int i) {
  return std::string(kWords[i % 12]) + " " + std::to_string(1000 + i);
}

void PipelineAgainstRecognition(benchmark::State& state) {
  const int kFiles =
      std::getenv("QUORIN_BENCH_FILES") ? std::atoi(std::getenv("QUORIN_BENCH_FILES")) : 200;
  test_support::TempDir staging;
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(staging / ("shot-" + std::to_string(i) + ".png"));
    vn_test_helper_render_text_png(screenshot_text(i).c_str(), 800, 200, files.back().c_str());
  }

  for (auto _ : state) {
    // The peer: recognition alone, one file after another on this thread.
    Clock::duration recognition{};
    std::vector<OcrResult> results;
    for (const fs::path& file : files) {
      const auto start = Clock::now();
      Result<OcrResult> result = OcrService::extract_text(file);
      recognition += Clock::now() - start;
      results.push_back(result ? *result : OcrResult{});
    }

    // The second peer: the store writes of the same files (stored, then their text), on a
    // store of their own.
    Clock::duration store_writes{};
    {
      World world;
      const auto start = Clock::now();
      for (size_t i = 0; i < files.size(); ++i) {
        auto stored = world.database.persist_watched_file(files[i], *read_file_metadata(files[i]));
        if (!stored || !*stored) continue;
        benchmark::DoNotOptimize(
            world.database.persist_ocr_segments((*stored)->record.id, results[i].segments,
                                                content_text_from_segments(results[i].segments)));
      }
      store_writes = Clock::now() - start;
    }

    World world;
    test_support::TempDir watched;
    FolderWatcher watcher;
    if (!watcher.start(world.app, world.database, watched.path(), false, world.ai)) {
      state.SkipWithError("watcher did not start");
      return;
    }
    world.sink->wait_for_idle();
    const auto start = Clock::now();
    for (const fs::path& file : files) fs::rename(file, watched / file.filename());
    world.sink->wait_for_settled(kFiles);
    const std::string last = world.sink->last_settled_path();
    const std::string word = std::to_string(1000 + std::stoi(last.substr(last.rfind('-') + 1)));
    auto hits = world.database.search_memory_objects(word, 5);
    const auto pipeline = Clock::now() - start;
    if (!hits || hits->empty()) state.SkipWithError("the last file was not found");

    using Seconds = std::chrono::duration<double>;
    state.counters["recognition_s"] = Seconds(recognition).count();
    state.counters["pipeline_s"] = Seconds(pipeline).count();
    state.counters["ratio"] = Seconds(pipeline).count() / Seconds(recognition).count();
    state.counters["store_writes_s"] = Seconds(store_writes).count();
    state.counters["ratio_to_recognition_and_store"] =
        Seconds(pipeline).count() / Seconds(recognition + store_writes).count();
    state.counters["errors"] = world.sink->errors();
    for (const fs::path& file : files) fs::rename(watched / file.filename(), file);
  }
}
BENCHMARK(PipelineAgainstRecognition)->Iterations(1)->Unit(benchmark::kSecond);

// The floor of a rescan in C: one metadata read and one indexed lookup per file, on one kept
// SQLite connection with one prepared statement. rescan_floor.py does the same as a script.
Clock::duration rescan_floor(const fs::path& database, const std::vector<fs::path>& files) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
  }
  // As the store's connections and Python's sqlite3 do: wait for a lock instead of failing.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT id FROM memory_objects WHERE deleted_at IS NULL AND source_kind = "
                         "'watched_folder' AND local_path = ?1 LIMIT 1",
                         -1, &lookup, nullptr) != SQLITE_OK) {
    fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
  }
  int known = 0;
  const auto start = Clock::now();
  for (const fs::path& file : files) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    sqlite3_bind_text(lookup, 1, file.c_str(), -1, SQLITE_STATIC);
    const int stepped = sqlite3_step(lookup);
    if (stepped == SQLITE_ROW) {
      ++known;
    } else if (stepped != SQLITE_DONE && known == 0) {
      fprintf(stderr, "floor: %s\n", sqlite3_errmsg(db));
    }
    sqlite3_reset(lookup);
  }
  const auto elapsed = Clock::now() - start;
  sqlite3_finalize(lookup);
  sqlite3_close_v2(db);
  if (known != static_cast<int>(files.size())) fprintf(stderr, "floor: %d known\n", known);
  return elapsed;
}

// With QUORIN_BENCH_PERF_CONTROL naming the control fifo of a `perf record --control
// fifo:... -D -1`, only the rescans are profiled, not the minutes of setting up the store.
void perf_control(const char* command) {
  static const char* const fifo = std::getenv("QUORIN_BENCH_PERF_CONTROL");
  if (fifo == nullptr) return;
  std::ofstream(fifo) << command << '\n';
}

void RescanOfKnownFolder(benchmark::State& state) {
  const int kFiles = static_cast<int>(state.range(0));
  World world;
  test_support::TempDir watched;
  const auto an_hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  const timeval old{std::chrono::system_clock::to_time_t(an_hour_ago), 0};
  const timeval times[2] = {old, old};
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path path = watched / ("known-" + std::to_string(i) + ".png");
    std::ofstream(path) << "distinct content " << i;
    ::utimes(path.c_str(), times);
    auto metadata = read_file_metadata(path);
    auto stored = metadata ? world.database.persist_watched_file(path, *metadata)
                           : Result<std::optional<WatchedFilePersistResult>>(fail("no metadata"));
    // Known files are finished ones: an object left "processing" would be recognised again by
    // the rescan, which is not the work measured here.
    if (!stored || !*stored || !world.database.persist_ocr_segments((*stored)->record.id, {}, "")) {
      state.SkipWithError("could not store the folder");
      return;
    }
    files.push_back(path);
  }

  // Sums over the iterations: each ratio is total against total, which a single slow iteration
  // of either side on a shared machine moves less than the last iteration's own ratio.
  using Seconds = std::chrono::duration<double>;
  Seconds rescans{}, c_floors{}, script_floors{}, lookups_total{};
  bool script_ran = true;
  for (auto _ : state) {
    const auto floor = rescan_floor(world.database.path(), files);
    const Result<bench::ScriptFloor> script_floor =
        bench::run_rescan_script_floor(QUORIN_RESCAN_FLOOR_SCRIPT, world.database.path(), files);
    if (!script_floor) {
      fprintf(stderr, "The script floor did not run (%s); only the C floor is reported.\n",
              script_floor.error().c_str());
    } else if (script_floor->known != kFiles) {
      fprintf(stderr, "script floor: %d known\n", script_floor->known);
    }

    // The store lookup of every file alone, one after another on this thread.
    const auto lookups_start = Clock::now();
    for (const fs::path& path : files) {
      benchmark::DoNotOptimize(
          world.database.persist_watched_file(path, *read_file_metadata(path)));
    }
    const auto lookups = Clock::now() - lookups_start;

    // As a watch makes it: the scan asks the store which files it holds as they are.
    auto [queue, receiver] =
        FileProcessingQueue::create(world.app, kFileProcessingQueueCapacity, system_env(),
                                    std::make_shared<QuorinDatabase>(world.database));
    if (!FileProcessingQueue::start(std::move(receiver), world.app, world.database, world.ai,
                                    queue.running, queue.pending, queue.scan_state)) {
      state.SkipWithError("no worker");
      return;
    }
    world.sink->reset_idle();
    perf_control("enable");
    const auto start = Clock::now();
    run_requested_folder_scans(queue, watched.path(), false);
    world.sink->wait_for_idle();
    const auto rescan = Clock::now() - start;
    perf_control("disable");
    state.SetIterationTime(Seconds(rescan).count());
    rescans += rescan;
    c_floors += floor;
    lookups_total += lookups;
    if (script_floor) {
      script_floors += script_floor->elapsed;
    } else {
      script_ran = false;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["c_floor_s"] = c_floors.count() / iterations;
  state.counters["ratio_to_c_floor"] = rescans / c_floors;
  if (script_ran) {
    state.counters["script_floor_s"] = script_floors.count() / iterations;
    state.counters["ratio_to_script_floor"] = rescans / script_floors;
  }
  state.counters["store_lookups_s"] = lookups_total.count() / iterations;
  state.counters["ratio_to_lookups"] = rescans / lookups_total;
  state.counters["us_per_file"] = 1e6 * rescans.count() / iterations / kFiles;
  state.counters["files"] = kFiles;
  state.counters["errors"] = world.sink->errors();
}
BENCHMARK(RescanOfKnownFolder)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
