// What the program holds for a page that asks for many answers at once, and how long a call with
// many keys holds other calls up, in a real web view (run it under scripts/test-session.sh).
// Both sides in one run: each burst runs in a process of its own, with the road's bounds
// (`CallRoadBounds`) and without any (every call runs as it comes and its answer waits whole,
// as before the bounds), and reports the program's peak resident size (VmHWM, reset just before
// the burst) against its resident size before it:
// - 2,000 `get_memory_object` answers of 1 MiB asked at once;
// - 20,000 of 64 KB.
// Then, in the process with the bounds: `app_status` answered while a call with 200,000 keys runs,
// against `app_status` alone; and, without a display, reading those 200,000 keys with nlohmann's
// own parser (what the bridge used before) and with the program's.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/desktop_test_support.h"
#include "gtk_shell/call_road.h"
#include "process_figures.h"
#include "sqlite/quorin_database.h"

extern char** environ;

namespace {

using namespace quorin;
using namespace quorin::bench;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;
namespace fs = std::filesystem;

constexpr char kIndex[] = R"(<!doctype html><html><body><h1>bench</h1></body></html>)";
constexpr int kManyKeys = 200000;

struct Burst {
  const char* name;
  size_t text_bytes;  // of the object's recognised text
  int calls;
};
constexpr Burst kBursts[] = {{"1mib", 1024 * 1024, 2000}, {"64kb", 64 * 1024, 20000}};

std::string text_of_size(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += fmt::format("word{} line {}\n", i, i % 97);
  text.resize(size);
  return text;
}

// One object with `size` bytes of recognised text, stored before the shell starts.
std::string store_object(size_t size) {
  const fs::path folder = fs::path(g_get_home_dir()) / "bench-shots";
  fs::create_directories(folder);
  auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  if (!database) throw std::runtime_error(database.error());
  if (!database->configure_watched_folder(folder.string())) throw std::runtime_error("folder");
  const fs::path file = folder / "shot.png";
  std::ofstream(file) << "png";
  const FileMetadata metadata{fs::file_size(file), std::chrono::system_clock::now()};
  auto stored = database->persist_watched_file(file, metadata);
  if (!stored || !*stored) throw std::runtime_error("persist");
  const std::string id = (*stored)->record.id;
  if (auto written = database->persist_ocr_segments(id, {}, text_of_size(size)); !written) {
    throw std::runtime_error(written.error());
  }
  fs::remove_all(folder);
  return id;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One burst in this process, with the bounds or without.
void run_side(const Burst& burst, bool bounded) {
  if (!bounded) {
    set_call_road_bounds(CallRoadBounds{SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX});
  }
  const std::string id = store_object(burst.text_bytes);
  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    const std::string call =
        fmt::format("quorin.invoke('get_memory_object', {{memoryObjectId: '{}'}})", id);
    // Warm: the path of bytes and the page's own code have run before.
    page_eval(view, fmt::format("for (let i = 0; i < 50; i++) await {}; return 'null';", call),
              600000);
    const long before = status_kib(getpid(), "VmRSS:");
    const long web_before = web_process_kib();
    reset_peak();
    const Json done = page_eval(view,
                                fmt::format(R"(
      const start = performance.now();
      let right = 0;
      await Promise.all(Array.from({{length: {}}}, () => {}.then((o) => {{
        right += o.contentText.length === {};
      }})));
      return JSON.stringify({{ms: performance.now() - start, right}});)",
                                            burst.calls, call, burst.text_bytes),
                                1800000);
    const long peak = status_kib(getpid(), "VmHWM:");
    fmt::print(
        "{} answers of {} KiB at once, {}: program {} KiB before, peak {} KiB ({:.2f} x); web "
        "process {} KiB before, {} KiB after; {:.0f} ms, {} right\n",
        burst.calls, burst.text_bytes / 1024, bounded ? "bounded" : "without bounds", before, peak,
        static_cast<double>(peak) / before, web_before, web_process_kib(), done.value("ms", -1.0),
        done.value("right", -1));
    if (!bounded || burst.calls != kBursts[0].calls) return;

    // A call with many keys, then app_status: how long the second waits on the first.
    const Json keys = page_eval(view,
                                fmt::format(R"(
      const many = {{}};
      for (let i = 0; i < {}; i++) many['key' + i] = i;
      const alone = [], behind = [];
      for (let round = 0; round < 5; round++) {{
        let start = performance.now();
        await quorin.invoke('app_status');
        alone.push(performance.now() - start);
        const big = quorin.invoke('app_status', many);
        start = performance.now();  // the page's own JSON.stringify is done by now
        await quorin.invoke('app_status');
        behind.push(performance.now() - start);
        await big;
      }}
      alone.sort((a, b) => a - b);
      behind.sort((a, b) => a - b);
      return JSON.stringify({{alone: alone[2], behind: behind[2], worst: behind[4]}});)",
                                            kManyKeys),
                                600000);
    fmt::print(
        "app_status behind a call of {} keys: {:.1f} ms (worst of 5 {:.1f} ms), alone {:.1f} ms "
        "(medians of 5)\n",
        kManyKeys, keys.value("behind", -1.0), keys.value("worst", -1.0),
        keys.value("alone", -1.0));
  });
}

// The parse of a call with many keys, without a display: nlohmann's own builder inserts every key
// through the ordered object's operator[], the program's appends it.
void time_parse() {
  std::string text = R"({"id":1,"cmd":"app_status","args":{)";
  for (int i = 0; i < kManyKeys; ++i) text += fmt::format(R"("key{}":{},)", i, i);
  text.back() = '}';
  text += '}';
  const auto time = [](auto&& parse) {
    const auto start = std::chrono::steady_clock::now();
    parse();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  // Theirs takes a minute: once.
  const double theirs = time([&] { return OrderedJson::parse(text).size(); });
  std::vector<double> ours;
  for (int round = 0; round < 5; ++round) {
    ours.push_back(time([&] { return parse_ordered_json(text).has_value(); }));
  }
  fmt::print(
      "reading a call of {} keys ({} bytes): nlohmann's builder {:.0f} ms, the program's {:.1f} ms "
      "(median of 5; {:.4f} x)\n",
      kManyKeys, text.size(), theirs, median(ours), median(ours) / theirs);
}

int run_child(const std::string& burst, const std::string& side) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> args{self, "--burst", burst, "--side", side};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) {
    const std::string burst = argv[2];
    for (const Burst& b : kBursts) {
      if (burst == b.name) run_side(b, std::string(argv[4]) == "bounded");
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
  fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
  std::fflush(stdout);
  time_parse();
  std::fflush(stdout);
  for (const Burst& burst : kBursts) {
    for (const char* side : {"unbounded", "bounded"}) {
      // Each process has a home of its own (its store, WebKit's data).
      const fs::path home = fs::path(g_get_home_dir()) / fmt::format("{}-{}", burst.name, side);
      fs::create_directories(home);
      setenv("HOME", home.c_str(), 1);
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        setenv(name, (home / name).c_str(), 1);
      }
      if (const int status = run_child(burst.name, side); status != 0) {
        fmt::print("the {} {} side ended with status {}\n", burst.name, side, status);
      }
      std::fflush(stdout);
      fs::remove_all(home);
    }
  }
  fmt::print("load average at the end {}\n", load_average());
  return 0;
}
