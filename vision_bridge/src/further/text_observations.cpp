/*
 * Turns the engine's recognised lines into observation records, each with a fresh upper-case UUID,
 * and packs them into one C-allocated block. recognize_observations runs recognition and collects
 * every line. pack_collected_text_observations copies the observations into the block, giving each
 * record its own uuid and text strings. vn_request_observations_free releases the block together
 * with those strings.
 */
#include "further/text_observations.h"

#include <uuid/uuid.h>

#include "c_interface/ffi_string.h"
#include "further/entry_points.h"

namespace quorin::vision_bridge::further {
namespace {

std::string fresh_upper_case_uuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // A UUID takes 36 characters plus the terminating NUL that uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(uuid, text);
  // The length is given explicitly, so the NUL is left out of the string.
  return std::string(text, 36);
}

}  // namespace

CollectedTextObservation collect_text_observation(const RecognizedLine& line) {
  return CollectedTextObservation{
      .uuid = fresh_upper_case_uuid(),
      .text = line.text,
      .confidence = line.confidence,
      .box = NormalisedBox{.x = line.x, .y = line.y, .width = line.width, .height = line.height},
  };
}

bool pack_collected_text_observations(const std::vector<CollectedTextObservation>& observations,
                                      VNRequestObservationRaw** out_array, int64_t* out_count) {
  // Unlike the text observations block, empty input still writes NULL and 0 to the out-parameters.
  if (observations.empty()) {
    *out_array = nullptr;
    *out_count = 0;
    return true;
  }
  // The block comes from calloc, so every record starts zeroed before its fields are filled.
  auto* block = allocate_records<VNRequestObservationRaw>(observations.size());
  if (block == nullptr) return false;
  for (size_t i = 0; i < observations.size(); ++i) {
    const CollectedTextObservation& observation = observations[i];
    VNRequestObservationRaw& record = block[i];
    // Each record owns its uuid and text strings, which vn_request_observations_free releases
    // along with the block.
    record.uuid = ffi_string(observation.uuid);
    record.text = ffi_string(observation.text);
    record.confidence = observation.confidence;
    record.has_time_range = observation.has_time_range;
    record.time_range_start_seconds = observation.time_range_start_seconds;
    record.time_range_duration_seconds = observation.time_range_duration_seconds;
    record.bbox_x = observation.box.x;
    record.bbox_y = observation.box.y;
    record.bbox_w = observation.box.width;
    record.bbox_h = observation.box.height;
  }
  *out_array = block;
  *out_count = static_cast<int64_t>(observations.size());
  return true;
}

EngineOptions text_request_options(int32_t recognition_level, bool uses_language_correction) {
  // Any recognition level other than the accurate one selects the fast engine.
  return EngineOptions{.accurate = recognition_level == VNRecognitionLevelRawAccurate,
                       .language_correction = uses_language_correction};
}

bool recognize_observations(PixPtr grey, EngineOptions options,
                            std::vector<CollectedTextObservation>& observations,
                            std::string& error) {
  std::vector<RecognizedLine> lines;
  // Ownership of the image moves into recognize_lines, so the caller's PixPtr must not be used
  // afterwards.
  if (!recognize_lines(std::move(grey), options, lines, error)) return false;
  observations.reserve(lines.size());
  for (const RecognizedLine& line : lines) observations.push_back(collect_text_observation(line));
  return true;
}

}  // namespace quorin::vision_bridge::further

// Releases the uuid and text strings of each of the count records, along with the block itself.
extern "C" void vn_request_observations_free(void* array, int64_t count) {
  using quorin::vision_bridge::further::free_records;
  free_records<VNRequestObservationRaw>(array, count, &VNRequestObservationRaw::uuid,
                                        &VNRequestObservationRaw::text);
}
