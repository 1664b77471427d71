/*
 * Checks the JSON text functions against independent references: append_json_string against a
 * byte-by-byte escaper run on random strings, JsonWriter against to_json_text by rebuilding each
 * tree through write_tree, and parse_json against nlohmann's own Json::parse, including its error
 * messages. Other tests pin key order, number forms, duplicate keys, and the nesting limit both
 * during parsing and in json_nesting_within.
 */
#include "core/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "core/utf8.h"

namespace quorin {
namespace {

TEST(JsonText, SortsKeysByBytesAndWritesCompactly) {
  // The last key starts with byte 0xC3, so it sorts after every ASCII key, and 'B' (0x42) comes
  // before 'a' (0x61).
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
  // Widening 0.3f to a double does not give 0.3, and the shortest round-trip form shows the
  // float's error.
  EXPECT_EQ(to_json_text(Json(static_cast<double>(0.3f))), "0.30000001192092896");
  EXPECT_EQ(to_json_text(Json(0.1)), "0.1");
  // A whole double keeps its ".0", so it reads back as a float and not as an integer.
  EXPECT_EQ(to_json_text(Json(2.0)), "2.0");
  EXPECT_EQ(to_json_text(Json(-7.5)), "-7.5");
  EXPECT_EQ(to_json_text(Json(int64_t{-42})), "-42");
  EXPECT_EQ(to_json_text(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(to_json_text(Json(std::nan(""))), "null");
}

TEST(JsonText, EscapesControlCharactersAndRepairsInvalidUtf8) {
  EXPECT_EQ(to_json_text(Json("a\"b\\c\n\t\x01")), R"("a\"b\\c\n\t\u0001")");
  // The ill-formed byte 0xFF becomes EF BF BD, the UTF-8 bytes of U+FFFD.
  EXPECT_EQ(to_json_text(Json(std::string("x\xFFy"))), "\"x\xEF\xBF\xBDy\"");
}

// The string form byte by byte: repair the text, then escape what JSON requires.
std::string plain_json_string(std::string_view text) {
  // Repair runs first, so the escaping loop below sees only the repaired bytes.
  const std::string repaired = lossy_utf8(text);
  std::string out = "\"";
  for (const char c : repaired) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20) {
      out += c;
    } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      // The index picks the escape letter: '\n' gives index 2, so the output is "\n" as two
      // characters.
      out += "btnfr"[c == '\b' ? 0 : c == '\t' ? 1 : c == '\n' ? 2 : c == '\f' ? 3 : 4];
    } else {
      out += fmt::format("\\u{:04x}", byte);
    }
  }
  return out + "\"";
}

// Strings of every length around the eight-byte steps, with the bytes that need care at every
// position: controls, quotes, backslashes, multi-byte characters cut or whole, ill-formed bytes.
TEST(JsonText, WritesStringsAsTheByteByByteForm) {
  std::vector<std::string> pieces = {"\"",
                                     "\\",
                                     "\n",
                                     "\x01",
                                     "\x1F",
                                     "\x7F",
                                     "\xC3\xA9",
                                     "\xE6\x97\xA5",
                                     "\xC3",
                                     "\xE6\x97",
                                     "\x80",
                                     "\xC0\xAF",
                                     "\xED\xA0\x80",
                                     "\xFF",
                                     " ",
                                     "\xF0\x9F\x90\x88",
                                     "\xF0\x9F\x90",
                                     "\xF4\x90\x80\x80"};
  // NUL is added apart from the list because a "\0" literal would convert to an empty string.
  pieces.emplace_back(1, '\0');
  // A fixed seed keeps every failing string reproducible.
  std::mt19937 random(7);
  for (int round = 0; round < 4000; ++round) {
    // Mostly plain text, so that each piece also stands alone in an otherwise clean stretch.
    std::string text;
    // Lengths run from 0 to 39. The last piece is appended whole, so a text may run slightly past
    // its length.
    const size_t length = random() % 40;
    while (text.size() < length) {
      // Three rounds in four add a run of 1 to 9 'a's. The fourth picks one of the difficult
      // pieces.
      const bool plain = random() % 4 != 0;
      text += plain ? std::string(1 + random() % 9, 'a') : pieces[random() % pieces.size()];
    }
    std::string written;
    append_json_string(written, text);
    ASSERT_EQ(written, plain_json_string(text)) << testing::PrintToString(text);
  }
  // A 64 KiB string tests long clean stretches, with one ill-formed byte at 40000 and a tab in the
  // very last byte.
  std::string long_text(1 << 16, 'x');
  long_text[40000] = '\xFF';
  long_text[65535] = '\t';
  std::string written;
  append_json_string(written, long_text);
  EXPECT_EQ(written, plain_json_string(long_text));
}

// Writes a tree value by value, as a record writes itself.
void write_tree(JsonWriter& out, const OrderedJson& value) {
  // Floats are tested before the general number case, so only integers (signed or unsigned) reach
  // integer(). uint32_t's maximum fits in int64_t.
  if (value.is_object()) {
    out.begin_object();
    for (const auto& [key, element] : value.items()) {
      out.key(key);
      write_tree(out, element);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const auto& element : value) write_tree(out, element);
    out.end_array();
  } else if (value.is_string()) {
    out.string(value.get_ref<const std::string&>());
  } else if (value.is_number_float()) {
    out.number(value.get<double>());
  } else if (value.is_number()) {
    out.integer(value.get<int64_t>());
  } else if (value.is_boolean()) {
    out.boolean(value.get<bool>());
  } else {
    out.null();
  }
}

TEST(JsonWriter, WritesTheBytesOfTheTreeWriter) {
  // The string holds every control byte 0x00–0x1F, then DEL, quote, backslash and slash.
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  controls += "\x7F\"\\/";
  const std::vector<OrderedJson> values = {
      nullptr,
      true,
      false,
      "",
      controls,
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x90\x88",
      // Ill-formed UTF-8: a lone continuation, a cut sequence, an overlong form, a surrogate.
      std::string("a\x80"
                  "b\xE6\x97 \xC0\xAF \xED\xA0\x80 \xFF"),
      0,
      -1,
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<int64_t>::max(),
      uint32_t{4294967295u},
      0.1,
      2.0,
      -0.0,
      1e300,
      5e-324,
      0.000123,
      -1.25,
      std::numeric_limits<double>::infinity(),
      std::nan(""),
      OrderedJson::array(),
      OrderedJson::object(),
      OrderedJson::array({OrderedJson::array(), OrderedJson::object()}),
      OrderedJson{{"z", 1},
                  {"a", OrderedJson::array({"x", nullptr, 2.5})},
                  {"", OrderedJson{{"n\n", OrderedJson::object()}, {"k", false}}}},
      OrderedJson::array({OrderedJson{{"id", "1"}}, OrderedJson{{"id", "2"}}, 3, "four"}),
  };
  for (const auto& value : values) {
    JsonWriter out;
    write_tree(out, value);
    // finish() works only on an rvalue writer and takes its buffer, hence the move.
    EXPECT_EQ(std::move(out).finish().str(), to_json_text(value)) << to_json_text(value);
  }
}

TEST(JsonWriter, ByteValuesAreTheIntegersOneByOne) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0}, all}) {
    JsonWriter fast, one_by_one;
    // Two runs after a leading integer check the comma before each run and between them. The empty
    // case checks that an empty run writes no comma at all.
    fast.begin_array().integer(7).byte_values(bytes).byte_values(bytes).end_array();
    one_by_one.begin_array().integer(7);
    for (int pass = 0; pass < 2; ++pass) {
      for (const uint8_t byte : bytes) one_by_one.integer(byte);
    }
    one_by_one.end_array();
    EXPECT_EQ(std::move(fast).finish().str(), std::move(one_by_one).finish().str());
  }
  // Rows of an image's padded buffer: the padding is never written.
  const uint8_t padded[] = {1, 2, 9, 9, 3, 4, 9, 9};
  // The stride is 4 and the row width 2, so the rows start at bytes 0 and 4 and give 1,2 and 3,4.
  // The 9s are padding.
  EXPECT_EQ(byte_rows_json(padded, 2, 2, 4).str(), "[1,2,3,4]");
  // Zero rows still give an empty array, not an empty text.
  EXPECT_EQ(byte_rows_json(padded, 2, 0, 4).str(), "[]");
}

