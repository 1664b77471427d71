#include "core/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(JsonText, SortsKeysByBytesAndWritesCompactly) {
  Json value = {{"b", 1}, {"B", 2}, {"a", Json::array({true, nullptr})}, {"\xC3\xA9", "x"}};
  EXPECT_EQ(to_json_text(value), R"({"B":2,"a":[true,null],"b":1,"é":"x"})");
}

TEST(JsonText, KeepsInsertionOrderForOrderedRecords) {
  OrderedJson value;
  value["id"] = "x";
  value["title"] = "t";
  value["summary"] = nullptr;
  EXPECT_EQ(to_json_text(value), R"({"id":"x","title":"t","summary":null})");
}

TEST(JsonText, WritesNumbersInShortestRoundTripForm) {
  EXPECT_EQ(to_json_text(Json(static_cast<double>(0.3f))), "0.30000001192092896");
  EXPECT_EQ(to_json_text(Json(0.1)), "0.1");
  EXPECT_EQ(to_json_text(Json(2.0)), "2.0");
  EXPECT_EQ(to_json_text(Json(-7.5)), "-7.5");
  EXPECT_EQ(to_json_text(Json(int64_t{-42})), "-42");
  EXPECT_EQ(to_json_text(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_json_text(Json(std::nan(""))), "null");
}

TEST(JsonText, EscapesControlCharactersAndRepairsInvalidUtf8) {
  EXPECT_EQ(to_json_text(Json("a\"b\\c\n\t\x01")), R"("a\"b\\c\n\t\u0001")");
  EXPECT_EQ(to_json_text(Json(std::string("x\xFFy"))), "\"x\xEF\xBF\xBDy\"");
}

TEST(JsonParse, RejectsDuplicateKeysOnlyWhenAsked) {
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").has_value());
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", true).has_value());
  EXPECT_FALSE(parse_json(R"({"o":{"k":1,"k":1}})", true).has_value());
  EXPECT_TRUE(parse_json(R"({"o":{"k":1},"p":{"k":1}})", true).has_value());
}

TEST(JsonParse, RejectsTrailingTextAndEmptyInput) {
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{} x").has_value());
  EXPECT_TRUE(parse_json(" {} \n").has_value());
  EXPECT_FALSE(parse_json("{/*c*/}").has_value());
}

TEST(JsonParse, TellsIntegersFromFloats) {
  EXPECT_TRUE(is_json_integer(*parse_json("12")));
  EXPECT_TRUE(is_json_integer(*parse_json("-3")));
  EXPECT_FALSE(is_json_integer(*parse_json("12.0")));
}

std::string nested(int levels, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += "1";
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonParse, RefusesTextNestedDeeperThanTheLimit) {
  const std::string too_deep = "nested deeper than 128 levels.";
  struct Case {
    std::string text;
    bool read;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nested(kMaxJsonNesting, "[", "]"), true},
           {nested(kMaxJsonNesting + 1, "[", "]"), false},
           {nested(kMaxJsonNesting - 1, R"({"k":)", "}"), true},
           {"[" + nested(kMaxJsonNesting, R"({"k":)", "}") + "]", false},
           {R"({"a":")" + std::string(1000, '[') + R"("})", true},
           {nested(100000, "[", "]"), false},
           {nested(100000, R"({"k":[)", "]}"), false},
       }) {
    const auto parsed = parse_json(c.text, true);
    const auto ordered = parse_ordered_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.read) << c.text.substr(0, 40);
    EXPECT_EQ(ordered.has_value(), c.read) << c.text.substr(0, 40);
    if (!c.read) {
      EXPECT_EQ(parsed.error(), too_deep);
      EXPECT_EQ(ordered.error(), too_deep);
    }
  }
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* text;
    int limit;
    bool within;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"(["a","b"])", 1, true},
           {R"([["a"]])", 1, false},
           {R"([{"a":1}])", 1, false},
           {R"(["[[{{", "]]\"[["])", 1, true},
           {R"([] [] [])", 1, true},
           {"", 0, true},
           {"[[[]]]", 3, true},
           {"[[[[]]]]", 3, false},
       }) {
    EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text;
  }
  EXPECT_FALSE(json_nesting_within(std::string(100000, '['), 128));
}

}  // namespace
}  // namespace quorin
