/*
 * Tests lossy_utf8 and is_valid_utf8 from one table, where an input counts as valid exactly when
 * repair leaves it unchanged. Also checks trimming, splitting, classification and lower-casing
 * against Unicode properties rather than ASCII.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // One replacement character, the unit from which each expected repair is built.
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 is missing a byte yet becomes one replacement, while C0 AF gives two: C0 never starts a
  // sequence, so each byte is its own maximal subpart.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                 // truncated two-byte sequence
      {"\xE2\x82", r},                             // truncated three-byte sequence: one U+FFFD
      {"\xE2\x82" "A", r + "A"},
      {"\xC0\xAF", r + r},                         // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},                 // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // emoji
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("  \t\u3000Shot\u00A0 \n"), "Shot");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
}

TEST(UnicodeText, SplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(split_unicode_whitespace(" Invoice\u2003 2024! \n"),
            (std::vector<std::string>{"Invoice", "2024!"}));
  EXPECT_TRUE(split_unicode_whitespace(" \t ").empty());
}

TEST(UnicodeText, ClassifiesAlphabeticAndNumeric) {
  EXPECT_TRUE(is_unicode_alphabetic(U'é'));
  EXPECT_TRUE(is_unicode_alphabetic(U'漢'));
  EXPECT_FALSE(is_unicode_alphabetic(U'1'));
  EXPECT_TRUE(is_unicode_numeric(U'7'));
  EXPECT_TRUE(is_unicode_numeric(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_unicode_numeric(U'½'));  // No
  EXPECT_FALSE(is_unicode_numeric(U'!'));
}

TEST(UnicodeText, LowerCasesFully) {
  EXPECT_EQ(to_lower_unicode("ÉCOLE Straße"), "école straße");
  EXPECT_EQ(to_lower_unicode("İ"), "i\u0307");
}

}  // namespace
}  // namespace quorin
