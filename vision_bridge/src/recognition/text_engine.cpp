#include "recognition/text_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "layout/layout_process.h"
#include "recognition/line_filter.h"
#include "recognition/line_threads.h"
#include "layout/page_binary.h"
#include "layout/page_layout.h"
#include "recognition/tesseract_engine.h"

namespace quorin::vision_bridge {
namespace {

// What the two levels mean for this engine (docs/ocr.md has the measurements behind them):
// both read the page once at its own size, as screen pixels at 96 dpi. The accurate level also
// retries lines that read poorly as dark-on-light with their colours inverted (light text on dark
// panels), and reads small lines a second time at twice their size, where the model does far
// better, keeping whichever reading it is more confident of.
// Line boxes of this height or less hold text of about 11 px or less.
constexpr int kSmallLineHeight = 11;
constexpr float kSmallLineUpscale = 2.0f;
// One image may take this long; the engine stops reading when it is up. Tests may shorten it
// (never lengthen it) through QUORIN_TEST_OCR_TIME_LIMIT_MS.
constexpr std::chrono::milliseconds kTimeLimit{20'000};

std::chrono::milliseconds time_limit() {
  if (const char* text = std::getenv("QUORIN_TEST_OCR_TIME_LIMIT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms < kTimeLimit.count()) {
      return std::chrono::milliseconds(ms);
    }
  }
  return kTimeLimit;
}

std::string time_limit_message(std::chrono::milliseconds limit) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
  return std::string("text recognition was stopped after its time limit of ") + seconds +
         " seconds";
}

struct BoxDeleter {
  void operator()(Box* box) const { boxDestroy(&box); }
};
using BoxPtr = std::unique_ptr<Box, BoxDeleter>;

}  // namespace

void prepare_engine_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Leptonica reports decoding failures on stderr; the bridge reports them as return codes.
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

std::mutex& engine_init_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

EnginePtr create_engine(EngineOptions options) {
  EnginePtr engine(new tesseract::TessBaseAPI());
  // The dictionaries are load-time settings, so each configuration has its own engine.
  std::vector<std::string> names;
  std::vector<std::string> values;
  if (!options.language_correction) {
    names = {"load_system_dawg", "load_freq_dawg"};
    values = {"0", "0"};
  }
  std::lock_guard lock(engine_init_mutex());
  if (engine->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
      0) {
    return nullptr;
  }
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  engine->SetVariable("tessedit_do_invert", options.accurate ? "1" : "0");
  // The line model places the spaces itself, so testing every row for fixed pitch (what this
  // switch skips) only costs time (about 1.5 % of a screenshot), with the same words read.
  engine->SetVariable("textord_all_prop", "1");
  return engine;
}

// Debian's engine parallelises inside one call with OpenMP, which costs more than it gains and
// makes concurrent callers fight for cores (idle team threads spin): run every region
// single-threaded instead. OpenMP keeps these settings per thread, and threads that OpenMP did not
// start begin from the process defaults, so every calling thread sets them for itself.
void make_openmp_single_threaded_on_this_thread() {
  thread_local const bool done = [] {
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
    return true;
  }();
  (void)done;
}

}  // namespace

// One ready engine per thread and configuration: model loading is a large share of a call.
tesseract::TessBaseAPI* engine_for(EngineOptions options) {
  make_openmp_single_threaded_on_this_thread();
  thread_local std::array<EnginePtr, 4> engines;
  EnginePtr& slot = engines[(options.accurate ? 2 : 0) + (options.language_correction ? 1 : 0)];
  if (!slot) slot = create_engine(options);
  return slot.get();
}

