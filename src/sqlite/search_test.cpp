/*
 * Tests QuorinDatabase::search_memory_objects and refresh_search_index_for_memory_object on top of
 * the StoreTest fixture. add stores a file, writes the columns the index reads with a raw UPDATE,
 * and refreshes that object's index row. hits runs a search and keeps only the result ids, in rank
 * order. The tests cover how typed text is cleaned into quoted prefix phrases joined by AND, the
 * byte and word limits, which fields are indexed and which are excerpted, how refresh follows tags
 * and deletions, and that ranking equals bm25 run directly in SQLite.
 */
#include <gtest/gtest.h>

#include "sqlite/store_test_fixture.h"

namespace quorin {
namespace {

// Adds helpers that give each test objects with known index text and read search results back as
// plain ids.
class Search : public test_support::StoreTest {
 protected:
  // Stores an object and sets the columns the index reads, then refreshes its row.
  std::string add(const std::string& name, const std::string& content_text,
                  const std::string& summary = "", const std::string& metadata = "") {
    const auto record = store_file(name, name + content_text);
    Connection connection = connect();
    std::string sql = "UPDATE memory_objects SET content_text = ?1";
    // An empty summary or metadata leaves that column as store_file wrote it. The summary test
    // relies on this when it expects no summary.
    if (!summary.empty()) sql += ", summary = ?2";
    if (!metadata.empty()) sql += ", metadata_json = ?3";
    sql += " WHERE id = ?4";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &stmt, nullptr);
    // Because ?4 is the highest parameter, indexes 2 and 3 exist even when the SQL does not use
    // them. All four binds therefore succeed, and values for absent parameters are ignored.
    sqlite3_bind_text(stmt, 1, content_text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, summary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, metadata.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, record.id.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    // The raw UPDATE does not touch the FTS table, so the row has to be refreshed by hand before a
    // search can see the new text.
    EXPECT_TRUE(QuorinDatabase::refresh_search_index_for_memory_object(connection, record.id));
    return record.id;
  }

  // A failed search records a test failure and yields an empty id list, so the caller's comparison
  // also fails.
  std::vector<std::string> hits(const std::string& query, uint32_t limit = 20) {
    auto found = database_.search_memory_objects(query, limit);
    EXPECT_TRUE(found.has_value()) << query << ": " << (found ? "" : found.error());
    std::vector<std::string> ids;
    for (const auto& hit : found.value_or(std::vector<MemorySearchResultRecord>{})) {
      ids.push_back(hit.memory_object_id);
    }
    return ids;
  }

