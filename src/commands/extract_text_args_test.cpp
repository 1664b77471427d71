/*
 * Runs the extract_text argument cases through the generic CommandArgs::value reader with
 * read_extract_text_command. CommandArgs finds the key or reports it missing, then passes the
 * value to the reader and puts the standard key and command prefix on any explanation it answers.
 * The expected outcomes are the same as for the dedicated reader.
 */
#include "commands/extract_text_args.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/command_args.h"

namespace quorin {
namespace {

TEST(CommandArgs, ReadsExtractTextCommandAsObjectOrPair) {
  struct Case {
    const char* args;
    const char* path;         // null when rejected
    const char* explanation;  // the reader's explanation when rejected
  };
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
    const OrderedJson json = OrderedJson::parse(c.args);
    // The reader gets the value under "command". A missing key fails before the reader runs,
    // giving the "missing required key" explanation.
    const auto read = CommandArgs("extract_text", json).value("command", read_extract_text_command);
    if (c.path != nullptr) {
      ASSERT_TRUE(read.has_value()) << c.args << ": " << read.error();
      EXPECT_EQ(read->local_path, c.path);
    } else {
      // Asserting failure first stops the case before error() is read from a successful result.
      ASSERT_FALSE(read.has_value()) << c.args;
      EXPECT_EQ(read.error(),
                std::string("invalid args `command` for command `extract_text`: ") + c.explanation)
          << c.args;
    }
  }
}

}  // namespace
}  // namespace quorin