namespace {

std::string trim_line_end(const char* text) {
  std::string line = text != nullptr ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// Clears the engine's page and mode on every exit so the next call starts clean.
struct PageScope {
  tesseract::TessBaseAPI* engine;
  ~PageScope() {
    engine->Clear();
    engine->SetPageSegMode(tesseract::PSM_AUTO);
  }
};

struct PixelLine {
  std::string text;
  float confidence = 0.0f;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Every text line of the engine's current page, in reading order.
std::vector<PixelLine> read_page_lines(tesseract::TessBaseAPI* engine) {
  std::vector<PixelLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
  if (!it) return lines;
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  do {
    PixelLine line;
    if (!it->BoundingBox(kLine, &line.left, &line.top, &line.right, &line.bottom)) continue;
    std::unique_ptr<char[]> text(it->GetUTF8Text(kLine));
    line.text = trim_line_end(text.get());
    line.confidence = std::clamp(it->Confidence(kLine) / 100.0f, 0.0f, 1.0f);
    lines.push_back(std::move(line));
  } while (it->Next(kLine));
  return lines;
}

// Stops a recognition once the image's time is up or another line of it has been stopped.
struct StopSignal {
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> stopped{false};

  bool due() {
    if (stopped.load(std::memory_order_relaxed)) return true;
    if (std::chrono::steady_clock::now() < deadline) return false;
    stopped.store(true, std::memory_order_relaxed);
    return true;
  }
};

// The engine's progress monitor, asking `signal` before every piece of text it reads.
struct Monitor {
  tesseract::ETEXT_DESC desc;

  explicit Monitor(StopSignal& signal) {
    desc.cancel = [](void* data, int /*words*/) { return static_cast<StopSignal*>(data)->due(); };
    desc.cancel_this = &signal;
  }
};

bool recognise(tesseract::TessBaseAPI* engine, Pix* pix, StopSignal& signal) {
  pixSetResolution(pix, kScreenDpi, kScreenDpi);
  engine->SetImage(pix);
  Monitor monitor(signal);
  const bool read = engine->Recognize(&monitor.desc) == 0;
  return read && !signal.stopped.load(std::memory_order_relaxed);
}

// Reads one small line again from an enlarged crop; keeps the better-scored reading.
void reread_small_line(tesseract::TessBaseAPI* engine, Pix* grey, PixelLine& line,
                       StopSignal& signal) {
  const int pad = std::max(4, (line.bottom - line.top) / 2);
  const int left = std::max(0, line.left - pad);
  const int top = std::max(0, line.top - pad);
  const int right = std::min(pixGetWidth(grey), line.right + pad);
  const int bottom = std::min(pixGetHeight(grey), line.bottom + pad);
  BoxPtr box(boxCreate(left, top, right - left, bottom - top));
  if (!box) return;
  PixPtr crop(pixClipRectangle(grey, box.get(), nullptr));
  if (!crop) return;
  PixPtr larger(pixScaleGrayLI(crop.get(), kSmallLineUpscale, kSmallLineUpscale));
  if (!larger) return;
  PageScope scope{engine};
  engine->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  if (!recognise(engine, larger.get(), signal)) return;
  std::vector<PixelLine> again = read_page_lines(engine);
  if (again.size() != 1 || again[0].text.empty()) return;
  if (again[0].confidence >= line.confidence) {
    line.text = std::move(again[0].text);
    line.confidence = again[0].confidence;
  }
}

// Reads one line of the layout on `engine`: each piece as a raw line, joined by spaces, with
// the mean confidence of its words, as the engine reports a line of a whole page.
PixelLine read_line(tesseract::TessBaseAPI* engine, Pix* grey, const LineLayout& layout,
                    bool accurate, StopSignal& signal) {
  PixelLine line{.left = layout.box.left,
                 .top = layout.box.top,
                 .right = layout.box.right,
                 .bottom = layout.box.bottom};
  double confidence_sum = 0;
  int words = 0;
  for (const Rect& piece : layout.pieces) {
    if (signal.due()) return line;
    BoxPtr box(
        boxCreate(piece.left, piece.top, piece.right - piece.left, piece.bottom - piece.top));
    PixPtr crop(box ? pixClipRectangle(grey, box.get(), nullptr) : nullptr);
    if (!crop) continue;
    PageScope scope{engine};
    engine->SetPageSegMode(tesseract::PSM_RAW_LINE);
    if (!recognise(engine, crop.get(), signal)) return line;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (!it) continue;
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (text == nullptr || text[0] == '\0') continue;
      if (!line.text.empty()) line.text += ' ';
      line.text += text.get();
      confidence_sum += it->Confidence(tesseract::RIL_WORD);
      ++words;
    } while (it->Next(tesseract::RIL_WORD));
  }
  if (words > 0) {
    line.confidence = std::clamp(static_cast<float>(confidence_sum / words) / 100.0f, 0.0f, 1.0f);
  }
  if (accurate && line.bottom - line.top <= kSmallLineHeight && !signal.due()) {
    reread_small_line(engine, grey, line, signal);
  }
  return line;
}

}  // namespace

namespace {

// The engine of the calling thread for `options`, with the line threads starting theirs: they
// make them while the page is laid out, not when its lines are due (only the first image of the
// process waits for them).
tesseract::TessBaseAPI* engines_for_lines(EngineOptions options, std::string& error) {
  tesseract::TessBaseAPI* engine = engine_for(options);
  if (engine == nullptr) {
    error = "the text recognition engine could not be initialised";
    return nullptr;
  }
  start_line_threads([options] {
    try {
      (void)engine_for(options);
    } catch (...) {
      // The thread's first line tries again and reports the failure.
    }
  });
  return engine;
}

// How the tasks of one page's lines are run: run_on_line_threads, or read ahead.
using LineRunner = std::function<void(size_t count, const std::function<void(size_t)>& task)>;

// Reads every line of the laid-out page with `run` (by default on the calling thread and the
// line threads), and hands them over normalised to the image.
bool read_laid_out_lines(Pix* grey, const std::vector<LineLayout>& layout, EngineOptions options,
                         StopSignal& signal, std::chrono::milliseconds limit,
                         std::vector<RecognizedLine>& lines, std::string& error,
                         const LineRunner& run = run_on_line_threads) {
  // The widest lines first, so that the last ones to finish are short.
  std::vector<size_t> order(layout.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return layout[a].box.right - layout[a].box.left > layout[b].box.right - layout[b].box.left;
  });
  std::vector<PixelLine> page(layout.size());
  std::atomic<bool> failed{false};
  run(order.size(), [&](size_t task) {
    const size_t i = order[task];
    // A rule or an edge: reading it would only cost time (a flat box is stretched to the line
    // model's height, so a wide one costs more than a line of text), and it would be left out.
    const Rect& box = layout[i].box;
    if (is_too_low_for_text(box.right - box.left, box.bottom - box.top)) return;
    try {
      tesseract::TessBaseAPI* line_engine = engine_for(options);
      if (line_engine == nullptr) {
        failed = true;
        return;
      }
      page[i] = read_line(line_engine, grey, layout[i], options.accurate, signal);
    } catch (...) {
      failed = true;
    }
  });
  // Only a line that was cut short fails the image: one that ends just past the limit stands.
  if (signal.stopped) {
    error = time_limit_message(limit);
    return false;
  }
  if (failed) {
    error = "the text recognition engine could not read the image";
    return false;
  }