  using Ids = std::vector<std::string>;
};

// Both cleaned words must match as prefixes, so "inv 2024" finds only the first object. Quotes and
// "!" are stripped, leaving "2024". A limit of 0 returns nothing. A query of blanks returns an
// empty list, but a query whose words all clean to nothing is an error.
TEST_F(Search, EveryCleanedWordMustMatchAsAPrefix) {
  const auto invoice = add("a.png", "Invoice 2024 total");
  const auto other = add("b.png", "invoice from march");
  EXPECT_EQ(hits("inv 2024"), Ids{invoice});
  EXPECT_EQ(hits("\"2024\"!"), Ids{invoice});
  EXPECT_EQ(hits("inv").size(), 2u);
  EXPECT_EQ(hits("  march  "), Ids{other});
  EXPECT_EQ(hits("inv", 0), Ids{});
  EXPECT_EQ(hits(" \t "), Ids{});
  EXPECT_EQ(database_.search_memory_objects("!!! ???", 20).error(),
            "Search query contains no searchable terms.");
}

// '-' and '_' survive cleaning, so "re-port_2" stays one term. The tokenizer removes diacritics on
// both sides, so "cafe" and "Café" each find both objects.
TEST_F(Search, KeepsHyphensUnderscoresAndIgnoresDiacritics) {
  const auto report = add("a.png", "see re-port_2 now");
  const auto cafe = add("b.png", "Caf\xc3\xa9 Noir");
  const auto plain = add("c.png", "cafe latte");
  EXPECT_EQ(hits("re-port_2"), Ids{report});
  EXPECT_EQ(hits("cafe").size(), 2u);
  EXPECT_EQ(hits("Caf\xc3\xa9").size(), 2u);
  EXPECT_EQ(hits("noir"), Ids{cafe});
  EXPECT_EQ(hits("latte"), Ids{plain});
}

// Every query here must run without an FTS5 syntax error. The 20000-byte query is under the byte
// limit, 64 words is exactly the word limit, and the invalid UTF-8 bytes are replaced before
// cleaning.
TEST_F(Search, QuerySyntaxNeverReachesFts) {
  add("a.png", "alpha beta gamma title near");
  const std::string long_query(20000, 'x');
  std::string many_words;
  for (int i = 0; i < 64; ++i) many_words += "alpha ";  // the most words a query may have
  const std::vector<std::string> queries = {
      "alpha OR zzz", "alpha AND",     "NOT alpha", "NEAR(alpha beta)", "alpha*",   "^alpha",
      "title:alpha",  "{title}:alpha", "\"alpha",   "alpha\"beta\"",    "'alpha'",  "(alpha",
      "alpha)",       "a\\b",          "-alpha",    "\xff\xfe alpha",   long_query, many_words};
  for (const auto& query : queries) {
    auto found = database_.search_memory_objects(query, 20);
    EXPECT_TRUE(found.has_value()) << query.substr(0, 40) << ": " << (found ? "" : found.error());
  }
  EXPECT_EQ(hits("alpha OR zzz"), Ids{});  // OR is a word here, not an operator
  // NEAR is searched as a plain prefix term, and "near" appears in the stored text, so one object
  // matches.
  EXPECT_EQ(hits("alpha NEAR").size(), 1u);
  EXPECT_EQ(hits("title:alpha"), Ids{});  // no column filter: the colon goes, titlealpha stays
}

// The non-string 3 in detectedObjects is skipped, so "fork" and "plate" are indexed. fileName is
// indexed, so "b png" finds it.
TEST_F(Search, IndexesEveryFieldButExcerptsOnlyTheSummary) {
  const auto ocr = add("a.png", "only in recognised text");
  const auto ai = add("b.png", "", "A short summary about receipts",
                      R"({"aiTitle":"Lunch","aiAnalysis":{"title":"Lunch","visualContext":)"
                      R"("restaurant table","detectedObjects":["fork",3,"plate"]},)"
                      R"("fileName":"b.png"})");
  EXPECT_EQ(hits("recognised"), Ids{ocr});
  EXPECT_EQ(hits("plate"), Ids{ai});
  EXPECT_EQ(hits("restaurant"), Ids{ai});
  EXPECT_EQ(hits("lunch"), Ids{ai});
  EXPECT_EQ(hits("b.png"), Ids{});  // "." is dropped: the word bpng
  EXPECT_EQ(hits("b png"), Ids{ai});

  auto found = database_.search_memory_objects("recognised", 20);
  ASSERT_EQ(found->size(), 1u);
  // The excerpt comes only from the summary column, which is unset for this object, so it is
  // empty.
  EXPECT_EQ(found->front().matched_text, "");
  EXPECT_EQ(found->front().summary, std::nullopt);
  // bm25 gives better matches lower scores, so every hit here has a negative score.
  EXPECT_LT(found->front().score, 0);
  found = database_.search_memory_objects("receipts", 20);
  EXPECT_EQ(found->front().matched_text, "A short summary about receipts");
}

// Refresh rebuilds the tags column from the current links. It deletes the old row before
// inserting, so the object keeps exactly one index row.
TEST_F(Search, RefreshFollowsTagsAndRemovesRowsOfMissingObjects) {
  const auto id = add("a.png", "text");
  Connection connection = connect();
  exec(
      "INSERT INTO tags VALUES ('t1', 'Oldtag', 'oldtag', 'ai', 0);"
      "INSERT INTO memory_object_tags VALUES ('" +
      id + "', 't1', NULL, 'ai', 0)");
  ASSERT_TRUE(QuorinDatabase::refresh_search_index_for_memory_object(connection, id));
  EXPECT_EQ(hits("oldtag"), Ids{id});
  exec(
      "INSERT INTO tags VALUES ('t2', 'Newtag', 'newtag', 'ai', 0);"
      "DELETE FROM memory_object_tags; INSERT INTO memory_object_tags VALUES ('" +
      id + "', 't2', NULL, 'ai', 0)");
  ASSERT_TRUE(QuorinDatabase::refresh_search_index_for_memory_object(connection, id));
  EXPECT_EQ(hits("oldtag"), Ids{});
  EXPECT_EQ(hits("newtag"), Ids{id});
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts"), 1);

  // 'gone' has no memory_objects row, so refreshing it only removes its index row.
  exec("INSERT INTO memory_objects_fts (memory_object_id, title) VALUES ('gone', 'ghost')");
  ASSERT_TRUE(QuorinDatabase::refresh_search_index_for_memory_object(connection, "gone"));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts WHERE memory_object_id = 'gone'"),
            0);
  // A soft-deleted object loses its row and is not found.
  exec("UPDATE memory_objects SET deleted_at = 1");
  ASSERT_TRUE(QuorinDatabase::refresh_search_index_for_memory_object(connection, id));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM memory_objects_fts"), 0);
}

// Three kiwis in a short text outrank one kiwi in a long text: bm25 weighs term frequency against
// document length.
TEST_F(Search, RanksTheBetterMatchFirst) {
  const auto weak = add("a.png", "kiwi among many other words of a long recognised text here");
  const auto strong = add("b.png", "kiwi kiwi kiwi");
  EXPECT_EQ(hits("kiwi"), (Ids{strong, weak}));
}

// The scores of an expression run straight in SQLite, best first.
std::vector<std::pair<std::string, double>> scores_in_sqlite(Connection& connection,
                                                             const std::string& expression) {
  // Runs the same join and filter as the search itself but orders by the score column, giving a
  // reference to compare results against.
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(connection.get(),
                               "SELECT memory_objects_fts.memory_object_id, "
                               "bm25(memory_objects_fts) AS score FROM memory_objects_fts "
                               "INNER JOIN memory_objects mo ON mo.id = "
                               "memory_objects_fts.memory_object_id WHERE memory_objects_fts "
                               "MATCH ?1 AND mo.deleted_at IS NULL ORDER BY score",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::pair<std::string, double>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      sqlite3_column_double(stmt, 1));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Each query must produce the expression shown: repeats are kept, punctuation is stripped, and the
// case of each word is unchanged.
TEST_F(Search, RepeatedWordsScoreAsOnePhraseEach) {
  // Repeating a word weighs it again, which can reorder the hits: "invoice" is frequent in the
  // first object, "march" in the second.
  add("a.png", "invoice invoice invoice march and some more words of text");
  add("b.png", "invoice march march march and some more words of text");
  add("c.png", "invoice only");
  Connection connection = connect();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"invoice invoice march", R"("invoice"* AND "invoice"* AND "march"*)"},
      {"invoice, \"invoice\" Invoice march",
       R"("invoice"* AND "invoice"* AND "Invoice"* AND "march"*)"},
      {"march march march invoice", R"("march"* AND "march"* AND "march"* AND "invoice"*)"},
      {"inv inv", R"("inv"* AND "inv"*)"},
  };
  for (const auto& [query, expression] : cases) {
    auto found = database_.search_memory_objects(query, 20);
    ASSERT_TRUE(found) << query << ": " << found.error();
    const auto expected = scores_in_sqlite(connection, expression);
    ASSERT_EQ(found->size(), expected.size()) << query;
    ASSERT_FALSE(expected.empty()) << query;
    for (size_t n = 0; n < expected.size(); ++n) {
      EXPECT_EQ((*found)[n].memory_object_id, expected[n].first) << query << " #" << n;
      // Exact double equality holds because both sides compute bm25 over the same index and the
      // same expression.
      EXPECT_EQ((*found)[n].score, expected[n].second) << query << " #" << n;
    }
  }
  // The repeated word changes the score against the same words typed once.
  EXPECT_NE(scores_in_sqlite(connection, R"("invoice"* AND "invoice"* AND "march"*)")[0].second,
            scores_in_sqlite(connection, R"("invoice"* AND "march"*)")[0].second);
}

