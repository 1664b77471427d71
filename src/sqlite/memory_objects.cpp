// Reading memory objects back: one by id, the tags of one, and the sorted listings.

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {

using sqlite::Statement;

Result<std::vector<std::string>> QuorinDatabase::tags_for_memory_object(
    Connection& connection, std::string_view memory_object_id) {
  auto select = Statement::prepare(connection,
                                   "SELECT tags.name FROM memory_object_tags "
                                   "INNER JOIN tags ON tags.id = memory_object_tags.tag_id "
                                   "WHERE memory_object_tags.memory_object_id = ?1 "
                                   "ORDER BY tags.normalized_name ASC");
  if (!select) return fail("Could not prepare tag query: {}", select.error());
  if (auto bound = select->bind_all(memory_object_id); !bound) {
    return fail("Could not read MemoryObject tags: {}", bound.error());
  }
  return sqlite::text_rows(*select, "Could not read MemoryObject tags: {}",
                           "Could not read tag row: {}", "Could not read tag row: {}");
}

Result<MemoryObjectRecord> QuorinDatabase::memory_object(std::string_view memory_object_id) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  return memory_object_by_id(*connection, memory_object_id);
}

Result<MemoryObjectRecord> QuorinDatabase::memory_object_by_id(Connection& connection,
                                                               std::string_view memory_object_id) {
  static const std::string kQuery =
      fmt::format("SELECT {} FROM memory_objects WHERE id = ?1", store::memory_object_columns());
  auto select = Statement::prepare(connection, kQuery, memory_object_id);
  Status ok = select ? store::step_to_row(*select) : pass_error(select);
  if (!ok) return fail("Could not read saved MemoryObject: {}", ok.error());
  auto record = store::read_memory_object(*select);
  if (!record) return fail("Could not read saved MemoryObject: {}", record.error());
  auto tags = tags_for_memory_object(connection, memory_object_id);
  if (!tags) return pass_error(tags);
  record->tags = std::move(*tags);
  return record;
}

Result<std::vector<MemoryObjectRecord>> QuorinDatabase::list_memory_objects_sorted(
    uint32_t limit, const std::optional<std::string>& collection_id, bool by_title,
    bool descending) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  const std::string p = collection_id ? "mo." : "";
  std::string order;
  if (!by_title) {
    order = fmt::format("{0}captured_at {1}, {0}title COLLATE NOCASE ASC, {0}id ASC", p,
                        descending ? "DESC" : "ASC");
  } else {
    order = fmt::format("{0}title COLLATE NOCASE {1}, {0}captured_at DESC, {0}id ASC", p,
                        descending ? "DESC" : "ASC");
  }
  std::string sql;
  if (collection_id) {
    sql = fmt::format(
        "SELECT {} FROM memory_objects mo "
        "INNER JOIN collection_memory_objects cmo ON cmo.memory_object_id = mo.id "
        "WHERE mo.deleted_at IS NULL AND cmo.collection_id = ?1 ORDER BY {} LIMIT ?2",
        store::memory_object_columns("mo."), order);
  } else {
    sql = fmt::format("SELECT {} FROM memory_objects WHERE deleted_at IS NULL ORDER BY {} LIMIT ?1",
                      store::memory_object_columns(), order);
  }

  auto select = Statement::prepare(*connection, sql);
  if (!select) return fail("Could not prepare memory object query: {}", select.error());
  Status bound = collection_id ? select->bind_all(*collection_id, static_cast<int64_t>(limit))
                               : select->bind_all(static_cast<int64_t>(limit));
  if (!bound) return fail("Could not list MemoryObjects: {}", bound.error());

  std::vector<MemoryObjectRecord> records;
  auto read = sqlite::for_each_row(
      *select, "Could not list MemoryObjects: {}", "Could not read MemoryObject row: {}",
      [&](const Statement& row) -> Status {
        auto record = store::read_memory_object(row);
        if (!record) return fail("Could not read MemoryObject row: {}", record.error());
        auto tags = tags_for_memory_object(*connection, record->id);
        if (!tags) return pass_error(tags);
        record->tags = std::move(*tags);
        records.push_back(std::move(*record));
        return {};
      });
  if (!read) return pass_error(read);
  return records;
}

}  // namespace quorin
