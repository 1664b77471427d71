// OcrService::extract_text against the tesseract command-line program on the same rendered
// screenshots in one run (time per image and word accuracy), and four threads recognising at
// once against one. The summary at the end prints the ratios.
//
// QUORIN_OCR_BENCH_IMAGES sets the number of screenshots (default 12).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "ocr/ocr_service.h"
#include "screenshot_fixtures.h"
#include "tesseract_cli.h"
#include "word_accuracy.h"

namespace {

using quorin::OcrService;
using quorin::bench::Screenshot;
using quorin::bench::WordScore;

struct Fixtures {
  std::filesystem::path folder;
  std::vector<Screenshot> shots;
  ~Fixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Fixtures& fixtures() {
  static Fixtures f = [] {
    Fixtures made;
    std::string pattern = (std::filesystem::temp_directory_path() / "quorin-ocr-bench-XXXXXX");
    made.folder = mkdtemp(pattern.data());
    const char* count = std::getenv("QUORIN_OCR_BENCH_IMAGES");
    made.shots = quorin::bench::render_screenshots(made.folder, count ? std::atoi(count) : 12, 1);
    return made;
  }();
  return f;
}

std::string service_text(const std::filesystem::path& path) {
  auto result = OcrService::extract_text(path);
  if (!result) return {};
  std::string text;
  for (const auto& segment : result->segments) text += segment.text + "\n";
  return text;
}

std::map<std::string, WordScore>& scores() {
  static std::map<std::string, WordScore> s;
  return s;
}

void set_accuracy(benchmark::State& state, const WordScore& score) {
  state.counters["word_accuracy"] = score.accuracy();
  state.counters["words"] = static_cast<double>(score.expected);
}

void BM_OcrServiceExtractText(benchmark::State& state) {
  const auto& shots = fixtures().shots;
  service_text(shots[0].path);  // this thread's engine is loaded once, as in the product
  WordScore score;
  size_t i = 0;
  for (auto _ : state) {
    const Screenshot& shot = shots[i++ % shots.size()];
    std::string text = service_text(shot.path);
    state.PauseTiming();
    score += quorin::bench::score_words(shot.words, text);
    state.ResumeTiming();
  }
  set_accuracy(state, score);
  scores()["service"] = score;
}

void BM_TesseractCli(benchmark::State& state) {
  const auto& shots = fixtures().shots;
  unsetenv("OMP_THREAD_LIMIT");
  WordScore score;
  size_t i = 0;
  for (auto _ : state) {
    const Screenshot& shot = shots[i++ % shots.size()];
    std::string text = quorin::bench::run_tesseract_cli(shot.path).value_or("");
    state.PauseTiming();
    score += quorin::bench::score_words(shot.words, text);
    state.ResumeTiming();
  }
  set_accuracy(state, score);
  scores()["cli"] = score;
}

// The same program with OpenMP limited to one thread, as the bridge runs the engine.
void BM_TesseractCliSingleThreaded(benchmark::State& state) {
  const auto& shots = fixtures().shots;
  setenv("OMP_THREAD_LIMIT", "1", 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorin::bench::run_tesseract_cli(shots[i++ % shots.size()].path));
  }
  unsetenv("OMP_THREAD_LIMIT");
}

// Each benchmark thread recognises screenshots back to back; items per second is the throughput.
void BM_ConcurrentRecognition(benchmark::State& state) {
  const auto& shots = fixtures().shots;
  service_text(shots[0].path);  // warm this thread's engine outside the timing
  size_t i = static_cast<size_t>(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(service_text(shots[i++ % shots.size()].path));
  }
}

const int64_t kImagesPerRun = [] {
  const char* count = std::getenv("QUORIN_OCR_BENCH_IMAGES");
  return static_cast<int64_t>(count ? std::atoi(count) : 12);
}();

BENCHMARK(BM_OcrServiceExtractText)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kImagesPerRun)
    ->UseRealTime();
BENCHMARK(BM_TesseractCli)->Unit(benchmark::kMillisecond)->Iterations(kImagesPerRun)->UseRealTime();
BENCHMARK(BM_TesseractCliSingleThreaded)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kImagesPerRun)
    ->UseRealTime();
BENCHMARK(BM_ConcurrentRecognition)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kImagesPerRun)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// Keeps the figures of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      results_[run.benchmark_name()] = run;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() const {
    auto time_of = [&](const std::string& name) {
      auto it = results_.find(name);
      return it == results_.end() ? 0.0 : it->second.GetAdjustedRealTime();
    };
    // With several threads the reported real time is already the wall time divided by the
    // iterations of all threads together, so it is the time per image at any thread count.
    auto rate_of = [&](const std::string& name) {
      const double ms = time_of(name);
      return ms > 0 ? 1000.0 / ms : 0.0;
    };
    const double service = time_of(
        "BM_OcrServiceExtractText/iterations:" + std::to_string(kImagesPerRun) + "/real_time");
    const double cli =
        time_of("BM_TesseractCli/iterations:" + std::to_string(kImagesPerRun) + "/real_time");
    const std::string concurrent =
        "BM_ConcurrentRecognition/iterations:" + std::to_string(kImagesPerRun) + "/real_time";
    const double one = rate_of(concurrent + "/threads:1");
    const double four = rate_of(concurrent + "/threads:4");
    const double cli_single = time_of(
        "BM_TesseractCliSingleThreaded/iterations:" + std::to_string(kImagesPerRun) + "/real_time");
    std::printf("\nSummary over %lld screenshots of 1920 x 1080\n",
                static_cast<long long>(kImagesPerRun));
    if (service > 0 && cli > 0) {
      std::printf("  time per image: OcrService %.0f ms, tesseract CLI %.0f ms, ratio %.2f\n",
                  service, cli, service / cli);
    }
    if (service > 0 && cli_single > 0) {
      std::printf("  against the CLI limited to one OpenMP thread: %.0f ms, ratio %.2f\n",
                  cli_single, service / cli_single);
    }
    for (const auto& [name, score] : scores()) {
      std::printf("  word accuracy %-8s %.4f (%lld of %lld words)\n", name.c_str(),
                  score.accuracy(), score.matched, score.expected);
    }
    if (one > 0 && four > 0) {
      std::printf("  throughput: 1 thread %.2f images/s, 4 threads %.2f images/s, ratio %.2f\n",
                  one, four, four / one);
    }
  }

 private:
  std::map<std::string, Run> results_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fixtures();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
