// The database client on both engines: delivery into bound buffers, parameters bound
// by the engine, errors reported through the handler, the kept connection; for
// PostgreSQL a lost or stopped server and the time limit, and the numbering of "@name"
// markers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markers.h"
#include "stdb.h"
#include "support/database_fixture.h"
#include "support/pg_relay.h"

namespace {

using kwtest::DatabaseTest;
using kwtest::Engine;

class ClientTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || !ready) return;
    exec("create table sample (name text, num integer)");
    exec("insert into sample values ('first', 1)");
    exec("insert into sample values ('second value', 22)");
    exec("insert into sample values (null, null)");
  }

  void open(const char *sql) {
    qstdb_query_setup(2, "sample_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
    stdb_query(2, sql);
  }
};

TEST_P(ClientTest, RowsOneAtATimeWithNullAsEmpty) {
  char name[32];
  int num = -5;
  std::strcpy(name, "untouched");
  char unused[8] = "keep";
  open("select name, num from sample");
  stdb_query(2, "order by num");  // a second piece, joined as a line of its own
  stdb_bind_string(2, "NAME", name, sizeof name);  // letter case of the column is ignored
  stdb_bind_int(2, "num", &num);
  stdb_bind_string(2, "not_selected", unused, sizeof unused);
  // NULLs order first on SQLite and last on PostgreSQL.
  std::vector<std::pair<std::string, int>> rows;
  int end = 0;
  while ((end = qstdb_get_exec(2)) == 0) rows.emplace_back(name, num);
  EXPECT_EQ(end, 1);                 // no row left
  EXPECT_EQ(qstdb_get_exec(2), 1);  // stays at the end
  stdb_close_query(2);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{{"", 0}, {"first", 1}, {"second value", 22}}));
  EXPECT_STREQ(unused, "keep");
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
}

