// Status, text, watcher and memory object commands.

#include "commands/command_answers.h"
#include "commands/command_table.h"
#include "core/text.h"
#include "ocr/ocr_service.h"
#include "quorin/build_settings.h"

namespace quorin {

// Keys come out in the order they are set, since OrderedJson keeps insertion order.
// folder_watcher_running is false both when watcher_status() gives nothing and when the watcher it
// reports is stopped.
CommandAnswer app_status_command(const CommandCall& call) {
  const auto watcher = call.state->watcher_status();
  OrderedJson status = OrderedJson::object();
  status["name"] = "Quorin";
  status["version"] = build_settings::kAppVersion;
  status["native_features_ready"] = true;
  status["platform"] = build_settings::kPlatformName;
  status["folder_watcher_running"] = watcher.has_value() && watcher->is_running;
  status["ocr_available"] = true;
  status["ai_configured"] = call.state->ai.is_available();
  status["sqlite_configured"] = true;
  status["database_path"] = path_text(call.state->database.path());
  return JsonText::of(status);
}

CommandAnswer extract_text_command(const CommandCall& call) {
  // The "command" argument is parsed by read_extract_text_command; a parse failure is answered as
  // it is, and text extraction never starts.
  auto command = call.args.value("command", read_extract_text_command);
  if (!command) return pass_error(command);
  return answer_json(OcrService::extract_text(command->local_path));
}

CommandAnswer watcher_status_command(const CommandCall& call) {
  return answer_json(call.state->watcher_status());
}

CommandAnswer configure_watched_folder_command(const CommandCall& call) {
  auto folder_path = call.args.text("folderPath");
  if (!folder_path) return pass_error(folder_path);
  // Both arguments are read and checked before the state is touched, so a malformed flag leaves
  // the watched folder as it was.
  auto analyze = call.args.optional_flag("analyzeExistingWithAi");
  if (!analyze) return pass_error(analyze);
  return answer_json(call.state->configure_watched_folder(call.app, *folder_path, *analyze));
}

// A malformed optional argument fails the whole command; an absent one takes a default below.
CommandAnswer list_memory_objects_command(const CommandCall& call) {
  auto limit = call.args.optional_count("limit");
  if (!limit) return pass_error(limit);
  auto collection_id = call.args.optional_text("collectionId");
  if (!collection_id) return pass_error(collection_id);
  auto sort_by = call.args.optional_text("sortBy");
  if (!sort_by) return pass_error(sort_by);
  auto sort_direction = call.args.optional_text("sortDirection");
  if (!sort_direction) return pass_error(sort_direction);

  // The field is checked before the direction.
  const std::string field = sort_by->value_or("capturedAt");
  // "date", "capturedAt" and "captured_at" all mean ordering by capture time; only "title" sets
  // by_title. For example, with sortBy absent and sortDirection "asc", field is "capturedAt",
  // by_title is false and the query runs ascending.
  bool by_title = false;
  if (field == "title") {
    by_title = true;
  } else if (field != "date" && field != "capturedAt" && field != "captured_at") {
    return fail("Unsupported memory object sort field: {}.", field);
  }
  // Because the field is tested first, a call with both values wrong reports only the field.
  const std::string direction = sort_direction->value_or("desc");
  if (direction != "desc" && direction != "asc") {
    return fail("Unsupported memory object sort direction: {}.", direction);
  }

  // The limit defaults to 50, unlike the 20 of search. The last argument is true only for "desc",
  // which is also the default.
  auto records = call.state->database.list_memory_objects_sorted(
      limit->value_or(50), *collection_id, by_title, direction == "desc");
  if (!records) return pass_error(records);
  return records_text(*records);
}

CommandAnswer get_memory_object_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  return answer_json(call.state->database.memory_object(*id));
}

CommandAnswer search_memory_objects_command(const CommandCall& call) {
  auto query = call.args.text("query");
  if (!query) return pass_error(query);
  auto limit = call.args.optional_count("limit");
  if (!limit) return pass_error(limit);
  // Without a limit, at most 20 hits are asked for.
  auto hits = call.state->database.search_memory_objects(*query, limit->value_or(20));
  if (!hits) return pass_error(hits);
  return records_text(*hits);
}

CommandAnswer rename_memory_object_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  auto new_title = call.args.text("newTitle");
  if (!new_title) return pass_error(new_title);
  // The update event is emitted only after the rename succeeds, and it carries the same record
  // that the answer returns.
  auto record = call.state->database.rename_memory_object(*id, *new_title);
  if (!record) return pass_error(record);
  call.app.emit("memory-object-updated", record->to_json());
  return record_text(*record);
}

CommandAnswer delete_memory_object_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  // Deletion goes through the state rather than straight to the database. On success the event's
  // payload is the id as a JSON string, and the answer is an empty JsonText.
  auto deleted = call.state->delete_memory_object(*id);
  if (!deleted) return pass_error(deleted);
  call.app.emit("memory-object-deleted", OrderedJson(*id));
  return JsonText();
}

CommandAnswer delete_memory_objects_command(const CommandCall& call) {
  auto ids = call.args.text_list("memoryObjectIds");
  // An empty list deletes nothing, emits no events and answers an empty JsonText.
  if (!ids) return pass_error(ids);
  // Deletions made before a failure stay made; events go out only when every id succeeded.
  for (const auto& id : *ids) {
    auto deleted = call.state->delete_memory_object(id);
    if (!deleted) return pass_error(deleted);
  }
  // Events go out in list order, one per id, only after the whole loop above has finished.
  for (const auto& id : *ids) call.app.emit("memory-object-deleted", OrderedJson(id));
  return JsonText();
}

}  // namespace quorin
