// Collections, which the user sees as folders.

#include <algorithm>
#include <unordered_set>

#include "core/text.h"
#include "core/uuid.h"
#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

using sqlite::Statement;
using sqlite::Transaction;

// Shared select for one record per collection. The LEFT JOIN keeps collections without members,
// and COUNT over the null column gives them 0. Callers append their WHERE, GROUP BY or ORDER BY,
// which is why the text ends in a space.
constexpr const char* kCollectionQuery =
    "SELECT c.id, c.name, COUNT(cmo.memory_object_id) AS item_count, c.sort_order, c.created_at, "
    "c.updated_at FROM collections c "
    "LEFT JOIN collection_memory_objects cmo ON cmo.collection_id = c.id ";

// The column types and order must match kCollectionQuery's select list: id, name, item_count,
// sort_order, created_at, updated_at.
Result<CollectionRecord> read_collection(const Statement& row) {
  auto columns = row.row<std::string, std::string, int64_t, int64_t, int64_t, int64_t>();
  if (!columns) return pass_error(columns);
  auto& [id, name, count, order, created, updated] = *columns;
  return CollectionRecord{std::move(id), std::move(name), count, order, created, updated};
}

// Orders by sort_order, then by name ignoring case, so tied positions still list in a fixed order
// ("apple" before "Banana"). The first row that cannot be read ends the listing with an error.
Result<std::vector<CollectionRecord>> list_on(Connection& connection) {
  auto select = Statement::prepare(
      connection, std::string(kCollectionQuery) +
                      "GROUP BY c.id ORDER BY c.sort_order ASC, c.name COLLATE NOCASE ASC");
  if (!select) return fail("Could not prepare collections query: {}", select.error());
  std::vector<CollectionRecord> records;
  auto read = sqlite::for_each_row(
      *select, "Could not list collections: {}", "Could not read collection row: {}",
      [&](const Statement& row) -> Status {
        auto record = read_collection(row);
        if (!record) return fail("Could not read collection row: {}", record.error());
        records.push_back(std::move(*record));
        return {};
      });
  if (!read) return pass_error(read);
  return records;
}

}  // namespace

Result<std::vector<CollectionRecord>> QuorinDatabase::list_collections() const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  return list_on(*connection);
}

Result<CollectionRecord> QuorinDatabase::create_collection(std::string_view name) const {
  // The name is made valid UTF-8 and then trimmed, so "  Receipts \t" is stored as "Receipts". A
  // name that is empty or all whitespace is refused before the database is touched.
  const std::string trimmed = trim_unicode_whitespace(lossy_utf8(name));
  if (trimmed.empty()) return fail("Folder name cannot be empty.");
  const int64_t now = current_timestamp_ms();
  const std::string id = new_uuid_v4();
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  int64_t position = 0;
  {
    // The new folder goes after the current last one: with orders up to 7 it gets 8, and with no
    // collections COALESCE gives -1 + 1 = 0.
    auto select = Statement::prepare(*connection,
                                     "SELECT COALESCE(MAX(sort_order), -1) + 1 FROM collections");
    // Each step runs only if the one before it succeeded, so the first error is what reaches the
    // single failure message.
    Status ok = select ? store::step_to_row(*select) : pass_error(select);
    auto value = ok ? select->integer(0) : pass_error(ok);
    if (!value) return fail("Could not determine folder position: {}", value.error());
    position = *value;
  }
  auto inserted =
      sqlite::write(*connection,
                    "INSERT INTO collections (id, name, sort_order, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?4)",
                    id, trimmed, position, now);
  if (!inserted) return fail("Could not create collection: {}", inserted.error());
  // Built from the values just written rather than read back; a new folder has no members, so its
  // count is 0.
  return CollectionRecord{id, trimmed, 0, position, now, now};
}

Result<CollectionRecord> QuorinDatabase::rename_collection(std::string_view collection_id,
                                                           std::string_view name) const {
  const std::string trimmed = trim_unicode_whitespace(lossy_utf8(name));
  if (trimmed.empty()) return fail("Folder name cannot be empty.");
  const int64_t now = current_timestamp_ms();
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto renamed =
      sqlite::write(*connection, "UPDATE collections SET name = ?1, updated_at = ?2 WHERE id = ?3",
                    trimmed, now, collection_id);
  if (!renamed) return fail("Could not rename collection: {}", renamed.error());
  // A write that changed no rows means no collection has that id.
  if (*renamed == 0) return fail("Folder was not found.");
  // Read back through the shared query, because the returned record needs the item count and sort
  // order, which the rename does not know.
  auto select = Statement::prepare(
      *connection, std::string(kCollectionQuery) + "WHERE c.id = ?1 GROUP BY c.id", collection_id);
  Status ok = select ? store::step_to_row(*select) : pass_error(select);
  if (!ok) return fail("Folder was not found: {}", ok.error());
  auto record = read_collection(*select);
  if (!record) return fail("Folder was not found: {}", record.error());
  return record;
}

Status QuorinDatabase::delete_collection(std::string_view collection_id) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // Assignments and the collection are removed in one transaction, so a failure keeps both; the
  // memory objects themselves are never deleted.
  auto transaction = Transaction::begin(*connection, "BEGIN DEFERRED");
  if (!transaction) {
    return fail("Could not start collection delete transaction: {}", transaction.error());
  }
  if (auto removed = sqlite::write(*connection,
                                   "DELETE FROM collection_memory_objects WHERE collection_id = ?1",
                                   collection_id);
      !removed) {
    return fail("Could not delete collection assignments: {}", removed.error());
  }
  // For an unknown id, the assignment delete matched nothing and this delete counts zero rows,
  // which turns into an error before the commit.
  auto removed = sqlite::write(*connection, "DELETE FROM collections WHERE id = ?1", collection_id);
  if (!removed) return fail("Could not delete collection: {}", removed.error());
  if (*removed == 0) return fail("Folder was not found.");  // rolls back
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save collection deletion: {}", committed.error());
  }
  return {};
}

