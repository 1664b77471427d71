// Bad input from the front end: every command answers with a message, nothing changes, and no
// stream of calls brings the harness down.

#include <algorithm>
#include <random>

#include "e2e_fixture.h"

namespace quorin::e2e {
namespace {

using namespace std::chrono_literals;

// Fixture for the bad-input tests; it adds a way to capture the whole visible library so the tests
// can compare it before and after the bad calls.
class BadInputE2e : public E2eTest {
 protected:
  // What the library holds, as the front end would see it.
  std::string snapshot() {
    // The three listings are joined as JSON text, so a single string comparison covers stored
    // objects, collections and watcher state; a change in any of them makes before and after
    // differ.
    return to_json_text(harness().call("list_memory_objects").value) +
           to_json_text(harness().call("list_collections").value) +
           to_json_text(harness().call("watcher_status").value);
  }
};

// Builds the exact text of an argument rejection; for example, arg_error("limit",
// "list_memory_objects", "x") gives "invalid args `limit` for command `list_memory_objects`: x".
std::string arg_error(const std::string& key, const std::string& command,
                      const std::string& explanation) {
  return "invalid args `" + key + "` for command `" + command + "`: " + explanation;
}

// The explanation repeats both names; for example, missing("query", "search_memory_objects") ends
// in "command search_memory_objects missing required key query".
std::string missing(const std::string& key, const std::string& command) {
  return arg_error(key, command, "command " + command + " missing required key " + key);
}

// Each case sends one malformed call and expects the exact rejection text; afterwards the library,
// the file on disk and the event stream must all show that nothing happened.
TEST_F(BadInputE2e, EveryCommandRejectsBadArgumentsWithAMessageAndChangesNothing) {
  drop_screenshot(shots(), "Alpha.png", "MEETING AGENDA", 1h);
  start();
  // A real object id is used wherever the other arguments are wrong, so a rejection cannot come
  // from an unknown id.
  const std::string id = configure_and_wait(1)[0]["id"];
  const std::string collection =
      harness().call("create_collection", {{"name", "Work"}}).value["id"];
  // The snapshot is taken after setup, so only the bad calls below are measured against it.
  const std::string before = snapshot();
  // A string of 1 << 20 = 1,048,576 characters, used for long values; one expected message repeats
  // it whole.
  const std::string huge(1 << 20, 'x');

  // One bad call: the command, its arguments and the complete message the harness must answer
  // with.
  struct Case {
    std::string command;
    OrderedJson args;
    std::string message;
  };
  // The cases cover missing keys, wrong JSON types, negative, fractional and out-of-range u32
  // values, unknown sort names, an unknown id, and arguments given as an array instead of an
  // object, which is answered the same way as a missing key.
  const std::vector<Case> cases = {
      {"configure_watched_folder", OrderedJson::object(),
       missing("folderPath", "configure_watched_folder")},
      {"configure_watched_folder",
       {{"folderPath", shots().string()}, {"analyzeExistingWithAi", "yes"}},
       arg_error("analyzeExistingWithAi", "configure_watched_folder",
                 "invalid type: string \"yes\", expected a boolean")},
      {"configure_watched_folder", OrderedJson::array({shots().string()}),
       missing("folderPath", "configure_watched_folder")},
      {"list_memory_objects",
       {{"limit", -1}},
       arg_error("limit", "list_memory_objects", "invalid value: integer `-1`, expected u32")},
      {"list_memory_objects",
       {{"limit", 2.5}},
       arg_error("limit", "list_memory_objects",
                 "invalid type: floating point `2.5`, expected u32")},
      {"list_memory_objects",
       {{"limit", 4294967296}},
       arg_error("limit", "list_memory_objects",
                 "invalid value: integer `4294967296`, expected u32")},
      {"list_memory_objects",
       {{"sortBy", "Title"}},
       "Unsupported memory object sort field: Title."},
      {"list_memory_objects",
       {{"sortBy", "rank"}, {"sortDirection", "up"}},
       "Unsupported memory object sort field: rank."},
      {"list_memory_objects",
       {{"sortDirection", "DESC"}},
       "Unsupported memory object sort direction: DESC."},
      {"list_memory_objects",
       {{"sortBy", huge}},
       "Unsupported memory object sort field: " + huge + "."},
      {"list_memory_objects",
       {{"collectionId", 5}},
       arg_error("collectionId", "list_memory_objects",
                 "invalid type: integer `5`, expected a string")},
      {"get_memory_object",
       {{"memoryObjectId", nullptr}},
       arg_error("memoryObjectId", "get_memory_object", "invalid type: null, expected a string")},
      {"get_memory_object",
       {{"memoryObjectId", huge}},
       "Could not read saved MemoryObject: Query returned no rows"},
      {"search_memory_objects", {{"limit", 5}}, missing("query", "search_memory_objects")},
      {"search_memory_objects",
       {{"query", "agenda"}, {"limit", "ten"}},
       arg_error("limit", "search_memory_objects", "invalid type: string \"ten\", expected u32")},
      {"rename_memory_object",
       {{"memoryObjectId", id}},
       missing("newTitle", "rename_memory_object")},
      {"rename_memory_object",
       {{"memoryObjectId", id}, {"newTitle", {"a"}}},
       arg_error("newTitle", "rename_memory_object", "invalid type: sequence, expected a string")},
      {"delete_memory_object",
       {{"memoryObjectId", {{"id", id}}}},
       arg_error("memoryObjectId", "delete_memory_object", "invalid type: map, expected a string")},
      {"delete_memory_objects",
       {{"memoryObjectIds", id}},
       arg_error("memoryObjectIds", "delete_memory_objects",
                 "invalid type: string \"" + id + "\", expected a sequence")},
      {"delete_memory_objects",
       {{"memoryObjectIds", {id, 7}}},
       arg_error("memoryObjectIds", "delete_memory_objects",
                 "invalid type: integer `7`, expected a string")},
      {"create_collection",
       {{"name", nullptr}},
       arg_error("name", "create_collection", "invalid type: null, expected a string")},
      {"rename_collection", {{"name", "New"}}, missing("collectionId", "rename_collection")},
      {"delete_collection", OrderedJson::array({collection}),
       missing("collectionId", "delete_collection")},
      {"reorder_collections",
       {{"collectionIds", nullptr}},
       arg_error("collectionIds", "reorder_collections",
                 "invalid type: null, expected a sequence")},
      {"add_memory_objects_to_collection",
       {{"collectionId", collection}},
       missing("memoryObjectIds", "add_memory_objects_to_collection")},
      {"remove_memory_objects_from_collection",
       {{"memoryObjectIds", {id}}},
       missing("collectionId", "remove_memory_objects_from_collection")},
      {"analyze_memory_object", OrderedJson::object(),
       missing("memoryObjectId", "analyze_memory_object")},
      {"extract_text",
       {{"command", {{"mimeType", "image/png"}}}},
       arg_error("command", "extract_text", "missing field `localPath`")},
  };
  for (const auto& c : cases) {
    const Answer answer = harness().call(c.command, c.args);
    // On an unexpected success, only the first 200 characters of the arguments are printed, so the
    // megabyte string does not flood the output.
    EXPECT_FALSE(answer.ok) << c.command << " " << to_json_text(c.args).substr(0, 200);
    if (!answer.ok) {
      // Comparing a 300-character prefix and then the length keeps failure output short even for
      // the message that carries `huge`.
      EXPECT_EQ(answer.error().substr(0, 300), c.message.substr(0, 300)) << c.command;
      EXPECT_EQ(answer.error().size(), c.message.size()) << c.command;
    }
  }
  // Commands without keys ignore whatever they are given.
  EXPECT_TRUE(harness().call("app_status", OrderedJson::array({1, 2})).ok);
  // An unknown key with a megabyte value is still ignored by a command that takes no keys.
  EXPECT_TRUE(harness().call("list_collections", {{"bogus", huge}}).ok);

  // After every rejected call, the library must read back exactly as it did before.
  EXPECT_EQ(snapshot(), before);
  // The screenshot file itself must still be on disk.
  EXPECT_TRUE(std::filesystem::exists(shots() / "Alpha.png"));
  // No deletion event may have been sent for any of the calls.
  for (const auto& event : harness().events()) {
    EXPECT_NE(event.name, "memory-object-deleted");
  }
}

// Thousands of malformed lines are written in one burst; every line must get an ok or err answer,
// over-deep and oversized lines must be refused with fixed messages, and the harness must still
// exit with status 0.
TEST_F(BadInputE2e, AStreamOfThousandsOfMalformedAndRandomCallsNeverBringsTheHarnessDown) {
  start();
  const std::string before = snapshot();
  // The harness starts with no watched folder and no objects, so any id drawn from `values` names
  // nothing stored; the list also includes an unknown command.
  const std::vector<std::string> commands = {"app_status",
                                             "watcher_status",
                                             "list_memory_objects",
                                             "get_memory_object",
                                             "search_memory_objects",
                                             "rename_memory_object",
                                             "delete_memory_object",
                                             "delete_memory_objects",
                                             "list_collections",
                                             "rename_collection",
                                             "delete_collection",
                                             "add_memory_objects_to_collection",
                                             "remove_memory_objects_from_collection",
                                             "analyze_memory_object",
                                             "extract_text",
                                             "no_such_command"};
  // One value of each JSON kind, plus the boundary numbers -1 and 2^32, and an object whose
  // `localPath` has the wrong type.
  const std::vector<OrderedJson> values = {nullptr,
                                           true,
                                           -1,
                                           1.5,
                                           4294967296,
                                           "",
                                           "x",
                                           OrderedJson::array(),
                                           OrderedJson::object(),
                                           OrderedJson::array({1, "a", nullptr}),
                                           {{"localPath", 3}}};
  const std::vector<std::string> keys = {"memoryObjectId", "memoryObjectIds", "collectionId",
                                         "query",          "limit",           "sortBy",
                                         "command",        "newTitle"};
  // A fixed seed draws the same stream on every run, so a failure repeats exactly.
  std::mt19937 random(20240601);
  std::string batch;
  const int kCalls = 4000;
  // Out of every 8 lines, i % 8 == 0 is not JSON, 1 is a JSON array, 2 has a numeric cmd, and 3 to
  // 7 are random requests.
  for (int i = 0; i < kCalls; ++i) {
    switch (i % 8) {
      case 0:
        batch += "not json at all {\n";
        break;
      case 1:
        batch += "[1,2,3]\n";
        break;
      case 2:
        // Ids start at 100000 + i (for example, i = 2 gives 100002), which stays clear of the
        // small ids that send() hands out from 1.
        batch += R"({"id":)" + std::to_string(100000 + i) +
                 R"(,"cmd":42})"
                 "\n";
        break;
      default: {
        OrderedJson args = OrderedJson::object();
        // Three draws whose keys may repeat, so each args object holds one to three keys.
        for (int k = 0; k < 3; ++k) {
          args[keys[random() % keys.size()]] = values[random() % values.size()];
        }
        OrderedJson request = {{"id", 100000 + i},
                               {"cmd", commands[random() % commands.size()]},
                               {"args", i % 5 == 0 ? OrderedJson::array({args}) : args}};
        batch += to_json_text(request) + "\n";
      }
    }
  }
  // The count is taken before sending, so only the answers to this batch are checked.
  const size_t lines_before = harness().line_count();
  // The batch ends in a newline and send_line adds one, so the last one is cut off; that sends
  // exactly kCalls lines.
  harness().send_line(batch.substr(0, batch.size() - 1));
  // wait_lines waits for more than n lines, so lines_before + kCalls - 1 waits for kCalls new
  // lines, one per request.
  EXPECT_TRUE(harness().wait_lines(lines_before + kCalls - 1));
  const auto lines = harness().lines();
  for (size_t i = lines_before; i < lines.size(); ++i) {
    const OrderedJson& line = lines[i];
    // A line the reader could not parse is stored under "unreadable", so it also fails this check.
    EXPECT_TRUE(line.contains("ok") || line.contains("err")) << to_json_text(line);
  }
  // Nesting deep enough to exhaust a recursive reader or writer is refused, wherever it sits.
  const std::string deep(200000, '[');
  harness().send_line(R"({"id":1,"cmd":"app_status","args":)" + deep + std::string(200000, ']') +
                      "}");
  harness().send_line(R"({"id":2,"deepLink":)" + deep + "]");
  // Waiting for more than lines.size() + 1 lines means both refusals have arrived.
  EXPECT_TRUE(harness().wait_lines(lines.size() + 1));
  auto refused = harness().lines();
  for (size_t i = lines.size(); i < refused.size(); ++i) {
    EXPECT_EQ(refused[i]["err"], "Could not read request: nested deeper than 128 levels.");
  }
  // A line longer than 64 MiB is refused unread; one of exactly 64 MiB is served.
  const auto line_of = [](int id, size_t length) {
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"cmd":"app_status","args":{"p":")";
    return head + std::string(length - head.size() - 3, ' ') + R"("}})";
  };
  // The oversized line goes first, so the exact-size answer below also shows the harness went on
  // reading past it.
  harness().send_line(line_of(900001, kMaxJsonMessageBytes + 1));
  harness().send_line(line_of(900002, kMaxJsonMessageBytes));
  // Only the exact-size request has an integer id the reader can match; the refused one is
  // answered with a null id.
  const auto served = harness().wait_answer(900002);
  ASSERT_TRUE(served && served->ok);
  EXPECT_EQ(served->value["name"], "Quorin");
  const auto after = harness().lines();
  // The oversized line must have produced exactly one refusal, with a null id because its id was
  // never read.
  EXPECT_EQ(std::ranges::count(after, OrderedJson::parse(R"({"id":null,
              "err":"Could not read request: larger than 64 MiB."})")),
            1);

  EXPECT_EQ(snapshot(), before);
  // finish() closes standard input, so 0 here means the harness reached a normal exit after the
  // whole stream.
  EXPECT_EQ(harness().finish(), 0);
}

}  // namespace
}  // namespace quorin::e2e
