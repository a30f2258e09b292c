// The database loaders against a PostgreSQL server whose backend ends in the middle of
// a load's rows, or stops: the load fails with the client's message and its own, the
// store loaded before stays as it was, and the next query opens a new connection with
// a warning.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "reliability/store_snapshot.h"
#include "stdb.h"
#include "support/database_fixture.h"
#include "support/pg_relay.h"

namespace {

using kwtest::Engine;
using kwtest::kHeaderLayoutColumns;
using kwtest::kKeywordListColumns;
using kwtest::store_snapshot;

// Rows of the instrument BIG: enough that a load holds only a small part of them when
// its backend ends (the socket buffers hold far less).
constexpr int kRows = 100000;

class ServerFailure : public kwtest::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (!ready) return;
    const std::string server = std::getenv("DSQUERY");
    exec("insert into cgg1_keyword (instrument, file_type, order_index, keyword_str, keyword_typ, keyword_val, "
         "comment_str, optional) select 'BIG', 'PRI', g, 'K' || lpad(g::text, 7, '0'), 'I4', '1', 'a keyword', 'N' "
         "from generate_series(1, " +
         std::to_string(kRows) + ") g");
    add_order("BIG", "PRIMARY", 1, "BIG", "PRI");
    // The store loaded before the failing loads.
    add_keyword("OLD", "PRI", 1, "OBJECT", "C18", "none", "target");
    add_keyword("OLD", "PRI", 2, "SIMPLE", "L", "T", "conforms", "C");
    add_order("OLD", "PRIMARY", 1, "OLD", "PRI");
    ASSERT_EQ(KW_load_cgg1(1, "OLD"), 1) << sink.dump();
    ASSERT_EQ(KW_load_cgg4("OLD"), 1) << sink.dump();
    KW_set_value(KW_access_kw("OBJECT"), 0, "NGC 1275");

    // From here on the client reaches the server through the relay, on a connection
    // of its own that finds the test's tables however often it is opened.
    const char *database = std::getenv("QUEX_DB");
    relay = std::make_unique<kwtest::PgRelay>(server, database != nullptr ? database : "");
    ASSERT_TRUE(relay->ok()) << relay->reason();
    setenv("DSQUERY", relay->through(server + " options='-c search_path=" + schema + "'").c_str(), 1);
    // The lookups' debug messages, one per probe of every row, are not wanted here.
    MSGRPT_set_level("I");
    sink.clear();
  }

  std::unique_ptr<kwtest::PgRelay> relay;
};

struct Load {
  const char *label;
  std::function<int()> load;
  const std::vector<std::string> *columns;
  std::string client_error;  // the start of the client's message
  std::string loader_error;  // the start of the loader's message after some rows
  std::string nothing;       // the loader's message when no row came
};

const Load kLoads[] = {
    {"keyword list query", [] { return KW_load_cgg1(1, "BIG"); }, &kKeywordListColumns, "DG_load_cgg1: ",
     "Keyword list query failed after ", "No keywords retrieved!"},
    {"header layout query", [] { return KW_load_cgg4("BIG"); }, &kHeaderLayoutColumns, "KW_load_cgg4: ",
     "Header layout query failed after ", "No cgg4 keywords retrieved!"},
};

TEST_P(ServerFailure, BackendEndedAmongTheRowsFailsTheLoad) {
  for (const Load &l : kLoads) {
    SCOPED_TRACE(l.label);
    const std::string before = store_snapshot();
    relay->at_row(*l.columns, 1000, kwtest::terminate_backend);
    sink.clear();
    EXPECT_EQ(l.load(), -1);
    EXPECT_TRUE(relay->acted()) << "the load ended before its 1000th row";
    const std::vector<std::string> errors = sink.texts('E');
    ASSERT_EQ(errors.size(), 2u) << sink.dump();
    EXPECT_EQ(errors[0].rfind(l.client_error, 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind(l.loader_error, 0), 0u) << errors[1];
    EXPECT_TRUE(store_snapshot() == before) << "the store loaded before changed";

    // Not replaced in the middle of the load, the lost connection is opened again when
    // the next query is set up, and says so.
    sink.clear();
    EXPECT_EQ(column("select 1 as v"), std::vector<std::string>{"1"});
    EXPECT_TRUE(sink.has_exact('W', "test: the connection to the PostgreSQL server was lost; connecting again"))
        << sink.dump();
  }
}

// A stopped backend answers nothing, not even its own statement_timeout: the client's
// wait ends the load.
TEST_P(ServerFailure, StoppedBackendFailsTheLoadInTime) {
  setenv("KW_DB_TIMEOUT", "2", 1);  // read when the connection through the relay opens
  for (const Load &l : kLoads) {
    SCOPED_TRACE(l.label);
    kwtest::BackendStopper stopper(60);
    const pid_t pid = backend();
    ASSERT_GT(pid, 0) << sink.dump();
    const std::string before = store_snapshot();
    stopper.stop(pid);
    sink.clear();
    EXPECT_EQ(l.load(), -1);
    EXPECT_FALSE(stopper.expired()) << "the load waited until the backend was continued";
    const std::vector<std::string> errors = sink.texts('E');
    ASSERT_EQ(errors.size(), 2u) << sink.dump();
    EXPECT_EQ(errors[0], l.client_error +
                             "the PostgreSQL server gave no answer within KW_DB_TIMEOUT (2 s); the statement is "
                             "cancelled and the connection closed");
    EXPECT_EQ(errors[1], l.nothing);
    EXPECT_TRUE(store_snapshot() == before) << "the store loaded before changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerFailure, ::testing::Values(Engine::postgres), kwtest::engine_label);

}  // namespace
