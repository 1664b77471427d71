/*
 * Checks the CommandArgs readers against their exact results. Each case parses argument text,
 * builds a reader for a named command, calls one reader, and compares either the value read or the
 * whole "invalid args … for command …: …" message. The first three tests use the default back-end
 * wording. The last runs every case through both the back-end and the shell wording, naming the
 * command with and without "plugin:". error_of folds success and failure into one string, so one
 * assertion covers both.
 */
#include "shell/command_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace quorin {
namespace {

// CommandArgs keeps a reference to the JSON it reads, so each test holds the parsed value in a
// named local for as long as a reader uses it.
OrderedJson args(const char* text) { return OrderedJson::parse(text); }

// Gives the error message on failure, or the fixed marker "(read)" on success. An unexpected
// success then shows up as a mismatch against the expected message, instead of calling error() on
// a value.
std::string error_of(const auto& result) { return result ? "(read)" : result.error(); }

TEST(CommandArgs, RejectsMissingNullAndWrongTypedTextNamingKeyAndCommand) {
  struct Case {
    const char* args;
    const char* explanation;
  };
  // Covers a missing key; null, which the back-end wording treats as a value of the wrong type
  // rather than as missing; each JSON type in turn; and arguments that are an array, which carry
  // no keys even though the array holds the key's name as text.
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
  // Text comes back as given, with its spaces kept, and keys the reader is not asked for are
  // ignored.
  const OrderedJson json = args(R"({"newTitle":"  kept as given  ","other":1})");
  EXPECT_EQ(CommandArgs("rename_memory_object", json).text("newTitle").value(),
            "  kept as given  ");
}

TEST(CommandArgs, ReadsCountsOnlyFromUnsignedThirtyTwoBitIntegers) {
  struct Case {
    const char* args;
    std::optional<uint32_t> count;
    const char* explanation;  // null when the count reads
  };
  // Every whole number from 0 to 4294967295 reads, and 4294967296 is one too many. A negative
  // integer is an invalid value, while any floating point number, even 2.0, is an invalid type.
  // 1e300 comes back as 1e+300, so the message shows the number as printed again, not as sent.
  // Absent and null both read as nothing.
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
    // ASSERT ends the test before *read is taken from a failed result, and prints the unexpected
    // message.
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
  EXPECT_EQ(CommandArgs("list_memory_objects", built).optional_count("limit").value(), 7u);
}

TEST(CommandArgs, ReadsOptionalTextsFlagsAndTextLists) {
  // One reader serves every key. optional_text and optional_flag treat null and absent alike.
  // text_list is a required read: an absent key fails with the back end's missing-key explanation,
  // and a list with a member that is not text fails on that member's type.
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
  EXPECT_EQ(error_of(read.text_list("mixed")),
            "invalid args `mixed` for command `cmd`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(read.text_list("notList")),
            "invalid args `notList` for command `cmd`: invalid type: string \"a\", expected a "
            "sequence");
  EXPECT_EQ(error_of(read.text_list("absent")),
            "invalid args `absent` for command `cmd`: command cmd missing required key absent");
}

// The same readers in both wordings: the back end's explanations, where null is a value, and
// the shell's, where null is missing and the command is named without "plugin:".
TEST(CommandArgs, EachKindReadsInTheBackEndAndTheShellWording) {
  // Selects which reader the lambda below calls, so that one table drives every reader.
  enum class Kind { kText, kOptionalText, kTextList, kCount, kResourceId, kPosition, kFlag };
  struct Case {
    Kind kind;
    const char* args;
    const char* back_end;  // the explanation, or the value read as JSON text
    const char* shell;
  };
  // For a success, both columns are the value written as JSON text. For a failure, each column is
  // only the explanation, and the prefix for the wording is added later. Null is where the
  // wordings part: the shell treats it as missing for every required kind. The back end calls null
  // the wrong type for text and lists, but reports the key as missing for counts and flags.
  const Case cases[] = {
      {Kind::kText, R"({"k":"a"})", "\"a\"", "\"a\""},
      {Kind::kText, R"({})", "command plugin:menu|new missing required key k",
       "missing required key"},
      {Kind::kText, R"({"k":null})", "invalid type: null, expected a string",
       "missing required key"},
      {Kind::kText, R"({"k":5})", "invalid type: integer `5`, expected a string",
       "expected a string"},
      {Kind::kOptionalText, R"({"k":null})", "null", "null"},
      {Kind::kOptionalText, R"({"k":true})", "invalid type: boolean `true`, expected a string",
       "expected a string"},
      {Kind::kTextList, R"({"k":["a"]})", "[\"a\"]", "[\"a\"]"},
      {Kind::kTextList, R"({"k":null})", "invalid type: null, expected a sequence",
       "missing required key"},
      {Kind::kTextList, R"({"k":[1]})", "invalid type: integer `1`, expected a string",
       "expected a string"},
      {Kind::kCount, R"({"k":4294967295})", "4294967295", "4294967295"},
      {Kind::kCount, R"({"k":null})", "command plugin:menu|new missing required key k",
       "missing required key"},
      {Kind::kCount, R"({"k":-1})", "invalid value: integer `-1`, expected u32",
       "expected a whole number from 0 to 4294967295"},
      {Kind::kResourceId, R"({"k":1.5})", "invalid type: floating point `1.5`, expected u32",
       "expected a resource id"},
      {Kind::kResourceId, R"({"k":4294967296})",
       "invalid value: integer `4294967296`, expected u32", "expected a resource id"},
      {Kind::kPosition, R"({"k":"0"})", "invalid type: string \"0\", expected u32",
       "expected a position (a whole number from 0)"},
      {Kind::kFlag, R"({"k":false})", "false", "false"},
      {Kind::kFlag, R"({"k":null})", "command plugin:menu|new missing required key k",
       "missing required key"},
      {Kind::kFlag, R"({"k":"yes"})", "invalid type: string \"yes\", expected a boolean",
       "expected a boolean"},
  };
  // Turns any reader's result into JSON so every kind compares the same way. Failures pass through
  // unchanged, an empty optional becomes JSON null, and any other value is converted directly.
  const auto read = [](const CommandArgs& reader, Kind kind) -> Result<OrderedJson> {
    const auto json = [](const auto& value) -> Result<OrderedJson> {
      if (!value) return pass_error(value);
      // Chosen at compile time: only results whose value has has_value(), that is the optional
      // readers, take this branch.
      if constexpr (requires { value->has_value(); }) {
        if (!value->has_value()) return OrderedJson(nullptr);
        return OrderedJson(**value);
      } else {
        return OrderedJson(*value);
      }
    };
    switch (kind) {
      case Kind::kText:
        return json(reader.text("k"));
      case Kind::kOptionalText:
        return json(reader.optional_text("k"));
      case Kind::kTextList:
        return json(reader.text_list("k"));
      case Kind::kCount:
        return json(reader.count("k"));
      case Kind::kResourceId:
        return json(reader.rid("k"));
      case Kind::kPosition:
        return json(reader.position("k"));
      case Kind::kFlag:
        return json(reader.flag("k"));
    }
    // Every enumerator returns inside the switch. This line answers any other value and gives the
    // lambda a return on every path.
    return fail("no such kind");
  };
  for (const auto& c : cases) {
    const OrderedJson json = args(c.args);
    // Each case runs once per wording. The reader always gets the full name "plugin:menu|new", but
    // the shell's messages leave out "plugin:", so the expected prefix changes with the wording.
    for (const auto& [wording, expected, command] :
         {std::tuple{&kBackEndWording, c.back_end, "plugin:menu|new"},
          std::tuple{&kShellWording, c.shell, "menu|new"}}) {
      const auto value = read(CommandArgs("plugin:menu|new", json, *wording), c.kind);
      const std::string prefix = fmt::format("invalid args `k` for command `{}`: ", command);
      // A value is compared as JSON text against the column as it stands. A message is compared
      // against this wording's prefix joined to the column.
      const std::string answer = value ? to_json_text(*value) : value.error();
      EXPECT_EQ(answer, value ? expected : prefix + expected)
          << c.args << (wording == &kShellWording ? " (shell)" : "");
    }
  }
}

}  // namespace
}  // namespace quorin
