#pragma once
// Internal: RAII prepared statements, transactions and the one place SQLite errors become text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
  // The connection's kept statement for `sql` (prepared on first use, reset when dropped): for
  // the queries that run once per file of a rescan. A fresh one while the kept one is in use.
  static Result<Statement> kept(Connection& connection, std::string_view sql);
  // Prepares and binds `values` to ?1, ?2, ... in order; the error is SQLite's text.
  template <class... Values>
  static Result<Statement> prepare(Connection& connection, std::string_view sql,
                                   const Values&... values);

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
  // Binds `values` to ?1, ?2, ... in order, stopping at the first error.
  template <class... Values>
  Status bind_all(const Values&... values);

  // True for a row, false when done. The error is SQLite's text.
  Result<bool> step();
  // Steps a statement that returns no rows.
  Status run();
  // Runs the statement again with new values (reset, bind, run), as loops of inserts do.
  template <class... Values>
  Status rerun(const Values&... values) {
    reset();
    Status ok = bind_all(values...);
    if (ok) ok = run();
    return ok;
  }
  // Rows changed by the last completed INSERT, UPDATE or DELETE of the connection.
  int64_t changes() const;
  void reset();

  // Strict column readers (0-based): a NULL or a value of another storage class is an error.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<int64_t> integer(int column) const;
  // A REAL or an INTEGER as a double.
  Result<double> real(int column) const;

  // The row reader: columns first, first + 1, ... of the current row, read by type
  // (std::string: text, std::optional<std::string>: optional_text, int64_t: integer,
  // double: real). The first column that fails gives the error.
  template <class... Columns>
  Result<std::tuple<Columns...>> row(int first = 0) const;

 private:
  Statement(Connection* connection, sqlite3_stmt* stmt, bool owned)
      : connection_(connection), stmt_(stmt), owned_(owned) {}
  std::string type_error(int column, int type) const;
  // SQLite's text for a failed call, which also marks the connection failed.
  Status checked(int rc);

  template <class T>
  Result<T> column(int index) const;

  // The statement's connection outlives it and does not move meanwhile.
  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

template <class... Values>
Result<Statement> Statement::prepare(Connection& connection, std::string_view sql,
                                     const Values&... values) {
  auto statement = prepare(connection, sql);
  if (!statement) return statement;
  if (auto bound = statement->bind_all(values...); !bound) return pass_error(bound);
  return statement;
}

template <class... Values>
Status Statement::bind_all(const Values&... values) {
  Status ok;
  int index = 0;
  ((ok = ok ? bind(++index, values) : ok), ...);
  return ok;
}

template <class T>
Result<T> Statement::column(int index) const {
  if constexpr (std::is_same_v<T, std::string>) {
    return text(index);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return optional_text(index);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return integer(index);
  } else {
    static_assert(std::is_same_v<T, double>, "no reader for this column type");
    return real(index);
  }
}

template <class... Columns>
Result<std::tuple<Columns...>> Statement::row(int first) const {
  std::tuple<Columns...> values;
  std::optional<std::string> error;
  const auto read = [&]<size_t I>(std::integral_constant<size_t, I>) {
    if (error) return;
    auto value =
        column<std::tuple_element_t<I, std::tuple<Columns...>>>(first + static_cast<int>(I));
    if (value) {
      std::get<I>(values) = std::move(*value);
    } else {
      error = std::move(value.error());
    }
  };
  [&]<size_t... I>(std::index_sequence<I...>) { (read(std::integral_constant<size_t, I>{}), ...); }
  (std::index_sequence_for<Columns...>{});
  if (error) return fail(std::move(*error));
  return values;
}

// Prepares, binds and runs one INSERT, UPDATE or DELETE; answers the number of rows changed.
template <class... Values>
Result<int64_t> write(Connection& connection, std::string_view sql, const Values&... values) {
  auto statement = Statement::prepare(connection, sql, values...);
  if (!statement) return pass_error(statement);
  if (auto done = statement->run(); !done) return pass_error(done);
  return statement->changes();
}

// The one loop over the rows of a query: steps it to its end and hands each row to `on_row`
// (a Status function of the Statement), whose error ends the loop and is returned as it is.
// A failed first step, which starts the query, reads `on_start`; a later one `on_next`; each
// with SQLite's text.
template <class OnRow>
Status for_each_row(Statement& query, fmt::format_string<std::string> on_start,
                    fmt::format_string<std::string> on_next, OnRow&& on_row) {
  for (bool first = true;; first = false) {
    auto row = query.step();
    if (!row) return fail(first ? on_start : on_next, std::move(row.error()));
    if (!*row) return {};
    if (Status taken = on_row(std::as_const(query)); !taken) return taken;
  }
}

// The same loop where every failed step reads `on_step`.
template <class OnRow>
Status for_each_row(Statement& query, fmt::format_string<std::string> on_step, OnRow&& on_row) {
  return for_each_row(query, on_step, on_step, std::forward<OnRow>(on_row));
}

// Column 0 of every row as text: a failed first step reads `on_start`, a later one `on_next`, a
// column that is not text `on_column`.
inline Result<std::vector<std::string>> text_rows(Statement& query,
                                                  fmt::format_string<std::string> on_start,
                                                  fmt::format_string<std::string> on_next,
                                                  fmt::format_string<std::string> on_column) {
  std::vector<std::string> texts;
  auto read = for_each_row(query, on_start, on_next, [&](const Statement& row) -> Status {
    auto text = row.text(0);
    if (!text) return fail(on_column, std::move(text.error()));
    texts.push_back(std::move(*text));
    return {};
  });
  if (!read) return pass_error(read);
  return texts;
}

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
