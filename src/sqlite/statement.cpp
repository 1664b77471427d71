/*
 * Wraps SQLite connections, prepared statements and transactions so that each handle is released
 * by its owner and every SQLite failure becomes text and marks its connection failed. A Connection
 * caches persistent statements by their SQL text, and Statement::kept lends them out without
 * ownership, resetting them when the Statement is dropped. Statement::prepare creates an owned
 * statement that is finalized on destruction. Results flow from bind through step to the strict
 * column readers, whose type checks reject NULLs and other storage classes. A Transaction issues
 * ROLLBACK in its destructor unless commit succeeded.
 */
#include "sqlite/statement.h"

#include <cstring>
#include <utility>

#include "core/text.h"

namespace quorin {

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      failed_(other.failed_),
      kept_(std::move(other.kept_)) {
  // The moved-from vector is left empty so that its close() finalizes nothing the new owner now
  // holds.
  other.kept_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    failed_ = other.failed_;
    kept_ = std::move(other.kept_);
    other.kept_.clear();
  }
  return *this;
}

void Connection::close() {
  // Statements are finalized before the close, because sqlite3_close_v2 only defers closing while
  // statements remain open on the handle.
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
  if (handle_ != nullptr) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

// The search is linear over exact SQL text. A prepare failure returns null without marking the
// connection failed, and Statement::kept then falls back to prepare(), which reports the error.
sqlite3_stmt* Connection::kept_statement(std::string_view sql) {
  for (const auto& [text, stmt] : kept_) {
    if (text == sql) return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  kept_.emplace_back(std::string(sql), stmt);
  return stmt;
}

namespace sqlite {
namespace {

// Most stored text is ASCII (ids, paths, recognised text): skipped eight bytes at a time, then
// the rest checked from the first word with a high bit (the skipped bytes are whole sequences).
bool valid_utf8(std::string_view text) {
  size_t ascii = 0;
  // For a 20-byte value, words at 0 and 8 are checked and the check resumes at 16. If the word at
  // 8 has a high bit, the loop breaks with ascii at 8.
  for (; ascii + 8 <= text.size(); ascii += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + ascii, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  return is_valid_utf8(text.substr(ascii));
}

}  // namespace

std::string error_text(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  return lossy_utf8(sqlite3_errmsg(db));
}

Status exec(Connection& connection, const char* sql) {
  char* message = nullptr;
  // SQLite allocates the message, which must be freed with sqlite3_free after it is copied.
  const int rc = sqlite3_exec(connection.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  connection.mark_failed();
  // Prefers the text of sqlite3_exec and falls back to the connection's last error.
  std::string text = message != nullptr ? lossy_utf8(message) : error_text(connection.get());
  sqlite3_free(message);
  return fail(std::move(text));
}

Result<Statement> Statement::prepare(Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()),
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // The text is copied before finalize, since later calls can overwrite the connection's
    // message.
    std::string text = error_text(connection.get());
    sqlite3_finalize(stmt);
    connection.mark_failed();
    return fail(std::move(text));
  }
  // Owned, so the destructor finalizes it.
  return Statement(&connection, stmt, true);
}

Result<Statement> Statement::kept(Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = connection.kept_statement(sql);
  // A kept statement still running (an operation nested in another) is not taken twice.
  if (stmt == nullptr || sqlite3_stmt_busy(stmt) != 0) return prepare(connection, sql);
  // Not owned: the statement stays in the connection's cache, and this Statement only resets it.
  return Statement(&connection, stmt, false);
}

Statement::~Statement() {
  // A moved-from Statement has a null handle and releases nothing.
  if (stmt_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // Ends the read at once: a kept statement left on a row would hold its snapshot open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      owned_(other.owned_) {}

Status Statement::checked(int rc) {
  if (rc == SQLITE_OK) return {};
  // Every non-OK code, whatever its kind, marks the connection failed.
  connection_->mark_failed();
  return fail(error_text(connection_->get()));
}

Status Statement::bind(int index, std::string_view text) {
  return checked(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, int64_t value) {
  return checked(sqlite3_bind_int64(stmt_, index, value));
}
Status Statement::bind(int index, double value) {
  return checked(sqlite3_bind_double(stmt_, index, value));
}
Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}
Status Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}
Status Statement::bind_null(int index) { return checked(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code besides ROW and DONE, such as BUSY, counts as a failure of the connection.
  connection_->mark_failed();
  return fail(error_text(connection_->get()));
}

Status Statement::run() {
  auto row = step();
  // A row that comes back is ignored, and the statement is left unreset.
  if (!row) return pass_error(row);
  return {};
}

// Counts the connection's last write, whichever statement made it.
int64_t Statement::changes() const { return sqlite3_changes64(connection_->get()); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Clearing the bindings keeps the values of an earlier run from carrying into the next.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::type_error(int column, int type) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // Any code other than the four named maps to Blob. Column 2 holding NULL gives "Invalid column
  // type Null at index: 2, name: <column name>".
  const char* kind = type == SQLITE_NULL      ? "Null"
                     : type == SQLITE_INTEGER ? "Integer"
                     : type == SQLITE_FLOAT   ? "Real"
                     : type == SQLITE_TEXT    ? "Text"
                                              : "Blob";
  return fmt::format("Invalid column type {} at index: {}, name: {}", kind, column,
                     name != nullptr ? name : "");
}

Result<std::string> Statement::text(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return fail(type_error(column, type));
  // The pointer is taken before the byte count, and a null pointer is read as empty.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string_view view(bytes != nullptr ? bytes : "", static_cast<size_t>(size));
  return valid_utf8(view) ? std::string(view) : lossy_utf8(view);
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // NULL gives an empty optional, while any other non-text class still fails through text().
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return pass_error(value);
  return std::optional<std::string>(std::move(*value));
}

Result<int64_t> Statement::integer(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return fail(type_error(column, type));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // Accepts INTEGER too and converts it with sqlite3_column_double.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(column, type));
  return sqlite3_column_double(stmt_, column);
}

Result<Transaction> Transaction::begin(Connection& connection, const char* begin_sql) {
  auto begun = exec(connection, begin_sql);
  if (!begun) return pass_error(begun);
  return Transaction(&connection);
}

Transaction::~Transaction() {
  // Runs only when not committed and not moved from. The result of the ROLLBACK is ignored.
  if (connection_ != nullptr)
    sqlite3_exec(connection_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Status Transaction::commit() {
  auto committed = exec(*connection_, "COMMIT");
  // connection_ stays set, so a failed COMMIT still ends in a rollback.
  if (!committed) return committed;  // the destructor rolls back
  connection_ = nullptr;
  return {};
}

}  // namespace sqlite
}  // namespace quorin
