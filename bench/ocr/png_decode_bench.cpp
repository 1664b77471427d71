// Decoding the rendered 1080p screenshots to the engine's 8-bit grey image: the bridge's fast PNG
// path against Leptonica's reader followed by the grey conversion, and against libspng's decoder
// followed by the fast path's own grey conversion, on the same bytes in one run.
// The same screenshots are also re-encoded as RGBA by Leptonica (libpng's default filtering and
// compression), the other kind screenshot tools write. The summary prints the ratios.
//
// QUORIN_OCR_BENCH_IMAGES sets the number of screenshots (default 12).

#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decoding/image_loading.h"
#include "decoding/png_image.h"
#include "screenshot_fixtures.h"

namespace {

using quorin::vision_bridge::PixPtr;
using Bytes = std::vector<uint8_t>;

// Both sets hold the same screenshots in the same order, so index i in rgb and in rgba is the same
// picture.
struct Files {
  std::vector<Bytes> rgb;   // as cairo writes them
  std::vector<Bytes> rgba;  // the same pixels, opaque RGBA, as Leptonica writes them
};

// The PNG is decoded with Leptonica, given a fourth sample per pixel set to 255 everywhere, and
// encoded again as a PNG.
Bytes rgba_of(const Bytes& png) {
  PixPtr pix(pixReadMemPng(png.data(), png.size()));
  pixSetSpp(pix.get(), 4);
  pixSetComponentArbitrary(pix.get(), L_ALPHA_CHANNEL, 255);  // opaque, as screenshots are
  l_uint8* data = nullptr;
  size_t size = 0;
  pixWriteMemPng(&data, &size, pix.get(), 0.0f);
  Bytes out(data, data + size);
  // The buffer comes from Leptonica, so it is copied into the vector and then released with
  // Leptonica's own free.
  lept_free(data);
  return out;
}

// The set is built once, on the first call; rendering, reading and removing the temporary folder
// all happen there, so after that the benchmarks touch only memory.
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
      // The RGBA copy is made from the bytes just read, which keeps the two sets in step.
      made.rgba.push_back(rgba_of(made.rgb.back()));
    }
    std::filesystem::remove_all(folder);
    return made;
  }();
  return f;
}

// Leptonica decodes the whole PNG into a Pix, then to_grey turns it into 8-bit grey.
PixPtr general_path(const Bytes& png) {
  return quorin::vision_bridge::to_grey(PixPtr(pixReadMemPng(png.data(), png.size())));
}

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// libspng into one buffer (RGB8 or RGBA8 as the file is), each row through the fast path's
// conversion.
PixPtr libspng_path(const Bytes& png) {
  // SpngFree releases the context on every return below.
  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
  spng_ihdr ihdr{};
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0) {
    return nullptr;
  }
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // Only 8-bit truecolor, with or without alpha, is accepted; anything else returns null, which
  // run counts as declined and paths_agree treats as a failure.
  if (ihdr.bit_depth != 8 || (!alpha && ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR)) {
    return nullptr;
  }
  const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  // libspng gives the buffer size for the chosen format; for 1920 x 1080 that is 6,220,800 bytes
  // as RGB8 or 8,294,400 as RGBA8.
  if (spng_decoded_image_size(ctx.get(), format, &size) != 0) return nullptr;
  std::vector<uint8_t> pixels(size);
  if (spng_decode_image(ctx.get(), pixels.data(), size, format, 0) != 0) return nullptr;
  PixPtr pix(pixCreate(static_cast<l_int32>(ihdr.width), static_cast<l_int32>(ihdr.height), 8));
  // The decoded rows are packed, so each starts row_bytes after the last: 5,760 bytes for RGB and
  // 7,680 for RGBA at 1920 pixels.
  const size_t row_bytes = size_t{ihdr.width} * (alpha ? 4 : 3);
  l_uint32* line = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  // Leptonica rows are wpl 32-bit words apart, which is 480 words for an 8-bit row 1920 pixels
  // wide.
  for (uint32_t y = 0; y < ihdr.height; ++y, line += wpl) {
    (alpha ? quorin::vision_bridge::grey_row_from_rgba : quorin::vision_bridge::grey_row_from_rgb)(
        pixels.data() + y * row_bytes, ihdr.width, line);
  }
  return pix;
}

