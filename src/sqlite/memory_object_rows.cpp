/*
 * Builds the shared memory-object column list and turns one result row in that column order into a
 * MemoryObjectRecord. It also turns a step that found no row into the no-rows failure. The column
 * text and the tuple of row types must stay in the same order, with fourteen columns in both.
 */
#include <fmt/format.h>

#include "sqlite/store_internal.h"

namespace quorin {
namespace store {

// `p` is put before every column, so "mo." gives "mo.id, mo.object_type, …".
std::string memory_object_columns(std::string_view p) {
  return fmt::format(
      "{0}id, {0}object_type, {0}source_kind, {0}title, {0}summary, {0}local_path, {0}file_hash, "
      "{0}mime_type, {0}size_bytes, {0}captured_at, {0}created_at, {0}processing_status, "
      "{0}content_text, {0}metadata_json",
      p);
}

Result<MemoryObjectRecord> read_memory_object(const sqlite::Statement& row) {
  // Only summary may be NULL; a NULL in any other column fails, naming its index and column
  // (local_path is index 5).
  auto columns = row.row<std::string, std::string, std::string, std::string,
                         std::optional<std::string>, std::string, std::string, std::string, int64_t,
                         int64_t, int64_t, std::string, std::string, std::string>();
  if (!columns) return pass_error(columns);
  auto& [id, object_type, source_kind, title, summary, local_path, file_hash, mime_type, size_bytes,
         captured_at, created_at, processing_status, content_text, metadata] = *columns;
  MemoryObjectRecord record;
  record.id = std::move(id);
  record.object_type = std::move(object_type);
  record.source_kind = std::move(source_kind);
  record.title = std::move(title);
  record.summary = std::move(summary);
  record.local_path = std::move(local_path);
  record.file_hash = std::move(file_hash);
  record.mime_type = std::move(mime_type);
  record.size_bytes = size_bytes;
  record.captured_at = captured_at;
  record.created_at = created_at;
  record.processing_status = std::move(processing_status);
  record.content_text = std::move(content_text);
  // The metadata text itself is not kept on the record; only the AI analysis derived from it is.
  record.ai_analysis = ai_analysis_from_metadata(metadata);
  return record;
}

// Succeeds only when the step produced a row; a step error is passed on, and a finished statement
// becomes the no-rows failure.
Status step_to_row(sqlite::Statement& statement) {
  auto row = statement.step();
  if (!row) return pass_error(row);
  if (!*row) return fail(sqlite::kNoRows);
  return {};
}

}  // namespace store
}  // namespace quorin
