// kwtool on the database route when the PostgreSQL server's backend ends in the middle
// of a load's rows or stops, and kwtool import when it stops: the job fails with status
// 1 after the loaders' (or the importer's) messages, and the output file named with
// --force stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "route_database.h"
#include "runner.h"
#include "support/pg_relay.h"
#include "support/store_fixture.h"

namespace {

using kwtest::kHeaderLayoutColumns;
using kwtest::kKeywordListColumns;
using kwtest::kwtool;
using kwtest::RunResult;

// A keyword database in a schema of its own on the server that DSQUERY names, dropped
// at the end: BIG has 100,000 keywords in one header, OLD two.
class FailingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    schema_.emplace("kwfail");
    if (schema_->server().empty())
      GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
    ASSERT_TRUE(schema_->ok()) << schema_->problem();
    exec("set search_path to " + schema_->name() + ";" +
         kwtest::read_file(std::string(KW_DB_SCHEMA_DIR) + "/postgres.sql"));
    exec("insert into cgg1_keyword select 'BIG', 'PRI', g, 'K' || lpad(g::text, 7, '0'), 'I4', '1', 'a keyword', "
         "'N' from generate_series(1, 100000) g");
    exec("insert into cgg1_keyword values ('OLD', 'PRI', 1, 'OBJECT', 'C18', 'none', 'target', 'N')");
    exec("insert into cgg4_order values ('BIG', 'PRIMARY', 1, 'BIG', 'PRI'), ('OLD', 'PRIMARY', 1, 'OLD', 'PRI')");
    relay_ = std::make_unique<kwtest::PgRelay>(schema_->server(), schema_->database());
    ASSERT_TRUE(relay_->ok()) << relay_->reason();
  }

  void TearDown() override { schema_.reset(); }

  void exec(const std::string &sql) { EXPECT_TRUE(schema_->exec(sql)) << sql << "\n" << schema_->problem(); }

  // The environment that makes kwtool reach the test's tables through the relay.
  std::vector<std::string> env() const {
    return {"DSQUERY=" + relay_->through(schema_->server() + schema_->search_path()), "QUEX_DB=" + schema_->database()};
  }

  std::unique_ptr<kwtest::PgRelay> relay_;

 private:
  std::optional<kwtest::tool::PostgresSchema> schema_;
};

TEST_F(FailingServer, JobFailsAndTheOutputStays) {
  kwtest::TempDir dir;
  const std::string out = dir.write("out.fits", "the earlier file\n");
  const std::vector<std::string> write = {"write", "--db", "--primary", "PRIMARY", "-o", out, "--force"};
  const std::vector<std::string> dump = {"dump", "--db"};
  const kwtest::tool::DataSet data;
  const std::vector<std::string> import = {"import", "--defs", data.defs};
  struct Case {
    const char *label;
    std::vector<std::string> args;
    const char *instrument;
    std::function<void(kwtest::PgRelay &, kwtest::BackendStopper &)> arm;
    std::vector<std::string> env;
    std::vector<std::string> messages;  // parts of standard error, in order
  };
  const Case cases[] = {
      {"write, backend ended in the keyword list query", write, "BIG",
       [](kwtest::PgRelay &r, kwtest::BackendStopper &) { r.at_row(kKeywordListColumns, 1000, kwtest::terminate_backend); },
       {},
       {"E DG_load_cgg1: ", "E Keyword list query failed after ", "E Cannot load the keyword list from database"}},
      {"write, backend ended in the header layout query", write, "BIG",
       [](kwtest::PgRelay &r, kwtest::BackendStopper &) { r.at_row(kHeaderLayoutColumns, 1000, kwtest::terminate_backend); },
       {},
       {"E KW_load_cgg4: ", "E Header layout query failed after ", "E Cannot load the header layouts of BIG"}},
      {"dump, backend ended in the header layout query", dump, "BIG",
       [](kwtest::PgRelay &r, kwtest::BackendStopper &) { r.at_row(kHeaderLayoutColumns, 1000, kwtest::terminate_backend); },
       {},
       {"E KW_load_cgg4: ", "E Header layout query failed after ", "E Cannot load the header layouts of BIG"}},
      {"write, backend stopped before the header layout query", write, "OLD",
       [](kwtest::PgRelay &r, kwtest::BackendStopper &s) {
         r.at_statement("cgg4_order", [&s](pid_t backend) { s.stop(backend); });
       },
       {"KW_DB_TIMEOUT=2"},
       {"E KW_load_cgg4: the PostgreSQL server gave no answer within KW_DB_TIMEOUT (2 s)",
        "E No cgg4 keywords retrieved!", "E Cannot load the header layouts of OLD"}},
      // The importer's rows go in one pipeline; the backend stops once all of them are
      // sent, so the client has nothing left to send and only waits for answers.
      {"import, backend stopped once the rows are sent", import, "ACS",
       [](kwtest::PgRelay &r, kwtest::BackendStopper &s) {
         r.at_statement("insert into cgg1_keyword", [&s](pid_t backend) { s.stop(backend); });
       },
       {"KW_DB_TIMEOUT=2"},
       {"E kw_import: the PostgreSQL server gave no answer within KW_DB_TIMEOUT (2 s)", "E Nothing imported\n",
        "E Nothing imported into database "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    kwtest::BackendStopper stopper(60);
    c.arm(*relay_, stopper);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-i", c.instrument});
    std::vector<std::string> environment = env();
    environment.insert(environment.end(), c.env.begin(), c.env.end());
    const RunResult r = kwtool(args, environment);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(relay_->acted()) << "the load ended before the point the test chose";
    EXPECT_FALSE(stopper.expired()) << "kwtool waited until the backend was continued";
    std::size_t at = 0;
    for (const std::string &m : c.messages) {
      at = r.err.find(m, at);
      EXPECT_NE(at, std::string::npos) << "expected \"" << m << "\" in order in:\n" << r.err;
      if (at == std::string::npos) break;
    }
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    EXPECT_TRUE(kwtest::read_file(out) == "the earlier file\n") << "the output file was replaced";
  }
}

}  // namespace
