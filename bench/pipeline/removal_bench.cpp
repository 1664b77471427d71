// What one removal or rename costs the pipeline in a folder of stored files:
//
//   RemovalInKnownFolder  a folder of 100 and of 10,000 finished objects, watched; then one
//                         delete through the app (the file, then the object, as the delete
//                         command does), one rename through the app (`rename_memory_object`),
//                         one rename on disk and one delete on disk. For each: the events the
//                         pipeline sent (`<action>_events`) and the CPU time of the worker and of
//                         the scanner thread (`<action>_worker_ms`, `<action>_scanner_ms`) from
//                         the action until the folder is quiet again, past the removal check and
//                         the rescan. Goal: the same at both sizes.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "core/forwarding_env.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shell/app_handle.h"
#include "sqlite/file_facts.h"
#include "sqlite/quorin_database.h"
#include "support/temp_dir.h"
#include "watchers/folder_scan.h"
#include "watchers/folder_watcher.h"
#include "pipeline_bench_sink.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The system's time and threads, with the CPU clock of each thread it starts, in start order:
// a watch starts its worker first and its scanner after.
class ThreadClocksEnv final : public ForwardingEnv {
 public:
  Status start_detached_thread(std::function<void()> body) const override {
    return ForwardingEnv::start_detached_thread([this, body = std::move(body)] {
      clockid_t clock{};
      pthread_getcpuclockid(pthread_self(), &clock);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        clocks_.push_back(clock);
      }
      body();
    });
  }
  // CPU milliseconds of the index-th started thread so far (0 when it has not started).
  double cpu_ms(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= clocks_.size()) return 0;
    timespec spent{};
    clock_gettime(clocks_[index], &spent);
    return spent.tv_sec * 1e3 + spent.tv_nsec / 1e6;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<clockid_t> clocks_;
};

void RemovalInKnownFolder(benchmark::State& state) {
  const int kFiles = static_cast<int>(state.range(0));
  test_support::TempDir data;
  test_support::ScopedEnv data_env{"XDG_DATA_HOME", data.path().c_str()};
  auto sink = std::make_shared<PipelineBenchSink>();
  AppHandle app{sink, std::make_shared<Runtime>(), PathResolver("com.quorin.bench")};
  QuorinDatabase database = *QuorinDatabase::initialize(PathResolver("com.quorin.bench"));
  VisionAnalysisService ai{"http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>())};
  test_support::TempDir watched;

  const auto an_hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  const timeval old{std::chrono::system_clock::to_time_t(an_hour_ago), 0};
  const timeval times[2] = {old, old};
  std::vector<std::string> ids;
  const auto path_of = [&](int i) { return watched / ("known-" + std::to_string(i) + ".png"); };
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(path_of(i)) << "distinct content " << i;
    ::utimes(path_of(i).c_str(), times);
    auto stored = database.persist_watched_file(path_of(i), *read_file_metadata(path_of(i)));
    if (!stored || !*stored || !database.persist_ocr_segments((*stored)->record.id, {}, "")) {
      state.SkipWithError("could not store the folder");
      return;
    }
    ids.push_back((*stored)->record.id);
  }

  auto env = std::make_shared<ThreadClocksEnv>();
  FolderWatcher watcher;
  if (!watcher.start(app, database, watched.path(), false, ai, env)) {
    state.SkipWithError("watcher did not start");
    return;
  }
  sink->wait_for_idle();

  struct Action {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Action> actions = {
      {"delete_app",
       [&] {
         (void)QuorinDatabase::delete_local_file(path_of(0));
         (void)database.hard_delete_memory_object(ids[0]);
       }},
      {"rename_app", [&] { (void)database.rename_memory_object(ids[1], "renamed in the app"); }},
      {"rename_disk", [&] { fs::rename(path_of(2), watched / "renamed on disk.png"); }},
      {"delete_disk", [&] { fs::remove(path_of(3)); }},
  };
  for (auto _ : state) {
    for (const Action& action : actions) {
      const int events = sink->events();
      const double worker = env->cpu_ms(0), scanner = env->cpu_ms(1);
      action.act();
      std::this_thread::sleep_for(kFolderRescanDelay + 750ms);
      sink->wait_for_idle();
      const std::string name = action.name;
      state.counters[name + "_events"] = sink->events() - events;
      state.counters[name + "_worker_ms"] = env->cpu_ms(0) - worker;
      state.counters[name + "_scanner_ms"] = env->cpu_ms(1) - scanner;
    }
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(RemovalInKnownFolder)->Arg(100)->Arg(10'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorin
