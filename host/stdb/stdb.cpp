// The query slots of the database client, the connections kept per engine, server
// and database, and the error record with its handler.
#include "stdb.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pthread.h>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "engine.h"
#include "msgrpt.h"

namespace stdb {

// Runs statements for callers that hold only a slot number, turning each failure into a return
// code and a recorded text. Setup fills a slot, the bind, parameter and text calls add to it, and
// the first fetch or an execute finds or opens the shared connection for its target. A fetched row
// passes from the cursor into the slot's bindings. The helpers at the top convert values, match
// columns and resolve markers. Slots, connections and the last error are process-wide and used
// without a lock, so calls must not overlap.
void deliver(Binding &b, const char *text, std::size_t len) {
  if (text == nullptr) len = 0;
  if (b.buffer != nullptr) {
    // One byte is held back for the terminator: with size 8 a 10-byte text gives 7 bytes and a NUL
    // at index 7. A size of 0 or less copies the whole text, so the caller's buffer must be large
    // enough.
    const std::size_t n = b.size > 0 ? std::min(len, static_cast<std::size_t>(b.size) - 1) : len;
    if (n > 0) std::memcpy(b.buffer, text, n);
    b.buffer[n] = '\0';
  }
  if (b.number != nullptr) {
    long v = 0;
    if (text != nullptr) {
      char *end = nullptr;
      errno = 0;
      // Leading digits are enough: "12abc" gives 12, while "abc" gives 0.
      v = std::strtol(text, &end, 10);
      if (end == text) v = 0;
      // Clamped before the cast, because a long can be wider than an int: 3000000000 is then
      // stored as INT_MAX instead of a wrapped number.
      if (v > INT_MAX) v = INT_MAX;
      if (v < INT_MIN) v = INT_MIN;
    }
    *b.number = static_cast<int>(v);
  }
}

int time_limit() {
  const char *text = std::getenv("KW_DB_TIMEOUT");
  if (text == nullptr || *text == '\0') return kDefaultTimeLimit;
  // Checked by hand because strtol would also take leading blanks, a sign and trailing text, such
  // as "-3" or "5s".
  bool digits = true;
  for (const char *p = text; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
  errno = 0;
  const long seconds = digits ? std::strtol(text, nullptr, 10) : -1;
  // errno catches a run of digits too long for a long; a value that merely exceeds the maximum is
  // caught by the comparison.
  if (!digits || errno != 0 || seconds > kMaxTimeLimit) {
    MSGRPT_printf(MSGRPT_stderr, "W", "KW_DB_TIMEOUT must be a whole number of seconds from 0 to %d; %d is used",
                  kMaxTimeLimit, kDefaultTimeLimit);
    return kDefaultTimeLimit;
  }
  return static_cast<int>(seconds);
}

void map_columns(std::vector<Binding> &bindings, const std::vector<std::string> &columns) {
  for (Binding &b : bindings) {
    // Cleared first, so that an index from an earlier result cannot survive; -1 marks a column
    // this result does not have.
    b.index = -1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (strcasecmp(b.column.c_str(), columns[i].c_str()) == 0) {
        b.index = static_cast<int>(i);
        // When two result columns share a name, the first one is taken.
        break;
      }
    }
  }
}

// Row names are searched before the slot's parameters, so a name present in both takes its value
// from the row. The source then holds the index within a row, or -1 and the slot parameter's
// value.
bool marker_source(const std::string &name, const RowValues &rows, const std::vector<Param> &params,
                   MarkerSource &source, std::string &error) {
  for (int i = 0; i < rows.count; ++i) {
    if (name == rows.names[i]) {
      source = MarkerSource{i, nullptr};
      return true;
    }
  }
  for (const Param &p : params) {
    if (p.name == name) {
      // A parameter bound to a null pointer is still found here: null is a value, and only an
      // unknown name is an error.
      source = MarkerSource{-1, p.value};
      return true;
    }
  }
  error = "no value given for parameter @" + name;
  return false;
}

}  // namespace stdb

