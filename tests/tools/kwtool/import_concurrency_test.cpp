// kwtool import run by several processes at once, on both engines: imports of
// different instruments go on side by side, imports of one instrument one after the
// other, and none fails for another's sake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "route_database.h"
#include "runner.h"
#include "support/pg_relay.h"

namespace {

using kwtest::RunResult;
using kwtest::tool::DataSet;
using kwtest::tool::def;
using kwtest::tool::layout;
using kwtest::tool::operator+;

constexpr int kInstruments = 4;
constexpr int kPerGroup = 100;  // definitions per group: several insert statements each

std::string instrument(int i) { return "IN" + std::to_string(i); }

// Instruments IN1 to IN4, each with the groups PRI and SCI of kPerGroup definitions and
// a layout for each.
DataSet instruments_data() {
  std::string defs, layouts;
  for (int i = 1; i <= kInstruments; ++i) {
    for (const char *group : {"PRI", "SCI"}) {
      for (int n = 1; n <= kPerGroup; ++n)
        defs += def(instrument(i), group, std::to_string(n), std::string(group) + "K" + std::to_string(n), "I4",
                    std::to_string(n), "N", "keyword " + std::to_string(n) + " of " + group);
    }
    layouts += layout(instrument(i), "PRIMARY", "1", instrument(i), "PRI") +
               layout(instrument(i), "SCIENCE", "1", instrument(i), "SCI");
  }
  return DataSet(defs, layouts, "");
}

// What kwtool list gives for the instruments when each was imported once.
std::string listed_once() {
  std::string text;
  for (int i = 1; i <= kInstruments; ++i)
    text += "instrument " + instrument(i) + ": " + std::to_string(2 * kPerGroup) + " keywords, 2 header layouts\n" +
            "  PRIMARY: " + std::to_string(kPerGroup) + " entries\n" + "  SCIENCE: " + std::to_string(kPerGroup) +
            " entries\n";
  return text;
}

std::vector<std::string> import_args(const DataSet &data, int i) {
  return {"import", "--defs", data.defs, "--layouts", data.layouts, "-i", instrument(i)};
}

class KwtoolImportsAtOnce : public ::testing::TestWithParam<bool> {};

// Rounds of eight imports started together, two for each instrument, into a database
// that does not exist before the first round: every import succeeds, and the database
// holds each instrument's rows once.
TEST_P(KwtoolImportsAtOnce, AllSucceedAndEachInstrumentIsThereOnce) {
  const DataSet data = instruments_data();
  const kwtest::tool::RouteDatabase db(GetParam(), data);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  std::vector<kwtest::Invocation> imports;
  for (int copy = 0; copy < 2; ++copy)
    for (int i = 1; i <= kInstruments; ++i) imports.push_back({KWTOOL_BIN, import_args(data, i) + db.args, db.env});
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<RunResult> results = kwtest::run_together(imports);
    for (std::size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k].status, 0) << imports[k].args.back() << ": " << results[k].err;
      EXPECT_TRUE(results[k].out.ends_with(": " + std::to_string(2 * kPerGroup) + " keyword rows, 2 layout rows\n"))
          << results[k].out;
    }
    const RunResult list = kwtest::kwtool(std::vector<std::string>{"list", "--db"} + db.args, db.env);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, listed_once());
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KwtoolImportsAtOnce, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "postgres" : "sqlite"); });

// PostgreSQL: while an import of one instrument is held in the middle of its
// transaction (its first insert kept back by the relay), an import of another
// instrument runs from its start to its commit.
TEST(KwtoolImportsAtOnce, AnotherInstrumentImportsWhileOneIsUnderWay) {
  kwtest::tool::PostgresSchema schema("kwconc");
  if (schema.server().empty())
    GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  ASSERT_TRUE(schema.ok()) << schema.problem();
  const DataSet data = instruments_data();
  std::vector<std::string> direct = {"DSQUERY=" + schema.server() + schema.search_path()};
  if (!schema.database().empty()) direct.push_back("QUEX_DB=" + schema.database());
  // The tables are there before: the held import has no schema to create.
  const RunResult first = kwtest::kwtool(import_args(data, 1), direct);
  ASSERT_EQ(first.status, 0) << first.err;

  kwtest::PgRelay relay(schema.server(), schema.database());
  ASSERT_TRUE(relay.ok()) << relay.reason();
  std::vector<std::string> relayed = direct;
  relayed[0] = "DSQUERY=" + relay.through(schema.server() + schema.search_path());
  RunResult other;
  relay.at_statement("insert into cgg1_keyword",
                     [&](pid_t) { other = kwtest::kwtool(import_args(data, 2), direct); });
  const RunResult held = kwtest::kwtool(import_args(data, 1), relayed);
  EXPECT_TRUE(relay.acted()) << "the import ended before its first insert";
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(held.status, 0) << held.err;

  std::string expected = listed_once();
  expected = expected.substr(0, expected.find("instrument " + instrument(3)));  // IN1 and IN2 only
  const RunResult list = kwtest::kwtool({"list", "--db"}, direct);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, expected);
}

}  // namespace
