// The two statements the database loaders send, their pieces joined as the client
// joins them, and the bare SQLite reading of them that the benchmarks take as the
// loaders' floor.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstring>

namespace kwbench {

inline const char *const kKeywordList =
    "select distinct keyword_str keyword_name, \n       keyword_val def_value \nfrom cgg1_keyword \n"
    "where (instrument = @iname0\n) \nand file_type !='QRA' and file_type !='QRB' \n"
    "and file_type !='QRC' and file_type !='QRD' \nand file_type !='QRE' and file_type !='QRF' \n"
    "order by keyword_str\n";
inline const char *const kLayouts =
    "select g1.keyword_str keyword_name, \n       g1.keyword_typ datatype, \n       g1.keyword_val def_value, \n"
    "       g1.comment_str comment, \n       g1.optional optional, \n       g4.header_type hdr_type, \n"
    "       g4.ftype_order ftype_order, \n       g1.order_index order_index \n"
    "from cgg1_keyword g1, cgg4_order g4 \nwhere g4.instrument = @instr_name \n"
    "  and g1.instrument = g4.cgg1_instr \n  and g1.file_type = g4.cgg1_ftype \n"
    "order by g4.header_type, g4.ftype_order, g1.order_index \n";

// One buffer of the loaders' widths for each column of the layout statement.
constexpr int kColumns = 8;
using ColumnBuffers = char[kColumns][80];

// Both statements for `instrument` on `db`, prepared, bound and stepped through, each
// column of each row copied into `buffers`; `rows` counts the rows. Returns SQLITE_OK,
// or the code of a statement that could not be prepared (sqlite3_errmsg tells why).
inline int read_statements(sqlite3 *db, const char *instrument, ColumnBuffers &buffers, long &rows) {
  for (const char *sql : {kKeywordList, kLayouts}) {
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_bind_text(stmt, 1, instrument, -1, SQLITE_TRANSIENT);
    int columns = sqlite3_column_count(stmt);
    if (columns > kColumns) columns = kColumns;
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
  return SQLITE_OK;
}

}  // namespace kwbench