TEST(JsonParse, RejectsDuplicateKeysOnlyWhenAsked) {
  // Duplicate keys are accepted unless the flag is set.
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").has_value());
  EXPECT_FALSE(parse_json(R"({"a":1,"a":2})", true).has_value());
  EXPECT_FALSE(parse_json(R"({"o":{"k":1,"k":1}})", true).has_value());
  // The same key in two sibling objects is not a duplicate.
  EXPECT_TRUE(parse_json(R"({"o":{"k":1},"p":{"k":1}})", true).has_value());
}

// A repeated key keeps its first place and takes its last value, as in JSON.parse, in objects
// of any size (large ones are checked once, when they end).
TEST(JsonParse, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue) {
  const auto small = parse_ordered_json(R"({"a":1,"b":2,"a":3,"c":{"k":1,"k":2},"a":4})");
  ASSERT_TRUE(small.has_value());
  // "a" stays first with its last value 4. The nested "k" is resolved the same way, to 2.
  EXPECT_EQ(to_json_text(*small), R"({"a":4,"b":2,"c":{"k":2}})");
  EXPECT_EQ(parse_ordered_json(R"({"a":1,"b":2,"a":3})", true).error(), "duplicate field `a`");
  EXPECT_EQ(parse_json(R"({"a":1,"b":2,"a":3})", true).error(), "duplicate field `a`");

  // One hundred thousand distinct keys, then "k7" twice more at the end. The expected text keeps
  // k7 at position 7 with -1, and the size stays 100000.
  std::string many = "{";
  std::string expected = "{";
  constexpr int kKeys = 100000;
  for (int i = 0; i < kKeys; ++i) {
    many += fmt::format(R"("k{}":{},)", i, i);
    expected += fmt::format(R"("k{}":{},)", i, i == 7 ? -1 : i);
  }
  many += R"("k7":-1,"k7":-1})";
  // The trailing comma after the last key becomes the closing brace.
  expected.back() = '}';
  const auto large = parse_ordered_json(many);
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(to_json_text(*large), expected);
  // The same large text is refused once duplicates are rejected.
  EXPECT_FALSE(parse_ordered_json(many, true).has_value());
}

