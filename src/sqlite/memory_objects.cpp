// Reading memory objects back: one by id and the tags of one (the listings: listing.cpp).

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {

using sqlite::Statement;

Result<std::vector<std::string>> QuorinDatabase::tags_for_memory_object(
    Connection& connection, std::string_view memory_object_id) {
  // Tags come through the link table; the default binary collation makes the order plain byte
  // order of normalized names, so 'Z' sorts before 'a'.
  auto select = Statement::kept(connection,
                                "SELECT tags.name FROM memory_object_tags "
                                "INNER JOIN tags ON tags.id = memory_object_tags.tag_id "
                                "WHERE memory_object_tags.memory_object_id = ?1 "
                                "ORDER BY tags.normalized_name ASC");
  if (!select) return fail("Could not prepare tag query: {}", select.error());
  // Binds the id as ?1; a bind failure is reported as a tag read failure.
  if (auto bound = select->bind_all(memory_object_id); !bound) {
    return fail("Could not read MemoryObject tags: {}", bound.error());
  }
  // Collects every row's single text column; an object with no links gives an empty vector.
  return sqlite::text_rows(*select, "Could not read MemoryObject tags: {}",
                           "Could not read tag row: {}", "Could not read tag row: {}");
}

Result<MemoryObjectRecord> QuorinDatabase::memory_object(std::string_view memory_object_id) const {
  // Uses this thread's kept connection; failing to get it is passed on unchanged.
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  return memory_object_by_id(*connection, memory_object_id);
}

Result<MemoryObjectRecord> QuorinDatabase::memory_object_by_id(Connection& connection,
                                                               std::string_view memory_object_id) {
  // Built once, on first use, from the shared column list; there is no deleted_at filter, so
  // soft-deleted objects are read too.
  static const std::string kQuery =
      fmt::format("SELECT {} FROM memory_objects WHERE id = ?1", store::memory_object_columns());
  auto select = Statement::kept(connection, kQuery);
  // Chains the steps through one Status: a prepare error skips bind and step, and a bind error
  // skips the step.
  Status ok = select ? select->bind_all(memory_object_id) : pass_error(select);
  if (ok) ok = store::step_to_row(*select);
  if (!ok) return fail("Could not read saved MemoryObject: {}", ok.error());
  auto record = store::read_memory_object(*select);
  if (!record) return fail("Could not read saved MemoryObject: {}", record.error());
  // Done with the row: ends the read before the tag query starts its own.
  select->reset();
  // The tags are read on the same connection with the same id, after the object row is read.
  auto tags = tags_for_memory_object(connection, memory_object_id);
  if (!tags) return pass_error(tags);
  record->tags = std::move(*tags);
  return record;
}

}  // namespace quorin
