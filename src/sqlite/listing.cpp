// The sorted listings of live objects, of all or of one collection, each object with its tags.
//
// A listing runs a fixed number of queries whatever its length, each kept prepared with the
// connection, inside one read transaction so that they see one snapshot: the page of objects,
// then every listed object's tags in one query. A collection's page is ordered on its sort keys
// and rowids alone, then its rows are read by rowid: ordering the whole rows (with their text)
// in SQLite's temporary b-tree cost more than reading them.

#include <sqlite3.h>

#include <array>

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

using sqlite::Statement;

std::string listing_order(const std::string& p, bool by_title, bool descending) {
  const char* direction = descending ? "DESC" : "ASC";
  return by_title
             ? fmt::format("{0}title COLLATE NOCASE {1}, {0}captured_at DESC, {0}id ASC", p,
                           direction)
             : fmt::format("{0}captured_at {1}, {0}title COLLATE NOCASE ASC, {0}id ASC", p,
                           direction);
}

// The query of a listing's page, built once per form: for all objects, the 14 columns; for a
// collection, the rowids of its live members.
const std::string& page_query(bool in_collection, bool by_title, bool descending) {
  static const auto kQueries = [] {
    std::array<std::string, 8> queries;
    for (size_t form = 0; form < queries.size(); ++form) {
      const bool collection = (form & 4) != 0;
      const bool title = (form & 2) != 0;
      const bool down = (form & 1) != 0;
      queries[form] =
          collection
              ? fmt::format(
                    "SELECT mo.rowid FROM memory_objects mo "
                    "INNER JOIN collection_memory_objects cmo ON cmo.memory_object_id = mo.id "
                    "WHERE mo.deleted_at IS NULL AND cmo.collection_id = ?1 ORDER BY {} LIMIT ?2",
                    listing_order("mo.", title, down))
              : fmt::format(
                    "SELECT {} FROM memory_objects WHERE deleted_at IS NULL ORDER BY {} LIMIT ?1",
                    store::memory_object_columns(), listing_order("", title, down));
    }
    return queries;
  }();
  return kQueries[(in_collection ? 4 : 0) + (by_title ? 2 : 0) + (descending ? 1 : 0)];
}

// The rows of a collection's page, each with its position in the page (after the 14 columns).
const std::string& rows_by_rowid_query() {
  static const std::string kQuery = fmt::format(
      "SELECT {}, page.key FROM json_each(?1) AS page "
      "INNER JOIN memory_objects mo ON mo.rowid = page.value",
      store::memory_object_columns("mo."));
  return kQuery;
}

// Every listed object's tags: the ids travel as one JSON array and each tag row names its object
// by the id's position in it. Within an object sorted as tags_for_memory_object sorts them.
constexpr const char* kListedTagsQuery =
    "SELECT listed.key, tags.name FROM json_each(?1) AS listed "
    "INNER JOIN memory_object_tags ON memory_object_tags.memory_object_id = listed.value "
    "INNER JOIN tags ON tags.id = memory_object_tags.tag_id "
    "ORDER BY listed.key ASC, tags.normalized_name ASC";

// The ids as a JSON array of strings (the row reader makes every id valid UTF-8).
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

// A position read back from a json_each key, checked against the page's length.
Result<size_t> position_in(const Statement& row, int column, size_t count) {
  auto key = row.integer(column);
  if (!key) return pass_error(key);
  if (*key < 0 || static_cast<uint64_t>(*key) >= count) return fail("position out of the page");
  return static_cast<size_t>(*key);
}

Result<std::vector<MemoryObjectRecord>> read_page(Connection& connection, uint32_t limit,
                                                  bool by_title, bool descending) {
  auto select = Statement::kept(connection, page_query(false, by_title, descending));
  if (!select) return fail("Could not prepare memory object query: {}", select.error());
  if (auto bound = select->bind_all(static_cast<int64_t>(limit)); !bound) {
    return fail("Could not list MemoryObjects: {}", bound.error());
  }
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
  return records;
}

Result<std::vector<MemoryObjectRecord>> read_collection_page(Connection& connection,
                                                             uint32_t limit,
                                                             const std::string& collection_id,
                                                             bool by_title, bool descending) {
  auto select = Statement::kept(connection, page_query(true, by_title, descending));
  if (!select) return fail("Could not prepare memory object query: {}", select.error());
  if (auto bound = select->bind_all(collection_id, static_cast<int64_t>(limit)); !bound) {
    return fail("Could not list MemoryObjects: {}", bound.error());
  }
  std::string rowids = "[";
  size_t count = 0;
  auto ordered = sqlite::for_each_row(
      *select, "Could not list MemoryObjects: {}", "Could not read MemoryObject row: {}",
      [&](const Statement& row) -> Status {
        auto rowid = row.integer(0);
        if (!rowid) return fail("Could not read MemoryObject row: {}", rowid.error());
        fmt::format_to(std::back_inserter(rowids), "{}{}", count++ == 0 ? "" : ",", *rowid);
        return {};
      });
  if (!ordered) return pass_error(ordered);
  rowids += ']';
  if (count == 0) return std::vector<MemoryObjectRecord>();

  auto rows = Statement::kept(connection, rows_by_rowid_query());
  if (!rows) return fail("Could not prepare memory object query: {}", rows.error());
  if (auto bound = rows->bind(1, rowids); !bound) {
    return fail("Could not list MemoryObjects: {}", bound.error());
  }
  std::vector<std::optional<MemoryObjectRecord>> placed(count);
  auto read = sqlite::for_each_row(
      *rows, "Could not list MemoryObjects: {}", "Could not read MemoryObject row: {}",
      [&](const Statement& row) -> Status {
        auto record = store::read_memory_object(row);
        if (!record) return fail("Could not read MemoryObject row: {}", record.error());
        auto position = position_in(row, store::kMemoryObjectColumnCount, count);
        if (!position) return fail("Could not read MemoryObject row: {}", position.error());
        placed[*position] = std::move(*record);
        return {};
      });
  if (!read) return pass_error(read);
  std::vector<MemoryObjectRecord> records;
  records.reserve(count);
  for (auto& record : placed) {
    if (record) records.push_back(std::move(*record));
  }
  return records;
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
        auto position = position_in(row, 0, records.size());
        auto name = position ? row.text(1) : pass_error(position);
        if (!name) return fail("Could not read tag row: {}", name.error());
        records[*position].tags.push_back(std::move(*name));
        return {};
      });
}

}  // namespace

Result<std::vector<MemoryObjectRecord>> QuorinDatabase::list_memory_objects_sorted(
    uint32_t limit, const std::optional<std::string>& collection_id, bool by_title,
    bool descending) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  // Inside an outer operation's transaction its snapshot already holds.
  std::optional<sqlite::Transaction> snapshot;
  if (sqlite3_get_autocommit((*connection)->get()) != 0) {
    auto begun = sqlite::Transaction::begin(*connection, "BEGIN");
    if (!begun) return fail("Could not list MemoryObjects: {}", begun.error());
    snapshot.emplace(std::move(*begun));
  }
  auto records = collection_id
                     ? read_collection_page(*connection, limit, *collection_id, by_title,
                                            descending)
                     : read_page(*connection, limit, by_title, descending);
  if (!records) return records;
  if (Status tags = read_listed_tags(*connection, *records); !tags) return pass_error(tags);
  if (snapshot) {
    if (Status ended = snapshot->commit(); !ended) {
      return fail("Could not list MemoryObjects: {}", ended.error());
    }
  }
  return records;
}

}  // namespace quorin