namespace {

using stdb::Binding;
using stdb::Connection;
using stdb::Cursor;
using stdb::Param;

struct Target {
  int engine = STDB_SQLITE;
  std::string server;    // the connection string (PostgreSQL); never shown
  std::string database;  // the database file or name
};

// The state of one query. `started` without a cursor and without `failed` means that the rows are
// used up or that the statement ran through an execute call.
struct Slot {
  bool open = false;
  std::string name;
  Target target;
  STDB_ERROR_HANDLER handler = nullptr;
  std::vector<Binding> bindings;
  std::vector<Param> params;
  std::string sql;
  bool started = false;
  bool failed = false;  // the statement or a fetch failed: every later fetch fails too
  std::unique_ptr<Cursor> cursor;
};

// The connections are defined first so that they outlive the slots' cursors at exit.
std::map<std::string, std::unique_ptr<Connection>> g_connections;
// One element more than the slot count, so slot numbers index it directly; element 0 stays unused
// because numbers below 1 are refused.
Slot g_slots[STDB_MAX_SLOTS + 1];
std::string g_last_error;

std::string env_value(const char *name) {
  const char *v = name != nullptr ? std::getenv(name) : nullptr;
  return v != nullptr ? v : "";
}

int engine_of(const std::string &server) {
  // The comparison is exact: "SQLite" with capitals selects PostgreSQL and is taken as a
  // connection string.
  return server.empty() || server == "sqlite" ? STDB_SQLITE : STDB_POSTGRES;
}

Target target_of(const char *server_env, const char *database_env) {
  Target t;
  t.server = env_value(server_env);
  t.engine = engine_of(t.server);
  t.database = env_value(database_env);
  return t;
}

void record(const std::string &query_name, const std::string &text, STDB_ERROR_HANDLER handler) {
  // Stored before the handler runs, since a handler such as quex_stdb_error_handler reads this
  // text.
  g_last_error = query_name.empty() ? text : query_name + ": " + text;
  if (handler != nullptr) handler();
}

// Newlines separate the parts, so that server "ab" with database "c" does not share a key with "a"
// and "bc". The key contains the connection string and must not appear in a message.
std::string connection_key(const Target &t) {
  return std::to_string(t.engine) + '\n' + t.server + '\n' + t.database;
}

// The kept connection of `t`, opened when missing; null with the reason in `error`.
Connection *connection_for(const Target &t, bool create, std::string &error) {
  const std::string key = connection_key(t);
  auto found = g_connections.find(key);
  // A kept connection is returned whatever `create` says; the flag matters only when SQLite has to
  // be opened.
  if (found != g_connections.end()) return found->second.get();
  std::unique_ptr<Connection> conn = t.engine == STDB_SQLITE ? stdb::open_sqlite(t.database, create, error)
                                                             : stdb::open_postgres(t.server, t.database, error);
  // A failed attempt leaves nothing in the map, so the next call tries again.
  if (!conn) return nullptr;
  // Taken before the move, which empties `conn`; the map owns the connection from then on.
  Connection *raw = conn.get();
  g_connections.emplace(key, std::move(conn));
  return raw;
}

// The open slot numbered `n`, or null after an "E" report.
Slot *open_slot(int n, const char *operation) {
  // The range is tested before the array is indexed. Both refusals report directly, as there is no
  // open slot whose handler could be called.
  if (n < 1 || n > STDB_MAX_SLOTS) {
    g_last_error = std::string(operation) + ": query slot " + std::to_string(n) + " is out of range";
    MSG_append_c("E", g_last_error.c_str());
    return nullptr;
  }
  Slot &slot = g_slots[n];
  if (!slot.open) {
    g_last_error = std::string(operation) + ": query slot " + std::to_string(n) + " is not set up";
    MSG_append_c("E", g_last_error.c_str());
    return nullptr;
  }
  return &slot;
}

void reset(Slot &slot) {
  // The cursor goes first, while the statement text, parameters and bindings still exist; the
  // assignment below would replace those members before it.
  slot.cursor.reset();
  slot = Slot{};
}

// A child of fork() holds copies of the parent's connections: statements through them
// would mix with the parent's on one session, and closing them at the child's exit
// would end the parent's PostgreSQL session (and carrying an open SQLite connection
// into a child is unsafe). The child lets go of them without a word to the server or
// the file, leaving them to the parent, and opens its own at its next statement; a
// statement the parent had running fails in the child, which cannot read its rows.
// What the child lets go of stays reachable from here, never closed or freed.
struct Inherited {
  std::vector<Cursor *> cursors;
  std::vector<Connection *> connections;
};
Inherited *g_inherited = nullptr;

void forget_inherited_connections() {
  // A child that forks again finds the record already made and adds to it.
  if (g_inherited == nullptr) g_inherited = new Inherited;
  for (Slot &s : g_slots) {
    if (!s.cursor) continue;
    g_inherited->cursors.push_back(s.cursor.release());  // reads from the parent's connection
    // Makes the next qstdb_get_exec return -1 instead of taking the missing cursor for the end of
    // the rows.
    s.failed = true;
  }
  for (auto &entry : g_connections) g_inherited->connections.push_back(entry.second.release());
  // The entries are null after the release; left in the map, they would be found by connection_for
  // and returned as connections.
  g_connections.clear();
}

// Registered during static initialization; the third argument is the handler that runs in the
// child.
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, forget_inherited_connections);

