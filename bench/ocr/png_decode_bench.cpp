// Decoding the rendered 1080p screenshots to the engine's 8-bit grey image: the bridge's fast PNG
// path against Leptonica's reader followed by the grey conversion, on the same bytes in one run.
// The same screenshots are also re-encoded as RGBA by Leptonica (libpng's default filtering and
// compression), the other kind screenshot tools write. The summary prints the ratios.
//
// QUORIN_OCR_BENCH_IMAGES sets the number of screenshots (default 12).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image_loading.h"
#include "png_image.h"
#include "screenshot_fixtures.h"

namespace {

using quorin::vision_bridge::PixPtr;
using Bytes = std::vector<uint8_t>;

struct Files {
  std::vector<Bytes> rgb;   // as cairo writes them
  std::vector<Bytes> rgba;  // the same pixels, opaque RGBA, as Leptonica writes them
};

Bytes rgba_of(const Bytes& png) {
  PixPtr pix(pixReadMemPng(png.data(), png.size()));
  pixSetSpp(pix.get(), 4);
  pixSetComponentArbitrary(pix.get(), L_ALPHA_CHANNEL, 255);  // opaque, as screenshots are
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMemPng(&data, &size, pix.get(), 0.0f);
  Bytes out(data, data + size);
  lept_free(data);
  return out;
}

const Files& files() {
  static Files f = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorin-png-bench-XXXXXX");
    const std::filesystem::path folder = mkdtemp(pattern.data());
    const char* count = std::getenv("QUORIN_OCR_BENCH_IMAGES");
    Files made;
    for (const auto& shot :
         quorin::bench::render_screenshots(folder, count ? std::atoi(count) : 12, 1)) {
      std::ifstream in(shot.path, std::ios::binary);
      made.rgb.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      made.rgba.push_back(rgba_of(made.rgb.back()));
    }
    std::filesystem::remove_all(folder);
    return made;
  }();
  return f;
}

PixPtr general_path(const Bytes& png) {
  return quorin::vision_bridge::to_grey(PixPtr(pixReadMemPng(png.data(), png.size())));
}

void run(benchmark::State& state, const std::vector<Bytes>& pngs, bool fast) {
  size_t i = 0, declined = 0, bytes = 0;
  for (auto _ : state) {
    const Bytes& png = pngs[i++ % pngs.size()];
    bytes += png.size();
    PixPtr grey = fast ? quorin::vision_bridge::decode_png_grey(png) : general_path(png);
    if (!grey) ++declined;
    benchmark::DoNotOptimize(grey.get());
  }
  state.counters["declined"] = static_cast<double>(declined);
  state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0 / state.iterations();
}

void BM_GeneralPathRgb(benchmark::State& state) { run(state, files().rgb, false); }
void BM_FastPathRgb(benchmark::State& state) { run(state, files().rgb, true); }
void BM_GeneralPathRgba(benchmark::State& state) { run(state, files().rgba, false); }
void BM_FastPathRgba(benchmark::State& state) { run(state, files().rgba, true); }

BENCHMARK(BM_GeneralPathRgb)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FastPathRgb)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GeneralPathRgba)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FastPathRgba)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() {
    std::printf("\nSummary: decoding a 1920 x 1080 screenshot PNG to 8-bit grey\n");
    for (const char* kind : {"Rgb", "Rgba"}) {
      const double general = times_[std::string("BM_GeneralPath") + kind];
      const double fast = times_[std::string("BM_FastPath") + kind];
      if (general > 0 && fast > 0) {
        std::printf("  %-4s general path %.2f ms, fast path %.2f ms, ratio %.2f\n", kind, general,
                    fast, fast / general);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

// Every screenshot decodes to the same image both ways, or the figures mean nothing.
bool paths_agree() {
  for (const auto* set : {&files().rgb, &files().rgba}) {
    for (const Bytes& png : *set) {
      PixPtr fast = quorin::vision_bridge::decode_png_grey(png);
      PixPtr general = general_path(png);
      l_int32 same = 0;
      if (!fast || !general || pixEqual(fast.get(), general.get(), &same) != 0 || !same) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!paths_agree()) {
    std::fprintf(stderr, "the fast path declined a screenshot or decoded it differently\n");
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
