// Asset responses in a real web view (run it under scripts/test-session.sh):
// - the page asks at once for 1,000 distinct asset URLs of one 20 MB PNG: the program's (the UI
//   process's) peak resident size and open files while they load, against their values before;
// - 1,000 distinct asset URLs of a 1920x1080 screenshot asked at once, against the same number
//   loaded one after another, in the same run.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "asset_scheme/asset_scope.h"
#include "desktop/desktop_test_support.h"
#include "process_figures.h"

namespace {

using namespace quorin;
using namespace quorin::bench;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;
namespace fs = std::filesystem;

constexpr char kIndex[] =
    R"(<!doctype html><html><body><h1>bench</h1><script src="/page.js"></script></body></html>)";
// Each image is let go once it has loaded, so the web process may drop what it received.
constexpr char kPage[] = R"(
window.loadImage = (src) => new Promise((resolve) => {
  const image = new Image();
  image.onload = () => { resolve(image.naturalWidth); image.src = ''; };
  image.onerror = () => resolve(0);
  image.src = src;
});
window.loadAtOnce = async (src, tag, count) => {
  const start = performance.now();
  const widths = await Promise.all(Array.from({length: count}, (_, i) => loadImage(src + '?' + tag + i)));
  return {ms: performance.now() - start, loaded: widths.filter((w) => w > 0).length};
};
window.loadOneByOne = async (src, tag, count) => {
  const start = performance.now();
  let loaded = 0;
  for (let i = 0; i < count; i++) if (await loadImage(src + '?' + tag + i) > 0) loaded++;
  return {ms: performance.now() - start, loaded};
};
)";

// Noise does not compress: a PNG of about 4 bytes per pixel.
void write_noise_png(const fs::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = random();
  }
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, "compression", "1", nullptr)) {
    throw std::runtime_error("could not write " + path.string());
  }
  g_object_unref(pixbuf);
}

// A screen's worth: flat panels, rules and a noisy region where a picture would be.
void write_screenshot_png(const fs::path& path) {
  constexpr int kWidth = 1920, kHeight = 1080;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::mt19937 random(11);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      guint8* p = pixels + static_cast<size_t>(y) * stride + x * 3;
      const bool picture = x > 1200 && x < 1800 && y > 200 && y < 700;
      const bool rule = y % 24 == 0 || (x < 300 && y % 40 < 2);
      const guint8 base = x < 300 ? 0x30 : 0xf4;
      p[0] = picture ? random() : rule ? 0x80 : base;
      p[1] = picture ? random() : rule ? 0x80 : base;
      p[2] = picture ? random() : rule ? 0x90 : base + 8;
    }
  }
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr)) {
    throw std::runtime_error("could not write " + path.string());
  }
  g_object_unref(pixbuf);
}

long open_files() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
}

// The peaks of this process's resident size and open files, and of the web process's resident
// size, sampled on the main loop while a page_eval waits.
struct Peaks {
  long resident_kib = 0, open_files = 0, web_kib = 0;
  guint source = 0;

  void start() {
    source = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* peaks = static_cast<Peaks*>(data);
          peaks->sample();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  void sample() {
    resident_kib = std::max(resident_kib, status_kib(getpid(), "VmRSS:"));
    open_files = std::max(open_files, ::open_files());
    static int turn = 0;
    if (++turn % 10 == 0) web_kib = std::max(web_kib, web_process_kib());
  }
  void stop() {
    sample();
    g_source_remove(source);
  }
};

}  // namespace

// An argument other than 1,000 asks for that many URLs of each image (for a quick look).
int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const fs::path folder = fs::path(g_get_home_dir()) / "bench-assets";
  fs::create_directories(folder);
  const fs::path large = folder / "large.png", screenshot = folder / "screenshot.png";
  write_noise_png(large, 2240, 2240);
  write_screenshot_png(screenshot);

  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}, {"/page.js", kPage}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
    const auto run = [&](const char* how, const fs::path& file, const std::string& tag, int times) {
      const Json result =
          page_eval(view,
                    fmt::format("return JSON.stringify(await {}({}, '{}', {}));", how,
                                Json(asset_url_for_path(file.string())).dump(), tag, times),
                    1800000);
      return std::pair{result["ms"].get<double>(), result["loaded"].get<int>()};
    };
    run("loadOneByOne", screenshot, "warm", 20);

    wait_for([] { return false; }, 1000);
    const long resident_before = status_kib(getpid(), "VmRSS:");
    const long files_before = open_files();
    const long web_before = web_process_kib();
    Peaks peaks;
    peaks.start();
    const auto [large_ms, large_loaded] = run("loadAtOnce", large, "l", count);
    peaks.stop();
    fmt::print("20 MB PNG ({} bytes), {} distinct URLs asked at once: {} loaded in {:.0f} ms\n",
               fs::file_size(large), count, large_loaded, large_ms);
    fmt::print("  UI process resident size: {} KiB before, peak {} KiB ({:.3f} x)\n",
               resident_before, peaks.resident_kib,
               static_cast<double>(peaks.resident_kib) / resident_before);
    fmt::print("  UI process open files: {} before, peak {} ({:+} )\n", files_before,
               peaks.open_files, peaks.open_files - files_before);
    fmt::print("  web process resident size: {} KiB before, peak {} KiB (sampled)\n", web_before,
               peaks.web_kib);
    fmt::print("load average {}\n", load_average());

    // The screenshot: one after another, at once, and one after another again.
    const auto [one_ms, one_loaded] = run("loadOneByOne", screenshot, "a", count);
    const auto [all_ms, all_loaded] = run("loadAtOnce", screenshot, "b", count);
    const auto [again_ms, again_loaded] = run("loadOneByOne", screenshot, "c", count);
    const double sequential = std::min(one_ms, again_ms);
    fmt::print(
        "1920x1080 screenshot ({} bytes), {} distinct URLs: one after another {:.0f} ms and "
        "{:.0f} ms ({} and {} loaded); at once {:.0f} ms ({} loaded); at once / one after "
        "another (the faster) = {:.3f}\n",
        fs::file_size(screenshot), count, one_ms, again_ms, one_loaded, again_loaded, all_ms,
        all_loaded, all_ms / sequential);
    fmt::print("load average at the end {}\n", load_average());
    std::fflush(stdout);
  });
  std::fflush(stdout);
  std::_Exit(0);
}
