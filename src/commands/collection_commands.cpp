// The collection commands (shown to the user as folders): straight calls into the store.

#include "commands/command_answers.h"
#include "commands/command_table.h"

namespace quorin {

Result<OrderedJson> list_collections_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto collections = (*state)->database.list_collections();
  if (!collections) return std::unexpected(std::move(collections.error()));
  return records_json(*collections);
}

Result<OrderedJson> create_collection_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto name = call.args.text("name");
  if (!name) return std::unexpected(std::move(name.error()));
  return answer_json((*state)->database.create_collection(*name));
}

Result<OrderedJson> rename_collection_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("collectionId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto name = call.args.text("name");
  if (!name) return std::unexpected(std::move(name.error()));
  return answer_json((*state)->database.rename_collection(*id, *name));
}

Result<OrderedJson> delete_collection_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("collectionId");
  if (!id) return std::unexpected(std::move(id.error()));
  return answer_null((*state)->database.delete_collection(*id));
}

Result<OrderedJson> reorder_collections_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto ids = call.args.text_list("collectionIds");
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto collections = (*state)->database.reorder_collections(*ids);
  if (!collections) return std::unexpected(std::move(collections.error()));
  return records_json(*collections);
}

Result<OrderedJson> add_memory_objects_to_collection_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("collectionId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto object_ids = call.args.text_list("memoryObjectIds");
  if (!object_ids) return std::unexpected(std::move(object_ids.error()));
  return answer_null((*state)->database.add_memory_objects_to_collection(*id, *object_ids));
}

Result<OrderedJson> remove_memory_objects_from_collection_command(const CommandCall& call) {
  auto state = call.state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto id = call.args.text("collectionId");
  if (!id) return std::unexpected(std::move(id.error()));
  auto object_ids = call.args.text_list("memoryObjectIds");
  if (!object_ids) return std::unexpected(std::move(object_ids.error()));
  return answer_null((*state)->database.remove_memory_objects_from_collection(*id, *object_ids));
}

}  // namespace quorin