TEST_P(ClientTest, StringsCutToBufferSize) {
  struct Case {
    int size;
    const char *expected;
  };
  const Case cases[] = {{0, "second value"}, {13, "second value"}, {7, "second"}, {1, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    open("select name from sample where num = 22");
    stdb_bind_string(2, "name", buffer, c.size);
    ASSERT_EQ(qstdb_get_exec(2), 0) << sink.dump();
    stdb_close_query(2);
    EXPECT_STREQ(buffer, c.expected);
    // Nothing written past the size given.
    if (c.size > 0) {
      for (int i = c.size; i < static_cast<int>(sizeof buffer); ++i) EXPECT_EQ(buffer[i], 'x') << "byte " << i;
    }
  }
}

TEST_P(ClientTest, ParametersAreValuesNotText) {
  const std::string tricky = "x' or '1'='1";
  char got[64] = "";
  char literal[64] = "";
  open("select @p as got, '@p' as literal /* @p */ -- @p");
  stdb_bind_string(2, "got", got, sizeof got);
  stdb_bind_string(2, "literal", literal, sizeof literal);
  stdb_string_param(2, "p", tricky.c_str());
  ASSERT_EQ(qstdb_get_exec(2), 0) << sink.dump();
  stdb_close_query(2);
  EXPECT_EQ(got, tricky);
  EXPECT_STREQ(literal, "@p");

  int count = -1;
  open("select count(*) as n from sample where name = @p or name = @p");
  stdb_bind_int(2, "n", &count);
  stdb_string_param(2, "p", tricky.c_str());
  ASSERT_EQ(qstdb_get_exec(2), 0) << sink.dump();
  stdb_close_query(2);
  EXPECT_EQ(count, 0);
}

TEST_P(ClientTest, FailuresReportedThroughHandler) {
  struct Case {
    const char *label;
    const char *sql;
    const char *param;  // bound as @p when not null
    std::string part;   // expected in the "E" message (besides the query name)
  };
  const Case cases[] = {
      {"missing table", "select x from no_such_table", nullptr, "no_such_table"},
      {"syntax", "selec name from sample", nullptr, "selec"},
      {"marker without value", "select name from sample where name = @q", "v", "no value given for parameter @q"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    char name[16];
    open(c.sql);
    stdb_bind_string(2, "name", name, sizeof name);
    if (c.param != nullptr) stdb_string_param(2, "p", c.param);
    EXPECT_LT(qstdb_get_exec(2), 0);
    EXPECT_LT(qstdb_get_exec(2), 0);  // a failure is not taken back for the end of the rows
    stdb_close_query(2);
    ASSERT_EQ(sink.texts('E').size(), 1u) << sink.dump();
    EXPECT_NE(sink.texts('E')[0].find("sample_query: "), std::string::npos) << sink.dump();
    EXPECT_NE(sink.texts('E')[0].find(c.part), std::string::npos) << sink.dump();
  }
  // Calls on a slot that is not set up, or out of range, are refused with a message.
  sink.clear();
  EXPECT_NE(qstdb_get_exec(3), 0);
  EXPECT_NE(stdb_query(STDB_MAX_SLOTS + 1, "select 1"), 0);
  EXPECT_EQ(sink.texts('E').size(), 2u) << sink.dump();
}

TEST_P(ClientTest, OneConnectionKeptAcrossQueries) {
  // A temporary table lives in one connection only.
  exec("create temp table scratch (v text)");
  exec("insert into scratch values ('kept')");
  EXPECT_EQ(column("select v from scratch"), (std::vector<std::string>{"kept"}));
  // Closing a query in the middle of its rows leaves the connection usable.
  char name[16];
  open("select name from sample");
  stdb_bind_string(2, "name", name, sizeof name);
  ASSERT_EQ(qstdb_get_exec(2), 0);
  stdb_close_query(2);
  EXPECT_EQ(column("select v from scratch"), (std::vector<std::string>{"kept"}));
}

TEST_P(ClientTest, AForkedChildLeavesTheParentsConnectionToIt) {
  // A temporary table lives in the parent's connection only.
  exec("create temp table scratch (v text)");
  exec("insert into scratch values ('parent')");
  char n[16] = "";
  open("select count(*) as n from sample");  // left running across the fork
  stdb_bind_string(2, "n", n, sizeof n);
  ASSERT_EQ(qstdb_get_exec(2), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent's statement cannot go on here; a new one runs on a connection of the
    // child's own, which does not see the parent's temporary table. Then a normal exit,
    // which closes whatever the child holds.
    int status = qstdb_get_exec(2) < 0 ? 0 : 10;
    stdb_close_query(2);
    char count[16] = "";
    open("select 2 as n");
    stdb_bind_string(2, "n", count, sizeof count);
    if (qstdb_get_exec(2) != 0 || std::strcmp(count, "2") != 0) {
      std::fprintf(stderr, "child: %s (%s)\n", stdb_last_error(), count);
      status += 1;
    }
    stdb_close_query(2);
    open("select v from scratch");
    if (qstdb_get_exec(2) == 0) status += 2;
    stdb_close_query(2);
    std::exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the parent's statement went on; 1: no own connection; 2: the parent's";
  // The parent's session and its running statement are as they were.
  EXPECT_EQ(qstdb_get_exec(2), 1);
  stdb_close_query(2);
  EXPECT_EQ(column("select v from scratch"), (std::vector<std::string>{"parent"})) << sink.dump();
}

// Statements run once per row of values: rows_test gets its rows through @name and @num,
// with @tag bound once for all of them.
class RowsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || !ready) return;
    exec("create table rows_test (name text not null, num integer, tag text)");
  }

  // `rows` rows "r<i>" with number i, the row `null_at` with a NULL name.
  static std::vector<const char *> numbered(int rows, std::vector<std::string> &texts, int null_at = -1) {
    texts.clear();
    for (int i = 0; i < rows; ++i) {
      texts.push_back("r" + std::to_string(i));
      texts.push_back(std::to_string(i));
    }
    std::vector<const char *> values;
    for (const std::string &t : texts) values.push_back(t.c_str());
    if (null_at >= 0) values[2 * null_at] = nullptr;
    return values;
  }

  // Runs `sql` once per row of `values` (@name and @num of each row); its result.
  static int execute_rows(const std::string &sql, const std::vector<const char *> &values) {
    static const char *const names[] = {"name", "num"};
    qstdb_query_setup(2, "rows_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
    stdb_query(2, sql.c_str());
    stdb_string_param(2, "tag", "one for all");
    const int rc = stdb_execute_rows(2, 2, names, static_cast<int>(values.size() / 2), values.data());
    stdb_close_query(2);
    return rc;
  }

  std::string summary() {
    const std::vector<std::string> v = column("select count(*) || ' ' || coalesce(sum(num), 0) as v from rows_test");
    return v.empty() ? "" : v[0];
  }
};

const char *const kInsert = "insert into rows_test (name, num, tag) values (@name, @num, @tag)";

TEST_P(RowsTest, EachRowRunsWithItsValuesBound) {
  const char *tricky = "x' or '1'='1";
  ASSERT_EQ(execute_rows(kInsert, {"first", "1", tricky, "2", "@tag", nullptr}), 0) << sink.dump();
  EXPECT_EQ(column("select name || '|' || coalesce(num, -1) || '|' || tag as v from rows_test "
                   "order by coalesce(num, 99)"),
            (std::vector<std::string>{"first|1|one for all", std::string(tricky) + "|2|one for all",
                                      "@tag|-1|one for all"}));
  // Far more rows than the socket buffers hold, sent while the answers come back.
  std::vector<std::string> texts;
  ASSERT_EQ(execute_rows(kInsert, numbered(30000, texts)), 0) << sink.dump();
  EXPECT_EQ(summary(), "30003 449985003");
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
}

TEST_P(RowsTest, AFailedRowLeavesNoneOfTheRows) {
  exec("insert into rows_test values ('kept', 7, 'before')");
  const bool postgres = GetParam() == Engine::postgres;
  struct Case {
    const char *label;
    std::string sql;
    int null_at;  // the row with a NULL name, or -1
    std::string part;
  };
  const Case cases[] = {
      {"NULL name far down the rows", kInsert, 20000, postgres ? "null value in column \"name\"" : "NOT NULL"},
      {"NULL name in the last row", kInsert, 29999, postgres ? "null value in column \"name\"" : "NOT NULL"},
      {"marker without value", "insert into rows_test (name, num, tag) values (@name, @num, @other)", -1,
       "no value given for parameter @other"},
      {"statement refused", "insert into no_such_table values (@name, @num)", -1, "no_such_table"},
  };
  std::vector<std::string> texts;
  for (const Case &c : cases) {
    for (const bool in_transaction : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (in_transaction ? ", in a transaction" : ""));
      if (in_transaction) exec("begin");
      sink.clear();
      EXPECT_NE(execute_rows(c.sql, numbered(30000, texts, c.null_at)), 0);
      const std::vector<std::string> errors = sink.texts('E');
      ASSERT_EQ(errors.size(), 1u) << sink.dump();
      EXPECT_EQ(errors[0].rfind("rows_query: ", 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(c.part), std::string::npos) << errors[0];
      if (in_transaction) exec("rollback");
      EXPECT_EQ(summary(), "1 7");
    }
  }
  EXPECT_EQ(sink.texts('E').size(), 1u) << "the connection was not left usable: " << sink.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         kwtest::engine_label);
INSTANTIATE_TEST_SUITE_P(Engines, RowsTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         kwtest::engine_label);

// Another connection writing the SQLite file is waited for up to the time limit; then
// the statement fails with SQLite's reason, and the connection stays usable.
class SqliteLockTest : public DatabaseTest {};

TEST_P(SqliteLockTest, WriterElsewhereWaitedForUpToTheTimeLimit) {
  setenv("KW_DB_TIMEOUT", "1", 1);
  stdb_disconnect_all();  // the limit is read when a connection is opened
  exec("create table locked (v text)");
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(std::getenv("QUEX_DB"), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "begin immediate; insert into locked values ('other')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sink.clear();
  qstdb_query_setup(2, "locked_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_query(2, "insert into locked values ('mine')");
  EXPECT_NE(stdb_execute(2), 0);
  stdb_close_query(2);
  EXPECT_TRUE(sink.has_exact('E', "locked_query: database is locked")) << sink.dump();
  EXPECT_EQ(sqlite3_exec(other, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  exec("insert into locked values ('mine')");
  EXPECT_EQ(column("select v from locked order by v"), (std::vector<std::string>{"mine", "other"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, SqliteLockTest, ::testing::Values(Engine::sqlite), kwtest::engine_label);

// The life of a kept PostgreSQL connection whose backend ends or stops.
class PostgresConnectionTest : public DatabaseTest {
 protected:
  // Runs `sql` through stdb_execute; whether it succeeded.
  static bool statement(const std::string &sql) {
    qstdb_query_setup(2, "sample_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
    stdb_query(2, sql.c_str());
    const bool ok = stdb_execute(2) == 0;
    stdb_close_query(2);
    return ok;
  }
};

TEST_P(PostgresConnectionTest, LostBetweenQueriesIsOpenedAgainWithAWarning) {
  const pid_t first = backend();
  ASSERT_GT(first, 0) << sink.dump();
  kwtest::terminate_backend(first);
  sink.clear();
  EXPECT_EQ(column("select 1 as v"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(sink.has_exact('W', "test: the connection to the PostgreSQL server was lost; connecting again"))
      << sink.dump();
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
  EXPECT_NE(backend(), first);
}

// Statements after a lost transaction must not run, and commit, on a new connection
// without the statements the transaction took with it.
TEST_P(PostgresConnectionTest, LostInsideATransactionFailsTheNextStatement) {
  exec("create table lost (v text)");
  ASSERT_TRUE(statement("begin"));
  ASSERT_TRUE(statement("insert into lost values ('before the loss')"));
  kwtest::terminate_backend(backend());
  sink.clear();
  EXPECT_FALSE(statement("insert into lost values ('after the loss')"));
  EXPECT_TRUE(sink.has('E', "sample_query: the connection to the PostgreSQL server was lost inside a transaction"))
      << sink.dump();
  statement("commit");  // on a new connection, where no transaction is open
  EXPECT_TRUE(sink.has('W', "connecting again")) << sink.dump();
  EXPECT_EQ(column("select v from " + schema + ".lost"), std::vector<std::string>{});
}

TEST_P(PostgresConnectionTest, TimeLimitFromTheEnvironment) {
  const std::string server = std::getenv("DSQUERY");
  struct Case {
    const char *label;
    const char *timeout;  // KW_DB_TIMEOUT, or null for unset
    std::string options;  // added to the connection string
    std::string expected;
    bool warned;
  };
  const Case cases[] = {
      {"unset", nullptr, "", "1min", false},
      {"empty", "", "", "1min", false},
      {"seconds", "5", "", "5s", false},
      {"no limit", "0", "", "0", false},
      {"not a number", "soon", "", "1min", true},
      {"negative", "-5", "", "1min", true},
      {"the connection string's own", "5", " options='-c statement_timeout=7s'", "7s", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    stdb_disconnect_all();  // the limit is read when a connection is opened
    if (c.timeout != nullptr) {
      setenv("KW_DB_TIMEOUT", c.timeout, 1);
    } else {
      unsetenv("KW_DB_TIMEOUT");
    }
    setenv("DSQUERY", (server + c.options).c_str(), 1);
    sink.clear();
    EXPECT_EQ(column("select current_setting('statement_timeout') as v"), std::vector<std::string>{c.expected});
    EXPECT_EQ(sink.has('W', "KW_DB_TIMEOUT must be a whole number of seconds"), c.warned) << sink.dump();
  }
}

// A stopped backend cannot run its own statement_timeout: the client's wait ends the
// statement, and the connection is opened again for the next query.
TEST_P(PostgresConnectionTest, StoppedServerFailsTheStatementInTime) {
  setenv("KW_DB_TIMEOUT", "2", 1);
  stdb_disconnect_all();
  exec("create table stopped_rows (v text)");
  const std::vector<std::string> texts(100000, std::string(40, 'v'));
  std::vector<const char *> values;
  for (const std::string &t : texts) values.push_back(t.c_str());
  enum class Call { fetch, execute, rows };
  struct Case {
    const char *label;
    Call call;
    int rows;  // of the rows call
  };
  const Case cases[] = {
      {"fetch", Call::fetch, 0},
      {"execute", Call::execute, 0},
      // Enough rows that the socket buffers fill while the backend is stopped.
      {"rows, more than the buffers hold", Call::rows, 100000},
      // All sent at once: then the client has nothing to do but wait for the answers.
      {"rows, all sent", Call::rows, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    kwtest::BackendStopper stopper(60);
    const pid_t pid = backend();
    ASSERT_GT(pid, 0) << sink.dump();
    stopper.stop(pid);
    sink.clear();
    if (c.call == Call::fetch) {
      char v[8];
      qstdb_query_setup(2, "sample_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
      stdb_query(2, "select 1 as v");
      stdb_bind_string(2, "v", v, sizeof v);
      EXPECT_LT(qstdb_get_exec(2), 0);
      EXPECT_LT(qstdb_get_exec(2), 0);
      stdb_close_query(2);
    } else if (c.call == Call::execute) {
      EXPECT_FALSE(statement("select 1"));
    } else {
      const char *const names[] = {"v"};
      qstdb_query_setup(2, "sample_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
      stdb_query(2, "insert into stopped_rows values (@v)");
      EXPECT_NE(stdb_execute_rows(2, 1, names, c.rows, values.data()), 0);
      stdb_close_query(2);
    }
    EXPECT_FALSE(stopper.expired()) << "the statement waited until the backend was continued";
    const std::vector<std::string> errors = sink.texts('E');
    ASSERT_EQ(errors.size(), 1u) << sink.dump();
    EXPECT_NE(errors[0].find("sample_query: the PostgreSQL server gave no answer within KW_DB_TIMEOUT (2 s)"),
              std::string::npos)
        << errors[0];
  }
  sink.clear();
  EXPECT_EQ(column("select 1 as v"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(sink.has('W', "connecting again")) << sink.dump();
}

// A backend that ends while the rows are sent fails them with libpq's reason, once; the
// rows sent before are not kept.
TEST_P(PostgresConnectionTest, BackendEndedAmongTheRowsFailsThem) {
  exec("create table ended_rows (v text)");
  const std::string server = std::getenv("DSQUERY");
  const char *database = std::getenv("QUEX_DB");
  kwtest::PgRelay relay(server, database != nullptr ? database : "");
  ASSERT_TRUE(relay.ok()) << relay.reason();
  setenv("DSQUERY", relay.through(server + " options='-c search_path=" + schema + "'").c_str(), 1);
  std::vector<const char *> values(100000, "a row value");
  const char *const names[] = {"v"};
  qstdb_query_setup(2, "sample_query", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_query(2, "insert into ended_rows values (@v)");
  relay.at_statement("insert into ended_rows", kwtest::terminate_backend);
  sink.clear();
  EXPECT_NE(stdb_execute_rows(2, 1, names, static_cast<int>(values.size()), values.data()), 0);
  stdb_close_query(2);
  EXPECT_TRUE(relay.acted());
  const std::vector<std::string> errors = sink.texts('E');
  ASSERT_EQ(errors.size(), 1u) << sink.dump();
  EXPECT_EQ(errors[0].rfind("sample_query: ", 0), 0u) << errors[0];
  sink.clear();
  EXPECT_EQ(column("select count(*) as v from ended_rows"), std::vector<std::string>{"0"});
  EXPECT_TRUE(sink.has('W', "connecting again")) << sink.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresConnectionTest, ::testing::Values(Engine::postgres), kwtest::engine_label);

class UnreachableTest : public kwtest::StoreTest {
 protected:
  void TearDown() override {
    stdb_disconnect_all();
    unsetenv("KWTEST_SERVER");
    unsetenv("KWTEST_DB");
    StoreTest::TearDown();
  }
};

TEST_F(UnreachableTest, ErrorWithoutSecretsAndNoHang) {
  kwtest::TempDir dir;
  struct Case {
    const char *label;
    std::string server;
    std::string database;
    std::string part;
  };
  const Case cases[] = {
      {"missing SQLite file", "sqlite", dir.path() + "/none.db", "none.db"},
      {"no SQLite file named", "", "", "no database file given"},
      {"no server at the socket", "host=" + dir.path() + " port=1 user=kw password=s3cr3tpw connect_timeout=2",
       "kwdb", "cannot connect to PostgreSQL database kwdb"},
      {"URI with password", "postgresql://kw:s3cr3tpw@127.0.0.1:1/kwdb?connect_timeout=2", "",
       "cannot connect to PostgreSQL"},
      {"string that does not parse", "host=x s3cr3tpw", "", "the connection string is not valid"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    setenv("KWTEST_SERVER", c.server.c_str(), 1);
    setenv("KWTEST_DB", c.database.c_str(), 1);
    char v[8];
    qstdb_query_setup(1, "probe", 1, 2, "KWTEST_SERVER", "KWTEST_DB", quex_stdb_error_handler);
    stdb_bind_string(1, "v", v, sizeof v);
    stdb_query(1, "select 1 as v");
    EXPECT_NE(qstdb_get_exec(1), 0);
    stdb_close_query(1);
    const std::string all = sink.dump();
    ASSERT_EQ(sink.texts('E').size(), 1u) << all;
    EXPECT_NE(all.find(c.part), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cr3tpw"), std::string::npos) << all;
    EXPECT_EQ(all.find("password"), std::string::npos) << all;
  }
}

TEST(MarkerNumbering, OutsideQuotesAndComments) {
  struct Case {
    const char *in;
    const char *out;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"where a = @iname0\nor a = @iname1\n", "where a = $1\nor a = $2\n", {"iname0", "iname1"}},
      {"@x, @y, @x", "$1, $2, $1", {"x", "y"}},
      {"'@x' \"@x\" -- @x\n@x", "'@x' \"@x\" -- @x\n$1", {"x"}},
      {"'it''s @x' @x", "'it''s @x' $1", {"x"}},
      {"E'\\' @x' @y", "E'\\' @x' $1", {"y"}},
      {"/* @x */ $$ @x $$ $t$ @x $t$ @y", "/* @x */ $$ @x $$ $t$ @x $t$ $1", {"y"}},
      {"a @> b, @ x, @1", "a @> b, @ x, @1", {}},
      {"@name_2x)", "$1)", {"name_2x"}},
  };
  for (const Case &c : cases) {
    const stdb::Rewritten r = stdb::number_markers(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.names, c.names) << c.in;
  }
}

}  // namespace
