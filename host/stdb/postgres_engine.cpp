// The PostgreSQL engine over libpq: "@name" markers numbered and bound with
// PQsendQueryParams, rows taken one at a time in single-row mode.
#include <libpq-fe.h>

#include <string>

#include "engine.h"
#include "markers.h"
#include "msgrpt.h"

namespace stdb {

namespace {

// Seconds a connection attempt may take when the connection string sets no limit.
constexpr const char *kConnectTimeout = "10";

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

class PostgresCursor : public Cursor {
 public:
  PostgresCursor(PGconn *conn, std::string password) : conn_(conn), password_(std::move(password)) {}

  ~PostgresCursor() override {
    if (done_) return;
    // Stop a statement whose rows are not all taken, then read what is left.
    if (PGcancel *cancel = PQgetCancel(conn_)) {
      char buf[256];
      PQcancel(cancel, buf, sizeof buf);
      PQfreeCancel(cancel);
    }
    while (PGresult *r = PQgetResult(conn_)) PQclear(r);
  }

  int next(std::vector<Binding> &bindings, std::string &error) override {
    if (done_) return 1;
    PGresult *r = PQgetResult(conn_);
    if (r == nullptr) {
      done_ = true;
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
    if (!ok) error = clean_message(PQresultErrorMessage(r), password_);
    PQclear(r);
    while (PGresult *rest = PQgetResult(conn_)) PQclear(rest);
    done_ = true;
    return ok ? 1 : -1;
  }

 private:
  PGconn *conn_;
  std::string password_;
  bool mapped_ = false;
  bool done_ = false;
};

class PostgresConnection : public Connection {
 public:
  PostgresConnection(PGconn *conn, std::string password) : conn_(conn), password_(std::move(password)) {}
  ~PostgresConnection() override { PQfinish(conn_); }

  std::unique_ptr<Cursor> run(const std::string &sql, const std::vector<Param> &params,
                              std::string &error) override {
    if (!usable(error)) return nullptr;
    const Rewritten rewritten = number_markers(sql);
    std::vector<const char *> values;
    if (!order_values(rewritten, params, values, error)) return nullptr;
    if (!PQsendQueryParams(conn_, rewritten.text.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
      error = clean_message(PQerrorMessage(conn_), password_);
      return nullptr;
    }
    PQsetSingleRowMode(conn_);
    return std::make_unique<PostgresCursor>(conn_, password_);
  }

  bool execute(const std::string &sql, const std::vector<Param> &params, std::string &error) override {
    if (!usable(error)) return false;
    const Rewritten rewritten = number_markers(sql);
    std::vector<const char *> values;
    if (!order_values(rewritten, params, values, error)) return false;
    // Without parameters the text may hold several statements.
    PGresult *r = values.empty() ? PQexec(conn_, rewritten.text.c_str())
                                 : PQexecParams(conn_, rewritten.text.c_str(), static_cast<int>(values.size()),
                                                nullptr, values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
    if (!ok) error = clean_message(r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(conn_), password_);
    PQclear(r);
    return ok;
  }

 private:
  // A connection lost since the last statement is opened again once.
  bool usable(std::string &error) {
    if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    error = "connection to PostgreSQL lost: " + clean_message(PQerrorMessage(conn_), password_);
    return false;
  }

  PGconn *conn_;
  std::string password_;
};

// Server notices (a table that already exists, a cascade) are debug messages.
void report_notice(void *, const char *message) {
  MSGRPT_printf(MSGRPT_stderr, "D", "%s", trimmed(message).c_str());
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
  // timeout, and a database variable that is set overrides the string's database.
  std::vector<const char *> keys{"connect_timeout", "dbname"};
  std::vector<const char *> values{kConnectTimeout, conninfo.c_str()};
  if (!database.empty()) {
    keys.push_back("dbname");
    values.push_back(database.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  std::string password;
  if (!password_of(conninfo, password)) {
    // libpq's own text would quote pieces of the string, which may hold a password.
    error = "cannot connect to PostgreSQL: the connection string is not valid";
    return nullptr;
  }
  PGconn *conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    error = "cannot connect to PostgreSQL" + (database.empty() ? std::string() : " database " + database) + ": " +
            (conn != nullptr ? clean_message(PQerrorMessage(conn), password) : std::string("out of memory"));
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, report_notice, nullptr);
  return std::make_unique<PostgresConnection>(conn, password);
}

}  // namespace stdb
