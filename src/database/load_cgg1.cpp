// The keyword list query: builds the keyword table of up to 20 instruments from the
// database table cgg1_keyword, through query slot 1 of the database client.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "stdb.h"
#include "store/store.h"
#include "strutil.h"

namespace {

constexpr int kSlot = 1;

// The table in place before a load. It stays aside while the new table fills and is
// dropped, value records included, only once the load has added a keyword and the
// rows came to their end; a load that adds none (no row, a database that cannot be
// reached) or whose fetch fails after some rows (a lost connection, no answer in
// time) puts it back, so a failed reload loses nothing. The definition and layout
// lists are kept either way (their entries' indexes refer to the old table until the
// layouts are loaded again).
struct OldTable {
  KW_ENTRY *array = nullptr;
  int num_keywords = 0;
  int num_alloc = 0;

  void set_aside() {
    array = KW_array;
    num_keywords = KW_num_keywords;
    num_alloc = KW_num_alloc;
    KW_array = nullptr;
    KW_num_keywords = 0;
    KW_num_alloc = 0;
  }

  void swap_in() {
    std::swap(array, KW_array);
    std::swap(num_keywords, KW_num_keywords);
    std::swap(num_alloc, KW_num_alloc);
  }

  // After a load that added keywords: release the old table.
  void drop() {
    if (array == nullptr) return;
    swap_in();
    KW_reset_values();
    std::free(KW_array);
    swap_in();
    array = nullptr;
  }

  // After a load that added none or failed: the old table, if there was one, comes
  // back. Without one, what stays is a new table holding only the blank entry.
  void restore() {
    if (array == nullptr) {
      start_table();
      return;
    }
    std::free(KW_array);
    KW_array = array;
    KW_num_keywords = num_keywords;
    KW_num_alloc = num_alloc;
    array = nullptr;
  }

