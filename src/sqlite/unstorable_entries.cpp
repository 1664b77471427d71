// Folder entries that can never be stored as they are, remembered with the signature they had,
// so that a pass (also after a restart) leaves them alone until they change.

#include "sqlite/quorin_database.h"
#include "sqlite/store_internal.h"
#include "sqlite/thread_connection.h"

namespace quorin {

using sqlite::Statement;
using sqlite::Transaction;

namespace {

// SQLite's hex() of a path's bytes, back to the bytes: text columns are read as UTF-8, and a
// path need not be.
std::string bytes_of_hex(std::string_view hex) {
  // Maps '0'–'9' and 'A'–'F', the uppercase digits that hex() produces.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Pairs are decoded as high*16+low, so "41" becomes 4*16+1 = 65. A trailing odd digit is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

}  // namespace

namespace store {

Status note_unstorable_folder_entry(Connection& connection, const UnstorableFolderEntry& entry) {
  // The path is bound as text and cast to BLOB, so it is stored and compared as raw bytes. OR
  // REPLACE replaces a row that clashes with a uniqueness constraint.
  auto noted = sqlite::write(connection,
                             "INSERT OR REPLACE INTO unstorable_folder_entries (path, file_type, "
                             "mode, size_bytes, modified_ns) VALUES (CAST(?1 AS BLOB), ?2, ?3, ?4, ?5)",
                             std::string_view(entry.path), entry.signature.file_type,
                             entry.signature.mode, entry.signature.size,
                             entry.signature.modified_ns);
  if (!noted) return fail("Could not note unstorable folder entry: {}", noted.error());
  return {};
}

}  // namespace store

Result<std::vector<UnstorableFolderEntry>> QuorinDatabase::unstorable_folder_entries(
    const std::filesystem::path& folder) const {
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // The folder's direct entries sort between "folder/" and "folder0" ('0' follows '/').
  std::string from = folder.native();
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  std::string to = from;
  from += '/';
  to += '0';
  auto select = Statement::prepare(
      *connection,
      "SELECT hex(path), file_type, mode, size_bytes, modified_ns FROM unstorable_folder_entries "
      "WHERE path > CAST(?1 AS BLOB) AND path < CAST(?2 AS BLOB)",
      from, to);
  if (!select) return fail("Could not read unstorable folder entries: {}", select.error());
  std::vector<UnstorableFolderEntry> entries;
  auto read = sqlite::for_each_row(
      *select, "Could not read unstorable folder entries: {}", [&](const Statement& row) -> Status {
        // The path comes back as hex text, so it survives the UTF-8 handling of text columns.
        auto columns = row.row<std::string, int64_t, int64_t, int64_t, int64_t>();
        if (!columns) return fail("Could not read unstorable folder entries: {}", columns.error());
        auto& [hex, file_type, mode, size, modified_ns] = *columns;
        entries.push_back(
            UnstorableFolderEntry{bytes_of_hex(hex), {file_type, mode, size, modified_ns}});
        return {};
      });
  if (!read) return pass_error(read);
  return entries;
}

Status QuorinDatabase::update_unstorable_folder_entries(
    const std::vector<std::string>& forget, const std::vector<UnstorableFolderEntry>& note) const {
  // Nothing to do means no connection is opened and no transaction is begun.
  if (forget.empty() && note.empty()) return {};
  auto connection = store::thread_connection(path_);
  if (!connection) return pass_error(connection);
  // Each early return below drops the transaction, which rolls it back, so either all of the
  // forgets and notes apply or none of them do.
  auto transaction = Transaction::begin(*connection, "BEGIN IMMEDIATE");
  if (!transaction) {
    return fail("Could not note unstorable folder entry: {}", transaction.error());
  }
  for (const std::string& path : forget) {
    auto forgotten = sqlite::write(
        *connection, "DELETE FROM unstorable_folder_entries WHERE path = CAST(?1 AS BLOB)", std::string_view(path));
    if (!forgotten) return fail("Could not note unstorable folder entry: {}", forgotten.error());
  }
  for (const UnstorableFolderEntry& entry : note) {
    if (Status noted = store::note_unstorable_folder_entry(*connection, entry); !noted) {
      // The error is returned as it is, because note_unstorable_folder_entry already adds its own
      // prefix.
      return noted;
    }
  }
  // A failed commit leaves the destructor of transaction to roll back.
  if (auto committed = transaction->commit(); !committed) {
    return fail("Could not note unstorable folder entry: {}", committed.error());
  }
  return {};
}

}  // namespace quorin
