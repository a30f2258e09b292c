// The database route's two loads of one instrument of a 2,000-keyword SQLite database,
// through the loaders and client, beside the same two statements through SQLite alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "kw_import.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"

namespace {

constexpr int kKeywords = 2000;
constexpr int kFileTypes = 20;  // 100 keywords each
constexpr int kHeaders = 5;     // each pulls in 4 file types

// The statements the loaders send, as they join their pieces.
const char *const kKeywordList =
    "select distinct keyword_str keyword_name, \n       keyword_val def_value \nfrom cgg1_keyword \n"
    "where (instrument = @iname0\n) \nand file_type !='QRA' and file_type !='QRB' \n"
    "and file_type !='QRC' and file_type !='QRD' \nand file_type !='QRE' and file_type !='QRF' \n"
    "order by keyword_str\n";
const char *const kLayouts =
    "select g1.keyword_str keyword_name, \n       g1.keyword_typ datatype, \n       g1.keyword_val def_value, \n"
    "       g1.comment_str comment, \n       g1.optional optional, \n       g4.header_type hdr_type, \n"
    "       g4.ftype_order ftype_order, \n       g1.order_index order_index \n"
    "from cgg1_keyword g1, cgg4_order g4 \nwhere g4.instrument = @instr_name \n"
    "  and g1.instrument = g4.cgg1_instr \n  and g1.file_type = g4.cgg1_ftype \n"
    "order by g4.header_type, g4.ftype_order, g1.order_index \n";

std::string g_file;

void check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// A database of one instrument's 2,000 keywords and its layouts.
void make_database() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
  const char *dir = mkdtemp(pattern.data());
  if (dir == nullptr) std::exit(1);
  g_file = std::string(dir) + "/kw.db";
  sqlite3 *db = nullptr;
  check(sqlite3_open(g_file.c_str(), &db), db, "open");
  check(sqlite3_exec(db, kw::import::schema_sql(STDB_SQLITE), nullptr, nullptr, nullptr), db, "schema");
  check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt *kw = nullptr;
  check(sqlite3_prepare_v2(db, "insert into cgg1_keyword values ('ABC', ?, ?, ?, ?, ?, ?, ?)", -1, &kw, nullptr), db,
        "prepare");
  const char *types[] = {"C08", "R4", "R8", "I4", "L", "CHR", "COM"};
  for (int i = 0; i < kKeywords; ++i) {
    char ftype[8], name[16], value[16], comment[64];
    std::snprintf(ftype, sizeof ftype, "F%02d", i % kFileTypes);
    std::snprintf(name, sizeof name, "KEY%05d", (i * 7919) % kKeywords);  // not in name order
    std::snprintf(value, sizeof value, "%d", i);
    std::snprintf(comment, sizeof comment, "comment of keyword %d / with a slash", i);
    sqlite3_bind_text(kw, 1, ftype, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(kw, 2, i / kFileTypes);
    sqlite3_bind_text(kw, 3, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(kw, 4, types[i % 7], -1, SQLITE_STATIC);
    sqlite3_bind_text(kw, 5, value, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(kw, 6, comment, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(kw, 7, i % 3 == 0 ? "Y" : "N", -1, SQLITE_STATIC);
    check(sqlite3_step(kw), db, "insert");
    sqlite3_reset(kw);
  }
  sqlite3_finalize(kw);
  for (int f = 0; f < kFileTypes; ++f) {
    char sql[200];
    std::snprintf(sql, sizeof sql, "insert into cgg4_order values ('ABC', 'HEADER%d', %d, 'ABC', 'F%02d')",
                  f % kHeaders, f, f);
    check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, "layout");
  }
  check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", g_file.c_str(), 1);
  unsetenv("DB_TYPE");
}

void BM_Loaders(benchmark::State &state) {
  for (auto _ : state) {
    if (KW_load_cgg1(1, "ABC") != 1 || KW_load_cgg4("ABC") != 1) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(KW_first_header);
  }
  if (KW_num_keywords != kKeywords + 1) state.SkipWithError("wrong table size");
  KW_free();
}

// The same two statements, prepared, bound and stepped through, each column copied
// into a buffer of the loaders' widths.
void BM_BareSqlite(benchmark::State &state) {
  sqlite3 *db = nullptr;
  check(sqlite3_open_v2(g_file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db, "open");
  char buffers[8][80];
  long rows = 0;
  for (auto _ : state) {
    for (const char *sql : {kKeywordList, kLayouts}) {
      sqlite3_stmt *stmt = nullptr;
      check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, "prepare");
      sqlite3_bind_text(stmt, 1, "ABC", -1, SQLITE_TRANSIENT);
      const int columns = sqlite3_column_count(stmt);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
          const unsigned char *text = sqlite3_column_text(stmt, c);
          std::size_t n = text != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) : 0;
          if (n > sizeof buffers[c] - 1) n = sizeof buffers[c] - 1;
          if (n > 0) std::memcpy(buffers[c], text, n);
          buffers[c][n] = '\0';
        }
        ++rows;
      }
      sqlite3_finalize(stmt);
    }
    benchmark::DoNotOptimize(buffers);
  }
  if (rows != static_cast<long>(state.iterations()) * 2 * kKeywords) state.SkipWithError("wrong row count");
  sqlite3_close(db);
}

BENCHMARK(BM_Loaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqlite)->Unit(benchmark::kMillisecond);

// Prints each run as usual and, at the end, the loaders' times over the bare queries'
// (the medians when the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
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
    if (real_.count("BM_Loaders") && real_.count("BM_BareSqlite") && real_["BM_BareSqlite"] > 0)
      std::printf("loaders / bare SQLite: %.2f real time, %.2f CPU time\n", real_["BM_Loaders"] / real_["BM_BareSqlite"],
                  cpu_["BM_Loaders"] / cpu_["BM_BareSqlite"]);
  }

 private:
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
  std::map<std::string, bool> seen_median_;
};

}  // namespace

int main(int argc, char **argv) {
  MSGRPT_set_level("I");
  make_database();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stdb_disconnect_all();
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(g_file).parent_path(), ec);
  return 0;
}