// Wraps the bodies of the C entry points, because an exception must not cross into C callers. It
// becomes an "E" report and -1, the same result as an ordinary failure.
template <class F>
int guarded(F &&body) noexcept {
  try {
    return body();
  } catch (const std::exception &e) {
    g_last_error = std::string("database client: ") + e.what();
    MSG_append_c("E", g_last_error.c_str());
  } catch (...) {
    g_last_error = "database client: unknown failure";
    MSG_append_c("E", g_last_error.c_str());
  }
  return -1;
}

}  // namespace

extern "C" {

int qstdb_query_setup(int slot, const char *query_name, int mode, int flags, const char *server_env,
                      const char *database_env, STDB_ERROR_HANDLER handler) {
  (void)mode;
  (void)flags;
  return guarded([&] {
    // Checked here and not through open_slot, which would refuse a slot that has not been set up
    // yet.
    if (slot < 1 || slot > STDB_MAX_SLOTS) {
      g_last_error = "qstdb_query_setup: query slot " + std::to_string(slot) + " is out of range";
      MSG_append_c("E", g_last_error.c_str());
      return -1;
    }
    Slot &s = g_slots[slot];
    reset(s);
    s.open = true;
    s.name = query_name != nullptr ? query_name : "";
    s.target = target_of(server_env, database_env);
    s.handler = handler;
    // A kept connection lost since its last statement is opened again now, before the
    // query's first statement, never in the middle of a query.
    auto kept = g_connections.find(connection_key(s.target));
    if (kept != g_connections.end()) kept->second->renew(s.name);
    return 0;
  });
}

int stdb_bind_string(int slot, const char *column, char *buffer, int size) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_bind_string");
    if (s == nullptr || column == nullptr || buffer == nullptr) return -1;
    Binding b;
    b.column = column;
    b.buffer = buffer;
    b.size = size;
    // Bindings add up: binding one column twice fills both destinations.
    s->bindings.push_back(std::move(b));
    return 0;
  });
}

int stdb_bind_int(int slot, const char *column, int *value) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_bind_int");
    if (s == nullptr || column == nullptr || value == nullptr) return -1;
    Binding b;
    b.column = column;
    b.number = value;
    s->bindings.push_back(std::move(b));
    return 0;
  });
}

int stdb_string_param(int slot, const char *name, const char *value) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_string_param");
    if (s == nullptr || name == nullptr) return -1;
    for (Param &p : s->params) {
      // Names match with letter case, unlike result columns, so "Id" and "id" are two parameters.
      if (p.name == name) {
        p.value = value;
        return 0;
      }
    }
    s->params.push_back(Param{name, value});
    return 0;
  });
}

int stdb_query(int slot, const char *text) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_query");
    if (s == nullptr) return -1;
    if (text != nullptr) {
      s->sql += text;
      // Keeps pieces apart: "select a" and "from t" do not run together, and a "--" comment ends
      // with its own piece.
      s->sql += '\n';
    }
    return 0;
  });
}