  // A new table of one step of zero-filled slots (the lookups read names a word at a
  // time, past their NULs), holding the blank entry; a table in its place (the new
  // one of this load) is released first.
  static void start_table() {
    std::free(KW_array);
    KW_array = static_cast<KW_ENTRY *>(kw::alloc_zeroed(KW_TABLE_STEP, sizeof(KW_ENTRY)));
    KW_num_alloc = KW_TABLE_STEP;
    kw::copy_field(KW_array[0].keyword, " ");
    kw::copy_field(KW_array[0].default_val, " ");
    KW_array[0].group_vals = nullptr;
    KW_num_keywords = 1;
  }
};

// The names are taken from `instruments`, at most `num_instruments` of them: a null
// pointer among them is reported and ends the list, an empty string ends it silently.
int load_cgg1(const char *const *instruments, int num_instruments) {
  if (num_instruments > KW_MAX_INSTRUMENTS) {
    MSG_append_c("E", "Too many instruments passed in KW_load_cgg1");
    kw::note_error("Too many instruments passed in KW_load_cgg1");
    return -1;
  }

  char instr_name[KW_MAX_INSTRUMENTS][KW_INSTRUMENT_SIZE];
  int ninstr = 0;
  for (int i = 0; i < num_instruments; ++i) {
    const char *name = instruments != nullptr ? instruments[i] : nullptr;
    if (name == nullptr) {
      MSG_append_c("E", "Too few arguments supplied to KW_load_cgg1");
      kw::note_error("Too few arguments supplied to KW_load_cgg1");
      break;
    }
    if (name[0] == '\0') break;
    kw::copy_field(instr_name[ninstr++], name);  // a longer name takes part with its first 3
  }

  OldTable old;
  old.set_aside();
  OldTable::start_table();

  char keyword_name[19];
  char def_value[KW_DEFAULT_SIZE];
  char sortfield[20];
  qstdb_query_setup(kSlot, "DG_load_cgg1", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_bind_string(kSlot, "keyword_name", keyword_name, sizeof keyword_name);
  stdb_bind_string(kSlot, "def_value", def_value, sizeof def_value);
  stdb_bind_string(kSlot, "sortfield", sortfield, sizeof sortfield);

  char s[4];
  char iname[8];
  for (int i = 0; i < ninstr; ++i) {
    std::snprintf(s, sizeof s, "%d", i);
    const char *name = STR_concat_c(iname, "iname", s, "");
    stdb_string_param(kSlot, name, instr_name[i]);
  }

  stdb_query(kSlot, "select distinct keyword_str keyword_name, ");
  stdb_query(kSlot, "       keyword_val def_value ");
  if (isMSSQL()) stdb_query(kSlot, "    ,cast(keyword_str as varbinary(8)) sortfield ");
  stdb_query(kSlot, "from cgg1_keyword ");
  // The WHERE lines are grouped so that the file-type exclusions apply to every
  // instrument, not only to the last one.
  char where[10] = "where (";
  char query[80];
  for (int i = 0; i < ninstr; ++i) {
    std::snprintf(s, sizeof s, "%d", i);
    STR_concat_c(query, where, "instrument = @iname", s, "");
    stdb_query(kSlot, query);
    kw::copy_field(where, "or ");
  }
  if (ninstr > 0) stdb_query(kSlot, ") ");
  stdb_query(kSlot, "and file_type !='QRA' and file_type !='QRB' ");
  stdb_query(kSlot, "and file_type !='QRC' and file_type !='QRD' ");
  stdb_query(kSlot, "and file_type !='QRE' and file_type !='QRF' ");
  stdb_query(kSlot, isMSSQL() ? "order by sortfield" : "order by keyword_str");

  int count = 1;
  int rows = 0;

  const int old_msgrpt_level = MSGRPT_get_trl_report_level();
  const int fetch_level = MSGRPT_trans_reporting_level(2);
  MSGRPT_set_trl_report_level(&fetch_level);

  // The loop ends at the first non-zero result: 1 when no row is left, a negative
  // one when the fetch failed, which makes the rows taken before it worthless.
  int fetched;
  while ((fetched = qstdb_get_exec(kSlot)) == 0) {
    ++rows;
    if (count == KW_num_alloc) kw::store::grow_table();
    // A longer name is kept with its first 14 characters, and is looked up so.
    keyword_name[KW_KEYWORD_SIZE - 1] = '\0';
    if (KW_access_kw(keyword_name) == -1) {
      KW_ENTRY &entry = KW_array[count];
      kw::copy_field(entry.keyword, keyword_name);
      kw::copy_field(entry.default_val, def_value);
      entry.group_vals = nullptr;
      ++count;
      KW_num_keywords = count;
    }
  }

  stdb_close_query(kSlot);
  MSGRPT_set_trl_report_level(&old_msgrpt_level);

  if (fetched > 0 && count > 1) {
    char message[100];
    std::snprintf(message, sizeof message, "%d keywords retrieved from cgg1", count - 1);
    MSG_append_c("D", message);
    old.drop();
    return 1;
  }
  if (fetched < 0) kw::note_error(stdb_last_error());  // the client's report came first
  if (fetched < 0 && rows > 0) {
    char message[100];
    std::snprintf(message, sizeof message, "Keyword list query failed after %d rows; none of them is kept", rows);
    MSG_append_c("E", message);
    kw::note_error(message);
  } else {
    MSG_append_c("E", "No keywords retrieved!");
    kw::note_error("No keywords retrieved!");
  }
  if (old.array != nullptr) MSG_append_c("I", "The keyword table loaded before is kept");
  old.restore();
  return -1;
}

}  // namespace

extern "C" int KW_load_cgg1(int num_instruments, ...) {
  // No name is read when too many are announced, none after a null pointer or "".
  std::array<const char *, KW_MAX_INSTRUMENTS> names{};
  int count = num_instruments;
  if (num_instruments <= KW_MAX_INSTRUMENTS) {
    count = 0;
    std::va_list args;
    va_start(args, num_instruments);
    while (count < num_instruments) {
      const char *name = va_arg(args, const char *);
      names[count++] = name;
      if (name == nullptr || name[0] == '\0') break;
    }
    va_end(args);
  }
  return kw::Call::run("KW_load_cgg1", -1, [](int r) { return r != 1; },
                       [&] { return load_cgg1(names.data(), count); });
}

extern "C" int KW_load_cgg1_list(const char *const *instruments, int count) {
  return kw::Call::run("KW_load_cgg1_list", -1, [](int r) { return r != 1; },
                       [&] { return load_cgg1(instruments, count); });
}
