// The recording database client: definitions of the client calls that take the place
// of the real library in the loader tests.
#include "recording_client.h"

#include <cstring>
#include <string>

#include "msgrpt.h"
#include "stdb.h"

namespace kwtest {

namespace {

// Logs each client call as a line of text and plays back rows the test supplies, in place of a
// database. Setup clears the bindings and parameters and rewinds the rows, the bind calls note
// where the caller wants each column, and every exec copies the next row into those places until
// close. The state is global and shared by all slots: the slot number is logged but selects
// nothing, so one statement can be open at a time.
struct Bound {
  std::string column;
  char *buffer = nullptr;
  int size = 0;
  int *number = nullptr;
};

RecordingClient g_client;
std::vector<Bound> g_bound;
// Holds the caller's pointers, not copies, so a value must stay alive until the first exec.
std::vector<std::pair<std::string, const char *>> g_params;
// Index of the next row. It also moves on at a failure, which is how the handler gets called once
// only.
std::size_t g_next_row = 0;
bool g_open = false;
STDB_ERROR_HANDLER g_handler = nullptr;

// Building a std::string from a null pointer is undefined, so null is logged as a word.
std::string text(const char *s) { return s != nullptr ? s : "(null)"; }

}  // namespace

// The blank after the word belongs to the match, so "exec" does not pick up "execute 1".
std::vector<std::string> RecordingClient::of(const std::string &kind) const {
  std::vector<std::string> out;
  for (const std::string &c : calls)
    if (c.compare(0, kind.size() + 1, kind + " ") == 0) out.push_back(c);
  return out;
}

RecordingClient &client() { return g_client; }

// Assigns a fresh object in place, so references from client() stay valid while rows, log and
// failure flags are cleared.
void reset_client() {
  g_client = RecordingClient{};
  g_bound.clear();
  g_params.clear();
  g_next_row = 0;
  g_open = false;
  g_handler = nullptr;
}

}  // namespace kwtest

using kwtest::g_bound;
using kwtest::g_client;

extern "C" {

int qstdb_query_setup(int slot, const char *query_name, int mode, int flags, const char *server_env,
                      const char *database_env, STDB_ERROR_HANDLER handler) {
  g_client.calls.push_back("setup " + std::to_string(slot) + " " + kwtest::text(query_name) + " " +
                           std::to_string(mode) + " " + std::to_string(flags) + " " + kwtest::text(server_env) +
                           " " + kwtest::text(database_env) +
                           (handler == quex_stdb_error_handler ? " handler" : " other-handler"));
  // The log and pieces are not cleared here; they add up over several statements until
  // reset_client().
  g_bound.clear();
  kwtest::g_params.clear();
  kwtest::g_next_row = 0;
  kwtest::g_open = true;
  kwtest::g_handler = handler;
  return 0;
}

int stdb_bind_string(int slot, const char *column, char *buffer, int size) {
  g_client.calls.push_back("bind_string " + std::to_string(slot) + " " + kwtest::text(column) + " " +
                           std::to_string(size));
  g_bound.push_back({column, buffer, size, nullptr});
  return 0;
}

int stdb_bind_int(int slot, const char *column, int *value) {
  g_client.calls.push_back("bind_int " + std::to_string(slot) + " " + kwtest::text(column));
  g_bound.push_back({column, nullptr, 0, value});
  return 0;
}

int stdb_string_param(int slot, const char *name, const char *value) {
  g_client.calls.push_back("param " + std::to_string(slot) + " " + kwtest::text(name) + " " + kwtest::text(value));
  // The value is read at the first exec, as a real client reads it when it runs.
  kwtest::g_params.emplace_back(name, value);
  return 0;
}

int stdb_query(int slot, const char *piece) {
  g_client.calls.push_back("query " + std::to_string(slot) + " " + kwtest::text(piece));
  g_client.pieces.push_back(kwtest::text(piece));
  return 0;
}

// Returns 0 with a row delivered, 1 at the end and -1 on failure.
int qstdb_get_exec(int slot) {
  g_client.calls.push_back("exec " + std::to_string(slot));
  g_client.trailer_levels.push_back(MSGRPT_get_trl_report_level());
  if (kwtest::g_next_row == 0) {
    for (const auto &[name, value] : kwtest::g_params) g_client.params[name] = kwtest::text(value);
  }
  // Without an open statement a fetch just reports the end.
  if (!kwtest::g_open) return 1;
  if (g_client.fail_statement) {
    // The handler runs at the first exec alone; later ones return -1 silently.
    if (kwtest::g_next_row++ == 0 && kwtest::g_handler != nullptr) kwtest::g_handler();
    return -1;
  }
  if (kwtest::g_next_row >= g_client.rows.size()) {
    if (!g_client.fail_after_rows) return 1;
    // With 150 rows the index is 150 at the first failing fetch and 151 after it, so the handler
    // runs once.
    if (kwtest::g_next_row++ == g_client.rows.size() && kwtest::g_handler != nullptr) kwtest::g_handler();
    return -1;
  }
  const kwtest::Row &row = g_client.rows[kwtest::g_next_row++];
  for (const kwtest::Bound &b : g_bound) {
    auto found = row.find(b.column);
    // A column the row lacks leaves the caller's buffer as it was.
    if (found == row.end()) continue;
    if (b.number != nullptr) {
      *b.number = std::stoi(found->second);
    } else {
      // A real client cuts at the buffer size it was given.
      std::size_t n = found->second.size();
      // Leaves one byte for the terminator: size 4 turns CHRX into CHR. Size 0 means no cut.
      if (b.size > 0 && n > static_cast<std::size_t>(b.size) - 1) n = b.size - 1;
      std::memcpy(b.buffer, found->second.data(), n);
      b.buffer[n] = '\0';
    }
  }
  return 0;
}

int stdb_execute(int slot) {
  g_client.calls.push_back("execute " + std::to_string(slot));
  return 0;
}

int stdb_close_query(int slot) {
  g_client.calls.push_back("close " + std::to_string(slot));
  kwtest::g_open = false;
  // Forgets the caller's buffers, which may go out of scope after the close.
  g_bound.clear();
  kwtest::g_params.clear();
  return 0;
}

void quex_stdb_error_handler(void) { MSG_append_c("E", "recorded client: statement refused"); }

}  // extern "C"
