// Fuzz target for the database loaders: the input is a script of loads (keyword list
// queries with any instrument list, layout queries, releases of the store), and the
// rows a recording database client defined here delivers to them, with column values
// of any length and content, ending either with the end of the rows or with a failed
// fetch. The client delivers each text cut to the width its caller bound, or whole for
// a binding without a width.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"
#include "support.h"

namespace {

// One bound text destination: the caller's own memory, written anew by each delivered row. A size
// of 0 means the caller gave no width.
struct StringColumn {
  char *buffer;
  int size;
};

// State of the single query slot. Setup opens it and the first fetch sets running, after which
// bindings, parameters and statement text are refused. The row source and the delivered count
// outlive a query; setup resets the rest.
struct Client {
  kwfuzz::Input *rows = nullptr;  // where the rows come from
  bool open = false;
  bool running = false;
  bool finished = false;
  bool failed = false;  // the last query's fetch failed
  // Keyed by column name, so binding a column again replaces its buffer, and a row takes its input
  // bytes in name order, not binding order.
  std::map<std::string, StringColumn> strings;
  std::map<std::string, int *> ints;
  long delivered = 0;
};

Client g_client;

}  // namespace

extern "C" {

int qstdb_query_setup(int slot, const char *query_name, int, int, const char *server_env, const char *database_env,
                      STDB_ERROR_HANDLER handler) {
  kwfuzz::check(slot == 1, "query slot other than 1");
  kwfuzz::check(!g_client.open, "slot set up while a query is open");
  kwfuzz::check(query_name != nullptr && server_env != nullptr && database_env != nullptr && handler != nullptr,
                "setup without a name, an environment variable or a handler");
  g_client.open = true;
  g_client.running = false;
  g_client.finished = false;
  // Cleared here and not at close, so load_cgg1 and the layout step can still read it once the
  // loader has returned.
  g_client.failed = false;
  g_client.strings.clear();
  g_client.ints.clear();
  return 0;
}

int stdb_bind_string(int slot, const char *column, char *buffer, int size) {
  kwfuzz::check(slot == 1 && g_client.open && !g_client.running, "binding outside an open query");
  kwfuzz::check(column != nullptr && buffer != nullptr && size >= 0, "bad string binding");
  g_client.strings[column] = {buffer, size};
  return 0;
}

int stdb_bind_int(int slot, const char *column, int *value) {
  kwfuzz::check(slot == 1 && g_client.open && !g_client.running, "binding outside an open query");
  kwfuzz::check(column != nullptr && value != nullptr, "bad int binding");
  g_client.ints[column] = value;
  return 0;
}

int stdb_string_param(int slot, const char *name, const char *value) {
  kwfuzz::check(slot == 1 && g_client.open && !g_client.running, "parameter outside an open query");
  kwfuzz::check(name != nullptr && value != nullptr, "bad parameter");
  // Reads both strings up to their terminators; volatile keeps the compiler from dropping the
  // reads.
  volatile std::size_t n = std::strlen(name) + std::strlen(value);
  (void)n;
  return 0;
}

int stdb_query(int slot, const char *text) {
  kwfuzz::check(slot == 1 && g_client.open && !g_client.running, "statement text outside an open query");
  kwfuzz::check(text != nullptr, "null statement text");
  return 0;
}

// Delivers one row into the bound variables and returns 0, or returns 1 at the end of the rows and
// -1 on a failure. Either ending sets finished, so another fetch of the same query trips the
// check.
int qstdb_get_exec(int slot) {
  kwfuzz::check(slot == 1 && g_client.open, "fetch without an open query");
  kwfuzz::check(!g_client.finished, "fetch after the last row");
  g_client.running = true;
  kwfuzz::Input &in = *g_client.rows;
  std::uint8_t more = in.byte();
  // The control byte decides: 0 to 3 fail, 4 to 15 end the rows, 16 to 239 ask for texts of up to
  // 24 bytes and 240 upwards for up to 120. Running out of input also ends the rows, which bounds
  // the loader's fetch loop.
  if (more < 16 || in.left() == 0) {  // no row left, or a failed statement or fetch
    g_client.finished = true;
    if (more < 4) {
      quex_stdb_error_handler();
      g_client.failed = true;
      return -1;
    }
    return 1;
  }
  for (auto &[column, bound] : g_client.strings) {
    std::string value = in.line(more < 240 ? 24 : 120);
    std::size_t n = value.size();
    // With a size of 8, a text of 24 bytes is cut to 7 and the terminator goes into buffer[7].
    if (bound.size > 0 && n > static_cast<std::size_t>(bound.size - 1)) n = bound.size - 1;
    std::memcpy(bound.buffer, value.data(), n);  // a binding without a width takes it all
    bound.buffer[n] = '\0';
  }
  for (auto &[column, value] : g_client.ints) *value = in.int32();
  ++g_client.delivered;
  return 0;
}

int stdb_close_query(int slot) {
  kwfuzz::check(slot == 1 && g_client.open, "closing a query that is not open");
  g_client.open = false;
  g_client.running = false;
  return 0;
}

void quex_stdb_error_handler(void) { MSGRPT_report_c("E", "recorded database error", &MSGRPT_stderr); }

}  // extern "C"

