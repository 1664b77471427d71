// Recording processing: status marks, recognised text and AI analyses.

#include <cmath>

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
  const int64_t now = current_timestamp_ms();
  auto connection = QuorinDatabase::connect(database_path);
  if (!connection) return fail(connection.error());
  auto update = Statement::prepare(
      *connection,
      "UPDATE memory_objects SET processing_status = ?1, updated_at = ?3 WHERE id = ?2");
  Status ok = update ? update->bind(1, status) : Status(fail(update.error()));
  if (ok) ok = update->bind(2, memory_object_id);
  if (ok) ok = update->bind(3, now);
  if (ok) ok = update->run();
  if (!ok) return fail("{}{}", failure, ok.error());
  return QuorinDatabase::memory_object_by_id(*connection, memory_object_id);
}

// Only ASCII letters are folded: ÄPFEL and äpfel stay different tags.
std::string normalize_tag(std::string_view trimmed) {
  std::string out(trimmed);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::string> region_text(const OrderedJson& region) {
  auto sorted = parse_json(to_json_text(region));
  if (!sorted) return fail(sorted.error());
  return to_json_text(*sorted);
}

Status link_tag(Connection& connection, std::string_view memory_object_id, std::string_view name,
                int64_t now) {
  const std::string normalized = normalize_tag(name);
  std::optional<std::string> tag_id;
  {
    auto select = Statement::prepare(connection, "SELECT id FROM tags WHERE normalized_name = ?1");
    Status ok = select ? select->bind(1, normalized) : Status(fail(select.error()));
    if (!ok) return fail("Could not look up tag: {}", ok.error());
    auto row = select->step();
    if (!row) return fail("Could not look up tag: {}", row.error());
    if (*row) {
      auto id = select->text(0);
      if (!id) return fail("Could not look up tag: {}", id.error());
      tag_id = std::move(*id);
    }
  }
  if (!tag_id) {
    tag_id = new_uuid_v4();
    auto insert =
        Statement::prepare(connection,
                           "INSERT INTO tags (id, name, normalized_name, source, created_at) "
                           "VALUES (?1, ?2, ?3, 'ai', ?4)");
    Status ok = insert ? insert->bind(1, *tag_id) : Status(fail(insert.error()));
    if (ok) ok = insert->bind(2, name);
    if (ok) ok = insert->bind(3, normalized);
    if (ok) ok = insert->bind(4, now);
    if (ok) ok = insert->run();
    if (!ok) return fail("Could not create tag: {}", ok.error());
  }
  auto link = Statement::prepare(
      connection,
      "INSERT OR REPLACE INTO memory_object_tags (memory_object_id, tag_id, confidence, source, "
      "created_at) VALUES (?1, ?2, NULL, 'ai', ?3)");
  Status ok = link ? link->bind(1, memory_object_id) : Status(fail(link.error()));
  if (ok) ok = link->bind(2, *tag_id);
  if (ok) ok = link->bind(3, now);
  if (ok) ok = link->run();
  if (!ok) return fail("Could not attach AI tag: {}", ok.error());
  return {};
}

Json analysis_json(const VisionAnalysisResult& analysis, int64_t analyzed_at) {
  Json out = Json::object();
  out["analyzedAt"] = analyzed_at;
  out["contentType"] = analysis.content_type;
  out["detectedObjects"] = analysis.detected_objects;
  out["estimatedCostUsd"] =
      analysis.estimated_cost_usd && std::isfinite(*analysis.estimated_cost_usd)
          ? Json(*analysis.estimated_cost_usd)
          : Json(nullptr);
  out["model"] = analysis.model;
  out["title"] = analysis.title;
  out["tokensInput"] = analysis.tokens_input ? Json(*analysis.tokens_input) : Json(nullptr);
  out["tokensOutput"] = analysis.tokens_output ? Json(*analysis.tokens_output) : Json(nullptr);
  out["visualContext"] = analysis.visual_context;
  return out;
}

}  // namespace

