// The database route's two loads of one instrument of a 2,000-keyword database, through
// the loaders and client, beside the same two statements through the engine alone: on
// SQLite always, and on PostgreSQL when DSQUERY names a server.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kw_import.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"
#include "support/loader_statements.h"

namespace {

// The size checks after the loads and the bare queries are built on this number, so the generated
// names have to stay distinct and each file type has to sit in one header.
constexpr int kKeywords = 2000;
constexpr int kFileTypes = 20;  // 100 keywords each
constexpr int kHeaders = 5;     // each pulls in 4 file types

using kwbench::kKeywordList;
using kwbench::kLayouts;

std::string g_file;

// Values are kept as text because both insert helpers bind every column as a string, whatever its
// declared type.
struct Rows {
  std::vector<std::vector<std::string>> keywords;  // the columns of cgg1_keyword, in order
  std::vector<std::vector<std::string>> layouts;   // the columns of cgg4_order, in order
};

// One instrument's 2,000 keywords, delivered out of name order, and its layouts.
Rows make_rows() {
  Rows rows;
  const char *types[] = {"C08", "R4", "R8", "I4", "L", "CHR", "COM"};
  char text[64];
  for (int i = 0; i < kKeywords; ++i) {
    std::vector<std::string> r = {"ABC"};
    std::snprintf(text, sizeof text, "F%02d", i % kFileTypes);
    r.emplace_back(text);
    // The position within the file type: keyword 45 falls in F05 and gets 45 / 20 = 2, after
    // keywords 5 and 25.
    r.push_back(std::to_string(i / kFileTypes));
    // 7919 shares no factor with 2000, so the products run through every remainder once: i = 1
    // gives KEY01919, i = 2 gives KEY01838. No name repeats, which keeps "select distinct" at
    // 2,000 rows.
    std::snprintf(text, sizeof text, "KEY%05d", (i * 7919) % kKeywords);
    r.emplace_back(text);
    r.emplace_back(types[i % 7]);
    r.push_back(std::to_string(i));
    std::snprintf(text, sizeof text, "comment of keyword %d / with a slash", i);
    r.emplace_back(text);
    r.emplace_back(i % 3 == 0 ? "Y" : "N");
    rows.keywords.push_back(r);
  }
  for (int f = 0; f < kFileTypes; ++f) {
    std::snprintf(text, sizeof text, "F%02d", f);
    // File type f goes to header f % 5 with f as its order, so HEADER0 takes F00, F05, F10 and F15
    // in that sequence. Each file type appears once, so the join returns each keyword once.
    rows.layouts.push_back({"ABC", "HEADER" + std::to_string(f % kHeaders), std::to_string(f), "ABC", text});
  }
  return rows;
}

// SQLITE_DONE passes as well, since that is what a finished insert returns from sqlite3_step. Any
// other code ends the process.
void check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// One prepared statement serves all rows. Parameters count from 1, hence the i + 1, and the reset
// after each step is needed before SQLite accepts new bindings.
void insert_sqlite(sqlite3 *db, const char *sql, const std::vector<std::vector<std::string>> &rows) {
  sqlite3_stmt *stmt = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, "prepare");
  for (const auto &r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i) + 1, r[i].c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(stmt), db, "insert");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}

// Leaves the path in g_file, which the SQLite benchmarks open and main uses to find the directory
// to delete. mkdtemp writes the final name into `pattern` itself, so that string must be writable
// and outlive `dir`.
void make_sqlite_database(const Rows &rows) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
  const char *dir = mkdtemp(pattern.data());
  if (dir == nullptr) std::exit(1);
  g_file = std::string(dir) + "/kw.db";
  sqlite3 *db = nullptr;
  check(sqlite3_open(g_file.c_str(), &db), db, "open");
  check(sqlite3_exec(db, kw::import::schema_sql(STDB_SQLITE), nullptr, nullptr, nullptr), db, "schema");
  // A single transaction around all 2,020 inserts spares SQLite a commit for each row.
  check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db, "begin");
  insert_sqlite(db, "insert into cgg1_keyword values (?, ?, ?, ?, ?, ?, ?, ?)", rows.keywords);
  insert_sqlite(db, "insert into cgg4_order values (?, ?, ?, ?, ?)", rows.layouts);
  check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The final 1 replaces values already set, so DSQUERY must have been read by
// make_postgres_database before the first call.
void use_sqlite() {
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", g_file.c_str(), 1);
}

