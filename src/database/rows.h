// Rows of the keyword database as texts, for the library's own questions beside the
// loaders (which instruments a table holds, the rows a check reads).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kw::database {

using Row = std::vector<std::string>;

// The rows of `sql` on the database that DSQUERY and QUEX_DB name, through query slot
// 1 (the loaders' slot, free between loads), as the texts of `columns`, with `params`
// bound to its @name markers; `query_name` names the query in the client's messages.
// False after the client's report when the statement failed (its text noted as the
// call's error).
bool select_rows(const char *query_name, const std::string &sql, const std::vector<std::string> &columns,
                 const std::vector<std::pair<std::string, std::string>> &params, std::vector<Row> &rows);

// The name of the database for messages: QUEX_DB, or "(QUEX_DB unset)".
std::string database_name();

// The instruments with rows in the tables `tables` names (KW_DB_KEYWORD_ROWS,
// KW_DB_LAYOUT_ROWS or both), in order, each once; false after the client's report.
bool held_instruments(const char *query_name, int tables, std::vector<std::string> &out);

}  // namespace kw::database
