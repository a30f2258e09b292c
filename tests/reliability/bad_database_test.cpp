// Bad inputs to the database loaders: instrument names that try to break out of an
// SQL literal, a database that is missing and a server that is not running. Each
// load fails with the client's message and the loader's, and the store loaded before
// stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kw_public.h"
#include "reliability/store_snapshot.h"
#include "support/database_fixture.h"

namespace {

using kwtest::Engine;
using kwtest::expect_errors;
using kwtest::store_snapshot;

class BadDatabase : public kwtest::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!ready) return;
    add_keyword("ACS", "PRI", 1, "SIMPLE", "L", "T", "conforms", "C");
    add_keyword("ACS", "PRI", 2, "OBJECT", "C18", "none", "target");
    add_order("ACS", "PRIMARY", 1, "ACS", "PRI");
    ASSERT_EQ(KW_load_cgg1(1, "ACS"), 1) << sink.dump();
    ASSERT_EQ(KW_load_cgg4("ACS"), 1) << sink.dump();
    KW_set_value(KW_access_kw("OBJECT"), 0, "NGC 1275");
    sink.clear();
  }

  // The rows of both tables, to show that nothing was changed in the database.
  std::vector<std::string> database_rows() {
    std::vector<std::string> rows = column("select instrument || keyword_str from cgg1_keyword order by 1");
    for (const std::string &r : column("select instrument || header_type from cgg4_order order by 1"))
      rows.push_back(r);
    return rows;
  }
};

struct Attempt {
  const char *label;
  std::function<int()> load;
  std::vector<std::string> errors;  // parts of the "E" messages, in order
};

TEST_P(BadDatabase, InstrumentNamesAreValuesNotStatementText) {
  const std::vector<std::string> rows = database_rows();
  const Attempt attempts[] = {
      {"list query, quote and comment", [] { return KW_load_cgg1(1, "'--"); }, {"No keywords retrieved!"}},
      {"list query, quote and OR", [] { return KW_load_cgg1(2, "x' OR '1'='1", "A' OR 1=1"); },
       {"No keywords retrieved!"}},
      {"layout query, statement end", [] { return KW_load_cgg4("';DROP TABLE cgg4_order;--"); },
       {"No cgg4 keywords retrieved!"}},
      {"layout query, always-true test", [] { return KW_load_cgg4("' OR 1=1 --"); },
       {"No cgg4 keywords retrieved!"}},
  };
  for (const Attempt &a : attempts) {
    SCOPED_TRACE(a.label);
    sink.clear();
    const std::string before = store_snapshot();
    EXPECT_EQ(a.load(), -1);
    expect_errors(sink, a.errors);
    EXPECT_EQ(store_snapshot(), before);
  }
  EXPECT_EQ(database_rows(), rows);
  EXPECT_EQ(KW_load_cgg1(1, "ACS"), 1) << sink.dump();  // the tables are still there
}

TEST_P(BadDatabase, UnreachableDatabaseKeepsTheStore) {
  kwtest::TempDir empty;
  struct Place {
    const char *label;
    const char *server;  // DSQUERY, or null to keep it
    std::string database;
  };
  const bool sqlite = GetParam() == Engine::sqlite;
  const Place places[] = {
      {"database missing", nullptr, sqlite ? empty.path() + "/missing.db" : "kw_no_such_database"},
      // A socket folder without a server: what a stopped server leaves.
      {"server stopped", "", "kw"},
  };
  const std::string server_stopped = "host=" + empty.path() + " port=1 connect_timeout=2";
  for (const Place &p : places) {
    SCOPED_TRACE(p.label);
    const std::string old_server = std::getenv("DSQUERY"), old_database = std::getenv("QUEX_DB");
    if (p.server != nullptr) setenv("DSQUERY", server_stopped.c_str(), 1);
    setenv("QUEX_DB", p.database.c_str(), 1);
    const Attempt attempts[] = {
        {"list query", [] { return KW_load_cgg1(1, "ACS"); }, {"DG_load_cgg1: ", "No keywords retrieved!"}},
        {"layout query", [] { return KW_load_cgg4("ACS"); }, {"KW_load_cgg4: ", "No cgg4 keywords retrieved!"}},
    };
    for (const Attempt &a : attempts) {
      SCOPED_TRACE(a.label);
      sink.clear();
      const std::string before = store_snapshot();
      EXPECT_EQ(a.load(), -1);
      expect_errors(sink, a.errors);
      EXPECT_EQ(store_snapshot(), before);
    }
    setenv("DSQUERY", old_server.c_str(), 1);
    setenv("QUEX_DB", old_database.c_str(), 1);
  }
}

TEST_P(BadDatabase, HeaderTextLongerThanItsField) {
  const std::string header(60, 'H');
  add_order("WFC", header, 1, "ACS", "PRI");
  ASSERT_EQ(KW_load_cgg4("WFC"), 1) << sink.dump();
  EXPECT_TRUE(sink.has('W', "Header name " + header + " is longer than 48 characters; it is kept as " +
                                header.substr(0, 48)))
      << sink.dump();
  ASSERT_NE(KW_first_header, nullptr);
  EXPECT_EQ(std::string(KW_first_header->header_name), header.substr(0, 48));
}

INSTANTIATE_TEST_SUITE_P(Engines, BadDatabase, ::testing::Values(Engine::sqlite, Engine::postgres),
                         kwtest::engine_label);

}  // namespace