Result<std::vector<CollectionRecord>> QuorinDatabase::reorder_collections(
    const std::vector<std::string>& collection_ids) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);

  std::vector<std::string> current;
  {
    // The current order, in the same order list_collections uses, decides where the collections
    // left out of the request go.
    auto select = Statement::prepare(
        *connection, "SELECT id FROM collections ORDER BY sort_order ASC, name COLLATE NOCASE ASC");
    if (!select) return fail("Could not prepare folder order query: {}", select.error());
    auto ids = sqlite::text_rows(*select, "Could not read folder order: {}",
                                 "Could not read folder id: {}", "Could not read folder id: {}");
    if (!ids) return pass_error(ids);
    current = std::move(*ids);
  }

  const std::unordered_set<std::string> existing(current.begin(), current.end());
  std::unordered_set<std::string> placed;
  std::vector<std::string> order;
  // Requested ids come first, in the order given. An unknown id fails the whole call before
  // anything is written, and a repeated id keeps only its first place: {a, a, c} over A, B, C
  // gives A, C.
  for (const auto& id : collection_ids) {
    if (!existing.contains(id)) return fail("Folder was not found.");
    if (placed.insert(id).second) order.push_back(id);
  }
  // Collections left out follow in their current order, so {c, a} over A:0 B:1 C:2 gives C:0 A:1
  // B:2.
  for (const auto& id : current) {
    if (placed.insert(id).second) order.push_back(id);
  }

  const int64_t now = current_timestamp_ms();
  {
    auto transaction = Transaction::begin(*connection, "BEGIN DEFERRED");
    if (!transaction) {
      return fail("Could not start folder reorder transaction: {}", transaction.error());
    }
    auto update = Statement::prepare(
        *connection, "UPDATE collections SET sort_order = ?1, updated_at = ?2 WHERE id = ?3");
    if (!update) return fail("Could not reorder folders: {}", update.error());
    // Every collection is renumbered 0..n-1 and stamped with now, even for an empty request, which
    // breaks ties such as all at 5. The first failing update returns and leaves the transaction
    // uncommitted.
    for (size_t n = 0; n < order.size(); ++n) {
      if (auto moved = update->rerun(static_cast<int64_t>(n), now, order[n]); !moved) {
        return fail("Could not reorder folders: {}", moved.error());
      }
    }
    if (auto committed = transaction->commit(); !committed) {
      return fail("Could not save folder order: {}", committed.error());
    }
  }
  // Returns the list as read after the commit.
  return list_collections();
}

Status QuorinDatabase::add_memory_objects_to_collection(
    std::string_view collection_id, const std::vector<std::string>& memory_object_ids) const {
  // An empty list succeeds without checking that the collection exists.
  if (memory_object_ids.empty()) return {};
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  {
    // A missing collection is an error, checked before the transaction, while a missing memory
    // object is skipped silently by the insert.
    auto select = Statement::prepare(*connection, "SELECT COUNT(*) FROM collections WHERE id = ?1",
                                     collection_id);
    Status ok = select ? store::step_to_row(*select) : pass_error(select);
    auto count = ok ? select->integer(0) : pass_error(ok);
    if (!count) return fail("Could not verify collection: {}", count.error());
    if (*count == 0) return fail("Folder was not found.");
  }
  const int64_t now = current_timestamp_ms();
  auto transaction = Transaction::begin(*connection, "BEGIN DEFERRED");
  if (!transaction) {
    return fail("Could not start collection assignment transaction: {}", transaction.error());
  }
  // The EXISTS guard adds nothing for an id with no live object (deleted_at set, or no row at
  // all). OR IGNORE skips conflicting rows, and the tests show an id given twice counted once.
  auto insert = Statement::prepare(
      *connection,
      "INSERT OR IGNORE INTO collection_memory_objects (collection_id, memory_object_id, "
      "created_at) SELECT ?1, ?2, ?3 WHERE EXISTS "
      "(SELECT 1 FROM memory_objects WHERE id = ?2 AND deleted_at IS NULL)");
  if (!insert) return fail("Could not add MemoryObject to collection: {}", insert.error());
  // All inserts share one timestamp and one transaction.
  for (const auto& id : memory_object_ids) {
    if (auto added = insert->rerun(collection_id, id, now); !added) {
      return fail("Could not add MemoryObject to collection: {}", added.error());
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save collection assignments: {}", committed.error());
  }
  return {};
}

Status QuorinDatabase::remove_memory_objects_from_collection(
    std::string_view collection_id, const std::vector<std::string>& memory_object_ids) const {
  // An empty list does nothing and succeeds.
  if (memory_object_ids.empty()) return {};
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  auto transaction = Transaction::begin(*connection, "BEGIN DEFERRED");
  if (!transaction) {
    return fail("Could not start collection removal transaction: {}", transaction.error());
  }
  // Neither the collection nor the objects are checked: a pair that is not there deletes zero rows
  // and still succeeds.
  auto remove = Statement::prepare(
      *connection,
      "DELETE FROM collection_memory_objects WHERE collection_id = ?1 AND memory_object_id = ?2");
  if (!remove) return fail("Could not remove MemoryObject from collection: {}", remove.error());
  for (const auto& id : memory_object_ids) {
    if (auto removed = remove->rerun(collection_id, id); !removed) {
      return fail("Could not remove MemoryObject from collection: {}", removed.error());
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not save collection removals: {}", committed.error());
  }
  return {};
}

}  // namespace quorin
