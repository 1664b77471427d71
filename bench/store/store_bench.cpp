// Store speed on a library of realistic size: search (common words also against the same query
// sorted on its computed score, long queries), the four listing orders, large listings (100,
// 2,000 and 10,000 objects, and 2,000 members of a collection) against a bare query stepping the
// same rows on one connection, start-up on an up-to-date file, and the cost of one index refresh
// at 1,000 against 100,000 objects.
//
// Each library is built once per run in a temporary data directory with direct inserts in one
// transaction. Every object has a title, 30 to 80 words of recognised text, 3 tags (fewer when a
// draw repeats) and an AI analysis. The words "kwNNN" and "kxNNN" (NNN from 000 to 099, drawn independently) each occur in
// about 1% of the objects; "the" and "and" occur in almost all of them.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sqlite/quorin_database.h"

namespace quorin {
namespace {

class Library {
 public:
  explicit Library(int objects) {
    char pattern[] = "/tmp/quorin-store-bench-XXXXXX";
    directory_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", directory_.c_str(), 1);
    auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    if (!database) {
      std::fprintf(stderr, "%s\n", database.error().c_str());
      std::abort();
    }
    database_ = std::make_unique<QuorinDatabase>(*database);
    fill(objects);
  }
  // QUORIN_BENCH_KEEP keeps the files for a look with the sqlite3 shell.
  ~Library() {
    if (std::getenv("QUORIN_BENCH_KEEP") != nullptr) {
      std::fprintf(stderr, "kept %s\n", directory_.c_str());
    } else {
      std::filesystem::remove_all(directory_);
    }
  }

  const QuorinDatabase& database() const { return *database_; }
  const std::string& some_id() const { return some_id_; }
  // A collection of every 50th object (2,000 members of 100,000), made on first use.
  const std::string& collection() {
    if (collection_.empty()) {
      auto made = database_->create_collection("every fiftieth");
      std::vector<std::string> members;
      for (size_t n = 0; n < ids_.size(); n += 50) members.push_back(ids_[n]);
      if (!made || !database_->add_memory_objects_to_collection(made->id, members)) std::abort();
      collection_ = made->id;
    }
    return collection_;
  }

