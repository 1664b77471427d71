// Status, text, watcher and memory object commands.

#include "commands/command_answers.h"
#include "commands/command_table.h"
#include "core/text.h"
#include "ocr/ocr_service.h"
#include "quorin/build_settings.h"

namespace quorin {

Result<OrderedJson> app_status_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  const auto watcher = (*state)->watcher_status();
  OrderedJson status = OrderedJson::object();
  status["name"] = "Quorin";
  status["version"] = build_settings::kAppVersion;
  status["native_features_ready"] = true;
  status["platform"] = build_settings::kPlatformName;
  status["folder_watcher_running"] = watcher.has_value() && watcher->is_running;
  status["ocr_available"] = true;
  status["ai_configured"] = (*state)->ai.is_available();
  status["sqlite_configured"] = true;
  status["database_path"] = path_text((*state)->database.path());
  return status;
}

Result<OrderedJson> extract_text_command(const CommandCall& call) {
  auto command = call.args.extract_text_command("command");
  if (!command) return std::unexpected(std::move(command.error()));
  return answer_json(OcrService::extract_text(command->local_path));
}

Result<OrderedJson> watcher_status_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  return answer_json((*state)->watcher_status());
}

Result<OrderedJson> configure_watched_folder_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto folder_path = call.args.text("folderPath");
  if (!folder_path) return std::unexpected(std::move(folder_path.error()));
  auto analyze = call.args.optional_flag("analyzeExistingWithAi");
  if (!analyze) return std::unexpected(std::move(analyze.error()));
  return answer_json((*state)->configure_watched_folder(call.app, *folder_path, *analyze));
}

Result<OrderedJson> list_memory_objects_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto limit = call.args.optional_count("limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto collection_id = call.args.optional_text("collectionId");
  if (!collection_id) return std::unexpected(std::move(collection_id.error()));
  auto sort_by = call.args.optional_text("sortBy");
  if (!sort_by) return std::unexpected(std::move(sort_by.error()));
  auto sort_direction = call.args.optional_text("sortDirection");
  if (!sort_direction) return std::unexpected(std::move(sort_direction.error()));

  // The field is checked before the direction.
  const std::string field = sort_by->value_or("capturedAt");
  bool by_title = false;
  if (field == "title") {
    by_title = true;
  } else if (field != "date" && field != "capturedAt" && field != "captured_at") {
    return fail("Unsupported memory object sort field: {}.", field);
  }
  const std::string direction = sort_direction->value_or("desc");
  if (direction != "desc" && direction != "asc") {
    return fail("Unsupported memory object sort direction: {}.", direction);
  }

  auto records = (*state)->database.list_memory_objects_sorted(limit->value_or(50), *collection_id,
                                                               by_title, direction == "desc");
  if (!records) return std::unexpected(std::move(records.error()));
  return records_json(*records);
}

Result<OrderedJson> get_memory_object_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("memoryObjectId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto connection = QuorinDatabase::connect((*state)->database.path());
  if (!connection) return std::unexpected(std::move(connection.error()));
  return answer_json(QuorinDatabase::memory_object_by_id(*connection, *id));
}

Result<OrderedJson> search_memory_objects_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto query = call.args.text("query");
  if (!query) return std::unexpected(std::move(query.error()));
  auto limit = call.args.optional_count("limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto hits = (*state)->database.search_memory_objects(*query, limit->value_or(20));
  if (!hits) return std::unexpected(std::move(hits.error()));
  return records_json(*hits);
}

Result<OrderedJson> rename_memory_object_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("memoryObjectId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto new_title = call.args.text("newTitle");
  if (!new_title) return std::unexpected(std::move(new_title.error()));
  auto record = (*state)->database.rename_memory_object(*id, *new_title);
  if (!record) return std::unexpected(std::move(record.error()));
  OrderedJson json = record->to_json();
  call.app.emit("memory-object-updated", json);
  return json;
}

Result<OrderedJson> delete_memory_object_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("memoryObjectId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto deleted = (*state)->delete_memory_object(*id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  call.app.emit("memory-object-deleted", OrderedJson(*id));
  return OrderedJson(nullptr);
}

Result<OrderedJson> delete_memory_objects_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto ids = call.args.text_list("memoryObjectIds");
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Deletions made before a failure stay made; events go out only when every id succeeded.
  for (const auto& id : *ids) {
    auto deleted = (*state)->delete_memory_object(id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
  }
  for (const auto& id : *ids) call.app.emit("memory-object-deleted", OrderedJson(id));
  return OrderedJson(nullptr);
}

}  // namespace quorin
