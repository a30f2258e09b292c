// The two engines behind the query slots: connections, running statements, and the
// delivery of column values into the bound buffers.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace stdb {

// One result column bound to a text buffer (`buffer`) or an int (`number`).
struct Binding {
  std::string column;
  char *buffer = nullptr;
  int size = 0;  // bytes of `buffer`, terminator included; 0 or less: no limit
  int *number = nullptr;
  int index = -1;  // position of the column in the result; -1 when not selected
};

// One "@name" parameter; `value` is read when the statement runs (null is SQL NULL).
struct Param {
  std::string name;
  const char *value = nullptr;
};

// The parameter values of a statement run once per row: row r gives the parameter
// @names[i] the value values[r * count + i] (null is SQL NULL).
struct RowValues {
  const char *const *names = nullptr;
  int count = 0;
  const char *const *values = nullptr;
  long rows = 0;

  const char *value(long row, int i) const { return values[static_cast<std::size_t>(row) * count + i]; }
};

// Where the value of one marker comes from: column `column` of each row, or, when
// `column` is negative, the parameter value `fixed` (read when the statement runs).
struct MarkerSource {
  int column = -1;
  const char *fixed = nullptr;
};

// The source of the marker @`name`: the first column of `rows` of that name, else the
// parameter of that name in `params`; false with the reason in `error` when neither
// gives it a value.
bool marker_source(const std::string &name, const RowValues &rows, const std::vector<Param> &params,
                   MarkerSource &source, std::string &error);

// The time limit of every wait for the database, in seconds, from KW_DB_TIMEOUT (read
// when a connection is opened): a whole number from 0 (no limit) to kMaxTimeLimit;
// unset or empty gives kDefaultTimeLimit, and anything else is reported ("W") and
// gives it too.
constexpr int kDefaultTimeLimit = 60;
constexpr int kMaxTimeLimit = INT_MAX / 1000;  // milliseconds in an int
int time_limit();

// Writes one column value of `len` bytes into a binding; `text` null is SQL NULL.
void deliver(Binding &binding, const char *text, std::size_t len);

// Sets each binding's index from the result's column names (letter case ignored).
void map_columns(std::vector<Binding> &bindings, const std::vector<std::string> &columns);

// The rows of one running statement.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // 0 after delivering the next row, 1 when no row is left, -1 on failure with the
  // engine's text in `error` (a refused statement, a lost connection, no answer in
  // time).
  virtual int next(std::vector<Binding> &bindings, std::string &error) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Starts `sql` with `params`; null with the reason in `error` when it cannot run.
  virtual std::unique_ptr<Cursor> run(const std::string &sql, const std::vector<Param> &params,
                                      std::string &error) = 0;
  // Runs `sql` to its end; false with the reason in `error`.
  virtual bool execute(const std::string &sql, const std::vector<Param> &params, std::string &error) = 0;
  // Runs `sql`, one statement, once for each row of `rows`, its markers taking their
  // values from the rows or from `params` (marker_source), all or nothing: after a
  // failure none of the rows' changes stay (inside a PostgreSQL transaction the
  // transaction has failed, as with any failed statement). False with the reason of
  // the first failure in `error`. Nothing is run when there are no rows.
  virtual bool execute_rows(const std::string &sql, const std::vector<Param> &params, const RowValues &rows,
                            std::string &error) = 0;
  // Called when a query is set up on this kept connection: a connection found lost
  // since its last statement may be opened again here (with a warning), and only here,
  // never while a statement runs.
  virtual void renew(const std::string &query_name) { (void)query_name; }
};

std::unique_ptr<Connection> open_sqlite(const std::string &file, bool create, std::string &error);
std::unique_ptr<Connection> open_postgres(const std::string &conninfo, const std::string &database,
                                          std::string &error);

}  // namespace stdb
