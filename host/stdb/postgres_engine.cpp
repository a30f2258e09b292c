// The PostgreSQL engine over libpq: "@name" markers numbered and bound with
// PQsendQueryParams, rows taken one at a time in single-row mode, and every wait for
// the server bounded by the time limit of KW_DB_TIMEOUT.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine.h"
#include "markers.h"
#include "msgrpt.h"

namespace stdb {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds a connection attempt may take when the connection string sets no limit.
constexpr const char *kConnectTimeout = "10";
// TCP keepalives unless the connection string sets its own: a server that stops
// answering on an idle TCP connection is noticed in about a minute.
constexpr const char *kKeepalivesIdle = "30";
constexpr const char *kKeepalivesInterval = "10";
constexpr const char *kKeepalivesCount = "3";
// Rows of a pipeline queued between two attempts to send them and read the answers,
// and between two requests that the server send its answers.
constexpr int kRowsPerFlush = 256;
// How long a cancel request is waited for before the statement is given up without it.
constexpr auto kCancelWait = std::chrono::seconds(2);

std::string trimmed(const char *text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The server's or libpq's text, with any password of the connection string masked.
std::string clean_message(const char *text, const std::string &password) {
  std::string s = trimmed(text);
  if (password.empty()) return s;
  for (std::size_t at = s.find(password); at != std::string::npos; at = s.find(password, at + 3))
    s.replace(at, password.size(), "***");
  return s;
}

// The values of `params` in the order of the numbered markers; false when a marker
// has no value.
bool order_values(const Rewritten &rewritten, const std::vector<Param> &params, std::vector<const char *> &values,
                  std::string &error) {
  values.clear();
  for (const std::string &name : rewritten.names) {
    const Param *found = nullptr;
    for (const Param &p : params)
      if (p.name == name) found = &p;
    if (found == nullptr) {
      error = "no value given for parameter @" + name;
      return false;
    }
    values.push_back(found->value);
  }
  return true;
}

enum class Wait { ready, broken, timed_out };

// Waits, at most `limit` seconds (0: without limit), until the next result of the
// statement under way on `conn` can be taken, and takes it into `result`: null when
// the statement has none left. `broken` when the connection failed meanwhile, with
// libpq's reason in `reason` (the result then holds only that failure); `timed_out`
// when the time ran out first.
Wait await_result(PGconn *conn, int limit, PGresult *&result, std::string &reason) {
  result = nullptr;
  Clock::time_point deadline{};  // taken at the first wait: a buffered row costs no clock
  while (PQisBusy(conn)) {
    int wait_ms = -1;
    if (limit > 0) {
      if (deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::seconds(limit);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Wait::timed_out;
      wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd socket{PQsocket(conn), POLLIN, 0};
    if (socket.fd < 0) break;
    const int ready = poll(&socket, 1, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && PQconsumeInput(conn) == 0) {
      reason = PQerrorMessage(conn);
      result = PQgetResult(conn);
      return Wait::broken;
    }
  }
  result = PQgetResult(conn);
  return Wait::ready;
}

// Asks the server to stop the statement under way on `conn`. PQcancel opens a
// connection of its own and has no time limit, so it runs on a thread of its own that
// is waited for at most kCancelWait; a request still under way then ends alone.
void cancel_statement(PGconn *conn) {
  PGcancel *cancel = PQgetCancel(conn);
  if (cancel == nullptr) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  try {
    std::thread([cancel, done] {
      char reason[256];
      PQcancel(cancel, reason, sizeof reason);
      PQfreeCancel(cancel);
      done->set_value();
    }).detach();
  } catch (const std::system_error &) {
    PQfreeCancel(cancel);  // no thread to spare: the statement is given up without a request
    return;
  }
  finished.wait_for(kCancelWait);
}

// Server notices (a table that already exists, a cascade) are debug messages.
void report_notice(void *, const char *message) {
  MSGRPT_printf(MSGRPT_stderr, "D", "%s", trimmed(message).c_str());
}

// What a connection is opened with, kept to open it again.
struct Settings {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::string database;  // for messages
  std::string password;  // kept out of messages
};

std::string no_answer(int limit) {
  return "the PostgreSQL server gave no answer within KW_DB_TIMEOUT (" + std::to_string(limit) +
         " s); the statement is cancelled and the connection closed";
}

// The server's statement_timeout becomes the time limit, unless the connection's own
// options (from the connection string, PGOPTIONS or a service file) set one: those win.
// False when the server did not answer in time.
bool apply_time_limit(PGconn *conn, int limit, const std::string &password) {
  const std::string ms = std::to_string(static_cast<long long>(limit) * 1000);
  const char *value = ms.c_str();
  const char *sql =
      "select set_config('statement_timeout', $1, false) from pg_settings "
      "where name = 'statement_timeout' and source <> 'client'";
  std::string failure;
  if (PQsendQueryParams(conn, sql, 1, nullptr, &value, nullptr, nullptr, 0) == 0) {
    failure = clean_message(PQerrorMessage(conn), password);
  } else {
    for (;;) {
      PGresult *r = nullptr;
      std::string reason;
      const Wait wait = await_result(conn, limit, r, reason);
      if (wait == Wait::timed_out) return false;
      if (r == nullptr) break;
      if (wait == Wait::broken) failure = clean_message(reason.c_str(), password);
      if (PQresultStatus(r) != PGRES_TUPLES_OK && failure.empty())
        failure = clean_message(PQresultErrorMessage(r), password);
      PQclear(r);
    }
  }
  if (!failure.empty())
    MSGRPT_printf(MSGRPT_stderr, "W", "cannot set the statement time limit of the PostgreSQL server: %s",
                  failure.c_str());
  return true;
}

// Opens a connection with `settings` and sets its time limit; null with the reason
// in `error`.
PGconn *connect(const Settings &settings, int &limit, std::string &error) {
  std::vector<const char *> keys;
  std::vector<const char *> values;
  for (std::size_t i = 0; i < settings.keys.size(); ++i) {
    keys.push_back(settings.keys[i].c_str());
    values.push_back(settings.values[i].c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    error = "cannot connect to PostgreSQL" +
            (settings.database.empty() ? std::string() : " database " + settings.database) + ": " +
            (conn != nullptr ? clean_message(PQerrorMessage(conn), settings.password) : std::string("out of memory"));
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, report_notice, nullptr);
  limit = time_limit();
  if (limit > 0 && !apply_time_limit(conn, limit, settings.password)) {
    error = "cannot connect to PostgreSQL: " + no_answer(limit);
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

class PostgresConnection;

class PostgresCursor : public Cursor {
 public:
  explicit PostgresCursor(PostgresConnection &owner);
  ~PostgresCursor() override;
  int next(std::vector<Binding> &bindings, std::string &error) override;

 private:
  PostgresConnection &owner_;
  unsigned generation_;
  bool mapped_ = false;
  bool done_ = false;
};

// One kept connection. It is never opened again while a statement runs on it: a
// connection lost in the middle of a statement fails that statement, and is opened
// again only when a later query is set up (renew), with a warning. Cursors remember the
// generation of the connection they started on, so that none reads from a replacement.
class PostgresConnection : public Connection {
 public:
  PostgresConnection(PGconn *conn, Settings settings, int limit)
      : conn_(conn), settings_(std::move(settings)), limit_(limit) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  std::unique_ptr<Cursor> run(const std::string &sql, const std::vector<Param> &params,
                              std::string &error) override {
    if (!usable(error)) return nullptr;
    const Rewritten rewritten = number_markers(sql);
    std::vector<const char *> values;
    if (!order_values(rewritten, params, values, error)) return nullptr;
    if (!PQsendQueryParams(conn_, rewritten.text.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
      error = message(PQerrorMessage(conn_));
      return nullptr;
    }
    PQsetSingleRowMode(conn_);
    running_ = true;
    return std::make_unique<PostgresCursor>(*this);
  }

  bool execute(const std::string &sql, const std::vector<Param> &params, std::string &error) override {
    if (!usable(error)) return false;
    const Rewritten rewritten = number_markers(sql);
    std::vector<const char *> values;
    if (!order_values(rewritten, params, values, error)) return false;
    // Without parameters the text may hold several statements.
    const int sent = values.empty() ? PQsendQuery(conn_, rewritten.text.c_str())
                                    : PQsendQueryParams(conn_, rewritten.text.c_str(), static_cast<int>(values.size()),
                                                        nullptr, values.data(), nullptr, nullptr, 0);
    if (!sent) {
      error = message(PQerrorMessage(conn_));
      return false;
    }
    running_ = true;
    bool ok = true;
    for (;;) {
      PGresult *r = nullptr;
      if (!next_result(r, error)) return false;
      if (r == nullptr) break;
      const ExecStatusType status = PQresultStatus(r);
      if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        ok = false;
        error = message(PQresultErrorMessage(r));
      }
      PQclear(r);
    }
    statement_done();
    return ok;
  }

  // The rows go in one pipeline: the statement prepared once, unnamed, then each row
  // bound and executed without waiting for the answers to the rows before it, and one
  // sync at the end, so that outside a transaction the rows are one implicit
  // transaction. The connection is nonblocking meanwhile: the rows are sent while the
  // answers are read, so that neither side waits on the other with both buffers full.
  // Each batch of rows ends with a flush request, so that a working server answers as
  // it goes; the time limit runs from the last answer, and only an answer renews it
  // (bytes the socket takes are no sign of a server at work: a stopped one takes them
  // until its buffers are full).
  bool execute_rows(const std::string &sql, const std::vector<Param> &params, const RowValues &rows,
                    std::string &error) override {
    if (rows.rows == 0) return true;
    if (!usable(error)) return false;
    const Rewritten rewritten = number_markers(sql);
    std::vector<MarkerSource> sources(rewritten.names.size());
    for (std::size_t i = 0; i < sources.size(); ++i)
      if (!marker_source(rewritten.names[i], rows, params, sources[i], error)) return false;
    if (PQsetnonblocking(conn_, 1) != 0 || PQenterPipelineMode(conn_) != 1) {
      error = message(PQerrorMessage(conn_));
      PQsetnonblocking(conn_, 0);
      return false;
    }
    running_ = true;
    const int count = static_cast<int>(sources.size());
    std::vector<const char *> values(sources.size());
    long sent = 0;
    long open_commands = 0;  // commands sent whose results are not all taken
    bool synced = false;
    bool failed = false;
    Clock::time_point deadline{};  // set at the first wait after an answer; cleared by the next answer
    if (PQsendPrepare(conn_, "", rewritten.text.c_str(), count, nullptr) == 0) return pipeline_broken(error);
    ++open_commands;
    for (;;) {
      int queued = 0;
      for (; queued < kRowsPerFlush && !failed && sent < rows.rows; ++queued, ++sent) {
        for (int i = 0; i < count; ++i)
          values[i] = sources[i].column >= 0 ? rows.value(sent, sources[i].column) : sources[i].fixed;
        if (PQsendQueryPrepared(conn_, "", count, values.data(), nullptr, nullptr, 0) == 0)
          return pipeline_broken(error);
        ++open_commands;
      }
      // The server answers a batch when asked to; the sync at the end asks for the last.
      if (queued > 0 && !failed && sent < rows.rows && PQsendFlushRequest(conn_) == 0) return pipeline_broken(error);
      if (!synced && (failed || sent == rows.rows)) {
        if (PQpipelineSync(conn_) == 0) return pipeline_broken(error);
        synced = true;
      }
      const int unsent = PQflush(conn_);  // 1: part of the output is still to go
      if (unsent < 0 || PQconsumeInput(conn_) == 0) return pipeline_broken(error);
      bool answered = false;
      bool done = false;
      while (!done && (open_commands > 0 || synced) && PQisBusy(conn_) == 0) {
        PGresult *r = PQgetResult(conn_);
        if (r == nullptr) {
          if (open_commands == 0) break;  // nothing more until the sync's answer comes
          --open_commands;                // the end of one command's results
          answered = true;
          continue;
        }
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
          done = true;
        } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
          // The first failure is the one to report; the server skips the rest.
          if (!failed) error = status == PGRES_PIPELINE_ABORTED ? "the statements were not run"
                                                                : message(PQresultErrorMessage(r));
          failed = true;
        }
        PQclear(r);
        answered = true;
      }
      if (done) break;
      if (PQstatus(conn_) == CONNECTION_BAD) return pipeline_broken(error);
      if (answered) deadline = Clock::time_point{};
      if (unsent == 0 && !synced) continue;  // room for more rows
      int wait_ms = -1;
      if (limit_ > 0) {
        if (deadline == Clock::time_point{}) deadline = Clock::now() + std::chrono::seconds(limit_);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          error = no_answer(limit_);
          cancel_statement(conn_);
          close("closed after the server gave no answer in time");
          return false;
        }
        wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
      }
      pollfd socket{PQsocket(conn_), static_cast<short>(POLLIN | (unsent == 1 ? POLLOUT : 0)), 0};
      if (socket.fd < 0) return pipeline_broken(error);
      if (poll(&socket, 1, wait_ms) < 0 && errno != EINTR) {
        error = message((std::string("cannot wait for the PostgreSQL server: ") + std::strerror(errno)).c_str());
        close("closed after a failed wait for the server");
        return false;
      }
    }
    if (PQexitPipelineMode(conn_) != 1 || PQsetnonblocking(conn_, 0) != 0) {
      if (!failed) error = message(PQerrorMessage(conn_));
      close("closed after its pipeline could not be ended");
      return false;
    }
    statement_done();
    return !failed;
  }

  void renew(const std::string &query_name) override {
    if (running_) return;  // the statement under way sees a loss itself
    if (conn_ != nullptr && alive()) return;
    if (transaction_lost_) return;  // still to be reported to a statement
    if (in_transaction_) {
      // The statements after it must not run on a new connection, where they would
      // commit without the ones the lost transaction took with it.
      in_transaction_ = false;
      transaction_lost_ = true;
      return;
    }
    const std::string text = (query_name.empty() ? std::string() : query_name + ": ") +
                             "the connection to the PostgreSQL server was lost; connecting again";
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
    PQfinish(conn_);
    conn_ = nullptr;
    ++generation_;
    lost_reason_.clear();
    if (PGconn *conn = connect(settings_, limit_, lost_reason_)) conn_ = conn;
  }

  // For the cursors: the next result of the statement under way (null when it has
  // none left), within the time limit. False with `error` set when the connection
  // failed, which ends the statement, or when the time ran out; the statement is then
  // cancelled and the connection closed.
  bool next_result(PGresult *&result, std::string &error) {
    result = nullptr;
    if (conn_ == nullptr) {
      error = lost_text();
      return false;
    }
    std::string reason;
    switch (await_result(conn_, limit_, result, reason)) {
      case Wait::ready:
        return true;
      case Wait::broken:
        error = message(reason.c_str());
        PQclear(result);
        result = nullptr;
        while (PGresult *rest = PQgetResult(conn_)) PQclear(rest);  // a broken connection has no more
        statement_done();
        return false;
      case Wait::timed_out:
        break;
    }
    error = no_answer(limit_);
    cancel_statement(conn_);
    close("closed after the server gave no answer in time");
    return false;
  }

  // Takes and drops what is left of the statement under way; false after a time out.
  bool finish_statement(std::string &error) {
    for (;;) {
      PGresult *r = nullptr;
      if (!next_result(r, error)) return false;
      if (r == nullptr) break;
      PQclear(r);
    }
    statement_done();
    return true;
  }

  void cancel() {
    if (conn_ != nullptr) cancel_statement(conn_);
  }

  void statement_done() {
    running_ = false;
    note_transaction();
  }

  unsigned generation() const { return generation_; }
  std::string message(const char *text) const { return clean_message(text, settings_.password); }

 private:
  // Ends a pipeline that libpq could not go on with, with its reason in `error`; false.
  // A connection still up is closed, since the server's state is then unknown.
  bool pipeline_broken(std::string &error) {
    error = message(PQerrorMessage(conn_));
    if (PQstatus(conn_) == CONNECTION_OK) {
      close("closed after its pipeline failed");
    } else {
      statement_done();
    }
    return false;
  }

  bool usable(std::string &error) {
    if (transaction_lost_) {
      transaction_lost_ = false;
      error = "the connection to the PostgreSQL server was lost inside a transaction: what the transaction did "
              "is undone, and its later statements are not run";
      return false;
    }
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      error = lost_text();
      return false;
    }
    note_transaction();
    return true;
  }

  std::string lost_text() const {
    const std::string reason = conn_ != nullptr ? message(PQerrorMessage(conn_)) : lost_reason_;
    return "the connection to the PostgreSQL server is lost" + (reason.empty() ? std::string() : ": " + reason);
  }

  // Reads, without waiting, what the server sent since the last statement: a server
  // that ended the connection has left an error message and the end of the stream.
  bool alive() {
    for (int i = 0; i < 8 && PQstatus(conn_) == CONNECTION_OK; ++i) {
      pollfd socket{PQsocket(conn_), POLLIN, 0};
      if (socket.fd < 0 || poll(&socket, 1, 0) <= 0) break;
      if (PQconsumeInput(conn_) == 0) break;
    }
    return PQstatus(conn_) == CONNECTION_OK;
  }

  void note_transaction() {
    if (conn_ == nullptr) return;
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    if (status == PQTRANS_IDLE) in_transaction_ = false;
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) in_transaction_ = true;
  }

  void close(const char *reason) {
    PQfinish(conn_);
    conn_ = nullptr;
    ++generation_;
    running_ = false;
    lost_reason_ = reason;
  }

  PGconn *conn_;
  Settings settings_;
  int limit_;  // seconds; 0: none
  unsigned generation_ = 0;
  bool running_ = false;            // a statement is under way
  bool in_transaction_ = false;     // as last known
  bool transaction_lost_ = false;   // lost inside a transaction, not yet reported
  std::string lost_reason_;         // why conn_ is null
};

PostgresCursor::PostgresCursor(PostgresConnection &owner) : owner_(owner), generation_(owner.generation()) {}

PostgresCursor::~PostgresCursor() {
  if (done_ || owner_.generation() != generation_) return;
  // Stop a statement whose rows are not all taken, then read what is left.
  owner_.cancel();
  std::string ignored;
  owner_.finish_statement(ignored);
}

int PostgresCursor::next(std::vector<Binding> &bindings, std::string &error) {
  if (done_) return 1;
  if (owner_.generation() != generation_) {
    done_ = true;
    error = "the connection to the PostgreSQL server was closed while the statement ran";
    return -1;
  }
  PGresult *r = nullptr;
  if (!owner_.next_result(r, error)) {
    done_ = true;
    return -1;
  }
  if (r == nullptr) {
    done_ = true;
    owner_.statement_done();
    return 1;
  }
  const ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_SINGLE_TUPLE) {
    if (!mapped_) {
      std::vector<std::string> columns;
      for (int i = 0; i < PQnfields(r); ++i) columns.emplace_back(PQfname(r, i));
      map_columns(bindings, columns);
      mapped_ = true;
    }
    for (Binding &b : bindings) {
      if (b.index < 0) continue;
      deliver(b, PQgetisnull(r, 0, b.index) ? nullptr : PQgetvalue(r, 0, b.index),
              static_cast<std::size_t>(PQgetlength(r, 0, b.index)));
    }
    PQclear(r);
    return 0;
  }
  const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  if (!ok) error = owner_.message(PQresultErrorMessage(r));
  PQclear(r);
  done_ = true;
  std::string late;
  if (!owner_.finish_statement(late)) {
    if (ok) error = late;
    return -1;
  }
  return ok ? 1 : -1;
}

// The password the connection string carries, if any, to keep it out of messages;
// false when the string cannot be parsed.
bool password_of(const std::string &conninfo, std::string &password) {
  char *err = nullptr;
  PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &err);
  PQfreemem(err);
  if (options == nullptr) return false;
  for (PQconninfoOption *o = options; o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "password" && o->val != nullptr) password = o->val;
  PQconninfoFree(options);
  return true;
}

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string &conninfo, const std::string &database,
                                          std::string &error) {
  // Later keywords override earlier ones: the connection string may set its own
  // timeout and keepalives, and a database variable that is set overrides the
  // string's database.
  Settings settings;
  settings.keys = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                   "dbname"};
  settings.values = {kConnectTimeout, "1", kKeepalivesIdle, kKeepalivesInterval, kKeepalivesCount, conninfo};
  if (!database.empty()) {
    settings.keys.emplace_back("dbname");
    settings.values.push_back(database);
  }
  settings.database = database;
  if (!password_of(conninfo, settings.password)) {
    // libpq's own text would quote pieces of the string, which may hold a password.
    error = "cannot connect to PostgreSQL: the connection string is not valid";
    return nullptr;
  }
  int limit = 0;
  PGconn *conn = connect(settings, limit, error);
  if (conn == nullptr) return nullptr;
  return std::make_unique<PostgresConnection>(conn, std::move(settings), limit);
}

}  // namespace stdb