namespace {

// Instrument names as a caller may pass them: short, long, empty or missing.
std::vector<std::string> g_names;

// Turns a list position into an argument: null past the end of the list or for the marker text,
// otherwise a pointer into g_names that holds until the list is next changed.
const char *name_arg(std::size_t i) {
  if (i >= g_names.size()) return nullptr;
  return g_names[i] == "\x01null" ? nullptr : g_names[i].c_str();
}

int load_cgg1(kwfuzz::Input &in) {
  int announced = static_cast<int>(in.byte() % 24) - 1;  // -1 to 22
  g_names.clear();
  for (int i = 0; i < announced && i < 22; ++i) {
    std::uint8_t b = in.byte();
    g_names.push_back(b == 0 ? "\x01null" : b == 1 ? "" : in.line(5));
  }
  const int level = MSGRPT_get_trl_report_level();
  const KW_ENTRY *before = KW_array;
  const int keywords_before = KW_num_keywords;
  // All 22 arguments are passed whatever count is announced, with null for the unused ones, so the
  // count never exceeds what was passed.
  int r = KW_load_cgg1(announced, name_arg(0), name_arg(1), name_arg(2), name_arg(3), name_arg(4), name_arg(5),
                       name_arg(6), name_arg(7), name_arg(8), name_arg(9), name_arg(10), name_arg(11),
                       name_arg(12), name_arg(13), name_arg(14), name_arg(15), name_arg(16), name_arg(17),
                       name_arg(18), name_arg(19), name_arg(20), name_arg(21));
  kwfuzz::check(r == 1 || r == -1, "keyword list result neither 1 nor -1");
  if (g_client.failed) kwfuzz::check(r == -1, "keyword list load with a failed fetch reported as success");
  // With no table beforehand there is nothing to preserve, so the comparison is skipped.
  if (r == -1 && before != nullptr)
    kwfuzz::check(KW_array == before && KW_num_keywords == keywords_before, "failed keyword list load lost the table");
  kwfuzz::check(MSGRPT_get_trl_report_level() == level, "trailer report level not given back");
  if (announced > KW_MAX_INSTRUMENTS) kwfuzz::check(r == -1, "too many instruments accepted");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  kwfuzz::Input in(data, size);
  g_client = Client{};
  g_client.rows = &in;
  // Tells check_store whether the layouts' keyword indexes can be relied on to match the present
  // keyword table.
  bool indexes_current = true;
  for (int step = 0; step < 6 && in.left() > 0; ++step) {
    switch (in.byte() % 4) {
      case 0:
      case 1:
        // A new keyword table can leave existing layout indexes stale, so they stay in doubt until
        // a layout load succeeds or the store is freed.
        if (load_cgg1(in) == 1 || KW_first_header != nullptr) indexes_current = false;
        break;
      case 2: {
        std::string instrument = in.line(5);
        KW_HEADERS *before_headers = KW_first_header;
        KW_INFO *before_info = KW_first_info;
        long rows = g_client.delivered;
        int r = KW_load_cgg4(instrument.c_str());
        // The count runs across queries, so only its growth matters: 5 before and 5 after means no
        // rows, and -1 is expected even without a failed fetch.
        kwfuzz::check(r == (g_client.delivered > rows && !g_client.failed ? 1 : -1),
                      "layout result not that of the rows");
        if (r == -1) {
          kwfuzz::check(KW_first_header == before_headers && KW_first_info == before_info,
                        "failed layout load changed the lists");
        } else {
          indexes_current = true;
        }
        break;
      }
      default:
        KW_free();
        indexes_current = true;
        break;
    }
    kwfuzz::check(!g_client.open, "loader left the query open");
    kwfuzz::check_store(false, indexes_current);
  }
  KW_free();
  return 0;
}
