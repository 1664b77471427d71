// The collection commands (shown to the user as folders): straight calls into the store.

#include "commands/command_answers.h"
#include "commands/command_table.h"

namespace quorin {

// records_text reserves the output buffer from each record's size hint and writes the list as one
// JSON array.
CommandAnswer list_collections_command(const CommandCall& call) {
  auto collections = call.state->database.list_collections();
  if (!collections) return pass_error(collections);
  return records_text(*collections);
}

// Arguments are read before the store is reached, so a missing or non-string name fails without
// touching the database.
CommandAnswer create_collection_command(const CommandCall& call) {
  auto name = call.args.text("name");
  if (!name) return pass_error(name);
  return answer_json(call.state->database.create_collection(*name));
}

CommandAnswer rename_collection_command(const CommandCall& call) {
  auto id = call.args.text("collectionId");
  if (!id) return pass_error(id);
  auto name = call.args.text("name");
  if (!name) return pass_error(name);
  return answer_json(call.state->database.rename_collection(*id, *name));
}

// A successful delete answers JSON null, not a record.
CommandAnswer delete_collection_command(const CommandCall& call) {
  auto id = call.args.text("collectionId");
  if (!id) return pass_error(id);
  return answer_null(call.state->database.delete_collection(*id));
}

// The answer is the full collection list the store returns after reordering, not just the ids that
// were sent.
CommandAnswer reorder_collections_command(const CommandCall& call) {
  auto ids = call.args.text_list("collectionIds");
  if (!ids) return pass_error(ids);
  auto collections = call.state->database.reorder_collections(*ids);
  if (!collections) return pass_error(collections);
  return records_text(*collections);
}

// Both the collection id and the list of object ids must be present and all strings before the
// store is called.
CommandAnswer add_memory_objects_to_collection_command(const CommandCall& call) {
  auto id = call.args.text("collectionId");
  if (!id) return pass_error(id);
  auto object_ids = call.args.text_list("memoryObjectIds");
  if (!object_ids) return pass_error(object_ids);
  return answer_null(call.state->database.add_memory_objects_to_collection(*id, *object_ids));
}

CommandAnswer remove_memory_objects_from_collection_command(const CommandCall& call) {
  auto id = call.args.text("collectionId");
  if (!id) return pass_error(id);
  auto object_ids = call.args.text_list("memoryObjectIds");
  if (!object_ids) return pass_error(object_ids);
  return answer_null(call.state->database.remove_memory_objects_from_collection(*id, *object_ids));
}

}  // namespace quorin
