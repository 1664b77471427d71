/*
 * Tests the CommandArgs readers. Each check parses a JSON text, calls one reader for one key, and
 * compares either the value read or the whole error, which is "invalid args `key` for command
 * `name`: " followed by the reader's explanation. Table-driven cases cover missing keys, null,
 * each wrong JSON kind, range limits and the two accepted forms of the extract_text argument.
 */
#include "commands/command_args.h"

#include <gtest/gtest.h>

#include <string>

namespace quorin {
namespace {

OrderedJson args(const char* text) { return OrderedJson::parse(text); }

// A successful read becomes the text "(read)", so a case that wrongly succeeds shows up as a
// mismatch in EXPECT_EQ and error() is never called on a value.
std::string error_of(const auto& result) { return result ? "(read)" : result.error(); }

// Both a missing key and a non-object argument list read as a missing key. A null value is a type
// error for text, not a missing key.
TEST(CommandArgs, RejectsMissingNullAndWrongTypedTextNamingKeyAndCommand) {
  struct Case {
    const char* args;
    const char* explanation;
  };
  // The last case is an array: it holds the string "newTitle" but has no keys, so the key still
  // reads as missing.
  const Case cases[] = {
      {R"({})", "command rename_memory_object missing required key newTitle"},
      {R"({"newTitle":null})", "invalid type: null, expected a string"},
      {R"({"newTitle":5})", "invalid type: integer `5`, expected a string"},
      {R"({"newTitle":-2.5})", "invalid type: floating point `-2.5`, expected a string"},
      {R"({"newTitle":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"newTitle":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"newTitle":{"a":1}})", "invalid type: map, expected a string"},
      {R"(["newTitle"])", "command rename_memory_object missing required key newTitle"},
  };
  for (const auto& c : cases) {
    const OrderedJson json = args(c.args);
    EXPECT_EQ(
        error_of(CommandArgs("rename_memory_object", json).text("newTitle")),
        std::string("invalid args `newTitle` for command `rename_memory_object`: ") + c.explanation)
        << c.args;
  }
  // The value comes back untrimmed, and keys that are not asked for are ignored.
  const OrderedJson json = args(R"({"newTitle":"  kept as given  ","other":1})");
  EXPECT_EQ(CommandArgs("rename_memory_object", json).text("newTitle").value(),
            "  kept as given  ");
}

// optional_count takes only JSON integers from 0 to 4294967295. Absent and null both read as no
// count.
TEST(CommandArgs, ReadsCountsOnlyFromUnsignedThirtyTwoBitIntegers) {
  struct Case {
    const char* args;
    std::optional<uint32_t> count;
    const char* explanation;  // null when the count reads
  };
  // An integer out of range (4294967296 or -1) is an "invalid value". Any float, even the whole
  // 2.0, and the string "5" are an "invalid type". The float 1e300 is printed back as `1e+300`.
  const Case cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"limit":null})", std::nullopt, nullptr},
      {R"({"limit":0})", 0u, nullptr},
      {R"({"limit":4294967295})", 4294967295u, nullptr},
      {R"({"limit":4294967296})", {}, "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":-1})", {}, "invalid value: integer `-1`, expected u32"},
      {R"({"limit":1.5})", {}, "invalid type: floating point `1.5`, expected u32"},
      {R"({"limit":2.0})", {}, "invalid type: floating point `2.0`, expected u32"},
      {R"({"limit":1e300})", {}, "invalid type: floating point `1e+300`, expected u32"},
      {R"({"limit":"5"})", {}, "invalid type: string \"5\", expected u32"},
  };
  for (const auto& c : cases) {
    const OrderedJson json = args(c.args);
    const auto read = CommandArgs("list_memory_objects", json).optional_count("limit");
    // A null explanation selects the success branch, where the count is compared, including
    // nullopt for absent and null.
    if (c.explanation == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.args << ": " << read.error();
      EXPECT_EQ(*read, c.count) << c.args;
    } else {
      EXPECT_EQ(
          error_of(read),
          std::string("invalid args `limit` for command `list_memory_objects`: ") + c.explanation)
          << c.args;
    }
  }
  // Built in code rather than parsed: a signed JSON integer in range reads too.
  const OrderedJson built = {{"limit", 7}};
  // Here the key holds an integer built in code rather than a parsed one, and 7 reads as 7u.
  EXPECT_EQ(CommandArgs("list_memory_objects", built).optional_count("limit").value(), 7u);
}

