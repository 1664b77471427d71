/*
 * Checks PendingPathSet against std::filesystem::path equality. For every ordered pair of tricky
 * spellings (doubled, leading or trailing separators, relative, dot components, root, empty), the
 * set must hold one entry exactly when the two paths compare equal. Erase must also find an entry
 * that was inserted under another spelling.
 */
#include "watchers/pending_paths.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// The set must agree with the component equality of paths, pair by pair.
TEST(PendingPathSet, OneEntryExactlyForPathsWithEqualComponents) {
  const char* const paths[] = {"/w/a.png",   "/w//a.png", "//w/a.png", "/w/a.png/", "w/a.png",
                               "/w/./a.png", "/w/b.png",  "/",         "//",        ""};
  for (const char* first : paths) {
    for (const char* second : paths) {
      PendingPathSet set;
      set.insert(first);
      const bool same = std::filesystem::path(first) == std::filesystem::path(second);
      EXPECT_EQ(set.count(second), same ? 1u : 0u) << first << " / " << second;
      EXPECT_EQ(set.insert(second), !same) << first << " / " << second;
    }
  }
}

TEST(PendingPathSet, ErasesTheEntryOfEqualComponents) {
  PendingPathSet set;
  EXPECT_TRUE(set.insert("/w//shot.png"));
  EXPECT_EQ(set.erase("/w/shot.png"), 1u);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.erase("/w/shot.png"), 0u);
}

}  // namespace
}  // namespace quorin