 private:
  void fill(int objects) {
    auto connection = QuorinDatabase::connect(database_->path());
    sqlite3* db = connection->get();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::mt19937 random(42);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      const int length = 3 + static_cast<int>(random() % 7);
      for (int k = 0; k < length; ++k) word.push_back(static_cast<char>('a' + random() % 26));
      vocabulary.push_back(word);
    }
    for (int t = 0; t < 300; ++t) {
      exec(db, "INSERT INTO tags VALUES ('tag-" + std::to_string(t) + "', 'Tag" +
                   std::to_string(t) + "', 'tag" + std::to_string(t) + "', 'ai', 0)");
    }
    sqlite3_stmt* object = prepare(
        db,
        "INSERT INTO memory_objects (id, object_type, source_kind, title, summary, content_text, "
        "mime_type, local_path, file_hash, size_bytes, captured_at, created_at, updated_at, "
        "processing_status, metadata_json) VALUES (?1, 'image', 'watched_folder', ?2, ?3, ?4, "
        "'image/png', ?5, ?6, 123456, ?7, ?7, ?7, 'ready', ?8)");
    sqlite3_stmt* link =
        prepare(db, "INSERT OR IGNORE INTO memory_object_tags VALUES (?1, ?2, NULL, 'ai', 0)");
    sqlite3_stmt* index = prepare(db,
                                  "INSERT INTO memory_objects_fts VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                  "?7, ?8, ?9)");
    for (int n = 0; n < objects; ++n) {
      const std::string id = fmt::format("00000000-0000-4000-8000-{:012d}", n);
      if (n == objects / 2) some_id_ = id;
      ids_.push_back(id);
      std::string title =
          vocabulary[random() % vocabulary.size()] + " " + vocabulary[random() % vocabulary.size()];
      std::string text = fmt::format("kw{:03d} kx{:03d} the", random() % 100, random() % 100);
      const int words = 30 + static_cast<int>(random() % 51);
      for (int w = 0; w < words; ++w) text += " " + vocabulary[random() % vocabulary.size()];
      text += " and";
      const std::string summary = "A screenshot of " + vocabulary[random() % vocabulary.size()] +
                                  " with " + vocabulary[random() % vocabulary.size()] +
                                  " and some text about the day.";
      const std::string file_name = fmt::format("Screenshot {}.png", n);
      std::string tags;
      std::vector<std::string> tag_ids;
      for (int k = 0; k < 3; ++k) {
        const std::string tag = std::to_string(random() % 300);
        tag_ids.push_back("tag-" + tag);
        tags += (k ? " Tag" : "Tag") + tag;
      }
      const std::string objects_seen = vocabulary[random() % vocabulary.size()] + " laptop";
      const std::string context = "a desk with " + vocabulary[random() % vocabulary.size()];
      const std::string metadata = fmt::format(
          R"({{"aiAnalysis":{{"analyzedAt":1700000000000,"contentType":"screenshot",)"
          R"("detectedObjects":["{}","laptop"],"estimatedCostUsd":0.0012,"model":"vision-1",)"
          R"("title":"{}","tokensInput":900,"tokensOutput":120,"visualContext":"{}"}},)"
          R"("aiTitle":"{}","detectedBy":"folder_watcher","fileName":"{}"}})",
          objects_seen.substr(0, objects_seen.find(' ')), title, context, title, file_name);
      bind(object, {id, title, summary, text, "/shots/" + file_name, fmt::format("{:064d}", n)});
      sqlite3_bind_int64(object, 7, 1700000000000 + static_cast<int64_t>(random() % 100000000));
      sqlite3_bind_text(object, 8, metadata.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(object);
      sqlite3_reset(object);
      // After the object: the links' foreign key needs it.
      for (const auto& tag_id : tag_ids) {
        bind(link, {id, tag_id});
        sqlite3_step(link);
        sqlite3_reset(link);
      }
      bind(index, {id, title, summary, text, tags, file_name, title, context, objects_seen});
      sqlite3_step(index);
      sqlite3_reset(index);
    }
    sqlite3_finalize(object);
    sqlite3_finalize(link);
    sqlite3_finalize(index);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

  static void exec(sqlite3* db, const std::string& sql) {
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
      std::abort();
    }
    return stmt;
  }
  static void bind(sqlite3_stmt* stmt, std::initializer_list<std::string> values) {
    int i = 1;
    for (const auto& value : values) {
      sqlite3_bind_text(stmt, i++, value.c_str(), -1, SQLITE_TRANSIENT);
    }
  }

  std::filesystem::path directory_;
  std::unique_ptr<QuorinDatabase> database_;
  std::string some_id_;
  std::vector<std::string> ids_;
  std::string collection_;
};

Library& library(int objects) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  auto& slot = libraries[objects];
  if (!slot) slot = std::make_unique<Library>(objects);
  // Initialize resolves the directory through XDG_DATA_HOME: point it at this library.
  return *slot;
}

void check(bool ok, benchmark::State& state, const std::string& error) {
  if (!ok) state.SkipWithError(error.c_str());
}

void BM_SearchTwoRareTerms(benchmark::State& state) {
  const auto& db = library(100000).database();
  size_t hits = 0;
  for (auto _ : state) {
    auto found = db.search_memory_objects("kw017 kx042", 20);
    check(found.has_value(), state, found ? "" : found.error());
    hits = found ? found->size() : 0;
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_SearchCommonTerms(benchmark::State& state) {
  const auto& db = library(100000).database();
  for (auto _ : state) {
    auto found = db.search_memory_objects("the and", 20);
    check(found.has_value(), state, found ? "" : found.error());
  }
}

// Today's peer of the common-word search: the same query sorted on its computed bm25 column,
// on a kept connection, as it ran before the search ordered by FTS5's rank. Counter
// `identical` is 1 when both give the same ids and scores in the same order.
constexpr const char* kSortedOnScore =
    "SELECT memory_objects_fts.memory_object_id, bm25(memory_objects_fts) AS score, "
    "snippet(memory_objects_fts, 2, '', '', '\u2026', 18) AS matched_text "
    "FROM memory_objects_fts "
    "INNER JOIN memory_objects mo ON mo.id = memory_objects_fts.memory_object_id "
    "WHERE memory_objects_fts MATCH ?1 AND mo.deleted_at IS NULL ORDER BY score LIMIT ?2";

std::vector<std::pair<std::string, double>> sorted_on_score(sqlite3* db, const char* expression) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kSortedOnScore, -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, expression, -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, 20);
  std::vector<std::pair<std::string, double>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      sqlite3_column_double(stmt, 1));
  }
  sqlite3_finalize(stmt);
  return rows;
}