// PostgreSQL, when DSQUERY names a server: the same rows in a schema of this run.
std::string g_pg_server;
std::string g_pg_database;
std::string g_pg_schema;
// Stays null unless make_postgres_database connects; main takes that as the sign that there is a
// schema to drop.
PGconn *g_pg = nullptr;

// Takes over the result and clears it, so calls can be passed in directly. A null result counts as
// a fatal error in libpq and ends the process too.
void pg_check(PGresult *r, const char *what) {
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s: %s\n", what, PQresultErrorMessage(r));
    std::exit(1);
  }
  PQclear(r);
}

void insert_postgres(const char *sql, const std::vector<std::vector<std::string>> &rows) {
  for (const auto &r : rows) {
    std::vector<const char *> values;
    for (const std::string &v : r) values.push_back(v.c_str());
    pg_check(PQexecParams(g_pg, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
             "insert");
  }
}

// Returns false without connecting when DSQUERY selects no PostgreSQL server, and exits when the
// connection fails. Server and database names are copied because use_sqlite later overwrites the
// variables they come from.
bool make_postgres_database(const Rows &rows) {
  const char *server = std::getenv("DSQUERY");
  if (stdb_engine("DSQUERY") != STDB_POSTGRES || server == nullptr) return false;
  g_pg_server = server;
  g_pg_database = std::getenv("QUEX_DB") != nullptr ? std::getenv("QUEX_DB") : "";
  // With expansion on, libpq reads the first dbname as a full connection string and the second as
  // a plain name that overrides the database in it. Without QUEX_DB the second key becomes null
  // and ends the list early.
  const char *keys[] = {"dbname", "dbname", nullptr};
  const char *values[] = {g_pg_server.c_str(), g_pg_database.empty() ? nullptr : g_pg_database.c_str(), nullptr};
  if (g_pg_database.empty()) keys[1] = nullptr;
  g_pg = PQconnectdbParams(keys, values, 1);
  if (PQstatus(g_pg) != CONNECTION_OK) {
    std::fprintf(stderr, "PostgreSQL: %s\n", PQerrorMessage(g_pg));
    std::exit(1);
  }
  // The process id keeps simultaneous runs on one server apart.
  g_pg_schema = "kwbench_" + std::to_string(getpid());
  pg_check(PQexec(g_pg, ("create schema " + g_pg_schema + "; set search_path to " + g_pg_schema).c_str()), "schema");
  pg_check(PQexec(g_pg, kw::import::schema_sql(STDB_POSTGRES)), "tables");
  pg_check(PQexec(g_pg, "begin"), "begin");
  insert_postgres("insert into cgg1_keyword values ($1, $2, $3, $4, $5, $6, $7, $8)", rows.keywords);
  insert_postgres("insert into cgg4_order values ($1, $2, $3, $4, $5)", rows.layouts);
  pg_check(PQexec(g_pg, "commit"), "commit");
  // Gives the planner statistics on the freshly filled tables before anything is timed.
  pg_check(PQexec(g_pg, "analyze"), "analyze");
  return true;
}

// Points the client at the PostgreSQL database, its kept connection at the schema.
void use_postgres() {
  setenv("DSQUERY", g_pg_server.c_str(), 1);
  setenv("QUEX_DB", g_pg_database.c_str(), 1);
  qstdb_query_setup(2, "bench", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  // A search path belongs to one session, so the setting made on g_pg does not reach the client's
  // connection.
  stdb_query(2, ("set search_path to " + g_pg_schema).c_str());
  stdb_execute(2);
  stdb_close_query(2);
}

void run_loaders(benchmark::State &state) {
  for (auto _ : state) {
    if (KW_load_cgg1(1, "ABC") != 1 || KW_load_cgg4("ABC") != 1) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(KW_first_header);
  }
  // The extra one is the table's blank entry. The table is freed only after the loop, so this also
  // shows that repeated loads do not pile up: 2,001 entries after any number of iterations.
  if (KW_num_keywords != kKeywords + 1) state.SkipWithError("wrong table size");
  KW_free();
}

void BM_Loaders(benchmark::State &state) {
  use_sqlite();
  run_loaders(state);
}

void BM_LoadersPostgres(benchmark::State &state) {
  use_postgres();
  run_loaders(state);
  // Puts the environment back for whatever benchmark runs next.
  use_sqlite();
}

// The same two statements, prepared, bound and stepped through, each column copied
// into a buffer of the loaders' widths.
void BM_BareSqlite(benchmark::State &state) {
  sqlite3 *db = nullptr;
  check(sqlite3_open_v2(g_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db, "open");
  kwbench::ColumnBuffers buffers;
  long rows = 0;
  for (auto _ : state) {
    check(kwbench::read_statements(db, "ABC", buffers, rows), db, "prepare");
    benchmark::DoNotOptimize(buffers);
  }
  // Each of the two statements yields 2,000 rows, so 10 iterations must count 40,000.
  if (rows != static_cast<long>(state.iterations()) * 2 * kKeywords) state.SkipWithError("wrong row count");
  sqlite3_close(db);
}

// The same two statements through libpq alone: all rows of each at once, each column
// copied into a buffer.
void BM_BarePostgres(benchmark::State &state) {
  char buffers[8][80];
  long rows = 0;
  const char *instrument = "ABC";
  for (auto _ : state) {
    for (const char *sql : {kKeywordList, kLayouts}) {
      std::string numbered = sql;
      // libpq takes numbered parameters only. Each statement holds one of the two markers, and
      // whichever is found becomes $1.
      for (const char *marker : {"@iname0", "@instr_name"}) {
        const std::size_t at = numbered.find(marker);
        if (at != std::string::npos) numbered.replace(at, std::strlen(marker), "$1");
      }
      PGresult *r = PQexecParams(g_pg, numbered.c_str(), 1, nullptr, &instrument, nullptr, nullptr, 0);
      if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError(PQresultErrorMessage(r));
      const int columns = PQnfields(r);
      for (int row = 0; row < PQntuples(r); ++row, ++rows) {
        for (int c = 0; c < columns; ++c) {
          std::size_t n = static_cast<std::size_t>(PQgetlength(r, row, c));
          // Longer values are cut to 79 bytes to leave room for the terminator; a null column has
          // length 0 and gives an empty string.
          if (n > sizeof buffers[c] - 1) n = sizeof buffers[c] - 1;
          std::memcpy(buffers[c], PQgetvalue(r, row, c), n);
          buffers[c][n] = '\0';
        }
      }
      PQclear(r);
    }
    benchmark::DoNotOptimize(buffers);
  }
  if (rows != static_cast<long>(state.iterations()) * 2 * kKeywords) state.SkipWithError("wrong row count");
}

// Prints each run as usual and, at the end, the loaders' times over the bare queries'
// (the medians when the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps one time per benchmark name: that of the latest plain run until a median arrives, after
  // which plain runs no longer replace it. Other aggregates are left out of the ratios but still
  // printed by the base class.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = r.run_name.function_name;
      if (median || !seen_median_[name]) {
        real_[name] = r.GetAdjustedRealTime();
        cpu_[name] = r.GetAdjustedCPUTime();
      }
      if (median) seen_median_[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_Loaders", "BM_BareSqlite", "SQLite");
    ratio("BM_LoadersPostgres", "BM_BarePostgres", "PostgreSQL");
  }

 private:
  void ratio(const std::string &loaders, const std::string &bare, const char *engine) {
    // Prints nothing when either side did not run, as under a filter or without PostgreSQL, and
    // avoids dividing by zero. Both sides report in milliseconds, so the quotient has no unit.
    if (real_.count(loaders) == 0 || real_.count(bare) == 0 || real_[bare] <= 0) return;
    std::printf("loaders / bare %s: %.2f real time, %.2f CPU time\n", engine, real_[loaders] / real_[bare],
                cpu_[loaders] / cpu_[bare]);
  }

  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
  std::map<std::string, bool> seen_median_;
};

}  // namespace

int main(int argc, char **argv) {
  MSGRPT_set_level("I");
  unsetenv("DB_TYPE");
  const Rows rows = make_rows();
  make_sqlite_database(rows);
  benchmark::RegisterBenchmark("BM_Loaders", BM_Loaders)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BareSqlite", BM_BareSqlite)->Unit(benchmark::kMillisecond);
  // Registered at run time because these two exist only when a server was found and filled.
  if (make_postgres_database(rows)) {
    benchmark::RegisterBenchmark("BM_LoadersPostgres", BM_LoadersPostgres)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BarePostgres", BM_BarePostgres)->Unit(benchmark::kMillisecond);
  }
  use_sqlite();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The client lets go of its connections before the schema and the database file beneath them are
  // removed.
  stdb_disconnect_all();
  if (g_pg != nullptr) {
    PQclear(PQexec(g_pg, ("drop schema " + g_pg_schema + " cascade").c_str()));
    PQfinish(g_pg);
  }
  std::error_code ec;
  // Removes the whole temporary directory, not just the database. The error code overload does not
  // throw on a file system error, so failed cleanup leaves the exit status at 0.
  std::filesystem::remove_all(std::filesystem::path(g_file).parent_path(), ec);
  return 0;
}