// optional_text reads null and absent as nullopt. optional_flag reads them as false. text_list has
// no optional form, so an absent list is a missing required key.
TEST(CommandArgs, ReadsOptionalTextsFlagsAndTextLists) {
  const OrderedJson json = args(
      R"({"sortBy":null,"collectionId":"c1","flag":null,"on":true,"ids":["a","b"],
          "mixed":["a",1],"notList":"a","bad":7})");
  const CommandArgs read("cmd", json);
  EXPECT_EQ(read.optional_text("sortBy").value(), std::nullopt);
  EXPECT_EQ(read.optional_text("absent").value(), std::nullopt);
  EXPECT_EQ(read.optional_text("collectionId").value(), "c1");
  EXPECT_EQ(error_of(read.optional_text("bad")),
            "invalid args `bad` for command `cmd`: invalid type: integer `7`, expected a string");
  EXPECT_FALSE(read.optional_flag("flag").value());
  EXPECT_FALSE(read.optional_flag("absent").value());
  EXPECT_TRUE(read.optional_flag("on").value());
  EXPECT_EQ(error_of(read.optional_flag("bad")),
            "invalid args `bad` for command `cmd`: invalid type: integer `7`, expected a boolean");
  EXPECT_EQ(read.text_list("ids").value(), (std::vector<std::string>{"a", "b"}));
  // A list fails on its first element that is not a string, here the integer 1, and the
  // explanation names that element.
  EXPECT_EQ(error_of(read.text_list("mixed")),
            "invalid args `mixed` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read.text_list("notList")),
            "invalid args `notList` for command `cmd`: invalid type: string \"a\", expected a "
            "sequence");
  EXPECT_EQ(error_of(read.text_list("absent")),
            "invalid args `absent` for command `cmd`: command cmd missing required key absent");
}

// The extract_text argument reads from an object with localPath, or from a two-element array.
TEST(CommandArgs, ReadsExtractTextCommandAsObjectOrPair) {
  struct Case {
    const char* args;
    const char* path;         // null when rejected
    const char* explanation;  // the reader's explanation when rejected
  };
  // Extra object keys such as "x" are ignored, but an array must have exactly two elements. A
  // short array and a long array get different explanations.
  const Case cases[] = {
      {R"({"command":{"localPath":"/a.png"}})", "/a.png", nullptr},
      {R"({"command":{"localPath":"/a.png","mimeType":null,"x":1}})", "/a.png", nullptr},
      {R"({"command":{"localPath":"/a.png","mimeType":"image/png"}})", "/a.png", nullptr},
      {R"({"command":["/a.png",null]})", "/a.png", nullptr},
      {R"({"command":["/a.png","image/png"]})", "/a.png", nullptr},
      {R"({})", nullptr, "command extract_text missing required key command"},
      {R"({"command":null})", nullptr, "invalid type: null, expected struct ExtractTextCommand"},
      {R"({"command":"/a.png"})", nullptr,
       "invalid type: string \"/a.png\", expected struct ExtractTextCommand"},
      {R"({"command":{}})", nullptr, "missing field `localPath`"},
      {R"({"command":{"localPath":null}})", nullptr, "invalid type: null, expected a string"},
      {R"({"command":{"localPath":"/a","mimeType":3}})", nullptr,
       "invalid type: integer `3`, expected a string"},
      {R"({"command":["/a.png"]})", nullptr,
       "invalid length 1, expected struct ExtractTextCommand with 2 elements"},
      {R"({"command":[]})", nullptr,
       "invalid length 0, expected struct ExtractTextCommand with 2 elements"},
      {R"({"command":["/a.png",null,null]})", nullptr,
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    const OrderedJson json = args(c.args);
    const auto read = CommandArgs("extract_text", json).extract_text_command("command");
    if (c.path != nullptr) {
      ASSERT_TRUE(read.has_value()) << c.args << ": " << read.error();
      EXPECT_EQ(read->local_path, c.path);
    } else {
      EXPECT_EQ(error_of(read),
                std::string("invalid args `command` for command `extract_text`: ") + c.explanation)
          << c.args;
    }
  }
}

}  // namespace
}  // namespace quorin