void BM_SearchCommonTermsSortedOnScore(benchmark::State& state) {
  const auto& db = library(100000).database();
  auto connection = QuorinDatabase::connect(db.path());
  std::vector<std::pair<std::string, double>> rows;
  for (auto _ : state) rows = sorted_on_score(connection->get(), "\"the\"* AND \"and\"*");
  auto found = db.search_memory_objects("the and", 20);
  bool identical = found && found->size() == rows.size();
  for (size_t n = 0; identical && n < rows.size(); ++n) {
    identical =
        (*found)[n].memory_object_id == rows[n].first && (*found)[n].score == rows[n].second;
  }
  state.counters["identical"] = identical ? 1 : 0;
}

// A long query: `state.range(0)` words of the library's vocabulary, each typed twice (64 is the
// most a query may have).
void BM_SearchLongQuery(benchmark::State& state) {
  const auto& db = library(100000).database();
  std::string query;
  for (int n = 0; n < state.range(0) / 2; ++n)
    query += fmt::format("kw{:03d} kw{:03d} ", n % 100, n % 100);
  size_t hits = 0;
  for (auto _ : state) {
    auto found = db.search_memory_objects(query, 20);
    hits = found ? found->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// A query of a million words, answered with a message instead of being run.
void BM_SearchMillionWords(benchmark::State& state) {
  const auto& db = library(100000).database();
  std::string query;
  for (int n = 0; n < 1'000'000; ++n) query += fmt::format("w{} ", n);
  for (auto _ : state) {
    auto found = db.search_memory_objects(query, 20);
    check(!found.has_value(), state, "a million words were searched");
  }
}

void BM_List50(benchmark::State& state) {
  const auto& db = library(100000).database();
  const bool by_title = state.range(0) != 0;
  const bool descending = state.range(1) != 0;
  for (auto _ : state) {
    auto listed = db.list_memory_objects_sorted(50, std::nullopt, by_title, descending);
    check(listed && listed->size() == 50, state, listed ? "short listing" : listed.error());
  }
}

// The ordinary listing (capture time, newest first) of `state.range(0)` objects, or of the 2,000
// members of a collection when `state.range(1)` is 1. Counter `per_object` is the time per
// listed object, which should not grow with the listing; `tags` the tags listed.
void BM_ListLarge(benchmark::State& state) {
  auto& lib = library(100000);
  const auto limit = static_cast<uint32_t>(state.range(0));
  const std::optional<std::string> collection =
      state.range(1) != 0 ? std::optional(lib.collection()) : std::nullopt;
  const size_t expected = collection ? 2000 : limit;
  size_t tags = 0;
  for (auto _ : state) {
    auto listed = lib.database().list_memory_objects_sorted(limit, collection, false, true);
    check(listed && listed->size() == expected, state, listed ? "short listing" : listed.error());
    tags = 0;
    for (const auto& record : listed.value_or(std::vector<MemoryObjectRecord>{})) {
      tags += record.tags.size();
    }
  }
  state.counters["tags"] = static_cast<double>(tags);
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(expected),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor of BM_ListLarge: the listing's own query on one connection, prepared once, every
// row stepped and every column's value taken (no records, no tags). Counter `identical` is 1
// when it steps the same ids in the same order as the listing.
void BM_ListLargeFloor(benchmark::State& state) {
  auto& lib = library(100000);
  const auto limit = static_cast<int64_t>(state.range(0));
  const bool in_collection = state.range(1) != 0;
  const std::string& collection = lib.collection();
  auto connection = QuorinDatabase::connect(lib.database().path());
  const char* sql =
      in_collection
          ? "SELECT mo.id, mo.object_type, mo.source_kind, mo.title, mo.summary, mo.local_path, "
            "mo.file_hash, mo.mime_type, mo.size_bytes, mo.captured_at, mo.created_at, "
            "mo.processing_status, mo.content_text, mo.metadata_json FROM memory_objects mo "
            "INNER JOIN collection_memory_objects cmo ON cmo.memory_object_id = mo.id "
            "WHERE mo.deleted_at IS NULL AND cmo.collection_id = ?1 ORDER BY mo.captured_at "
            "DESC, mo.title COLLATE NOCASE ASC, mo.id ASC LIMIT ?2"
          : "SELECT id, object_type, source_kind, title, summary, local_path, file_hash, "
            "mime_type, size_bytes, captured_at, created_at, processing_status, content_text, "
            "metadata_json FROM memory_objects WHERE deleted_at IS NULL ORDER BY captured_at "
            "DESC, title COLLATE NOCASE ASC, id ASC LIMIT ?1";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(connection->get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  std::vector<std::string> ids;
  for (auto _ : state) {
    ids.clear();
    int parameter = 1;
    if (in_collection) {
      sqlite3_bind_text(stmt, parameter++, collection.c_str(), -1, SQLITE_STATIC);
    }
    sqlite3_bind_int64(stmt, parameter, limit);
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      for (int column = 1; column < 14; ++column) {
        if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER) {
          bytes += static_cast<size_t>(sqlite3_column_int64(stmt, column) & 1);
        } else {
          sqlite3_column_text(stmt, column);
          bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, column));
        }
      }
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  auto listed = lib.database().list_memory_objects_sorted(
      static_cast<uint32_t>(limit), in_collection ? std::optional(collection) : std::nullopt,
      false, true);
  bool identical = listed && listed->size() == ids.size();
  for (size_t n = 0; identical && n < ids.size(); ++n) identical = (*listed)[n].id == ids[n];
  state.counters["identical"] = identical ? 1 : 0;
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(ids.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_InitializeUpToDate(benchmark::State& state) {
  auto& lib = library(100000);
  setenv("XDG_DATA_HOME", lib.database().path().parent_path().parent_path().c_str(), 1);
  for (auto _ : state) {
    auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
    check(database.has_value(), state, database ? "" : database.error());
  }
}

void BM_RefreshIndexRow(benchmark::State& state) {
  auto& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto connection = QuorinDatabase::connect(lib.database().path());
    auto refreshed =
        QuorinDatabase::refresh_search_index_for_memory_object(*connection, lib.some_id());
    check(refreshed.has_value(), state, refreshed ? "" : refreshed.error());
  }
}

// Medians over repetitions are what the targets speak of.
#define STORE_BENCH(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)

STORE_BENCH(BM_SearchTwoRareTerms);
STORE_BENCH(BM_SearchCommonTerms);
STORE_BENCH(BM_SearchCommonTermsSortedOnScore);
STORE_BENCH(BM_SearchLongQuery)->Arg(8)->Arg(64);
STORE_BENCH(BM_SearchMillionWords);
STORE_BENCH(BM_List50)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"by_title", "descending"});
STORE_BENCH(BM_ListLarge)
    ->ArgsProduct({{100, 2000, 10000}, {0}})
    ->Args({2000, 1})
    ->ArgNames({"limit", "collection"});
STORE_BENCH(BM_ListLargeFloor)
    ->ArgsProduct({{100, 2000, 10000}, {0}})
    ->Args({2000, 1})
    ->ArgNames({"limit", "collection"});
STORE_BENCH(BM_InitializeUpToDate);
STORE_BENCH(BM_RefreshIndexRow)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
