// 1080p screenshots dropped into a watched folder at once, until the last is searchable, against
// what a power user scripts instead (tesseract_to_fts5.sh beside this file: the tesseract
// program over the same files feeding an FTS5 table), measured in the same run:
//
//   counters  quorin_s          the pipeline, from the drop until every object has its text
//                               and a search finds the last one
//             script_8_s        the script with 8 tesseract processes at once
//             script_1_s        the script with one process, one file after another
//             ratio_to_8        quorin / script_8 (goal <= 0.8)
//             ratio_to_1        quorin / script_1 (goal <= 0.35)
//             recall_quorin, recall_script_8, recall_script_1
//                               rendered words found in the searchable text (goal: Quorin's at
//                               least the program's)
//             quorin_cores_busy the CPU time of this process and its layout helpers during the
//                               import, over its wall time
//
// QUORIN_BENCH_SCREENSHOTS sets the number of screenshots (default 200);
// QUORIN_BENCH_SKIP_SCRIPT_1=1 leaves out the one-process script (minutes on its own).
//
// EmptyFilesAheadOfScreenshots: eight zero-byte .png files written into the folder, then three
// screenshots moved in, until the three are searchable (counter seconds_to_searchable, goal at
// most 5).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "screenshot_fixtures.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "watchers/folder_watcher.h"
#include "word_accuracy.h"
#include "pipeline_bench_sink.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Library {
  test_support::TempDir data;
  test_support::ScopedEnv env{"XDG_DATA_HOME", data.path().c_str()};
  std::shared_ptr<PipelineBenchSink> sink = std::make_shared<PipelineBenchSink>();
  AppHandle app{sink, std::make_shared<Runtime>(), PathResolver("com.quorin.bench.screenshots")};
  QuorinDatabase database =
      *QuorinDatabase::initialize(PathResolver("com.quorin.bench.screenshots"));
  // Nobody is signed in: no AI step.
  VisionAnalysisService ai{"http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>())};
};

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// The CPU time of this process, of its children that ended, and of the ones still running (the
// layout helpers), in seconds.
double cpu_seconds_with_children() {
  rusage self{};
  rusage ended{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &ended);
  double total = seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(ended.ru_utime) +
                 seconds(ended.ru_stime);
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // After the command: state, parent, then eleven more fields before utime and stime.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long long parent = 0;
    fields >> state >> parent;
    if (parent != getpid()) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    total += static_cast<double>(user + system) / tick;
  }
  return total;
}

double recall(const std::vector<bench::Screenshot>& shots,
              const std::map<std::string, std::string>& text_by_name) {
  bench::WordScore score;
  for (const bench::Screenshot& shot : shots) {
    auto it = text_by_name.find(shot.path.filename().string());
    score += bench::score_words(shot.words, it == text_by_name.end() ? "" : it->second);
  }
  return score.accuracy();
}

// Runs the script over `folder` into a fresh database; its time, and the text of every file.
Seconds run_script(const fs::path& folder, int jobs, std::map<std::string, std::string>& texts) {
  test_support::TempDir out;
  const fs::path database = out / "shots.db";
  const std::string command = std::string("bash '") + QUORIN_TESSERACT_SCRIPT + "' '" +
                              folder.string() + "' '" + database.string() + "' " +
                              std::to_string(jobs);
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const auto took = Clock::now() - start;
  if (status != 0) return Seconds(0);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT path, body FROM shots", -1, &statement, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        auto column = [&](int i) {
          const unsigned char* text = sqlite3_column_text(statement, i);
          return std::string(text ? reinterpret_cast<const char*>(text) : "");
        };
        texts[column(0)] = column(1);
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return took;
}

