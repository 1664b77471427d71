#include "text_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace quorin::vision_bridge {
namespace {

// What the two levels mean for this engine (docs/ocr.md has the measurements behind them):
// both read the page once at its own size, as screen pixels at 96 dpi. The accurate level also
// retries lines that read poorly as dark-on-light with their colours inverted (light text on dark
// panels), and reads small lines a second time at twice their size, where the model does far
// better, keeping whichever reading it is more confident of.
constexpr int kScreenDpi = 96;
// Line boxes of this height or less hold text of about 11 px or less.
constexpr int kSmallLineHeight = 11;
constexpr float kSmallLineUpscale = 2.0f;

}  // namespace

void prepare_engine_process() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Leptonica reports decoding failures on stderr; the bridge reports them as return codes.
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

namespace {

// Engine initialisation reads shared parameter tables; serialise it (it happens once per thread
// and configuration, so the lock is never contended on the recognition path).
std::mutex& init_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* engine) const {
    engine->End();
    delete engine;
  }
};
using EnginePtr = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

EnginePtr create_engine(EngineOptions options) {
  EnginePtr engine(new tesseract::TessBaseAPI());
  // The dictionaries are load-time settings, so each configuration has its own engine.
  std::vector<std::string> names;
  std::vector<std::string> values;
  if (!options.language_correction) {
    names = {"load_system_dawg", "load_freq_dawg"};
    values = {"0", "0"};
  }
  std::lock_guard lock(init_mutex());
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

// One ready engine per thread and configuration: model loading is a large share of a call.
tesseract::TessBaseAPI* engine_for(EngineOptions options) {
  make_openmp_single_threaded_on_this_thread();
  thread_local std::array<EnginePtr, 4> engines;
  EnginePtr& slot = engines[(options.accurate ? 2 : 0) + (options.language_correction ? 1 : 0)];
  if (!slot) slot = create_engine(options);
  return slot.get();
}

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

bool recognise(tesseract::TessBaseAPI* engine, Pix* pix) {
  pixSetResolution(pix, kScreenDpi, kScreenDpi);
  engine->SetImage(pix);
  return engine->Recognize(nullptr) == 0;
}

// Reads one small line again from an enlarged crop; keeps the better-scored reading.
void reread_small_line(tesseract::TessBaseAPI* engine, Pix* grey, PixelLine& line) {
  const int pad = std::max(4, (line.bottom - line.top) / 2);
  const int left = std::max(0, line.left - pad);
  const int top = std::max(0, line.top - pad);
  const int right = std::min(pixGetWidth(grey), line.right + pad);
  const int bottom = std::min(pixGetHeight(grey), line.bottom + pad);
  std::unique_ptr<Box, void (*)(Box*)> box(boxCreate(left, top, right - left, bottom - top),
                                           [](Box* b) { boxDestroy(&b); });
  if (!box) return;
  PixPtr crop(pixClipRectangle(grey, box.get(), nullptr));
  if (!crop) return;
  PixPtr larger(pixScaleGrayLI(crop.get(), kSmallLineUpscale, kSmallLineUpscale));
  if (!larger || !recognise(engine, larger.get())) return;
  std::vector<PixelLine> again = read_page_lines(engine);
  engine->Clear();
  if (again.size() != 1 || again[0].text.empty()) return;
  if (again[0].confidence >= line.confidence) {
    line.text = std::move(again[0].text);
    line.confidence = again[0].confidence;
  }
}

}  // namespace

bool recognize_lines(PixPtr grey, EngineOptions options, std::vector<RecognizedLine>& lines,
                     std::string& error) {
  prepare_engine_process();
  tesseract::TessBaseAPI* engine = engine_for(options);
  if (engine == nullptr) {
    error = "the text recognition engine could not be initialised";
    return false;
  }

  std::vector<PixelLine> page;
  {
    PageScope scope{engine};
    if (!recognise(engine, grey.get())) {
      error = "the text recognition engine could not read the image";
      return false;
    }
    page = read_page_lines(engine);
  }
  if (options.accurate) {
    PageScope scope{engine};
    engine->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    for (PixelLine& line : page) {
      if (line.bottom - line.top <= kSmallLineHeight) reread_small_line(engine, grey.get(), line);
    }
  }

  const double width = pixGetWidth(grey.get());
  const double height = pixGetHeight(grey.get());
  lines.reserve(page.size());
  for (PixelLine& line : page) {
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

}  // namespace quorin::vision_bridge
