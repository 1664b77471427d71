// The library as the front end drives it: a watched folder fills with screenshots, which are
// listed, searched, read, renamed and deleted, with their events.

#include <algorithm>

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

// Helpers over the harness's recorded session; each reads everything written since start, so
// counts and positions are cumulative across the test.
class LibraryE2e : public E2eTest {
 protected:
  // A failed call is recorded as a non-fatal failure, and the answer's value is still returned, so
  // later assertions run against it.
  OrderedJson list(const OrderedJson& args) {
    const Answer answer = harness().call("list_memory_objects", args);
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }
  // The index of the first line that satisfies `match`, or the line count.
  size_t line_index(const std::function<bool(const OrderedJson&)>& match) {
    // Indexes into every output line, answers and events alike, so comparing two indexes compares
    // the order in which they were written; a missing match returns the line count, which sorts
    // after any found line.
    const auto lines = harness().lines();
    return static_cast<size_t>(std::find_if(lines.begin(), lines.end(), match) - lines.begin());
  }
  // The count covers every event of that name since start, so later checks compare running totals,
  // not events of the last call.
  size_t event_count(const std::string& name) {
    const auto events = harness().events();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [&](const Event& e) { return e.name == name; }));
  }
};

// With ages 3h, 2h and 1h, the expectations treat Bravo as the earliest capture and Charlie as the
// latest, and alphabetical order differs from capture order.
TEST_F(LibraryE2e, WatchedScreenshotsAreListedInEveryOrderAndFoundByTheirText) {
  drop_screenshot(shots(), "Bravo.png", "INVOICE TOTAL", 3h);
  drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 2h);
  drop_screenshot(shots(), "Charlie.png", "HOLIDAY BEACH", 1h);
  start();
  configure_and_wait(3);

  using Titles = std::vector<std::string>;
  // Empty arguments give newest capture first: Charlie (1h), Alpha (2h), Bravo (3h).
  EXPECT_EQ(titles(list(OrderedJson::object())), (Titles{"Charlie", "Alpha", "Bravo"}));
  EXPECT_EQ(titles(list({{"sortBy", "capturedAt"}, {"sortDirection", "asc"}})),
            (Titles{"Bravo", "Alpha", "Charlie"}));
  // "date" and "captured_at" are expected to sort like "capturedAt".
  EXPECT_EQ(titles(list({{"sortBy", "date"}, {"sortDirection", "asc"}})),
            (Titles{"Bravo", "Alpha", "Charlie"}));
  EXPECT_EQ(titles(list({{"sortBy", "captured_at"}})), (Titles{"Charlie", "Alpha", "Bravo"}));
  EXPECT_EQ(titles(list({{"sortBy", "title"}, {"sortDirection", "asc"}})),
            (Titles{"Alpha", "Bravo", "Charlie"}));
  EXPECT_EQ(titles(list({{"sortBy", "title"}})), (Titles{"Charlie", "Bravo", "Alpha"}));
  // A null sortBy or collectionId acts as if absent, and limit 2 cuts the default order after its
  // second entry.
  EXPECT_EQ(titles(list({{"limit", 2}, {"sortBy", nullptr}, {"collectionId", nullptr}})),
            (Titles{"Charlie", "Alpha"}));
  // A limit of 0 yields an empty list, while a null limit (next line) means no limit and returns
  // all three.
  EXPECT_EQ(list({{"limit", 0}}).size(), 0u);
  EXPECT_EQ(list({{"limit", nullptr}, {"sortDirection", nullptr}}).size(), 3u);

  // The query is lower case and the recognised text is "INVOICE TOTAL", so a match shows that
  // search ignores case.
  const Answer hits = harness().call("search_memory_objects", {{"query", "invoice"}});
  ASSERT_TRUE(hits.ok) << hits.error();
  ASSERT_EQ(hits.value.size(), 1u);
  EXPECT_EQ(hits.value[0]["title"], "Bravo");
  // A whitespace-only query succeeds with an empty result, not an error and not every object.
  const Answer none = harness().call("search_memory_objects", {{"query", "   "}, {"limit", 5}});
  EXPECT_TRUE(none.ok && none.value.empty());

  // The first object in ascending title order is Alpha, whose text holds "MEETING AGENDA"; get
  // must return exactly what the list returned.
  const OrderedJson listed = list({{"sortBy", "title"}, {"sortDirection", "asc"}})[0];
  const Answer got = harness().call("get_memory_object", {{"memoryObjectId", listed["id"]}});
  ASSERT_TRUE(got.ok) << got.error();
  EXPECT_EQ(got.value, listed);
  EXPECT_NE(got.value["contentText"].get<std::string>().find("AGENDA"), std::string::npos);
}

