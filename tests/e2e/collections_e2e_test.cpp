// Collections (folders, to the user): created, renamed, reordered, filled, emptied and deleted.

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

// Collects each collection's "name" in list order, for comparing orderings.
std::vector<std::string> names(const OrderedJson& collections) {
  std::vector<std::string> out;
  for (const auto& c : collections) out.push_back(c["name"].get<std::string>());
  return out;
}

// One collection is taken through its whole life against two ready objects, checking each
// command's answer and the listings after it.
TEST_F(E2eTest, CollectionsAreManagedAndListObjectsThroughTheCommands) {
  drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 2h);
  drop_screenshot(shots(), "Bravo.png", "INVOICE TOTAL", 1h);
  start();
  // Objects come back in directory order, so object_ids holds both objects without relying on
  // which is Alpha.
  const auto ready = configure_and_wait(2);
  const OrderedJson object_ids = {ready[0]["id"], ready[1]["id"]};

  const Answer work = harness().call("create_collection", {{"name", "Work"}});
  ASSERT_TRUE(work.ok) << work.error();
  EXPECT_EQ(work.value["itemCount"], 0);
  const Answer home = harness().call("create_collection", {{"name", "Home"}});
  ASSERT_TRUE(home.ok) << home.error();
  const std::string work_id = work.value["id"];
  const std::string home_id = home.value["id"];
  // A name that is only spaces is rejected like an empty one.
  EXPECT_EQ(harness().call("create_collection", {{"name", "  "}}).error(),
            "Folder name cannot be empty.");

  const Answer renamed =
      harness().call("rename_collection", {{"collectionId", work_id}, {"name", "Office"}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_EQ(renamed.value["name"], "Office");

  const Answer reordered =
      harness().call("reorder_collections", {{"collectionIds", {home_id, work_id}}});
  ASSERT_TRUE(reordered.ok) << reordered.error();
  // Reordering answers with the collections in their new order, and list_collections agrees.
  EXPECT_EQ(names(reordered.value), (std::vector<std::string>{"Home", "Office"}));
  EXPECT_EQ(names(harness().call("list_collections").value),
            (std::vector<std::string>{"Home", "Office"}));

  const Answer added = harness().call("add_memory_objects_to_collection",
                                      {{"collectionId", work_id}, {"memoryObjectIds", object_ids}});
  ASSERT_TRUE(added.ok) << added.error();
  EXPECT_TRUE(added.value.is_null());
  // After the reorder, "Office" (the renamed Work) is at index 1, so it is the one holding both
  // objects.
  EXPECT_EQ(harness().call("list_collections").value[1]["itemCount"], 2);
  EXPECT_EQ(harness().call("list_memory_objects", {{"collectionId", work_id}}).value.size(), 2u);
  EXPECT_EQ(harness().call("list_memory_objects", {{"collectionId", home_id}}).value.size(), 0u);

  const Answer removed =
      harness().call("remove_memory_objects_from_collection",
                     {{"collectionId", work_id}, {"memoryObjectIds", {object_ids[0]}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  const Answer members =
      harness().call("list_memory_objects",
                     {{"collectionId", work_id}, {"sortBy", "title"}, {"sortDirection", "asc"}});
  ASSERT_EQ(members.value.size(), 1u);
  // Only the second object was removed from nothing, so the one member left is object_ids[1].
  EXPECT_EQ(members.value[0]["id"], object_ids[1]);

  // Deleting the collection answers with null, like adding members does.
  const Answer dropped = harness().call("delete_collection", {{"collectionId", work_id}});
  ASSERT_TRUE(dropped.ok) << dropped.error();
  EXPECT_TRUE(dropped.value.is_null());
  EXPECT_EQ(names(harness().call("list_collections").value), std::vector<std::string>{"Home"});
  // The objects themselves stay.
  EXPECT_EQ(harness().call("list_memory_objects").value.size(), 2u);
}

}  // namespace
}  // namespace quorin::e2e
