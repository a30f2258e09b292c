// The database fixture: a fresh keyword database per test on either engine.
#include "support/database_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "stdb.h"

namespace kwtest {

namespace {

// The fixture reaches either engine through the DSQUERY and QUEX_DB variables, which SetUp sets
// before it loads the engine's schema file and which each query names again when it is set up.
// run() and column() share this one query slot and close it before they return, so neither may
// start while the other has it open. TearDown drops the PostgreSQL schema while the variables
// still lead to its server, then disconnects and puts the environment back.
constexpr int kSlot = 8;

// The value is copied because a later setenv may invalidate the pointer getenv returned. An unset
// variable gives nullopt, which differs from one set to "", so restore() can unset it again.
std::optional<std::string> saved(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// The variables as the process found them, before any test changed them.
const std::optional<std::string> g_dsquery = saved("DSQUERY");
const std::optional<std::string> g_quex_db = saved("QUEX_DB");
const std::optional<std::string> g_db_timeout = saved("KW_DB_TIMEOUT");

void restore(const char *name, const std::optional<std::string> &v) {
  if (v) {
    setenv(name, v->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

bool run(const std::string &sql, const Params &params) {
  qstdb_query_setup(kSlot, "test", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  for (const auto &[name, value] : params) stdb_string_param(kSlot, name.c_str(), value.c_str());
  stdb_query(kSlot, sql.c_str());
  // The result is kept until after the close, so the slot is released on failure too.
  const bool ok = stdb_execute(kSlot) == 0;
  stdb_close_query(kSlot);
  return ok;
}

}  // namespace

std::string engine_label(const ::testing::TestParamInfo<Engine> &info) {
  return info.param == Engine::sqlite ? "sqlite" : "postgres";
}

std::string schema_text(Engine engine) {
  // A file that cannot be opened yields "" here; no error is raised.
  std::ifstream in(std::string(KW_DB_SCHEMA_DIR) + (engine == Engine::sqlite ? "/sqlite.sql" : "/postgres.sql"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void DatabaseTest::SetUp() {
  StoreTest::SetUp();
  // Connections made under the previous values of the variables must be gone before this test
  // chooses its engine.
  stdb_disconnect_all();
  if (GetParam() == Engine::sqlite) {
    setenv("DSQUERY", "sqlite", 1);
    setenv("QUEX_DB", (dir.path() + "/kw.db").c_str(), 1);
    ASSERT_EQ(stdb_open_database("DSQUERY", "QUEX_DB", 1, quex_stdb_error_handler), 0) << sink.dump();
  } else {
    restore("DSQUERY", g_dsquery);
    restore("QUEX_DB", g_quex_db);
    // The skip returns from SetUp with `schema` still empty and `ready` false, so TearDown has no
    // schema to drop.
    if (stdb_engine("DSQUERY") != STDB_POSTGRES)
      GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
    static int serial = 0;
    // The process id keeps test programs running at the same time apart, and the serial keeps the
    // tests of one process apart: process 4321 uses kwtest_4321_1, then kwtest_4321_2. The name is
    // stored before the schema is created, so TearDown also cleans up after a creation that failed
    // halfway.
    schema = "kwtest_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    // search_path belongs to the session, so the unqualified table names in later statements find
    // this schema only on the same connection.
    ASSERT_TRUE(run("drop schema if exists " + schema + " cascade; create schema " + schema +
                        "; set search_path to " + schema,
                    {}))
        << sink.dump();
  }
  ASSERT_TRUE(run(schema_text(GetParam()), {})) << sink.dump();
  ready = true;
  sink.clear();
}

void DatabaseTest::TearDown() {
  restore("KW_DB_TIMEOUT", g_db_timeout);
  if (!schema.empty()) {
    // A test may have pointed the variables elsewhere; the drop has to reach the server that holds
    // the schema.
    restore("DSQUERY", g_dsquery);
    restore("QUEX_DB", g_quex_db);
    run("drop schema if exists " + schema + " cascade", {});
  }
  stdb_disconnect_all();
  restore("DSQUERY", g_dsquery);
  restore("QUEX_DB", g_quex_db);
  StoreTest::TearDown();
}

void DatabaseTest::exec(const std::string &sql, const Params &params) {
  EXPECT_TRUE(run(sql, params)) << sql << "\n" << stdb_last_error();
}

std::vector<std::string> DatabaseTest::column(const std::string &sql, const Params &params) {
  char value[256] = "";
  std::vector<std::string> out;
  qstdb_query_setup(kSlot, "test", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  // Each fetch overwrites this one buffer, so the loop copies it into a string of its own before
  // asking for the next row. The first nonzero return ends the loop.
  stdb_bind_string(kSlot, "v", value, sizeof value);
  for (const auto &[name, v] : params) stdb_string_param(kSlot, name.c_str(), v.c_str());
  stdb_query(kSlot, sql.c_str());
  while (qstdb_get_exec(kSlot) == 0) out.emplace_back(value);
  stdb_close_query(kSlot);
  return out;
}

pid_t DatabaseTest::backend() {
  const std::vector<std::string> pid = column("select pg_backend_pid() as v");
  return pid.size() == 1 ? static_cast<pid_t>(std::stol(pid[0])) : 0;
}

void DatabaseTest::add_keyword(const std::string &instrument, const std::string &file_type, int order,
                               const std::string &name, const std::string &type, const std::string &value,
                               const std::string &comment, const std::string &optional) {
  // Numbers travel as text because Params holds only strings, and the names in the pairs leave out
  // the @ of the statement.
  exec("insert into cgg1_keyword (instrument, file_type, order_index, keyword_str, keyword_typ, keyword_val, "
       "comment_str, optional) values (@i, @f, @o, @n, @t, @v, @c, @p)",
       {{"i", instrument}, {"f", file_type}, {"o", std::to_string(order)}, {"n", name}, {"t", type},
        {"v", value}, {"c", comment}, {"p", optional}});
}

void DatabaseTest::add_order(const std::string &instrument, const std::string &header, int ftype_order,
                             const std::string &cgg1_instr, const std::string &cgg1_ftype) {
  exec("insert into cgg4_order (instrument, header_type, ftype_order, cgg1_instr, cgg1_ftype) "
       "values (@i, @h, @o, @ci, @cf)",
       {{"i", instrument}, {"h", header}, {"o", std::to_string(ftype_order)}, {"ci", cgg1_instr},
        {"cf", cgg1_ftype}});
}

}  // namespace kwtest