enum class Path { kGeneral, kFast, kLibspng };

// The set is cycled by index: with 12 files, iteration 13 decodes file 0 again; file_kb is the
// mean input size per iteration in KiB.
void run(benchmark::State& state, const std::vector<Bytes>& pngs, Path path) {
  size_t i = 0, declined = 0, bytes = 0;
  for (auto _ : state) {
    const Bytes& png = pngs[i++ % pngs.size()];
    bytes += png.size();
    PixPtr grey = path == Path::kFast      ? quorin::vision_bridge::decode_png_grey(png)
                  : path == Path::kLibspng ? libspng_path(png)
                                           : general_path(png);
    // A null result is counted rather than failing the run; paths_agree has already required every
    // path to decode every file.
    if (!grey) ++declined;
    benchmark::DoNotOptimize(grey.get());
  }
  state.counters["declined"] = static_cast<double>(declined);
  state.counters["file_kb"] = static_cast<double>(bytes) / 1024.0 / state.iterations();
}

void BM_GeneralPathRgb(benchmark::State& state) { run(state, files().rgb, Path::kGeneral); }
void BM_FastPathRgb(benchmark::State& state) { run(state, files().rgb, Path::kFast); }
void BM_LibspngRgb(benchmark::State& state) { run(state, files().rgb, Path::kLibspng); }
void BM_GeneralPathRgba(benchmark::State& state) { run(state, files().rgba, Path::kGeneral); }
void BM_FastPathRgba(benchmark::State& state) { run(state, files().rgba, Path::kFast); }
void BM_LibspngRgba(benchmark::State& state) { run(state, files().rgba, Path::kLibspng); }

// Each benchmark runs for at least one second.
BENCHMARK(BM_GeneralPathRgb)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FastPathRgb)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LibspngRgb)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GeneralPathRgba)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FastPathRgba)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LibspngRgba)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The key is the function name with no arguments, which is the name PrintSummary builds; a
    // later run with the same name replaces the earlier one.
    for (const Run& run : runs) times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() {
    std::printf("\nSummary: decoding a 1920 x 1080 screenshot PNG to 8-bit grey\n");
    for (const char* kind : {"Rgb", "Rgba"}) {
      // operator[] yields 0 for a benchmark that did not run, and the check below then skips that
      // row.
      const double general = times_[std::string("BM_GeneralPath") + kind];
      const double fast = times_[std::string("BM_FastPath") + kind];
      const double libspng = times_[std::string("BM_Libspng") + kind];
      if (general > 0 && fast > 0 && libspng > 0) {
        std::printf(
            "  %-4s general path %.2f ms, fast path %.2f ms (ratio %.2f), libspng %.2f ms "
            "(%.2f of the fast path)\n",
            kind, general, fast, fast / general, libspng, libspng / fast);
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
      PixPtr libspng = libspng_path(png);
      // pixEqual returns 0 when it could compare and sets the flag to 1 when the images match;
      // either a nonzero return or a clear flag fails the check.
      l_int32 same = 0, same_libspng = 0;
      if (!fast || !general || !libspng || pixEqual(fast.get(), general.get(), &same) != 0 ||
          !same || pixEqual(fast.get(), libspng.get(), &same_libspng) != 0 || !same_libspng) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This runs before any timing, and its first call to files() also renders the screenshots, so
  // rendering is never inside a measured benchmark.
  if (!paths_agree()) {
    std::fprintf(stderr, "a path declined a screenshot or decoded it differently\n");
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
