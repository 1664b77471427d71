#pragma once
// An owned Tesseract engine, as every engine of the bridge holds one.

#include <tesseract/baseapi.h>

#include <memory>
#include <mutex>

namespace quorin::vision_bridge {

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* engine) const {
    engine->End();
    delete engine;
  }
};
using EnginePtr = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

// Engine initialisation reads parameter tables shared by the whole process, so every engine of
// the process, whatever it is for, is initialised under this one lock (taken once per thread and
// configuration, never on the recognition path).
std::mutex& engine_init_mutex();

}  // namespace quorin::vision_bridge
