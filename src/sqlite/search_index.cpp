// The full-text index row of each live object, and the search over it.

#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"

namespace quorin {
namespace {

using sqlite::Statement;

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

struct MetadataColumns {
  std::string file_name;
  std::string ai_title;
  std::string ai_context;
  std::string detected_objects;
};

MetadataColumns metadata_columns(std::string_view metadata_json) {
  MetadataColumns columns;
  auto metadata = parse_json(metadata_json);
  if (!metadata || !metadata->is_object()) return columns;
  const auto string_at = [](const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
  };
  columns.file_name = string_at(*metadata, "fileName");
  columns.ai_title = string_at(*metadata, "aiTitle");
  const auto analysis = metadata->find("aiAnalysis");
  if (analysis != metadata->end() && analysis->is_object()) {
    columns.ai_context = string_at(*analysis, "visualContext");
    const auto objects = analysis->find("detectedObjects");
    if (objects != analysis->end() && objects->is_array()) {
      std::vector<std::string> names;
      for (const auto& element : *objects) {
        if (element.is_string()) names.push_back(element.get<std::string>());
      }
      columns.detected_objects = join(names);
    }
  }
  return columns;
}

// Far beyond anything typed: a longer query is answered with a message instead of being run
// (every term is one more prefix phrase that each match must contain).
constexpr size_t kMaxQueryBytes = 64 * 1024;
constexpr size_t kMaxQueryTerms = 64;

// Each word keeps only letters, digits, '-' and '_', and becomes a quoted prefix phrase, so
// nothing the user types can act as FTS5 syntax. Every cleaned word counts, repeats included:
// each is one more phrase of the expression.
Result<std::vector<std::string>> match_terms(std::string_view query) {
  std::vector<std::string> terms;
  for (const auto& word : split_unicode_whitespace(query)) {
    std::string cleaned;
    for (const char32_t c : decode_utf8(word)) {
      if (c == U'-' || c == U'_' || is_unicode_alphabetic(c) || is_unicode_numeric(c)) {
        append_utf8(cleaned, c);
      }
    }
    if (cleaned.empty()) continue;
    if (terms.size() == kMaxQueryTerms) {
      return fail("Search query has too many words (more than {} words).", kMaxQueryTerms);
    }
    terms.push_back(std::move(cleaned));
  }
  return terms;
}

}  // namespace

Status QuorinDatabase::remove_memory_object_from_search_index(Connection& connection,
                                                              std::string_view memory_object_id) {
  // Deleting by rowid (found through the lookup index on the content store) avoids a scan of
  // the whole index that a filter on the UNINDEXED id column would cost.
  auto removed = sqlite::write(connection,
                               "DELETE FROM memory_objects_fts WHERE rowid IN "
                               "(SELECT id FROM memory_objects_fts_content WHERE c0 = ?1)",
                               memory_object_id);
  if (!removed) return fail("Could not remove MemoryObject from search index: {}", removed.error());
  return {};
}

Status QuorinDatabase::refresh_search_index_for_memory_object(Connection& connection,
                                                              std::string_view memory_object_id) {
  std::string title, summary, content_text, metadata_json;
  {
    auto select =
        Statement::prepare(connection,
                           "SELECT title, summary, content_text, metadata_json FROM memory_objects "
                           "WHERE id = ?1 AND deleted_at IS NULL",
                           memory_object_id);
    if (!select) return fail("Could not read MemoryObject for search index: {}", select.error());
    auto row = select->step();
    if (!row) return fail("Could not read MemoryObject for search index: {}", row.error());
    if (!*row) return remove_memory_object_from_search_index(connection, memory_object_id);
    auto columns = select->row<std::string, std::optional<std::string>, std::string, std::string>();
    if (!columns) return fail("Could not read MemoryObject for search index: {}", columns.error());
    auto& [t, s, c, m] = *columns;
    title = std::move(t);
    summary = s.value_or("");
    content_text = std::move(c);
    metadata_json = std::move(m);
  }

  auto tags = tags_for_memory_object(connection, memory_object_id);
  if (!tags) return pass_error(tags);
  const MetadataColumns meta = metadata_columns(metadata_json);

  if (auto removed = remove_memory_object_from_search_index(connection, memory_object_id);
      !removed) {
    return removed;
  }

  auto inserted = sqlite::write(
      connection,
      "INSERT INTO memory_objects_fts (memory_object_id, title, summary, content_text, tags, "
      "file_name, ai_title, ai_context, detected_objects) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      memory_object_id, title, summary, content_text, join(*tags), meta.file_name, meta.ai_title,
      meta.ai_context, meta.detected_objects);
  if (!inserted) return fail("Could not update search index: {}", inserted.error());
  return {};
}

Result<std::vector<MemorySearchResultRecord>> QuorinDatabase::search_memory_objects(
    std::string_view query, uint32_t limit) const {
  // Measured before any copy of the text: blanks around it do not count.
  std::string_view words = query;
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  words.remove_prefix(std::min(words.size(), words.find_first_not_of(kBlanks)));
  words.remove_suffix(words.size() - std::min(words.size(), words.find_last_not_of(kBlanks) + 1));
  if (words.size() > kMaxQueryBytes) {
    return fail("Search query is too long (more than {} bytes).", kMaxQueryBytes);
  }
  const std::string text = trim_unicode_whitespace(lossy_utf8(words));
  if (text.empty()) return std::vector<MemorySearchResultRecord>{};
  const auto terms = match_terms(text);
  if (!terms) return pass_error(terms);
  if (terms->empty()) return fail("Search query contains no searchable terms.");

  std::string expression;
  for (const auto& term : *terms) {
    if (!expression.empty()) expression += " AND ";
    expression += "\"" + term + "\"*";
  }

  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // FTS5's own rank is bm25 with every column weighted 1, the score selected here. Ordering by
  // it lets the index hand out its matches best first, so the join and the excerpt run only
  // for the rows within the limit instead of for every match before a sort.
  auto select = Statement::prepare(
      *connection,
      "SELECT memory_objects_fts.memory_object_id, mo.title, mo.summary, "
      "bm25(memory_objects_fts) AS score, "
      "snippet(memory_objects_fts, 2, '', '', '\u2026', 18) AS matched_text, "
      "mo.captured_at, mo.local_path "
      "FROM memory_objects_fts "
      "INNER JOIN memory_objects mo ON mo.id = memory_objects_fts.memory_object_id "
      "WHERE memory_objects_fts MATCH ?1 AND mo.deleted_at IS NULL "
      "ORDER BY rank LIMIT ?2");
  if (!select) return fail("Could not prepare search query: {}", select.error());
  if (auto bound = select->bind_all(expression, static_cast<int64_t>(limit)); !bound) {
    return fail("Could not search MemoryObjects: {}", bound.error());
  }

  std::vector<MemorySearchResultRecord> results;
  auto read = sqlite::for_each_row(
      *select, "Could not search MemoryObjects: {}", "Could not read search result: {}",
      [&](const Statement& row) -> Status {
        auto columns = row.row<std::string, std::string, std::optional<std::string>, double,
                               std::optional<std::string>, int64_t, std::string>();
        if (!columns) return fail("Could not read search result: {}", columns.error());
        auto& [id, title, summary, score, matched, captured, local_path] = *columns;
        results.push_back({std::move(id), std::move(title), std::move(summary), score,
                           std::move(matched), captured, std::move(local_path)});
        return {};
      });
  if (!read) return pass_error(read);
  return results;
}

}  // namespace quorin
