// Reading memory objects back: one by id, the tags of one, and the sorted listings.

#include <array>

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {

using sqlite::Statement;

namespace {

// Every listed object's tags in one query: the ids travel as one JSON array, and each tag row
// names its object by the id's position in it. Sorted like tags_for_memory_object's within each
// object (normalized names are unique).
constexpr const char* kListedTagsQuery =
    "SELECT listed.key, tags.name FROM json_each(?1) AS listed "
    "INNER JOIN memory_object_tags ON memory_object_tags.memory_object_id = listed.value "
    "INNER JOIN tags ON tags.id = memory_object_tags.tag_id "
    "ORDER BY listed.key ASC, tags.normalized_name ASC";

// The ids as a JSON array of strings (ids are valid UTF-8: the row reader makes them so).
std::string id_array(const std::vector<MemoryObjectRecord>& records) {
  std::string out = "[";
  for (const auto& record : records) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (const char c : record.id) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      } else {
        out += c;
      }
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Appends each record's tags, with tags_for_memory_object's messages.
Status read_listed_tags(Connection& connection, std::vector<MemoryObjectRecord>& records) {
  if (records.empty()) return {};
  auto select = Statement::kept(connection, kListedTagsQuery);
  if (!select) return fail("Could not prepare tag query: {}", select.error());
  if (auto bound = select->bind(1, id_array(records)); !bound) {
    return fail("Could not read MemoryObject tags: {}", bound.error());
  }
  return sqlite::for_each_row(
      *select, "Could not read MemoryObject tags: {}", "Could not read tag row: {}",
      [&](const Statement& row) -> Status {
        auto tag = row.row<int64_t, std::string>();
        if (!tag) return fail("Could not read tag row: {}", tag.error());
        auto& [position, name] = *tag;
        if (position < 0 || static_cast<size_t>(position) >= records.size()) {
          return fail("Could not read tag row: tag of an object not listed");
        }
        records[static_cast<size_t>(position)].tags.push_back(std::move(name));
        return {};
      });
}

// The listing's query for each form, built once: [in a collection][by title][descending].
const std::string& listing_query(bool in_collection, bool by_title, bool descending) {
  static const auto kQueries = [] {
    std::array<std::string, 8> queries;
    for (int form = 0; form < 8; ++form) {
      const bool collection = (form & 4) != 0;
      const std::string p = collection ? "mo." : "";
      const char* direction = (form & 1) != 0 ? "DESC" : "ASC";
      const std::string order =
          (form & 2) == 0
              ? fmt::format("{0}captured_at {1}, {0}title COLLATE NOCASE ASC, {0}id ASC", p,
                            direction)
              : fmt::format("{0}title COLLATE NOCASE {1}, {0}captured_at DESC, {0}id ASC", p,
                            direction);
      queries[static_cast<size_t>(form)] =
          collection
              ? fmt::format(
                    "SELECT {} FROM memory_objects mo "
                    "INNER JOIN collection_memory_objects cmo ON cmo.memory_object_id = mo.id "
                    "WHERE mo.deleted_at IS NULL AND cmo.collection_id = ?1 ORDER BY {} LIMIT ?2",
                    store::memory_object_columns("mo."), order)
              : fmt::format(
                    "SELECT {} FROM memory_objects WHERE deleted_at IS NULL ORDER BY {} LIMIT ?1",
                    store::memory_object_columns(), order);
    }
    return queries;
  }();
  return kQueries[(in_collection ? 4 : 0) + (by_title ? 2 : 0) + (descending ? 1 : 0)];
}

}  // namespace

Result<std::vector<std::string>> QuorinDatabase::tags_for_memory_object(
    Connection& connection, std::string_view memory_object_id) {
  auto select = Statement::kept(connection,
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
  auto select = Statement::kept(connection, kQuery);
  Status ok = select ? select->bind_all(memory_object_id) : pass_error(select);
  if (ok) ok = store::step_to_row(*select);
  if (!ok) return fail("Could not read saved MemoryObject: {}", ok.error());
  auto record = store::read_memory_object(*select);
  if (!record) return fail("Could not read saved MemoryObject: {}", record.error());
  // Done with the row: ends the read before the tag query starts its own.
  select->reset();
  auto tags = tags_for_memory_object(connection, memory_object_id);
  if (!tags) return pass_error(tags);
  record->tags = std::move(*tags);
  return record;
}

// The page of objects in one query, then all their tags in one more: two statements, both kept
// with the connection, whatever the number of objects.
Result<std::vector<MemoryObjectRecord>> QuorinDatabase::list_memory_objects_sorted(
    uint32_t limit, const std::optional<std::string>& collection_id, bool by_title,
    bool descending) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  auto select =
      Statement::kept(*connection, listing_query(collection_id.has_value(), by_title, descending));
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
        records.push_back(std::move(*record));
        return {};
      });
  if (!read) return pass_error(read);
  select->reset();
  if (Status tags = read_listed_tags(*connection, records); !tags) return pass_error(tags);
  return records;
}

}  // namespace quorin