int qstdb_get_exec(int slot) {
  return guarded([&] {
    Slot *s = open_slot(slot, "qstdb_get_exec");
    if (s == nullptr) return -1;
    if (s->failed) return -1;
    std::string error;
    if (!s->started) {
      // Set before the attempt, so the statement is run at most once by fetching, even if it
      // fails.
      s->started = true;
      Connection *conn = connection_for(s->target, false, error);
      if (conn != nullptr) s->cursor = conn->run(s->sql, s->params, error);
      if (!s->cursor) {
        s->failed = true;
        record(s->name, error, s->handler);
        return -1;
      }
    }
    // Once the rows have ended, further calls keep returning 1 without running the statement
    // again.
    if (!s->cursor) return 1;
    // 0 means a row was delivered, a negative result is a failure, and anything else is the end of
    // the rows.
    const int rc = s->cursor->next(s->bindings, error);
    if (rc == 0) return 0;
    s->cursor.reset();
    if (rc < 0) {
      s->failed = true;
      record(s->name, error, s->handler);
      return -1;
    }
    return 1;
  });
}

int stdb_execute(int slot) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_execute");
    if (s == nullptr) return -1;
    std::string error;
    s->started = true;
    // Stops rows still being read in this slot before its connection is used again. `started` is
    // not tested, so each call runs the text anew.
    s->cursor.reset();
    Connection *conn = connection_for(s->target, false, error);
    if (conn == nullptr || !conn->execute(s->sql, s->params, error)) {
      record(s->name, error, s->handler);
      return -1;
    }
    return 0;
  });
}

int stdb_execute_rows(int slot, int count, const char *const *names, int rows, const char *const *values) {
  return guarded([&] {
    Slot *s = open_slot(slot, "stdb_execute_rows");
    if (s == nullptr) return -1;
    s->started = true;
    s->cursor.reset();
    std::string error;
    // Names may be null only with a count of 0, and values only when there is nothing to read.
    // With count 2 and 3 rows, `values` holds 6 pointers, the last being row 2, name 1.
    bool given = count >= 0 && rows >= 0 && (count == 0 || names != nullptr) &&
                 (count == 0 || rows == 0 || values != nullptr);
    for (int i = 0; given && i < count; ++i) given = names[i] != nullptr;
    if (!given) {
      record(s->name, "stdb_execute_rows: the parameter names or rows are missing", s->handler);
      return -1;
    }
    stdb::RowValues row_values;
    row_values.names = names;
    row_values.count = count;
    row_values.values = values;
    row_values.rows = rows;
    Connection *conn = connection_for(s->target, false, error);
    if (conn == nullptr || !conn->execute_rows(s->sql, s->params, row_values, error)) {
      record(s->name, error, s->handler);
      return -1;
    }
    return 0;
  });
}

int stdb_close_query(int slot) {
  return guarded([&] {
    // An unopened slot is accepted too, so closing twice does no harm.
    if (slot < 1 || slot > STDB_MAX_SLOTS) return -1;
    reset(g_slots[slot]);
    return 0;
  });
}

void quex_stdb_error_handler(void) {
  MSG_append_c("E", g_last_error.empty() ? "database error" : g_last_error.c_str());
}

int stdb_engine(const char *server_env) { return engine_of(env_value(server_env)); }

int stdb_open_database(const char *server_env, const char *database_env, int create, STDB_ERROR_HANDLER handler) {
  return guarded([&] {
    std::string error;
    if (connection_for(target_of(server_env, database_env), create != 0, error) != nullptr) return 0;
    record("", error, handler);
    return -1;
  });
}

void stdb_disconnect_all(void) {
  guarded([] {
    // Slots are emptied before the connections are destroyed, because their cursors read through
    // them. Each query must then be set up again.
    for (Slot &s : g_slots) reset(s);
    g_connections.clear();
    return 0;
  });
}

// Points into the shared record, so a caller that needs the text after another call must copy it.
const char *stdb_last_error(void) { return g_last_error.c_str(); }

}  // extern "C"
