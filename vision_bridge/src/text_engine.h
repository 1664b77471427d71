#pragma once
// The recognition engine behind the bridge (Tesseract, English model).

#include <string>
#include <vector>

#include "pix.h"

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

}  // namespace quorin::vision_bridge
