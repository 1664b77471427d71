/*
 * Tests the semantic version parser and precedence. A chain of ascending versions is compared
 * pairwise in both directions, one version is fully parsed and written back, and a list of bad
 * inputs must each be refused with the shared message.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace quorin::updater {
namespace {

// A failed parse counts as a test failure and falls back to 0.0.0, so the comparisons still run.
SemanticVersion version(const char* text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, PrecedenceFollowsTheSemanticVersioningRules) {
  // Ascending, as the semantic-versioning rules list them.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Only neighbouring pairs are compared, each in both directions, so the order of the whole list
  // rests on these links.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(ordered[i]);
    EXPECT_EQ(compare_precedence(version(ordered[i]), version(ordered[i + 1])),
              std::strong_ordering::less);
    EXPECT_EQ(compare_precedence(version(ordered[i + 1]), version(ordered[i])),
              std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_precedence(version("1.0.0+build.1"), version("1.0.0+build.2")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(version("1.0.0-rc.1+a"), version("1.0.0-rc.1")),
            std::strong_ordering::equal);
}

TEST(SemanticVersion, ParsesAllPartsAndWritesThemBack) {
  // The pre-release holds a hyphenated identifier and the build holds dots, which covers both the
  // "-" split and the "+" split.
  const SemanticVersion parsed = version("12.0.3-rc.1.x-y+sha.5114f85");
  EXPECT_EQ(parsed.major, 12u);
  EXPECT_EQ(parsed.minor, 0u);
  EXPECT_EQ(parsed.patch, 3u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(parsed.build, "sha.5114f85");
  EXPECT_EQ(parsed.to_string(), "12.0.3-rc.1.x-y+sha.5114f85");
}

TEST(SemanticVersion, RefusesWhatIsNotASemanticVersion) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.x", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed);
    // The message quotes the input unchanged, spaces included.
    EXPECT_EQ(parsed.error(), fmt::format("\"{}\" is not a semantic version", text));
  }
}

}  // namespace
}  // namespace quorin::updater