// sixty_four cycles w0..w2 to make exactly 64 words, which is allowed. 65 words fail whether they
// are distinct or repeated. 65536 bytes of 'w' is exactly at the byte limit, so it runs and finds
// nothing, while 65537 bytes fail. The 80000 surrounding blanks are trimmed before the length is
// measured.
TEST_F(Search, AQueryFarBeyondAnythingTypedIsAnsweredWithAMessage) {
  const auto id = add("a.png", "w0 w1 w2");
  std::string sixty_four;
  for (int n = 0; n < 64; ++n) sixty_four += fmt::format("w{} ", n % 3);
  std::string many;
  for (int n = 0; n < 65; ++n) many += fmt::format("w{} ", n);
  // Repeats count: 65 times the same word is as many words as 65 different ones.
  std::string repeated;
  for (int n = 0; n < 65; ++n) repeated += "w1 ";

  EXPECT_EQ(hits(sixty_four), Ids{id});
  EXPECT_EQ(database_.search_memory_objects(many, 20).error(),
            "Search query has too many words (more than 64 words).");
  EXPECT_EQ(database_.search_memory_objects(repeated, 20).error(),
            "Search query has too many words (more than 64 words).");
  // Words that clean away to nothing are no words of the expression.
  EXPECT_EQ(hits(sixty_four + std::string(200, ' ') + "!!! ??? ... ,,,"), Ids{id});
  EXPECT_EQ(hits(std::string(65536, 'w')), Ids{});
  EXPECT_EQ(database_.search_memory_objects(std::string(65537, 'w'), 20).error(),
            "Search query is too long (more than 65536 bytes).");
  // Blanks around the words do not count.
  EXPECT_EQ(hits(std::string(40000, ' ') + "w2" + std::string(40000, ' ')), Ids{id});
}

}  // namespace
}  // namespace quorin