  const double width = pixGetWidth(grey);
  const double height = pixGetHeight(grey);
  lines.reserve(page.size());
  for (PixelLine& line : page) {
    if (is_no_text(line.text, line.confidence, line.right - line.left, line.bottom - line.top)) {
      continue;
    }
    lines.push_back(RecognizedLine{
        .text = std::move(line.text),
        .confidence = line.confidence,
        .x = line.left / width,
        .y = (height - line.bottom) / height,
        .width = (line.right - line.left) / width,
        .height = (line.bottom - line.top) / height,
    });
  }
  return true;
}

}  // namespace

bool recognize_lines(PixPtr grey, EngineOptions options, std::vector<RecognizedLine>& lines,
                     std::string& error) {
  prepare_engine_process();
  const std::chrono::milliseconds limit = time_limit();
  StopSignal signal{.deadline = std::chrono::steady_clock::now() + limit};
  tesseract::TessBaseAPI* engine = engines_for_lines(options, error);
  if (engine == nullptr) return false;

  // The page layout runs in a helper process that is ended when the time is up; without one it
  // runs here, where the engine cannot interrupt it, and the limit is checked once it is done.
  // Either way it is handed the page already thresholded, as the engine would do it.
  PixPtr binary = engine_binary_image(grey.get());
  if (!binary) {
    error = "out of memory";
    return false;
  }
  std::vector<LineLayout> layout;
  if (auto laid_out = layout_in_helper(binary.get(), signal.deadline)) {
    layout = std::move(*laid_out);
  } else if (laid_out.error().kind == LayoutFailure::timed_out) {
    error = time_limit_message(limit);
    return false;
  } else if (laid_out.error().kind == LayoutFailure::failed) {
    error = std::move(laid_out.error().message);
    return false;
  } else {
    layout = analyse_layout(*engine, binary.get());
  }
  binary.reset();
  if (signal.due()) {
    error = time_limit_message(limit);
    return false;
  }
  return read_laid_out_lines(grey.get(), layout, options, signal, limit, lines, error);
}

