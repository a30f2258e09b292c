// The keyword database of a database-route test, on either engine.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data_set.h"

namespace kwtest::tool {

// A schema of the test's own, `prefix`_<process>_<serial>, on the PostgreSQL server
// that DSQUERY names (in the database QUEX_DB names, when set), dropped with everything
// in it at the end. server() is empty when DSQUERY names no PostgreSQL server; when
// the server gives no schema, problem() says why.
class PostgresSchema {
 public:
  explicit PostgresSchema(const std::string &prefix) {
    const char *server = std::getenv("DSQUERY");
    const char *database = std::getenv("QUEX_DB");
    if (server == nullptr || *server == '\0' || std::string(server) == "sqlite") return;
    server_ = server;
    database_ = database != nullptr ? database : "";
    conn_ = PQconnectdb((server_ + (database_.empty() ? "" : " dbname=" + database_)).c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
      problem_ = PQerrorMessage(conn_);
      return;
    }
    const std::string name = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++serial_);
    if (exec("create schema " + name)) name_ = name;
  }
  ~PostgresSchema() {
    if (!name_.empty()) exec("drop schema " + name_ + " cascade");
    if (conn_ != nullptr) PQfinish(conn_);
  }
  PostgresSchema(const PostgresSchema &) = delete;
  PostgresSchema &operator=(const PostgresSchema &) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string &server() const { return server_; }
  const std::string &database() const { return database_; }
  const std::string &name() const { return name_; }
  const std::string &problem() const { return problem_; }
  // The connection options that make the schema the one a client works in.
  std::string search_path() const { return " options='-c search_path=" + name_ + "'"; }

  // Runs `sql`; false when it failed, problem() then saying why.
  bool exec(const std::string &sql) {
    PGresult *res = PQexec(conn_, sql.c_str());
    const bool done = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!done) problem_ = PQerrorMessage(conn_);
    PQclear(res);
    return done;
  }

 private:
  std::string server_, database_, name_, problem_;
  PGconn *conn_ = nullptr;
  static inline int serial_ = 0;
};

// The keyword database of one test: a SQLite file in the test's folder, or a schema
// of its own on the PostgreSQL server that DSQUERY names (dropped at the end).
class RouteDatabase {
 public:
  RouteDatabase(bool postgres, const DataSet &data) {
    if (!postgres) {
      args = {"--server", "sqlite", "--database", data.path("keywords.db")};
      available = true;
      return;
    }
    schema_.emplace("kwtool");
    if (!schema_->ok()) return;
    env = {"DSQUERY=" + schema_->server() + schema_->search_path()};
    if (!schema_->database().empty()) env.push_back("QUEX_DB=" + schema_->database());
    available = true;
  }

  bool available = false;
  std::vector<std::string> args;  // kwtool options naming the database
  std::vector<std::string> env;   // or the environment that names it

 private:
  std::optional<PostgresSchema> schema_;
};

}  // namespace kwtest::tool
