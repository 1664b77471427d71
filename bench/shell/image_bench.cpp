// The image commands in a real web view (run it under scripts/test-session.sh):
// - a 1-bit PNG of 12000 x 12000 (a few KiB; 550 MiB as RGBA) asked for by `from_path` and by
//   `from_bytes` 20 times each: the time of a refused call against `plugin:app|name` in the same
//   run, and the program's (the UI process's) resident size before and at its peak;
// - `rgba` of a 2048 x 2048 image (16,777,216 values, its bound): its time and the UI process's
//   high-water mark of resident size before and after;
// - `app_status` asked while a decode at the decoder's limit (8192 x 8192) and while that rgba
//   run: its time against `app_status` alone, and the longest stall of the main loop meanwhile
//   (a 5 ms timer's longest gap), against the same steps around `plugin:app|name`.
#include <fmt/format.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/desktop_test_support.h"
#include "process_figures.h"

namespace {

using namespace quorin;
using namespace quorin::bench;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;
namespace fs = std::filesystem;

constexpr char kIndex[] = R"(<!doctype html><html><body><h1>bench</h1></body></html>)";

void write_pix(const fs::path& path, int width, int height, int depth) {
  Pix* pix = pixCreate(width, height, depth);
  if (depth == 32) pixSetAllArbitrary(pix, 0x3060c000);
  if (pix == nullptr || pixWrite(path.c_str(), pix, IFF_PNG) != 0) {
    throw std::runtime_error("could not write " + path.string());
  }
  pixDestroy(&pix);
}

std::string byte_array(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::string array = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    array += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return array + "]";
}

// The peak of this process's resident size, sampled on the main loop while a page_eval waits.
struct PeakResident {
  long kib = 0;
  guint source = 0;
  void start() {
    source = g_timeout_add(
        10,
        +[](gpointer data) -> gboolean {
          auto* peak = static_cast<PeakResident*>(data);
          peak->kib = std::max(peak->kib, status_kib(getpid(), "VmRSS:"));
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  void stop() {
    kib = std::max(kib, status_kib(getpid(), "VmRSS:"));
    g_source_remove(source);
  }
};

// The longest gap between the ticks of a 5 ms timer on the main loop: how long the loop was held.
struct LongestStall {
  gint64 last = 0;
  gint64 longest = 0;
  guint source = 0;
  void start() {
    last = g_get_monotonic_time();
    longest = 0;
    source = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
          auto* stall = static_cast<LongestStall*>(data);
          const gint64 now = g_get_monotonic_time();
          stall->longest = std::max(stall->longest, now - stall->last);
          stall->last = now;
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  double stop_ms() {
    g_source_remove(source);
    return static_cast<double>(longest) / 1000.0;
  }
};

}  // namespace

int main() {
  const fs::path folder = fs::path(g_get_home_dir()) / "bench-images";
  fs::create_directories(folder);
  const fs::path huge = folder / "huge.png", large = folder / "large.png",
                 limit = folder / "limit.png";
  write_pix(huge, 12000, 12000, 1);
  write_pix(large, 2048, 2048, 32);
  write_pix(limit, 8192, 8192, 1);

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
    // The milliseconds that `times` calls of cmd(args) take, each awaited; an answer other than
    // `refused` says is reported.
    const auto calls = [&](const std::string& cmd, const std::string& args, int times,
                           bool refused) {
      const Json result = page_eval(view,
                                    fmt::format(R"(
        let unexpected = 0;
        const start = performance.now();
        for (let i = 0; i < {}; i++) {{
          const refused = await quorin.invoke('{}', {}).then(() => false, () => true);
          if (refused !== {}) unexpected++;
        }}
        return JSON.stringify({{ms: performance.now() - start, unexpected}});)",
                                                times, cmd, args, refused),
                                    600000);
      if (result["unexpected"] != 0) fmt::print("  unexpected answers: {}\n", result.dump());
      return result["ms"].get<double>();
    };
    calls("plugin:app|name", "{}", 200, false);  // warm
    wait_for([] { return false; }, 500);

    const long before = status_kib(getpid(), "VmRSS:");
    const long hwm_before = status_kib(getpid(), "VmHWM:");
    PeakResident peak;
    peak.start();
    const double name_total = calls("plugin:app|name", "{}", 200, false);
    const double path_total =
        calls("plugin:image|from_path", fmt::format("{{path: {}}}", Json(huge.string()).dump()), 20,
              true);
    const double bytes_total =
        calls("plugin:image|from_bytes", fmt::format("{{bytes: {}}}", byte_array(huge)), 20, true);
    peak.stop();
    fmt::print("12000 x 12000 1-bit PNG ({} bytes), refused:\n", fs::file_size(huge));
    fmt::print("  from_path: 20 calls {:.0f} ms in all; from_bytes: 20 calls {:.0f} ms in all\n",
               path_total, bytes_total);
    fmt::print(
        "  app|name: 200 calls {:.0f} ms in all; per call from_path / app|name = {:.2f}, "
        "from_bytes / app|name = {:.2f}\n",
        name_total, (path_total / 20) / (name_total / 200),
        (bytes_total / 20) / (name_total / 200));
    fmt::print(
        "  UI process resident size: {} KiB before, peak {} KiB ({:+} KiB); high-water mark {} KiB "
        "before, {} KiB after\n",
        before, peak.kib, peak.kib - before, hwm_before, status_kib(getpid(), "VmHWM:"));

    const Json made = page_eval(view, fmt::format(R"(
      return JSON.stringify(await quorin.invoke('plugin:image|from_path', {{path: {}}}));)",
                                                  Json(large.string()).dump()));
    wait_for([] { return false; }, 500);
    // The answer is written on the main loop, which samples nothing meanwhile: the process's
    // high-water mark tells its peak.
    const long rgba_before = status_kib(getpid(), "VmRSS:");
    const long rgba_hwm_before = status_kib(getpid(), "VmHWM:");
    const Json rgba = page_eval(view,
                                fmt::format(R"(
      const start = performance.now();
      const values = await quorin.invoke('plugin:image|rgba', {{rid: {}}});
      return JSON.stringify({{ms: performance.now() - start, length: values.length}});)",
                                            made.get<int>()),
                                600000);
    fmt::print("rgba of 2048 x 2048: {} values in {:.0f} ms (page's time, parse included)\n",
               rgba["length"].get<long>(), rgba["ms"].get<double>());
    fmt::print(
        "  UI process resident size: {} KiB before; high-water mark {} KiB before, {} KiB after\n",
        rgba_before, rgba_hwm_before, status_kib(getpid(), "VmHWM:"));

