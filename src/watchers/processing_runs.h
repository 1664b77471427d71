#pragma once
// Text recognition and AI runs: bring one memory object's recognised text and, when asked and
// possible, its AI analysis up to date, reporting every step as events. A run executes on the
// thread that calls it and takes no lock of the pipeline.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/vision_analysis_service.h"
#include "core/json.h"
#include "model/ocr_types.h"
#include "model/records.h"
#include "shell/app_handle.h"
#include "sqlite/quorin_database.h"

namespace quorin {

// The payload of "memory-object-ai-analysis-completed" / "-failed": {memoryObjectId, message}.
struct MemoryObjectAiAnalysisEvent {
  std::string memory_object_id;
  std::optional<std::string> message;  // none on success
  OrderedJson to_json() const;
};

// Each segment's text trimmed of Unicode white space, empty ones left out, joined with "\n".
std::string content_text_from_segments(const std::vector<OcrTextSegment>& segments);

// Asked just before a recognition: the images the caller will recognise next, in order, which
// the bridge then recognises ahead while this one is finished and stored; none when there are none.
using NextImageHint = std::function<std::vector<std::filesystem::path>()>;

// Recognises the image, stores its text (status "ready") and, when analyze_with_ai and the AI
// is available, analyses it and stores the analysis. Events, in order: "memory-object-updated"
// (text stored), then "memory-object-updated" + "memory-object-ai-analysis-completed", or the
// failure events of emit_vision_analysis_failed.
void run_ocr_for_memory_object(const AppHandle& app, const QuorinDatabase& database,
                               const VisionAnalysisService& ai, const std::filesystem::path& path,
                               const std::string& memory_object_id, bool analyze_with_ai,
                               const NextImageHint& next_image = {});

// Notes that this run of the application works on the object. True the first time for an id:
// the worker takes up an object an earlier run left "processing", or "failed" without text, only
// then, so each is worked on again at most once per run, and never while this run already works
// on it.
bool claim_memory_object_for_this_run(const AppHandle& app, std::string_view memory_object_id);
// Whether the object has been claimed in this run, without claiming it.
bool is_claimed_for_this_run(const AppHandle& app, std::string_view memory_object_id);
// Runs `decide` while no claim can be taken, when the object is not claimed: a decision about
// an object that no work of this run holds stays true until it is written. False when claimed.
// `decide` must be short (a stat, one store write): every claim waits for it.
bool decide_unless_claimed(const AppHandle& app, std::string_view memory_object_id,
                           const std::function<void()>& decide);

// What the entry of a run's thread does with an exception that escaped the run: marks the object
// failed and reports "folder-watcher-error". Never throws.
void report_unexpected_run_failure(const AppHandle& app, const QuorinDatabase& database,
                                   std::string_view memory_object_id) noexcept;

// The AI step's failure: marks the object failed ("memory-object-updated" when that worked),
// then "folder-watcher-error" and "memory-object-ai-analysis-failed" with the message. When
// marking fails, its message goes out as one more "folder-watcher-error" first.
void emit_vision_analysis_failed(const AppHandle& app, const QuorinDatabase& database,
                                 std::string_view memory_object_id, const std::string& message);

}  // namespace quorin
