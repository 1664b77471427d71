#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/utf8.h"
#include "sqlite/statement.h"
#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

using test_support::StoreTest;

// Text columns come back as valid UTF-8 with ill-formed sequences replaced, wherever they fall
// relative to the eight-byte steps of the ASCII check.
TEST_F(StoreTest, TextColumnsReplaceIllFormedSequencesAtAnyOffset) {
  Connection connection = connect();
  const std::string ascii(20, 'a');
  for (const std::string bad : {"\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    for (size_t at : {0, 1, 7, 8, 9, 15, 16, 20}) {
      std::string value = ascii;
      value.insert(at, bad);
      value += "\xc3\xa9";  // a valid sequence after the bad one stays
      auto select = sqlite::Statement::prepare(connection, "SELECT CAST(?1 AS TEXT)");
      ASSERT_TRUE(select.has_value());
      ASSERT_TRUE(select->bind(1, value).has_value());
      ASSERT_TRUE(select->step().value_or(false));
      EXPECT_EQ(select->text(0).value_or(""), lossy_utf8(value)) << "offset " << at;
    }
  }
  auto select = sqlite::Statement::prepare(connection, "SELECT ?1");
  const std::string valid = ascii + "\xe2\x82\xac" + ascii + "\xf0\x9f\x98\x80";
  ASSERT_TRUE(select->bind(1, valid).has_value());
  ASSERT_TRUE(select->step().value_or(false));
  EXPECT_EQ(select->text(0).value_or(""), valid);
}

}  // namespace
}  // namespace quorin
