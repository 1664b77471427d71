#pragma once
// Internal: RAII prepared statements, transactions and the one place SQLite errors become text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sqlite/connection.h"

namespace quorin::sqlite {

// SQLite's message for the connection's last error, copied at once (later calls overwrite it).
std::string error_text(sqlite3* db);

// The text our row readers give for a missing row.
inline constexpr const char* kNoRows = "Query returned no rows";

// Runs one or more statements without results; the error is SQLite's text.
Status exec(Connection& connection, const char* sql);

class Statement {
 public:
  // The error is SQLite's text.
  static Result<Statement> prepare(Connection& connection, std::string_view sql);

  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based. The error is SQLite's text.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t value);
  Status bind(int index, double value);
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<double>& value);
  Status bind_null(int index);

  // True for a row, false when done. The error is SQLite's text.
  Result<bool> step();
  // Steps a statement that returns no rows.
  Status run();
  // Rows changed by the last completed INSERT, UPDATE or DELETE of the connection.
  int64_t changes() const;
  void reset();

  // Strict column readers (0-based): a NULL or a value of another storage class is an error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<int64_t> integer(int column) const;
  // A REAL or an INTEGER as a double.
  Result<double> real(int column) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  std::string type_error(int column, int type) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Rolls back unless committed. begin() takes "BEGIN IMMEDIATE" for transactions that read before
// they write, so a concurrent writer makes them wait for the busy time-out instead of failing.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, const char* begin_sql);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Status commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace quorin::sqlite
