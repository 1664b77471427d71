/*
 * Tests the collection methods of QuorinDatabase against a store built by StoreTest. They cover
 * trimming and appending on create, reading back on rename, renumbering on reorder,
 * case-insensitive ties, membership of live objects only, and deletes that keep objects. order()
 * renders the listing as "name:position " pairs, so one string comparison checks both order and
 * numbering.
 */
#include <gtest/gtest.h>

#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

class Collections : public test_support::StoreTest {
 protected:
  std::string order() {
    std::string out;
    const auto listed = database_.list_collections();
    for (const auto& c : listed.value()) {
      out += c.name + ":" + std::to_string(c.sort_order) + " ";
    }
    return out;
  }
};

TEST_F(Collections, CreatingTrimsAndAppends) {
  auto first = database_.create_collection("  Receipts \t");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "Receipts");
  EXPECT_EQ(first->sort_order, 0);
  EXPECT_EQ(first->item_count, 0);
  EXPECT_EQ(first->created_at, first->updated_at);
  // Moving the only folder to position 7 shows that creation appends after the highest order (8)
  // rather than after the count.
  exec("UPDATE collections SET sort_order = 7");
  EXPECT_EQ(database_.create_collection("Next")->sort_order, 8);
  EXPECT_EQ(database_.create_collection("   ").error(), "Folder name cannot be empty.");
}

TEST_F(Collections, RenamingReadsTheCollectionBack) {
  const auto created = database_.create_collection("Old");
  const auto object = store_file("a.png", "a");
  ASSERT_TRUE(database_.add_memory_objects_to_collection(created->id, {object.id}));
  auto renamed = database_.rename_collection(created->id, " New ");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->name, "New");
  // The read-back record counts the member added before the rename.
  EXPECT_EQ(renamed->item_count, 1);
  EXPECT_EQ(database_.rename_collection("missing", "X").error(), "Folder was not found.");
  EXPECT_EQ(database_.rename_collection(created->id, "").error(), "Folder name cannot be empty.");
}

TEST_F(Collections, ReorderingPutsNamedOnesFirstAndRenumbers) {
  const auto a = database_.create_collection("A")->id;
  ASSERT_TRUE(database_.create_collection("B"));
  const auto c = database_.create_collection("C")->id;
  EXPECT_EQ(order(), "A:0 B:1 C:2 ");
  auto reordered = database_.reorder_collections({c, a});
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(order(), "C:0 A:1 B:2 ");
  // A repeated id is placed once, at its first position.
  ASSERT_TRUE(database_.reorder_collections({a, a, c}).has_value());
  EXPECT_EQ(order(), "A:0 C:1 B:2 ");
  // An unknown id refuses the whole reorder, and the order below is unchanged.
  EXPECT_EQ(database_.reorder_collections({c, "X"}).error(), "Folder was not found.");
  EXPECT_EQ(order(), "A:0 C:1 B:2 ");

  // After every folder is forced to position 5 with an old timestamp, an empty reorder renumbers
  // them all by name and restamps each one.
  exec("UPDATE collections SET sort_order = 5, updated_at = 1");
  ASSERT_TRUE(database_.reorder_collections({}).has_value());
  EXPECT_EQ(order(), "A:0 B:1 C:2 ");  // equal positions list by name
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM collections WHERE updated_at = 1"), 0);
}

TEST_F(Collections, EqualPositionsListByNameIgnoringCase) {
  ASSERT_TRUE(database_.create_collection("Banana"));
  ASSERT_TRUE(database_.create_collection("apple"));
  exec("UPDATE collections SET sort_order = 0");
  // The tie lists "apple" before "Banana", so the name sort ignores case.
  EXPECT_EQ(order(), "apple:0 Banana:0 ");
}

TEST_F(Collections, MembershipAddsLiveObjectsOnceAndRemovesQuietly) {
  const auto collection = database_.create_collection("Box")->id;
  const auto one = store_file("one.png", "1").id;
  const auto two = store_file("two.png", "2").id;
  // A missing id and a repeated id add nothing extra, so the count stays at 1.
  ASSERT_TRUE(database_.add_memory_objects_to_collection(collection, {one, "missing", one}));
  EXPECT_EQ(database_.list_collections()->front().item_count, 1);
  EXPECT_EQ(database_.add_memory_objects_to_collection("nope", {one}).error(),
            "Folder was not found.");
  // With an empty list, even an unknown folder succeeds.
  EXPECT_TRUE(database_.add_memory_objects_to_collection("nope", {}).has_value());

  ASSERT_TRUE(database_.add_memory_objects_to_collection(collection, {two}));
  // Removing a pair that is not there, or from an unknown folder, succeeds quietly.
  ASSERT_TRUE(database_.remove_memory_objects_from_collection(collection, {one, "missing"}));
  EXPECT_TRUE(database_.remove_memory_objects_from_collection("nope", {two}).has_value());
  // Only "two" remains in the folder after the removal.
  EXPECT_EQ(database_.list_memory_objects_sorted(10, collection, false, false)->size(), 1u);
}

TEST_F(Collections, DeletingKeepsTheObjects) {
  const auto collection = database_.create_collection("Box")->id;
  const auto one = store_file("one.png", "1").id;
  ASSERT_TRUE(database_.add_memory_objects_to_collection(collection, {one}));
  ASSERT_TRUE(database_.delete_collection(collection).has_value());
  // Deleting the folder removes its assignment rows but keeps the memory object, and a second
  // delete reports it missing.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM collection_memory_objects"), 0);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects"), 1);
  EXPECT_EQ(database_.delete_collection(collection).error(), "Folder was not found.");
}

}  // namespace
}  // namespace quorin