    // app_status while the long image work runs, against app_status alone.
    const auto status_during = [&](const std::string& work) {
      LongestStall stall;
      stall.start();
      const Json times = page_eval(view, R"(
        const alone_start = performance.now();
        await quorin.invoke('app_status');
        const alone = performance.now() - alone_start;
        const start = performance.now();
        const work = )" + work + R"(;
        await quorin.invoke('app_status');
        const during = performance.now() - start;
        const answer = await work.then((value) => value, (err) => 'refused: ' + err);
        const work_ms = performance.now() - start;
        if (typeof answer === 'number') await quorin.invoke('plugin:resources|close', {rid: answer});
        return JSON.stringify({alone, during, work_ms,
                               answer: typeof answer === 'string' ? answer : typeof answer});)",
                                   600000);
      const double longest = stall.stop_ms();
      fmt::print(
          "  app_status alone {:.1f} ms, during the work {:.1f} ms ({:.2f} x); the work {:.0f} ms "
          "({}); longest main-loop stall meanwhile {:.1f} ms\n",
          times["alone"].get<double>(), times["during"].get<double>(),
          times["during"].get<double>() / std::max(times["alone"].get<double>(), 0.01),
          times["work_ms"].get<double>(), times["answer"].dump(), longest);
    };
    for (int round = 0; round < 3; ++round) {
      fmt::print("peer: plugin:app|name, the same steps without image work, round {}:\n",
                 round + 1);
      status_during("quorin.invoke('plugin:app|name')");
      fmt::print("decode of 8192 x 8192 (the decoder's limit), round {}:\n", round + 1);
      status_during("quorin.invoke('plugin:image|from_path', {path: " +
                    Json(limit.string()).dump() + "})");
      fmt::print("rgba of 2048 x 2048 (its bound), round {}:\n", round + 1);
      status_during("quorin.invoke('plugin:image|rgba', {rid: " + made.dump() +
                    "}).then((values) => 'values: ' + values.length)");
    }
    fmt::print("load average at the end {}\n", load_average());
    std::fflush(stdout);
  });
  std::fflush(stdout);
  std::_Exit(0);
}
