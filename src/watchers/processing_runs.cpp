/*
 * Brings one memory object's recognised text, and when asked its AI analysis, up to date, and
 * keeps the set of objects claimed in this run of the application. run_ocr_for_memory_object
 * recognises the image, joins the segments into content text, stores it and reports it, then may
 * wait for the vision analysis and store that too. Every failed step marks the object failed
 * through mark_failed_reporting, so the object does not stay "processing". The claims are one
 * Claims state held by the AppHandle and shared by all threads; each claim function locks it for
 * its whole body.
 */
#include "watchers/processing_runs.h"

#include <exception>
#include <set>

#include "core/exception_text.h"
#include "core/mutex.h"
#include "core/text.h"
#include "ocr/ocr_service.h"
#include "sqlite/file_facts.h"

namespace quorin {

OrderedJson MemoryObjectAiAnalysisEvent::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["memoryObjectId"] = memory_object_id;
  // A successful analysis sends JSON null as the message.
  out["message"] = message ? OrderedJson(*message) : OrderedJson(nullptr);
  return out;
}

// Example: segments " a ", "  " and "b" give "a\nb"; a segment of only white space trims to empty
// and is left out.
std::string content_text_from_segments(const std::vector<OcrTextSegment>& segments) {
  std::string text;
  for (const OcrTextSegment& segment : segments) {
    std::string line = trim_unicode_whitespace(segment.text);
    if (line.empty()) continue;
    // The separator goes only between kept lines, so the text has no leading or trailing newline.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

namespace {

// Marks the object failed; a failure of that is reported, so an object never stays
// "processing" without a word. The record when it worked.
std::optional<MemoryObjectRecord> mark_failed_reporting(const AppHandle& app,
                                                        const QuorinDatabase& database,
                                                        std::string_view memory_object_id) {
  Result<MemoryObjectRecord> failed = database.mark_memory_object_failed(memory_object_id);
  // A failed mark is sent as its own error and answered as nullopt, so callers send
  // "memory-object-updated" only for a record that was really stored.
  if (!failed) {
    app.emit("folder-watcher-error", failed.error());
    return std::nullopt;
  }
  return std::move(*failed);
}

}  // namespace

namespace {

// The application's claims: one set for its whole run, shared by its threads.
struct Claims : Mutex<std::set<std::string, std::less<>>> {};

}  // namespace

bool claim_memory_object_for_this_run(const AppHandle& app, std::string_view memory_object_id) {
  const auto claims = app.state_or_default<Claims>();
  auto guard = claims->lock();
  // emplace's second is true only when the id was not yet in the set, so a second claim of the
  // same id answers false.
  return guard->emplace(memory_object_id).second;
}

bool is_claimed_for_this_run(const AppHandle& app, std::string_view memory_object_id) {
  const auto claims = app.state_or_default<Claims>();
  auto guard = claims->lock();
  // A poisoned set answers false, as for an unclaimed id.
  return !guard.was_poisoned() && guard->contains(memory_object_id);
}

bool decide_unless_claimed(const AppHandle& app, std::string_view memory_object_id,
                           const std::function<void()>& decide) {
  const auto claims = app.state_or_default<Claims>();
  auto guard = claims->lock();
  // decide runs with the lock still held, so no claim can come in between the check and the
  // decision.
  if (guard.was_poisoned() || guard->contains(memory_object_id)) return false;
  decide();
  return true;
}

void report_unexpected_run_failure(const AppHandle& app, const QuorinDatabase& database,
                                   std::string_view memory_object_id) noexcept {
  // Every step sits in the try and the catch swallows everything, because an exception leaving a
  // noexcept function ends the program.
  try {
    app.emit("folder-watcher-error", fmt::format("Could not process memory object {}: {}",
                                                 memory_object_id, describe_current_exception()));
    (void)mark_failed_reporting(app, database, memory_object_id);
  } catch (...) {
  }
}

void emit_vision_analysis_failed(const AppHandle& app, const QuorinDatabase& database,
                                 std::string_view memory_object_id, const std::string& message) {
  // The object is marked failed before the error events, so a listener that reacts to the failure
  // already finds it stored.
  if (std::optional<MemoryObjectRecord> failed =
          mark_failed_reporting(app, database, memory_object_id)) {
    app.emit("memory-object-updated", failed->to_json());
  }
  app.emit("folder-watcher-error", message);
  app.emit("memory-object-ai-analysis-failed",
           MemoryObjectAiAnalysisEvent{std::string(memory_object_id), message}.to_json());
}

namespace {

// Blocks the calling thread (never a runtime worker) until the request on the runtime ends.
Result<VisionAnalysisResult> wait_for_vision_analysis(const AppHandle& app,
                                                      const VisionAnalysisService& ai,
                                                      const std::filesystem::path& path,
                                                      const MemoryObjectRecord& record) {
  try {
    // get blocks until the analysis ends; any exception from starting it or from waiting becomes a
    // failed Result carrying its description.
    return run_vision_analysis_for_memory_object(app.runtime(), ai, path, record).get();
  } catch (...) {
    return fail("{}", describe_current_exception());
  }
}

}  // namespace

void run_ocr_for_memory_object(const AppHandle& app, const QuorinDatabase& database,
                               const VisionAnalysisService& ai, const std::filesystem::path& path,
                               const std::string& memory_object_id, bool analyze_with_ai,
                               const NextImageHint& next_image) {
  // A file that is not a supported image is left as it is: not marked, and no events.
  if (!is_supported_image_extension(path)) return;

  // An empty hint calls the overload without the list of images to prepare.
  Result<OcrResult> recognised =
      next_image ? OcrService::extract_text(path, next_image()) : OcrService::extract_text(path);
  if (!recognised) {
    app.emit("folder-watcher-error", recognised.error());
    (void)mark_failed_reporting(app, database, memory_object_id);
    return;
  }
  const std::string content_text = content_text_from_segments(recognised->segments);
  Result<MemoryObjectRecord> ready =
      database.persist_ocr_segments(memory_object_id, recognised->segments, content_text);
  if (!ready) {
    app.emit("folder-watcher-error", ready.error());
    (void)mark_failed_reporting(app, database, memory_object_id);
    return;
  }
  app.emit("memory-object-updated", ready->to_json());

  // Without AI the object stays "ready" after the text event, and no AI events follow.
  if (!analyze_with_ai || !ai.is_available()) return;

  Result<VisionAnalysisResult> analysis = wait_for_vision_analysis(app, ai, path, *ready);
  if (!analysis) {
    emit_vision_analysis_failed(app, database, memory_object_id, analysis.error());
    return;
  }
  Result<MemoryObjectRecord> analysed =
      database.persist_vision_analysis(memory_object_id, *analysis);
  if (!analysed) {
    emit_vision_analysis_failed(app, database, memory_object_id, analysed.error());
    return;
  }
  app.emit("memory-object-updated", analysed->to_json());
  // The completed event follows the stored record, with a null message.
  app.emit("memory-object-ai-analysis-completed",
           MemoryObjectAiAnalysisEvent{memory_object_id, std::nullopt}.to_json());
}

}  // namespace quorin