// The program builds the value from nlohmann's events itself: what it reads, and what it refuses
// with which message, are nlohmann's.
TEST(JsonParse, ReadsAndRefusesWhatNlohmannDoes) {
  using namespace std::string_literals;
  // The list mixes accepted and refused texts: big and boundary numbers, escapes, lone and paired
  // surrogates, ill-formed UTF-8, raw controls, trailing commas, bad number forms and trailing
  // text.
  for (
      const std::string& text : {
          R"({"a":[1,-1,0,-0,4294967296,18446744073709551615,18446744073709551616,-9223372036854775808]})"s,
          R"([1.5,1e2,1E-2,-0.0,2.2250738585072014e-308,4.9e-324,0.1,1.7976931348623157e308,1e400])"s,
          R"(["\u00e9\ud83d\ude00","\u0000x","\/\b\f\n\r\t","ä€😀"])"s,
          R"("\udc00")"s,
          R"("\ud800")"s,
          R"("\ud800x")"s,
          "\"\xed\xa0\x80\""s,
          "\"\xc0\xaf\""s,
          "\"\xff\""s,
          "\"a\x01\""s,
          "\"a\0b\""s,
          "[1,]"s,
          "{\"a\":1,}"s,
          "01"s,
          "1."s,
          ".5"s,
          "+1"s,
          "NaN"s,
          "[1] 2"s,
          " \t\r\n[] "s,
          "true"s,
          "nul"s,
          ""s,
      }) {
    const auto ours = parse_json(text);
    std::optional<Json> theirs;
    std::string their_error;
    // Json::parse throws on bad input. what() gives the message that parse_json must reproduce
    // exactly.
    try {
      theirs = Json::parse(text);
    } catch (const std::exception& error) {
      their_error = error.what();
    }
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) {
      EXPECT_EQ(*ours, *theirs) << text;
      // The values must compare equal and also write the same text, so the number types must match
      // as well as the values.
      EXPECT_EQ(to_json_text(*ours), to_json_text(*theirs)) << text;
    } else {
      EXPECT_EQ(ours.error(), their_error) << text;
    }
  }
}

TEST(JsonParse, RejectsTrailingTextAndEmptyInput) {
  // An empty input is not a JSON text and is refused.
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{} x").has_value());
  EXPECT_TRUE(parse_json(" {} \n").has_value());
  // Comments are refused.
  EXPECT_FALSE(parse_json("{/*c*/}").has_value());
}

TEST(JsonParse, TellsIntegersFromFloats) {
  EXPECT_TRUE(is_json_integer(*parse_json("12")));
  EXPECT_TRUE(is_json_integer(*parse_json("-3")));
  // "12.0" parses as a float, not an integer.
  EXPECT_FALSE(is_json_integer(*parse_json("12.0")));
}

// Builds levels openings, a 1, then levels closings. For example, nested(2, "[", "]") is "[[1]]".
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
  // The first four cases sit on the limit: 128 arrays are read and 129 are refused, and 127
  // objects are read but fit inside one more array only up to the limit. Brackets inside a string
  // do not count. The very deep cases must still return the message.
  for (const Case& c : std::initializer_list<Case>{
           {nested(kMaxJsonNesting, "[", "]"), true},
           {nested(kMaxJsonNesting + 1, "[", "]"), false},
           {nested(kMaxJsonNesting - 1, R"({"k":)", "}"), true},
           {"[" + nested(kMaxJsonNesting, R"({"k":)", "}") + "]", false},
           {R"({"a":")" + std::string(1000, '[') + R"("})", true},
           {nested(100000, "[", "]"), false},
           {nested(100000, R"({"k":[)", "]}"), false},
       }) {
    // Duplicate rejection is on here and off for the ordered parse, so the depth check is tested
    // under both settings.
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
  // Unclosed brackets still count. This text is 100000 levels deep.
  EXPECT_FALSE(json_nesting_within(std::string(100000, '['), 128));
}

}  // namespace
}  // namespace quorin
