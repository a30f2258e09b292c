// A fixture that gives each test an empty keyword database with the two tables, on
// SQLite (a temporary file) or on the PostgreSQL server that DSQUERY names.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/store_fixture.h"

namespace kwtest {

enum class Engine { sqlite, postgres };

std::string engine_label(const ::testing::TestParamInfo<Engine> &info);
inline void PrintTo(Engine engine, std::ostream *out) { *out << (engine == Engine::sqlite ? "sqlite" : "postgres"); }

using Params = std::vector<std::pair<std::string, std::string>>;

// SQLite: DSQUERY "sqlite" and QUEX_DB a file in a temporary folder. PostgreSQL:
// DSQUERY and QUEX_DB as the process found them, the tables in a schema of the test's
// own (search_path), dropped at the end; skipped when DSQUERY is no PostgreSQL
// connection. Each test ends with KW_DB_TIMEOUT as the process found it.
class DatabaseTest : public StoreTest, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `sql` on the test database; a failure fails the test.
  void exec(const std::string &sql, const Params &params = {});
  // The first column of every row of `sql`, as text.
  std::vector<std::string> column(const std::string &sql, const Params &params = {});
  // PostgreSQL: the process id of the backend of the connection the client keeps; 0
  // when there is none.
  pid_t backend();

  void add_keyword(const std::string &instrument, const std::string &file_type, int order,
                   const std::string &name, const std::string &type, const std::string &value,
                   const std::string &comment = "", const std::string &optional = "N");
  void add_order(const std::string &instrument, const std::string &header, int ftype_order,
                 const std::string &cgg1_instr, const std::string &cgg1_ftype);

  TempDir dir;
  std::string schema;  // PostgreSQL only
  bool ready = false;
};

// The schema file of an engine, read from the source tree.
std::string schema_text(Engine engine);

}  // namespace kwtest
