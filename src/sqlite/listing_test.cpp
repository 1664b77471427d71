/*
 * Tests the sorted listing and the single-object read against one store. The fixture's `add`
 * stores a file and then forces its capture time with SQL, and `titles` reduces a listing to its
 * titles. The tests cover the order for each key and direction with its tie-breakers, limits,
 * collection filters and soft-deleted rows, and tag order by normalized name. They also check that
 * every listing form gives the same records as reading each object alone, and the exact read error
 * messages.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

class Listing : public test_support::StoreTest {
 protected:
  // Lists with the given options and keeps only the titles; a failed listing marks the test failed
  // and yields an empty vector, so later comparisons still run.
  std::vector<std::string> titles(uint32_t limit, const std::optional<std::string>& collection,
                                  bool by_title, bool descending) {
    auto listed = database_.list_memory_objects_sorted(limit, collection, by_title, descending);
    EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error());
    std::vector<std::string> out;
    for (const auto& record : listed.value_or(std::vector<MemoryObjectRecord>{})) {
      out.push_back(record.title);
    }
    return out;
  }

  std::string add(const std::string& title, int64_t captured_at) {
    // The content joins title and time ("A" at 100 gives "A100", at 50 gives "A50"), so no two
    // calls store the same bytes even when titles repeat.
    const auto record = store_file(title + ".png", title + std::to_string(captured_at));
    // The capture time is set afterwards by SQL, so each test controls the sort key exactly; the
    // generated id is pasted straight into the statement.
    exec("UPDATE memory_objects SET captured_at = " + std::to_string(captured_at) +
         " WHERE id = '" + record.id + "'");
    return record.id;
  }

  using Titles = std::vector<std::string>;
};

// Three objects share time 100, so they show the title tie-breaker: by time, ties are always title
// ascending without case (A, b, c) in both directions, and limits of 0 and 2 cut the descending
// page.
TEST_F(Listing, OrdersByEachKeyWithFixedTieBreakers) {
  add("b", 100);
  add("A", 100);
  add("c", 100);
  add("d", 50);
  add("d2", 200);
  // Descending time: d2 (200), then A, b, c at 100 in title order, then d (50).
  EXPECT_EQ(titles(10, {}, false, true), (Titles{"d2", "A", "b", "c", "d"}));
  // Ascending time puts d (50) first, and the tied three keep A, b, c rather than reversing.
  EXPECT_EQ(titles(10, {}, false, false), (Titles{"d", "A", "b", "c", "d2"}));
  EXPECT_EQ(titles(10, {}, true, false), (Titles{"A", "b", "c", "d", "d2"}));
  // Descending by title fully reverses the order, since no titles are equal here.
  EXPECT_EQ(titles(10, {}, true, true), (Titles{"d2", "d", "c", "b", "A"}));
  EXPECT_EQ(titles(0, {}, false, true), Titles{});
  EXPECT_EQ(titles(2, {}, false, true), (Titles{"d2", "A"}));
}

// With equal titles the tie-breaker is capture time descending, whatever the title direction, so
// the newer object is first both times.
TEST_F(Listing, EqualTitlesListTheNewerFirstInBothDirections) {
  const auto older = add("same", 10);
  // Stored under another name and then retitled by SQL, because the stored title comes from the
  // file name ("Shot.png" gives "Shot" below).
  const auto newer = store_file("x.png", "other").id;
  exec("UPDATE memory_objects SET title = 'same', captured_at = 20 WHERE id = '" + newer + "'");
  for (bool descending : {false, true}) {
    auto listed = database_.list_memory_objects_sorted(10, {}, true, descending);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, newer);
    EXPECT_EQ((*listed)[1].id, older);
  }
}

TEST_F(Listing, ACollectionFilterListsOnlyItsLiveMembers) {
  add("a", 1);
  const auto b = add("b", 2);
  const auto c = add("c", 3);
  const auto gone = add("gone", 4);
  auto collection = database_.create_collection("Receipts");
  ASSERT_TRUE(collection.has_value());
  // Members are added in the order c, b, gone; the listing order does not depend on insertion
  // order.
  ASSERT_TRUE(database_.add_memory_objects_to_collection(collection->id, {c, b, gone}).has_value());
  // The member is soft-deleted after joining, so it stays in the collection table but must drop
  // out of the listing.
  exec("UPDATE memory_objects SET deleted_at = 1 WHERE id = '" + gone + "'");

  EXPECT_EQ(titles(10, collection->id, false, false), (Titles{"b", "c"}));
  EXPECT_EQ(titles(10, collection->id, false, true), (Titles{"c", "b"}));
  EXPECT_EQ(titles(10, collection->id, true, false), (Titles{"b", "c"}));
  EXPECT_EQ(titles(1, collection->id, true, true), (Titles{"c"}));
  // An unknown collection id is not an error; it yields an empty list.
  EXPECT_EQ(titles(10, std::string("no-such-collection"), false, false), Titles{});
  // Soft-deleted rows are left out of the plain listing too.
  EXPECT_EQ(titles(10, {}, false, false), (Titles{"a", "b", "c"}));
}

TEST_F(Listing, ReadsObjectsWithTagsSortedByNormalizedName) {
  const auto record = store_file("Shot.png", "pixels");
  // Tag rows are written directly in column order (id, name, normalized_name, source, created_at);
  // t3's normalized name is left as 'Zed' on purpose.
  exec(
      "INSERT INTO tags VALUES ('t1', 'beta', 'beta', 'ai', 1), ('t2', 'Alpha', 'alpha', 'ai', "
      "2), ('t3', 'Zed', 'Zed', 'ai', 0);"
      "INSERT INTO memory_object_tags VALUES ('" +
      record.id + "', 't1', NULL, 'ai', 0), ('" + record.id + "', 't2', NULL, 'ai', 0), ('" +
      record.id + "', 't3', NULL, 'ai', 0);");
  Connection connection = connect();
  auto read = QuorinDatabase::memory_object_by_id(connection, record.id);
  ASSERT_TRUE(read.has_value());
  // Byte order of the normalized names: 'Z' sorts before lower-case letters.
  EXPECT_EQ(read->tags, (Titles{"Zed", "Alpha", "beta"}));
  EXPECT_EQ(read->title, "Shot");
  EXPECT_EQ(read->summary, std::nullopt);
  // A NULL summary serializes as JSON null, not as a missing key.
  EXPECT_EQ(read->to_json()["summary"], nullptr);
  // The listing's tag reading must match the single read for the same object.
  EXPECT_EQ(database_.list_memory_objects_sorted(1, {}, false, false)->front().tags, read->tags);
}

// The listing reads a page and then all its tags at once; every form must give the records that
// reading each object alone gives, in the order of the listing's own ORDER BY.
TEST_F(Listing, EveryFormListsTheRecordsReadOneByOneInItsOrder) {
  // Indexes 0–5: b@100, A@100, c@300, A@50, d@200, gone@250; the two "A"s and the two objects at
  // 100 exercise every tie-breaker.
  std::vector<std::string> ids = {add("b", 100), add("A", 100), add("c", 300),
                                  add("A", 50),  add("d", 200), add("gone", 250)};
  // An id that must be escaped on its way into the tag query.
  exec("UPDATE memory_objects SET id = 'q\"uo\\te' || char(9) WHERE id = '" + ids[2] + "'");
  ids[2] = "q\"uo\\te\t";
  exec(
      "INSERT INTO tags VALUES ('t1', 'beta', 'beta', 'ai', 1), ('t2', 'Alpha', 'alpha', 'ai', 2),"
      " ('t3', 'Zed', 'Zed', 'ai', 0), ('t4', 'mid', 'mid', 'ai', 3)");
  // Pairs of (object index, tag id); objects 1, 2 and 4 get different tag sets in different
  // insertion orders, and index 3 gets none.
  const std::vector<std::pair<size_t, const char*>> links = {
      {0, "t1"}, {0, "t2"}, {0, "t3"}, {1, "t3"}, {2, "t4"}, {2, "t1"},
      {4, "t1"}, {4, "t4"}, {4, "t2"}, {5, "t1"}};
  for (const auto& [object, tag] : links) {
    exec(fmt::format("INSERT INTO memory_object_tags VALUES ('{}', '{}', NULL, 'ai', 0)",
                     object == 2 ? "q\"uo\\te' || char(9) || '" : ids[object], tag));
  }
  auto collection = database_.create_collection("Mixed");
  ASSERT_TRUE(collection.has_value());
  // Index 1 is left out of the collection and index 5 is deleted next, so the collection form
  // lists only 4, 2, 0 and 3.
  ASSERT_TRUE(database_
                  .add_memory_objects_to_collection(collection->id,
                                                    {ids[4], ids[2], ids[0], ids[5], ids[3]})
                  .has_value());
  exec("UPDATE memory_objects SET deleted_at = 1 WHERE title = 'gone'");

  Connection connection = connect();
  // Runs a query and collects its first column as text, giving the expected id order straight from
  // SQLite.
  const auto ordered_ids = [&](const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  // Sixteen forms: collection or not, each key, each direction, and a full page (10) or a cut one
  // (3).
  for (const bool in_collection : {false, true}) {
    for (const bool by_title : {false, true}) {
      for (const bool descending : {false, true}) {
        for (const uint32_t limit : {10u, 3u}) {
          const std::string direction = descending ? "DESC" : "ASC";
          // The reference ORDER BY. By title: title without case, then newer first, then id. By
          // time: time, then title ascending without case, then id.
          const std::string order =
              by_title ? "mo.title COLLATE NOCASE " + direction + ", mo.captured_at DESC, mo.id"
                       : "mo.captured_at " + direction + ", mo.title COLLATE NOCASE, mo.id";
          const auto expected = ordered_ids(fmt::format(
              "SELECT mo.id FROM memory_objects mo WHERE mo.deleted_at IS NULL {} ORDER BY {} "
              "LIMIT {}",
              in_collection ? "AND mo.id IN (SELECT memory_object_id FROM "
                              "collection_memory_objects WHERE collection_id = '" +
                                  collection->id + "')"
                            : "",
              order, limit));
          const auto form = fmt::format("collection {} by title {} descending {} limit {}",
                                        in_collection, by_title, descending, limit);
          auto listed = database_.list_memory_objects_sorted(
              limit, in_collection ? std::optional(collection->id) : std::nullopt, by_title,
              descending);
          ASSERT_TRUE(listed.has_value()) << form << ": " << listed.error();
          ASSERT_EQ(listed->size(), expected.size()) << form;
          for (size_t n = 0; n < expected.size(); ++n) {
            const auto& record = (*listed)[n];
            // Each listed record is compared with a separate single read of the id expected at
            // that position.
            auto alone = QuorinDatabase::memory_object_by_id(connection, expected[n]);
            ASSERT_TRUE(alone.has_value()) << alone.error();
            EXPECT_EQ(record.id, expected[n]) << form << " at " << n;
            EXPECT_EQ(record.tags, alone->tags) << form << " at " << n;
            EXPECT_EQ(record.title, alone->title) << form;
            EXPECT_EQ(record.local_path, alone->local_path) << form;
            EXPECT_EQ(record.captured_at, alone->captured_at) << form;
          }
        }
      }
    }
  }
  // The tags read alone, byte order of normalized names.
  EXPECT_EQ(QuorinDatabase::memory_object_by_id(connection, ids[4])->tags,
            (Titles{"Alpha", "beta", "mid"}));
  // The escaped id still finds its two tags: beta before mid.
  EXPECT_EQ(QuorinDatabase::memory_object_by_id(connection, ids[2])->tags,
            (Titles{"beta", "mid"}));
}

TEST_F(Listing, MissingRowsAndBadColumnsAreReadErrors) {
  Connection connection = connect();
  // A missing id gives the no-rows failure under the single-read prefix.
  EXPECT_EQ(QuorinDatabase::memory_object_by_id(connection, "nope").error(),
            "Could not read saved MemoryObject: Query returned no rows");
  const auto record = store_file("a.png", "a");
  // A NULL in the non-optional local_path column makes the row unreadable.
  exec("UPDATE memory_objects SET local_path = NULL WHERE id = '" + record.id + "'");
  EXPECT_EQ(QuorinDatabase::memory_object_by_id(connection, record.id).error(),
            "Could not read saved MemoryObject: Invalid column type Null at index: 5, name: "
            "local_path");
  // The listing fails on the same bad row with its own prefix instead of skipping it.
  EXPECT_EQ(database_.list_memory_objects_sorted(5, {}, false, false).error(),
            "Could not read MemoryObject row: Invalid column type Null at index: 5, name: "
            "local_path");
}

}  // namespace
}  // namespace quorin
