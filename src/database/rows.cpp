// Rows of the keyword database as texts, through the database client's query slot 1.
#include "database/rows.h"

#include <cstdlib>

#include "internal/errors.h"
#include "kw_public.h"
#include "stdb.h"

namespace kw::database {

namespace {
constexpr int kSlot = 1;
constexpr int kColumnSize = 256;  // wider than any field of a fixed-column line
}  // namespace

// Rows are appended to `rows`, which is never cleared here, and those fetched before a failure
// stay in it, so a caller must disregard them when the result is false.
bool select_rows(const char *query_name, const std::string &sql, const std::vector<std::string> &columns,
                 const std::vector<std::pair<std::string, std::string>> &params, std::vector<Row> &rows) {
  qstdb_query_setup(kSlot, query_name, 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  // The client keeps the address of each buffer and fills it anew at every fetch, so neither the
  // outer nor an inner vector may be resized until the query is closed.
  std::vector<std::vector<char>> buffers(columns.size(), std::vector<char>(kColumnSize, '\0'));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    stdb_bind_string(kSlot, columns[i].c_str(), buffers[i].data(), kColumnSize);
  }
  for (const auto &[name, value] : params) stdb_string_param(kSlot, name.c_str(), value.c_str());
  stdb_query(kSlot, sql.c_str());
  int fetched = 0;
  while ((fetched = qstdb_get_exec(kSlot)) == 0) {
    Row row;
    // Copies the text up to its NUL, since the next fetch overwrites the buffer.
    for (const auto &b : buffers) row.emplace_back(b.data());
    rows.push_back(std::move(row));
  }
  stdb_close_query(kSlot);
  // The loop ends on a positive result when no row is left and on a negative one when the fetch
  // failed; a query without rows thus succeeds.
  if (fetched > 0) return true;
  note_error(stdb_last_error());
  return false;
}

std::string database_name() {
  const char *database = std::getenv("QUEX_DB");
  return database != nullptr && *database != '\0' ? database : "(QUEX_DB unset)";
}

bool held_instruments(const char *query_name, int tables, std::vector<std::string> &out) {
  const char *sql = nullptr;
  // Other bits are masked off; both flags together, but also neither, reach the default, whose
  // union lists an instrument found in both tables once.
  switch (tables & (KW_DB_KEYWORD_ROWS | KW_DB_LAYOUT_ROWS)) {
    case KW_DB_KEYWORD_ROWS: sql = "select distinct instrument from cgg1_keyword order by instrument"; break;
    case KW_DB_LAYOUT_ROWS: sql = "select distinct instrument from cgg4_order order by instrument"; break;
    default: sql = "select instrument from cgg1_keyword union select instrument from cgg4_order order by 1"; break;
  }
  std::vector<Row> rows;
  // The rows are gathered in a local list, so `out` stays as it was on failure.
  if (!select_rows(query_name, sql, {"instrument"}, {}, rows)) return false;
  for (const Row &r : rows) out.push_back(r[0]);
  return true;
}

}  // namespace kw::database

extern "C" int KW_database_instruments(int tables, KW_INSTRUMENT_HANDLER each, void *context) {
  return kw::Call::run("KW_database_instruments", -1, [](int r) { return r < 0; }, [&] {
    std::vector<std::string> held;
    if (!kw::database::held_instruments("KW_database_instruments", tables, held)) return -1;
    // Without a handler the call just counts. The names live in `held`, so a handler that wants
    // one after this call returns must copy it.
    if (each != nullptr)
      for (const std::string &name : held) each(name.c_str(), context);
    return static_cast<int>(held.size());
  });
}
