#pragma once
// The result of one AI vision analysis: plain data handed from the AI service to the pipeline
// and the store.
// Values are kept exactly as the gateway sent them: nothing is trimmed or deduplicated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

struct VisionAnalysisResult {
  std::string title;
  std::string summary;
  std::vector<std::string> tags;
  std::vector<std::string> detected_objects;
  std::string visual_context;
  std::string content_type;
  std::string model;
  std::optional<uint32_t> tokens_input;
  std::optional<uint32_t> tokens_output;
  std::optional<double> estimated_cost_usd;
};

}  // namespace quorin
