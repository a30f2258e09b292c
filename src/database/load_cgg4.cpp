// The header layout query: builds the definition list and the header layouts of one
// instrument from cgg4_order joined with cgg1_keyword, in one pass over the rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "stdb.h"
#include "store/store.h"
#include "store/type_rules.h"

namespace {

constexpr int kSlot = 1;

// The data type of a delivered type text; a commentary definition also keeps its
// comment from the first "/" on.
void apply_type(const char *datatype, KW_INFO *info) {
  info->datatype = kw::store::database_type_code(datatype);
  if (info->datatype != KW_TYPE_COMMENT) return;
  if (const char *slash = std::strchr(info->comment, '/')) {
    char rest[KW_COMMENT_SIZE];
    kw::copy_field(rest, slash);
    kw::copy_field(info->comment, rest);
  }
}

// The lists a load builds, released at the end of the scope unless the store took
// them.
struct NewLists {
  KW_INFO *info = nullptr;
  KW_HEADERS *headers = nullptr;

  NewLists() = default;
  NewLists(const NewLists &) = delete;
  NewLists &operator=(const NewLists &) = delete;
  ~NewLists() {
    kw::store::discard_headers(headers);
    kw::store::release_definitions(info);
  }
};

int load_cgg4(const char *instrument) {
  char instr_name[KW_INSTRUMENT_SIZE];
  kw::copy_field(instr_name, instrument != nullptr ? instrument : "");

  char keyword_name[KW_KEYWORD_SIZE];
  char hdr_type[KW_COMMENT_SIZE];
  char comment[KW_COMMENT_SIZE];
  char datatype[KW_TYPE_TEXT_SIZE];
  char optional[4];
  char def_value[KW_DEFAULT_SIZE];
  int ftype_order = 0;
  int order_index = 0;

  qstdb_query_setup(kSlot, "KW_load_cgg4", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_bind_string(kSlot, "keyword_name", keyword_name, sizeof keyword_name);
  stdb_bind_string(kSlot, "hdr_type", hdr_type, sizeof hdr_type);
  stdb_bind_string(kSlot, "comment", comment, sizeof comment);
  stdb_bind_string(kSlot, "datatype", datatype, sizeof datatype);
  stdb_bind_string(kSlot, "optional", optional, sizeof optional);
  stdb_bind_string(kSlot, "def_value", def_value, sizeof def_value);
  stdb_bind_int(kSlot, "ftype_order", &ftype_order);
  stdb_bind_int(kSlot, "order_index", &order_index);
  stdb_string_param(kSlot, "instr_name", instr_name);

  stdb_query(kSlot, "select g1.keyword_str keyword_name, ");
  stdb_query(kSlot, "       g1.keyword_typ datatype, ");
  stdb_query(kSlot, "       g1.keyword_val def_value, ");
  stdb_query(kSlot, "       g1.comment_str comment, ");
  stdb_query(kSlot, "       g1.optional optional, ");
  stdb_query(kSlot, "       g4.header_type hdr_type, ");
  stdb_query(kSlot, "       g4.ftype_order ftype_order, ");
  stdb_query(kSlot, "       g1.order_index order_index ");
  stdb_query(kSlot, "from cgg1_keyword g1, cgg4_order g4 ");
  stdb_query(kSlot, "where g4.instrument = @instr_name ");
  stdb_query(kSlot, "  and g1.instrument = g4.cgg1_instr ");
  stdb_query(kSlot, "  and g1.file_type = g4.cgg1_ftype ");
  stdb_query(kSlot, "order by g4.header_type, g4.ftype_order, g1.order_index ");

  int count = 0;
  char old_hdr_type[KW_COMMENT_SIZE] = "";
  // The new lists are built aside and take the place of the store's only when the
  // rows came to their end, so that a fetch that fails after some rows (a lost
  // connection, no answer in time) leaves the lists loaded before as they were.
  NewLists lists;
  KW_INFO *last_info = nullptr;
  KW_ORDER *old_order = nullptr;
  KW_HEADERS *last_hdr = nullptr;

  // The loop ends at the first non-zero result: 1 when no row is left, a negative one
  // when the fetch failed.
  int fetched;
  while ((fetched = qstdb_get_exec(kSlot)) == 0) {
    auto *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, keyword_name);
    kw::copy_field(info->comment, comment);
    kw::copy_field(info->default_val, def_value);
    apply_type(datatype, info);
    info->optional = kw::store::optional_code(optional);

    if (count == 0) {
      lists.info = info;
    } else {
      last_info->next = info;
    }
    last_info = info;

    auto *order = kw::new_record<KW_ORDER>();
    order->keyword_index = KW_access_kw(keyword_name);
    order->kw_info = info;

    if (count == 0 || std::strcmp(hdr_type, old_hdr_type) != 0) {
      KW_HEADERS *hdr = kw::store::new_header(hdr_type, order);  // a longer text keeps its first 48
      if (count == 0) {
        lists.headers = hdr;
      } else {
        last_hdr->next = hdr;
      }
      last_hdr = hdr;
      kw::copy_field(old_hdr_type, hdr_type);
    } else {
      old_order->next = order;
    }
    old_order = order;
    ++count;
  }

  stdb_close_query(kSlot);

  if (fetched > 0 && count != 0) {
    char message[100];
    std::snprintf(message, sizeof message, " %d records retrieved from cgg4_order", count);
    MSG_append_c("D", message);
    // The lists this load replaces are released, not merely unhooked.
    kw::store::release_headers(KW_first_header);
    kw::store::release_definitions(KW_first_info);
    KW_first_header = std::exchange(lists.headers, nullptr);
    KW_first_info = std::exchange(lists.info, nullptr);
    kw::store::lists_changed();
    return 1;
  }
  if (fetched < 0) kw::note_error(stdb_last_error());  // the client's report came first
  if (fetched < 0 && count != 0) {
    char message[100];
    std::snprintf(message, sizeof message, "Header layout query failed after %d rows; none of them is kept", count);
    MSG_append_c("E", message);
    kw::note_error(message);
    if (KW_first_header != nullptr || KW_first_info != nullptr)
      MSG_append_c("I", "The header layouts loaded before are kept");
  } else {
    MSG_append_c("E", "No cgg4 keywords retrieved!");
    kw::note_error("No cgg4 keywords retrieved!");
  }
  return -1;
}

}  // namespace

extern "C" int KW_load_cgg4(const char *instrument) {
  return kw::Call::run("KW_load_cgg4", -1, [](int r) { return r != 1; }, [&] { return load_cgg4(instrument); });
}
