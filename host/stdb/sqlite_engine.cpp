// The SQLite engine: an embedded database file, statements prepared once per query,
// "@name" parameters bound natively.
#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "engine.h"

namespace stdb {

namespace {

bool only_blanks(const char *p) {
  for (; p != nullptr && *p != '\0'; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// The name of parameter `i` of `stmt` without its "@"; null after setting `error` when
// the marker is not of the "@name" form.
const char *marker_name(sqlite3_stmt *stmt, int i, std::string &error) {
  const char *marker = sqlite3_bind_parameter_name(stmt, i);
  if (marker == nullptr || marker[0] != '@') {
    error = std::string("unsupported parameter marker ") + (marker != nullptr ? marker : "?") +
            " (parameters are written @name)";
    return nullptr;
  }
  return marker + 1;
}

// Binds parameter `i` of `stmt` to `value` (null: SQL NULL), which SQLite copies when
// `copy` is set and otherwise reads until the parameter is bound again.
bool bind_value(sqlite3 *db, sqlite3_stmt *stmt, int i, const char *value, bool copy, std::string &error) {
  const int rc = value == nullptr ? sqlite3_bind_null(stmt, i)
                                  : sqlite3_bind_text(stmt, i, value, -1, copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
  if (rc == SQLITE_OK) return true;
  error = sqlite3_errmsg(db);
  return false;
}

// Binds every parameter of `stmt` from `params`; false when a marker has no value or
// is not of the "@name" form.
bool bind_params(sqlite3 *db, sqlite3_stmt *stmt, const std::vector<Param> &params, std::string &error) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char *name = marker_name(stmt, i, error);
    if (name == nullptr) return false;
    const char *marker = name - 1;
    const Param *found = nullptr;
    for (const Param &p : params)
      if (p.name == marker + 1) found = &p;
    if (found == nullptr) {
      error = std::string("no value given for parameter ") + marker;
      return false;
    }
    if (!bind_value(db, stmt, i, found->value, true, error)) return false;
  }
  return true;
}

class SqliteCursor : public Cursor {
 public:
  SqliteCursor(sqlite3 *db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }

  int next(std::vector<Binding> &bindings, std::string &error) override {
    if (done_) return 1;
    if (!mapped_) {
      std::vector<std::string> columns;
      for (int i = 0; i < sqlite3_column_count(stmt_); ++i) columns.emplace_back(sqlite3_column_name(stmt_, i));
      map_columns(bindings, columns);
      mapped_ = true;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      for (Binding &b : bindings) {
        if (b.index < 0) continue;
        if (b.number != nullptr && b.buffer == nullptr && sqlite3_column_type(stmt_, b.index) == SQLITE_INTEGER) {
          const sqlite3_int64 v = sqlite3_column_int64(stmt_, b.index);
          *b.number = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
          continue;
        }
        const unsigned char *text = sqlite3_column_text(stmt_, b.index);
        deliver(b, reinterpret_cast<const char *>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, b.index)));
      }
      return 0;
    }
    done_ = true;
    if (rc == SQLITE_DONE) return 1;
    error = sqlite3_errmsg(db_);
    return -1;
  }

 private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_;
  bool mapped_ = false;
  bool done_ = false;
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3 *db) : db_(db) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  std::unique_ptr<Cursor> run(const std::string &sql, const std::vector<Param> &params,
                              std::string &error) override {
    sqlite3_stmt *stmt = prepare(sql, params, true, error);
    if (stmt == nullptr) return nullptr;
    return std::make_unique<SqliteCursor>(db_, stmt);
  }

  bool execute(const std::string &sql, const std::vector<Param> &params, std::string &error) override {
    if (params.empty()) return run_plain(sql.c_str(), error);
    sqlite3_stmt *stmt = prepare(sql, params, true, error);
    if (stmt == nullptr) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  }

  // One prepared statement stepped once per row, inside a savepoint that a failure
  // rolls back: the rows' changes stay together or not at all, in a transaction or not.
  bool execute_rows(const std::string &sql, const std::vector<Param> &params, const RowValues &rows,
                    std::string &error) override {
    if (rows.rows == 0) return true;
    sqlite3_stmt *stmt = compile(sql, true, error);
    if (stmt == nullptr) return false;
    std::vector<std::pair<int, int>> varying;  // parameter number, column of the rows
    bool ok = true;
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; ok && i <= count; ++i) {
      const char *name = marker_name(stmt, i, error);
      MarkerSource source;
      ok = name != nullptr && marker_source(name, rows, params, source, error);
      if (ok && source.column >= 0) varying.emplace_back(i, source.column);
      if (ok && source.column < 0) ok = bind_value(db_, stmt, i, source.fixed, true, error);
    }
    if (!ok || !run_plain("savepoint stdb_rows", error)) {
      sqlite3_finalize(stmt);
      return false;
    }
    for (long r = 0; ok && r < rows.rows; ++r) {
      for (const auto &[parameter, column] : varying)
        if (ok) ok = bind_value(db_, stmt, parameter, rows.value(r, column), false, error);
      int rc = SQLITE_ROW;
      while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (ok && rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db_);
        ok = false;
      }
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    if (ok && run_plain("release stdb_rows", error)) return true;
    std::string ignored;  // the first failure is the one to report
    run_plain("rollback to stdb_rows; release stdb_rows", ignored);
    return false;
  }

 private:
  // Runs statements without parameters; false with SQLite's reason in `error`.
  bool run_plain(const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
  }

  sqlite3_stmt *prepare(const std::string &sql, const std::vector<Param> &params, bool single,
                        std::string &error) {
    sqlite3_stmt *stmt = compile(sql, single, error);
    if (stmt != nullptr && !bind_params(db_, stmt, params, error)) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }

  sqlite3_stmt *compile(const std::string &sql, bool single, std::string &error) {
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()) + 1, &stmt, &tail) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (stmt == nullptr) {
      error = "the statement is empty";
      return nullptr;
    }
    if (single && !only_blanks(tail)) {
      error = "a query holds one statement only";
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return stmt;
  }

  sqlite3 *db_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string &file, bool create, std::string &error) {
  if (file.empty()) {
    error = "no database file given";
    return nullptr;
  }
  sqlite3 *db = nullptr;
  // The client's slots are used from one thread at a time, so the connection needs no
  // locking of its own.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    error = "cannot open SQLite database file " + file + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return nullptr;
  }
  // A database locked by another connection (another process importing, say) is
  // waited for, up to the time limit; without a limit, as long as it takes.
  const int limit = time_limit();
  sqlite3_busy_timeout(db, limit > 0 ? limit * 1000 : INT_MAX);
  sqlite3_extended_result_codes(db, 1);
  return std::make_unique<SqliteConnection>(db);
}

}  // namespace stdb