TEST_F(LibraryE2e, AFileSavedIntoTheWatchedFolderBecomesAnObjectWithItsEvents) {
  start();
  configure_and_wait(0);
  // The file arrives only after the watcher is running, so it is found by watching, not by the
  // initial scan.
  const auto path = drop_screenshot(shots(), "Receipt.png", "COFFEE RECEIPT", 5s);
  const OrderedJson ready = wait_ready(path);
  // The creation event must carry the state at creation, "processing", even though wait_ready has
  // already seen the record ready.
  const auto created = harness().wait_event(
      "memory-object-created", [&](const OrderedJson& p) { return p["id"] == ready["id"]; }, 1s);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ((*created)["processingStatus"], "processing");
  // A progress event with no pending files shows the queue drained after the new file.
  EXPECT_TRUE(harness()
                  .wait_event("folder-scan-progress",
                              [](const OrderedJson& p) { return p["pendingFiles"] == 0; })
                  .has_value());
  EXPECT_EQ(titles(list(OrderedJson::object())), std::vector<std::string>{"Receipt"});
}

TEST_F(LibraryE2e, RenamingRenamesTheFileAndReportsTheSameRecordFirst) {
  const auto old_path = drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 1h);
  start();
  const std::string id = configure_and_wait(1)[0]["id"];

  // send keeps the request id so the answer's line can be located among the output lines below.
  const int call =
      harness().send("rename_memory_object", {{"memoryObjectId", id}, {"newTitle", "Team agenda"}});
  const auto renamed = harness().wait_answer(call);
  ASSERT_TRUE(renamed && renamed->ok) << (renamed ? renamed->error() : "no answer");
  EXPECT_EQ(renamed->value["title"], "Team agenda");
  // The file on disk takes the new title and keeps its extension; the old path must be gone.
  const std::filesystem::path new_path = renamed->value["localPath"].get<std::string>();
  EXPECT_EQ(new_path.filename(), "Team agenda.png");
  EXPECT_TRUE(std::filesystem::exists(new_path));
  EXPECT_FALSE(std::filesystem::exists(old_path));

  // The update event must carry the very record the answer returns, and must be written before
  // that answer.
  const size_t event_at = line_index([&](const OrderedJson& line) {
    return line.value("event", "") == "memory-object-updated" && line["payload"] == renamed->value;
  });
  const size_t answer_at =
      line_index([&](const OrderedJson& line) { return line.value("id", 0) == call; });
  EXPECT_LT(event_at, answer_at);

  // A whitespace-only title is rejected with this message.
  const Answer empty =
      harness().call("rename_memory_object", {{"memoryObjectId", id}, {"newTitle", "   "}});
  EXPECT_EQ(empty.error(), "Title cannot be empty.");
}

