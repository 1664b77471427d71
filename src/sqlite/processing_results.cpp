// Recording processing: status marks, recognised text and AI analyses.

#include <cmath>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

using sqlite::Statement;
using sqlite::Transaction;

Result<MemoryObjectRecord> mark_status(const std::filesystem::path& database_path,
                                       std::string_view memory_object_id, std::string_view status,
                                       std::string_view failure) {
  // One timestamp for updated_at, taken before connecting.
  const int64_t now = current_timestamp_ms();
  auto connection = store::thread_connection(database_path);
  if (!connection) return pass_error(connection);
  // Parameters are numbered out of order: ?1 is the status, ?2 the id and ?3 the time.
  auto marked = sqlite::write(
      *connection,
      "UPDATE memory_objects SET processing_status = ?1, updated_at = ?3 WHERE id = ?2", status,
      memory_object_id, now);
  if (!marked) return fail("{}{}", failure, marked.error());
  // An id with no row updates nothing and succeeds, so the re-read is what reports the missing
  // object (the no-rows failure).
  return QuorinDatabase::memory_object_by_id(*connection, memory_object_id);
}

// Only ASCII letters are folded: ÄPFEL and äpfel stay different tags.
std::string normalize_tag(std::string_view trimmed) {
  std::string out(trimmed);
  // Works byte by byte; UTF-8 multi-byte sequences use only bytes of 0x80 and up, so they pass
  // through and only ASCII capitals change.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Status link_tag(Connection& connection, std::string_view memory_object_id, std::string_view name,
                int64_t now) {
  // Matching is on the folded name, so "Receipt" and "receipt" share one tag row, and the row
  // keeps the spelling it was created with.
  const std::string normalized = normalize_tag(name);
  std::optional<std::string> tag_id;
  {
    // The statement lives in its own block, so it is finished before the writes below run on the
    // same connection.
    auto select = Statement::prepare(connection, "SELECT id FROM tags WHERE normalized_name = ?1",
                                     normalized);
    if (!select) return fail("Could not look up tag: {}", select.error());
    auto row = select->step();
    if (!row) return fail("Could not look up tag: {}", row.error());
    // No row means no such tag yet; tag_id stays empty and a new tag is created.
    if (*row) {
      auto id = select->text(0);
      if (!id) return fail("Could not look up tag: {}", id.error());
      tag_id = std::move(*id);
    }
  }
  if (!tag_id) {
    tag_id = new_uuid_v4();
    // New tags are always created with source 'ai'.
    if (auto created = sqlite::write(connection,
                                     "INSERT INTO tags (id, name, normalized_name, source, "
                                     "created_at) VALUES (?1, ?2, ?3, 'ai', ?4)",
                                     *tag_id, name, normalized, now);
        !created) {
      return fail("Could not create tag: {}", created.error());
    }
  }
  // INSERT OR REPLACE keeps a repeated tag within one analysis from failing on a link that already
  // exists.
  auto linked = sqlite::write(
      connection,
      "INSERT OR REPLACE INTO memory_object_tags (memory_object_id, tag_id, confidence, source, "
      "created_at) VALUES (?1, ?2, NULL, 'ai', ?3)",
      memory_object_id, *tag_id, now);
  if (!linked) return fail("Could not attach AI tag: {}", linked.error());
  return {};
}

Json analysis_json(const VisionAnalysisResult& analysis, int64_t analyzed_at) {
  Json out = Json::object();
  out["analyzedAt"] = analyzed_at;
  out["contentType"] = analysis.content_type;
  out["detectedObjects"] = analysis.detected_objects;
  // Absent or non-finite costs (NaN, infinity) are written as JSON null, since JSON cannot hold
  // them.
  out["estimatedCostUsd"] =
      analysis.estimated_cost_usd && std::isfinite(*analysis.estimated_cost_usd)
          ? Json(*analysis.estimated_cost_usd)
          : Json(nullptr);
  out["model"] = analysis.model;
  out["title"] = analysis.title;
  // Missing token counts become null rather than being left out, so every key is always present.
  out["tokensInput"] = analysis.tokens_input ? Json(*analysis.tokens_input) : Json(nullptr);
  out["tokensOutput"] = analysis.tokens_output ? Json(*analysis.tokens_output) : Json(nullptr);
  out["visualContext"] = analysis.visual_context;
  return out;
}

}  // namespace

Result<MemoryObjectRecord> QuorinDatabase::mark_memory_object_processing(
    std::string_view memory_object_id) const {
  // The failure prefix ends in ": " because mark_status puts the SQLite text directly after it.
  return mark_status(path_, memory_object_id, "processing",
                     "Could not mark MemoryObject as processing: ");
}

Result<MemoryObjectRecord> QuorinDatabase::mark_memory_object_failed(
    std::string_view memory_object_id) const {
  return mark_status(path_, memory_object_id, "failed", "Could not mark MemoryObject as failed: ");
}

