// The keyword database of a database-route test, on either engine.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data_set.h"

namespace kwtest::tool {

// The keyword database of one test: a SQLite file in the test's folder, or a schema
// of its own on the PostgreSQL server that DSQUERY names (dropped at the end).
class RouteDatabase {
 public:
  RouteDatabase(bool postgres, const DataSet &data) : postgres_(postgres) {
    if (!postgres) {
      args = {"--server", "sqlite", "--database", data.path("keywords.db")};
      available = true;
      return;
    }
    const char *server = std::getenv("DSQUERY");
    const char *database = std::getenv("QUEX_DB");
    if (server == nullptr || *server == '\0' || std::string(server) == "sqlite") return;
    conn_ = PQconnectdb((std::string(server) + (database != nullptr ? std::string(" dbname=") + database : "")).c_str());
    if (PQstatus(conn_) != CONNECTION_OK) return;
    schema_ = "kwtool_" + std::to_string(getpid()) + "_" + std::to_string(++serial_);
    if (!exec("create schema " + schema_)) return;
    env = {"DSQUERY=" + std::string(server) + " options='-c search_path=" + schema_ + "'"};
    if (database != nullptr) env.push_back("QUEX_DB=" + std::string(database));
    available = true;
  }
  ~RouteDatabase() {
    if (!schema_.empty()) exec("drop schema " + schema_ + " cascade");
    if (conn_ != nullptr) PQfinish(conn_);
  }
  RouteDatabase(const RouteDatabase &) = delete;
  RouteDatabase &operator=(const RouteDatabase &) = delete;

  bool available = false;
  std::vector<std::string> args;  // kwtool options naming the database
  std::vector<std::string> env;   // or the environment that names it

 private:
  bool exec(const std::string &sql) {
    PGresult *res = PQexec(conn_, sql.c_str());
    bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
    return ok;
  }
  bool postgres_;
  PGconn *conn_ = nullptr;
  std::string schema_;
  static inline int serial_ = 0;
};

}  // namespace kwtest::tool