void ScreenshotsAgainstTesseractScripts(benchmark::State& state) {
  const char* count = std::getenv("QUORIN_BENCH_SCREENSHOTS");
  const int files = count ? std::atoi(count) : 200;
  test_support::TempDir staging;
  const std::vector<bench::Screenshot> shots = bench::render_screenshots(staging.path(), files, 7);

  for (auto _ : state) {
    std::map<std::string, std::string> parallel_texts;
    const Seconds script_8 = run_script(staging.path(), 8, parallel_texts);
    std::map<std::string, std::string> serial_texts;
    const char* skip_serial = std::getenv("QUORIN_BENCH_SKIP_SCRIPT_1");
    const bool serial = skip_serial == nullptr || std::string_view(skip_serial) != "1";
    const Seconds script_1 = serial ? run_script(staging.path(), 1, serial_texts) : Seconds(0);

    Library library;
    test_support::TempDir watched;
    FolderWatcher watcher;
    if (!watcher.start(library.app, library.database, watched.path(), false, library.ai)) {
      state.SkipWithError("watcher did not start");
      return;
    }
    library.sink->wait_for_idle();
    const double cpu_before = cpu_seconds_with_children();
    const auto start = Clock::now();
    for (const bench::Screenshot& shot : shots) {
      fs::rename(shot.path, watched / shot.path.filename());
    }
    library.sink->wait_for_settled(files);
    auto hits = library.database.search_memory_objects(shots.back().words.front(), 5);
    const Seconds quorin = Clock::now() - start;
    const double cpu_used = cpu_seconds_with_children() - cpu_before;
    if (!hits || hits->empty()) state.SkipWithError("the last file was not found");

    std::map<std::string, std::string> quorin_texts;
    auto objects = library.database.list_memory_objects_sorted(static_cast<uint32_t>(files + 10),
                                                               std::nullopt, false, false);
    if (objects) {
      for (const MemoryObjectRecord& object : *objects) {
        quorin_texts[fs::path(object.local_path).filename().string()] = object.content_text;
      }
    }
    for (const bench::Screenshot& shot : shots) {
      fs::rename(watched / shot.path.filename(), shot.path);
    }

    state.counters["quorin_s"] = quorin.count();
    state.counters["script_8_s"] = script_8.count();
    state.counters["script_1_s"] = script_1.count();
    state.counters["ratio_to_8"] = script_8.count() > 0 ? quorin.count() / script_8.count() : 0;
    state.counters["ratio_to_1"] = script_1.count() > 0 ? quorin.count() / script_1.count() : 0;
    state.counters["recall_quorin"] = recall(shots, quorin_texts);
    state.counters["recall_script_8"] = recall(shots, parallel_texts);
    if (serial) state.counters["recall_script_1"] = recall(shots, serial_texts);
    state.counters["quorin_cores_busy"] = cpu_used / quorin.count();
  }
}
BENCHMARK(ScreenshotsAgainstTesseractScripts)->Iterations(1)->Unit(benchmark::kSecond);

void EmptyFilesAheadOfScreenshots(benchmark::State& state) {
  test_support::TempDir staging;
  const std::vector<bench::Screenshot> shots = bench::render_screenshots(staging.path(), 3, 11);
  for (auto _ : state) {
    Library library;
    test_support::TempDir watched;
    FolderWatcher watcher;
    if (!watcher.start(library.app, library.database, watched.path(), false, library.ai)) {
      state.SkipWithError("watcher did not start");
      return;
    }
    library.sink->wait_for_idle();
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) std::ofstream(watched / ("empty-" + std::to_string(i) + ".png"));
    for (const bench::Screenshot& shot : shots) {
      fs::rename(shot.path, watched / shot.path.filename());
    }
    library.sink->wait_for_settled(3);
    for (const bench::Screenshot& shot : shots) {
      auto hits = library.database.search_memory_objects(shot.words.front(), 5);
      if (!hits || hits->empty()) state.SkipWithError("a screenshot was not found");
    }
    state.counters["seconds_to_searchable"] = Seconds(Clock::now() - start).count();
    for (const bench::Screenshot& shot : shots) {
      fs::rename(watched / shot.path.filename(), shot.path);
    }
  }
}
BENCHMARK(EmptyFilesAheadOfScreenshots)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorin
