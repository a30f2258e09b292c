// A recording database client for the loader tests: it serves the client calls from
// the test executable, records every call and delivers rows the test gives it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kwtest {

using Row = std::map<std::string, std::string>;  // column name -> value text

struct RecordingClient {
  // Every call, one line each: "setup 1 DG_load_cgg1 1 2 DSQUERY QUEX_DB handler",
  // "bind_string 1 keyword_name 19", "bind_int 1 ftype_order", "param 1 iname0 ABC",
  // "query 1 <piece>", "exec 1", "close 1".
  std::vector<std::string> calls;
  std::vector<std::string> pieces;               // stdb_query texts, in order
  std::map<std::string, std::string> params;     // name -> value at the first exec
  std::vector<Row> rows;                         // delivered one per qstdb_get_exec
  std::vector<int> trailer_levels;               // trailer report level at each exec
  bool fail_statement = false;                   // exec reports an error and delivers nothing
  bool fail_after_rows = false;                  // after the rows, a fetch fails instead of ending

  // Calls recorded with the given first word, in order.
  std::vector<std::string> of(const std::string &kind) const;
};

// The one client of the test executable; reset before each test.
RecordingClient &client();
void reset_client();

}  // namespace kwtest
