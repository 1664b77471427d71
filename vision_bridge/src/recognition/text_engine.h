#pragma once
// The recognition engine behind the bridge (Tesseract, English model).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/page_layout.h"
#include "decoding/pix.h"
#include "recognition/line_threads.h"

namespace tesseract {
class TessBaseAPI;
}

namespace quorin::vision_bridge {

struct RecognizedLine {
  std::string text;
  float confidence = 0.0f;  // 0..1
  // Normalised to the image, origin at the bottom left.
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct EngineOptions {
  bool accurate = true;
  bool language_correction = true;
};

// Process-wide settings the engine and the decoders need, applied once; called before any image
// is decoded.
void prepare_engine_process();

// The calling thread's engine for these options, made on its first call (null when it cannot be
// initialised), in automatic page segmentation; whoever sets a page on it clears it again.
tesseract::TessBaseAPI* engine_for(EngineOptions options);

// The lines of an 8-bit grey image in the engine's reading order, or false with `error` set
// (also when the image's time limit ran out). The page layout runs in the calling thread's
// helper process (on the calling thread when there is none), its lines on the calling thread
// and on the shared line threads, each with an engine kept ready for its thread and these
// options.
bool recognize_lines(PixPtr grey, EngineOptions options, std::vector<RecognizedLine>& lines,
                     std::string& error);

// An image's page laid out ahead of its recognition (prepare_page). The layout does not depend
// on the engine options, so any recognition of the image can read its lines.
struct PreparedPage {
  PixPtr grey;
  std::vector<LineLayout> layout;
  // The message the recognition fails with when the layout already failed (its time limit ran
  // out, or the helper died); empty otherwise.
  std::string error;
  // The share of the image's time limit the thresholding and layout took, and when they ended.
  std::chrono::steady_clock::duration spent{};
  std::chrono::steady_clock::time_point finished;
};

// Thresholds `grey` and lays it out in the calling thread's helper process under the image's time
// limit, as recognize_lines does before its lines. Nothing when no helper can be had (the page is
// never laid out in this process, which would take an engine of its own) or when `stop_fd`
// became readable first.
std::optional<PreparedPage> prepare_page(PixPtr grey, int stop_fd);

// Makes the calling thread's engine for `options` and has the line threads make theirs; false
// when the engine cannot be initialised. Lines read ahead need the line threads running first.
bool ready_line_engines(EngineOptions options);

// Reads the lines of a prepared page ahead of the recognition that will want them, on the line
// threads only (the calling thread makes no engine and reads no line): `order` places them among
// other images read ahead, earlier first, and `queued` is handed their reading as soon as it is
// queued, so that a taker can join in or a drop can cancel it. The image keeps its time limit:
// what the layout spent counts, and the rest runs from the start of its first line. Returns once
// every line that was started has finished.
bool read_prepared_lines_ahead(PreparedPage page, EngineOptions options, uint64_t order,
                               const std::function<void(std::shared_ptr<LinesAhead>)>& queued,
                               std::vector<RecognizedLine>& lines, std::string& error);

}  // namespace quorin::vision_bridge
