#pragma once
// Recognised text lines as request observations: read out of the engine's lines, then packed
// into the interface's records.

#include <string>
#include <vector>

#include "further/cv_image.h"
#include "recognition/text_engine.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge::further {

struct CollectedTextObservation {
  std::string uuid;  // upper-case hyphenated, fresh for every observation
  std::string text;
  float confidence = 0.0f;
  // A still image has no time range: false, and both times 0.
  bool has_time_range = false;
  double time_range_start_seconds = 0.0;
  double time_range_duration_seconds = 0.0;
  NormalisedBox box;
};

CollectedTextObservation collect_text_observation(const RecognizedLine& line);

// Stores NULL for no observations, otherwise one block of records whose strings are copies;
// always stores the count. False when the allocator fails (nothing is stored then).
bool pack_collected_text_observations(const std::vector<CollectedTextObservation>& observations,
                                      VNRequestObservationRaw** out_array, int64_t* out_count);

// The engine settings of a text request: level 1 is accurate, every other value fast.
EngineOptions text_request_options(int32_t recognition_level, bool uses_language_correction);

// Recognises `grey` into observations; false with `error` set when the engine fails.
bool recognize_observations(PixPtr grey, EngineOptions options,
                            std::vector<CollectedTextObservation>& observations,
                            std::string& error);

}  // namespace quorin::vision_bridge::further
