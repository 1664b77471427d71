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

// How the two levels use the engine; see docs/ocr.md for the measurements behind the numbers.
struct LevelProfile {
  // Images whose shorter side is at most this are enlarged by `upscale` first: the model reads
  // glyphs of screen-sized text far better at twice their size.
  int upscale_below_short_side;
  float upscale;
};
constexpr LevelProfile kAccurateProfile{2160, 2.0f};
constexpr LevelProfile kFastProfile{0, 1.0f};

void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Debian's engine parallelises inside one call with OpenMP, which costs more than it gains and
    // makes concurrent callers fight for cores: run every region single-threaded instead.
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
    // Leptonica reports decoding failures on stderr; the bridge reports them as return codes.
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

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
  return engine;
}

// One ready engine per thread and configuration: model loading is a large share of a call.
tesseract::TessBaseAPI* engine_for(EngineOptions options) {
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

// Clears the engine's page on every exit so the next call starts clean.
struct PageScope {
  tesseract::TessBaseAPI* engine;
  ~PageScope() { engine->Clear(); }
};

}  // namespace

bool recognize_lines(PixPtr grey, EngineOptions options, std::vector<RecognizedLine>& lines,
                     std::string& error) {
  prepare_process_once();
  tesseract::TessBaseAPI* engine = engine_for(options);
  if (engine == nullptr) {
    error = "the text recognition engine could not be initialised";
    return false;
  }

  const LevelProfile& profile = options.accurate ? kAccurateProfile : kFastProfile;
  const int short_side = std::min(pixGetWidth(grey.get()), pixGetHeight(grey.get()));
  if (profile.upscale > 1.0f && short_side <= profile.upscale_below_short_side) {
    PixPtr larger(pixScaleGrayLI(grey.get(), profile.upscale, profile.upscale));
    if (!larger) {
      error = "out of memory";
      return false;
    }
    grey = std::move(larger);
  }
  const double width = pixGetWidth(grey.get());
  const double height = pixGetHeight(grey.get());
  // Screen resolution; without one the engine guesses and reports its guess on stderr.
  pixSetResolution(grey.get(), 96, 96);

  PageScope page{engine};
  engine->SetImage(grey.get());
  if (engine->Recognize(nullptr) != 0) {
    error = "the text recognition engine could not read the image";
    return false;
  }
  std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
  if (!it) return true;
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(kLine));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(kLine, &left, &top, &right, &bottom)) continue;
    RecognizedLine line;
    line.text = trim_line_end(text.get());
    line.confidence = std::clamp(it->Confidence(kLine) / 100.0f, 0.0f, 1.0f);
    line.x = left / width;
    line.y = (height - bottom) / height;
    line.width = (right - left) / width;
    line.height = (bottom - top) / height;
    lines.push_back(std::move(line));
  } while (it->Next(kLine));
  return true;
}

}  // namespace quorin::vision_bridge