Result<MemoryObjectRecord> QuorinDatabase::mark_memory_object_processing(
    std::string_view memory_object_id) const {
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
  auto connection = connect(path_);
  if (!connection) return fail(connection.error());

  // One transaction, so an interrupted run never leaves half of the new lines.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) return fail("Could not start OCR text transaction: {}", transaction.error());
  {
    auto clear = Statement::prepare(
        *connection,
        "DELETE FROM memory_text_segments WHERE memory_object_id = ?1 AND kind = 'ocr'");
    Status ok = clear ? clear->bind(1, memory_object_id) : Status(fail(clear.error()));
    if (ok) ok = clear->run();
    if (!ok) return fail("Could not clear previous OCR segments: {}", ok.error());
  }
  {
    auto insert = Statement::prepare(
        *connection,
        "INSERT INTO memory_text_segments (id, memory_object_id, kind, text, language, "
        "confidence, page_number, region_json, sort_order, created_at) "
        "VALUES (?1, ?2, 'ocr', ?3, ?4, ?5, NULL, ?6, ?7, ?8)");
    if (!insert) return fail("Could not persist OCR text segment: {}", insert.error());
    for (const auto& segment : segments) {
      std::optional<std::string> region;
      if (segment.region) {
        auto text = region_text(*segment.region);
        if (!text) return fail("Could not serialize OCR region: {}", text.error());
        region = std::move(*text);
      }
      insert->reset();
      Status ok = insert->bind(1, new_uuid_v4());
      if (ok) ok = insert->bind(2, memory_object_id);
      if (ok) ok = insert->bind(3, segment.text);
      if (ok) ok = insert->bind(4, segment.language);
      if (ok) ok = insert->bind(5, segment.confidence);
      if (ok) ok = insert->bind(6, region);
      if (ok) ok = insert->bind(7, static_cast<int64_t>(segment.sort_order));
      if (ok) ok = insert->bind(8, now);
      if (ok) ok = insert->run();
      if (!ok) return fail("Could not persist OCR text segment: {}", ok.error());
    }
  }
  {
    auto update = Statement::prepare(
        *connection,
        "UPDATE memory_objects SET content_text = ?1, processing_status = 'ready', "
        "updated_at = ?2 WHERE id = ?3");
    Status ok = update ? update->bind(1, content_text) : Status(fail(update.error()));
    if (ok) ok = update->bind(2, now);
    if (ok) ok = update->bind(3, memory_object_id);
    if (ok) ok = update->run();
    if (!ok) return fail("Could not update MemoryObject OCR text: {}", ok.error());
  }
  if (auto indexed = refresh_search_index_for_memory_object(*connection, memory_object_id);
      !indexed) {
    return fail(indexed.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save OCR text: {}", committed.error());
  }
  return memory_object_by_id(*connection, memory_object_id);
}

Result<MemoryObjectRecord> QuorinDatabase::persist_vision_analysis(
    std::string_view memory_object_id, const VisionAnalysisResult& analysis) const {
  const int64_t now = current_timestamp_ms();
  auto connection = connect(path_);
  if (!connection) return fail(connection.error());

  // Reads the metadata before writing it back: IMMEDIATE takes the write lock first, so a
  // concurrent writer makes this wait instead of failing on a stale snapshot.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) {
    return fail("Could not start vision analysis transaction: {}", transaction.error());
  }

  std::string stored_metadata;
  {
    auto select =
        Statement::prepare(*connection, "SELECT metadata_json FROM memory_objects WHERE id = ?1");
    Status ok = select ? select->bind(1, memory_object_id) : Status(fail(select.error()));
    if (ok) ok = store::step_to_row(*select);
    if (!ok) return fail("Could not read MemoryObject metadata: {}", ok.error());
    auto text = select->text(0);
    if (!text) return fail("Could not read MemoryObject metadata: {}", text.error());
    stored_metadata = std::move(*text);
  }

  auto parsed = parse_json(stored_metadata);
  Json metadata = parsed ? std::move(*parsed) : Json::object();
  if (metadata.is_object()) {
    metadata["aiTitle"] = analysis.title;
    metadata["aiAnalysis"] = analysis_json(analysis, now);
  }
  {
    auto update = Statement::prepare(*connection,
                                     "UPDATE memory_objects SET summary = ?1, metadata_json = ?2, "
                                     "updated_at = ?3 WHERE id = ?4");
    Status ok = update ? update->bind(1, analysis.summary) : Status(fail(update.error()));
    if (ok) ok = update->bind(2, to_json_text(metadata));
    if (ok) ok = update->bind(3, now);
    if (ok) ok = update->bind(4, memory_object_id);
    if (ok) ok = update->run();
    if (!ok) return fail("Could not update MemoryObject vision analysis: {}", ok.error());
  }
  {
    auto clear = Statement::prepare(
        *connection,
        "DELETE FROM memory_object_tags WHERE memory_object_id = ?1 AND tag_id IN "
        "(SELECT id FROM tags WHERE source = 'ai')");
    Status ok = clear ? clear->bind(1, memory_object_id) : Status(fail(clear.error()));
    if (ok) ok = clear->run();
    if (!ok) return fail("Could not clear previous AI tags: {}", ok.error());
  }
  for (const auto& tag : analysis.tags) {
    const std::string trimmed = trim_unicode_whitespace(lossy_utf8(tag));
    if (trimmed.empty()) continue;
    if (auto linked = link_tag(*connection, memory_object_id, trimmed, now); !linked) {
      return fail(linked.error());
    }
  }
  if (auto indexed = refresh_search_index_for_memory_object(*connection, memory_object_id);
      !indexed) {
    return fail(indexed.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save vision analysis: {}", committed.error());
  }
  return memory_object_by_id(*connection, memory_object_id);
}

}  // namespace quorin