Result<MemoryObjectRecord> QuorinDatabase::persist_ocr_segments(
    std::string_view memory_object_id, const std::vector<OcrTextSegment>& segments,
    std::string_view content_text) const {
  const int64_t now = current_timestamp_ms();
  // Any return before commit leaves the transaction uncommitted, so the old segments and text
  // stay, as the rollback test shows.
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  // One transaction, so an interrupted run never leaves half of the new lines.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) return fail("Could not start OCR text transaction: {}", transaction.error());
  // Only this object's 'ocr' segments are removed; other kinds stay.
  if (auto cleared = sqlite::write(
          *connection,
          "DELETE FROM memory_text_segments WHERE memory_object_id = ?1 AND kind = 'ocr'",
          memory_object_id);
      !cleared) {
    return fail("Could not clear previous OCR segments: {}", cleared.error());
  }
  {
    // Prepared once and rerun for every segment; kind is fixed to 'ocr' and page_number to NULL.
    auto insert = Statement::prepare(
        *connection,
        "INSERT INTO memory_text_segments (id, memory_object_id, kind, text, language, "
        "confidence, page_number, region_json, sort_order, created_at) "
        "VALUES (?1, ?2, 'ocr', ?3, ?4, ?5, NULL, ?6, ?7, ?8)");
    if (!insert) return fail("Could not persist OCR text segment: {}", insert.error());
    // An empty list leaves the object with no OCR lines at all, yet it is still marked ready with
    // the given text.
    for (const auto& segment : segments) {
      // Stored compact, the keys of every object in ascending byte order (the segment keeps
      // them in the order they were given).
      std::optional<std::string> region;
      if (segment.region) region = to_json_text(Json(*segment.region));
      // Each segment gets a new id; absent language, confidence and region are bound as NULL.
      if (auto inserted = insert->rerun(new_uuid_v4(), memory_object_id, segment.text,
                                        segment.language, segment.confidence, region,
                                        static_cast<int64_t>(segment.sort_order), now);
          !inserted) {
        return fail("Could not persist OCR text segment: {}", inserted.error());
      }
    }
  }
  // Setting 'ready' here, inside the transaction, means the status changes only together with the
  // lines.
  if (auto updated = sqlite::write(*connection,
                                   "UPDATE memory_objects SET content_text = ?1, "
                                   "processing_status = 'ready', updated_at = ?2 WHERE id = ?3",
                                   content_text, now, memory_object_id);
      !updated) {
    return fail("Could not update MemoryObject OCR text: {}", updated.error());
  }
  // The search index is refreshed before commit, so it changes in the same transaction as the
  // text.
  if (auto indexed = refresh_search_index_for_memory_object(*connection, memory_object_id);
      !indexed) {
    return pass_error(indexed);
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save OCR text: {}", committed.error());
  }
  // Re-read after commit, so the caller gets the stored state, tags included.
  return memory_object_by_id(*connection, memory_object_id);
}

Result<MemoryObjectRecord> QuorinDatabase::persist_vision_analysis(
    std::string_view memory_object_id, const VisionAnalysisResult& analysis) const {
  const int64_t now = current_timestamp_ms();
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  // Reads the metadata before writing it back: IMMEDIATE takes the write lock first, so a
  // concurrent writer makes this wait instead of failing on a stale snapshot.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) {
    return fail("Could not start vision analysis transaction: {}", transaction.error());
  }

  std::string stored_metadata;
  {
    auto select = Statement::prepare(
        *connection, "SELECT metadata_json FROM memory_objects WHERE id = ?1", memory_object_id);
    // A missing object stops the analysis here with the no-rows failure, before anything is
    // written.
    Status ok = select ? store::step_to_row(*select) : pass_error(select);
    if (!ok) return fail("Could not read MemoryObject metadata: {}", ok.error());
    auto text = select->text(0);
    if (!text) return fail("Could not read MemoryObject metadata: {}", text.error());
    stored_metadata = std::move(*text);
  }

  auto parsed = parse_json(stored_metadata);
  // Metadata that does not parse is replaced by an empty object, which is then given the AI keys.
  Json metadata = parsed ? std::move(*parsed) : Json::object();
  // Valid JSON that is not an object (for example "[1]") is written back unchanged; the summary
  // and tags are still updated.
  if (metadata.is_object()) {
    metadata["aiTitle"] = analysis.title;
    metadata["aiAnalysis"] = analysis_json(analysis, now);
  }
  // processing_status is not touched; an analysis leaves the status as it was.
  if (auto updated = sqlite::write(*connection,
                                   "UPDATE memory_objects SET summary = ?1, metadata_json = ?2, "
                                   "updated_at = ?3 WHERE id = ?4",
                                   analysis.summary, to_json_text(metadata), now, memory_object_id);
      !updated) {
    return fail("Could not update MemoryObject vision analysis: {}", updated.error());
  }
  // Only links to tags whose source is 'ai' are removed; the tag rows stay for reuse.
  if (auto cleared = sqlite::write(*connection,
                                   "DELETE FROM memory_object_tags WHERE memory_object_id = ?1 "
                                   "AND tag_id IN (SELECT id FROM tags WHERE source = 'ai')",
                                   memory_object_id);
      !cleared) {
    return fail("Could not clear previous AI tags: {}", cleared.error());
  }
  for (const auto& tag : analysis.tags) {
    // Ill-formed UTF-8 is replaced and surrounding Unicode whitespace trimmed; "  Receipt "
    // becomes "Receipt", and a blank tag is skipped.
    const std::string trimmed = trim_unicode_whitespace(lossy_utf8(tag));
    if (trimmed.empty()) continue;
    // The first failing tag aborts the whole analysis, so summary, metadata and links all stay as
    // before.
    if (auto linked = link_tag(*connection, memory_object_id, trimmed, now); !linked) {
      return pass_error(linked);
    }
  }
  if (auto indexed = refresh_search_index_for_memory_object(*connection, memory_object_id);
      !indexed) {
    return pass_error(indexed);
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save vision analysis: {}", committed.error());
  }
  return memory_object_by_id(*connection, memory_object_id);
}

}  // namespace quorin