TEST_F(LibraryE2e, DeletingRemovesFilesAndReportsOnlyAfterEveryDeletionSucceeded) {
  const auto a = drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 3h);
  const auto b = drop_screenshot(shots(), "Bravo.png", "INVOICE TOTAL", 2h);
  const auto c = drop_screenshot(shots(), "Charlie.png", "HOLIDAY BEACH", 1h);
  start();
  configure_and_wait(3);
  std::map<std::string, std::string> ids;
  // Titles are unique here, so each maps to exactly one id.
  for (const auto& record : list(OrderedJson::object())) ids[record["title"]] = record["id"];

  const int one = harness().send("delete_memory_object", {{"memoryObjectId", ids["Charlie"]}});
  const auto deleted = harness().wait_answer(one);
  ASSERT_TRUE(deleted && deleted->ok) << (deleted ? deleted->error() : "no answer");
  // A single deletion answers null, and its event's payload is the bare id string.
  EXPECT_TRUE(deleted->value.is_null());
  EXPECT_FALSE(std::filesystem::exists(c));
  EXPECT_TRUE(harness()
                  .wait_event(
                      "memory-object-deleted",
                      [&](const OrderedJson& p) { return p == ids["Charlie"]; }, 1s)
                  .has_value());
  EXPECT_FALSE(harness().call("get_memory_object", {{"memoryObjectId", ids["Charlie"]}}).ok);

  // The second id fails: the first stays deleted, and nothing is reported.
  const Answer failed =
      harness().call("delete_memory_objects",
                     {{"memoryObjectIds", {ids["Alpha"], "no-such-object", ids["Bravo"]}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::exists(b));
  // The one event counted is still Charlie's from the single deletion above.
  EXPECT_EQ(event_count("memory-object-deleted"), 1u);
  EXPECT_EQ(titles(list(OrderedJson::object())), std::vector<std::string>{"Bravo"});

  // An empty id list succeeds with null and emits no event.
  const Answer none =
      harness().call("delete_memory_objects", {{"memoryObjectIds", OrderedJson::array()}});
  EXPECT_TRUE(none.ok && none.value.is_null());
  EXPECT_EQ(event_count("memory-object-deleted"), 1u);

  // The same id twice: deleted at the first, the store's message at the second, no event.
  const Answer twice =
      harness().call("delete_memory_objects", {{"memoryObjectIds", {ids["Bravo"], ids["Bravo"]}}});
  EXPECT_FALSE(twice.ok);
  // Bravo's file is removed by the first occurrence even though the call as a whole fails.
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_EQ(event_count("memory-object-deleted"), 1u);
  EXPECT_TRUE(list(OrderedJson::object()).empty());
}

TEST_F(LibraryE2e, DeletingAnObjectWhoseFileIsGoneSucceedsButADirectoryInItsPlaceIsKept) {
  const auto a = drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 2h);
  const auto b = drop_screenshot(shots(), "Bravo.png", "INVOICE TOTAL", 1h);
  start();
  const auto ready = configure_and_wait(2);
  std::map<std::string, OrderedJson> by_title;
  for (const auto& record : ready) by_title[record["title"]] = record;

  // With the file already gone, deletion still succeeds and counts as one event.
  std::filesystem::remove(a);
  EXPECT_TRUE(
      harness().call("delete_memory_object", {{"memoryObjectId", by_title["Alpha"]["id"]}}).ok);

  // A directory at the stored path is refused with "<localPath> is not a file.", and the record
  // stays retrievable.
  std::filesystem::remove(b);
  std::filesystem::create_directory(b);
  const Answer kept =
      harness().call("delete_memory_object", {{"memoryObjectId", by_title["Bravo"]["id"]}});
  EXPECT_EQ(kept.error(), by_title["Bravo"]["localPath"].get<std::string>() + " is not a file.");
  EXPECT_TRUE(
      harness().call("get_memory_object", {{"memoryObjectId", by_title["Bravo"]["id"]}}).ok);
  // The single event is Alpha's; the refused Bravo deletion emits none.
  EXPECT_EQ(event_count("memory-object-deleted"), 1u);
}

TEST_F(LibraryE2e, DeletingSeveralReportsEachIdInOrderAfterAllSucceeded) {
  drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 2h);
  drop_screenshot(shots(), "Bravo.png", "INVOICE TOTAL", 1h);
  start();
  configure_and_wait(2);
  const OrderedJson records = list(OrderedJson::object());
  // The default order is newest first, so records[1] is Alpha and records[0] is Bravo; ids lists
  // Alpha then Bravo, the reverse of the listing.
  const OrderedJson ids = {records[1]["id"], records[0]["id"]};
  const int call = harness().send("delete_memory_objects", {{"memoryObjectIds", ids}});
  const auto answer = harness().wait_answer(call);
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->error() : "no answer");
  std::vector<OrderedJson> reported;
  for (const auto& event : harness().events()) {
    if (event.name == "memory-object-deleted") reported.push_back(event.payload);
  }
  // Events follow the order of the request's ids, not the order of the listing.
  EXPECT_EQ(reported, (std::vector<OrderedJson>{ids[0], ids[1]}));
  EXPECT_TRUE(std::filesystem::is_empty(shots()));
}

}  // namespace
}  // namespace quorin::e2e