std::optional<PreparedPage> prepare_page(PixPtr grey, int stop_fd) {
  prepare_engine_process();
  if (!layout_helper_found()) return std::nullopt;
  const std::chrono::milliseconds limit = time_limit();
  const auto began = std::chrono::steady_clock::now();
  PreparedPage page;
  PixPtr binary = engine_binary_image(grey.get());
  if (!binary) return std::nullopt;
  auto laid_out = layout_in_helper(binary.get(), began + limit, stop_fd);
  binary.reset();
  page.finished = std::chrono::steady_clock::now();
  page.spent = page.finished - began;
  if (laid_out) {
    page.layout = std::move(*laid_out);
    if (page.spent >= limit) page.error = time_limit_message(limit);
  } else if (laid_out.error().kind == LayoutFailure::timed_out) {
    page.error = time_limit_message(limit);
  } else if (laid_out.error().kind == LayoutFailure::failed) {
    page.error = std::move(laid_out.error().message);
  } else {
    return std::nullopt;  // no helper, or stopped: nothing was laid out
  }
  page.grey = std::move(grey);
  return page;
}

bool ready_line_engines(EngineOptions options) {
  prepare_engine_process();
  std::string error;
  return engines_for_lines(options, error) != nullptr;
}

bool read_prepared_lines_ahead(PreparedPage page, EngineOptions options, uint64_t order,
                               const std::function<void(std::shared_ptr<LinesAhead>)>& queued,
                               std::vector<RecognizedLine>& lines, std::string& error) {
  prepare_engine_process();
  const std::chrono::milliseconds limit = time_limit();
  if (!page.error.empty()) {
    error = std::move(page.error);
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit) -
                    std::min(page.spent, std::chrono::steady_clock::duration(limit));
  // Set when the first line starts (under the pool's lock, before any line reads it): time
  // spent waiting behind other images' lines does not count against this one.
  StopSignal signal{.deadline = std::chrono::steady_clock::time_point::max()};
  const LineRunner ahead = [&](size_t count, const std::function<void(size_t)>& task) {
    std::shared_ptr<LinesAhead> reading = LinesAhead::start(
        count, task, order,
        [&signal, left] { signal.deadline = std::chrono::steady_clock::now() + left; },
        [&signal] { signal.stopped.store(true, std::memory_order_relaxed); });
    queued(reading);
    reading->wait();
  };
  return read_laid_out_lines(page.grey.get(), page.layout, options, signal, limit, lines, error,
                             ahead);
}

}  // namespace quorin::vision_bridge
