// Keyword definitions and header layouts: appending layout entries, finding a header
// by name, releasing the lists and the two diagnostic dumps.
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "store/store.h"

namespace kw::store {
// Builds the header list one layout entry per KW_save_order call: a call whose text matches the
// previous one extends the last header, other text starts a new header, and count 0 replaces the
// whole list. g_save carries the position from call to call and points into the live list, so
// releasing that list has to reset it. Changes to either list also go through lists_changed, which
// makes the definition index rebuild itself on its next lookup. The dumps and KW_find_header only
// walk what the calls have built.
SaveState g_save;
}

namespace {

using kw::store::g_save;
using kw::store::kHeaderMatch;
using kw::store::SaveState;

// Takes ownership of hdr. Count 0 frees the previous list before hdr becomes its head; any other
// count links hdr behind the last header saved, which avoids a walk through the list.
void append_header(KW_HEADERS *hdr, int count) {
  if (count == 0) {
    kw::store::release_headers(KW_first_header);
    KW_first_header = hdr;
  } else if (g_save.last_hdr != nullptr) {
    g_save.last_hdr->next = hdr;
  } else {
    // A load that did not begin with count 0: append to whatever list is there.
    KW_HEADERS **link = &KW_first_header;
    while (*link != nullptr) link = &(*link)->next;
    *link = hdr;
  }
}

// Calls with (A, 0), (A, 1), (B, 2) give header A two entries and header B one. Only neighbouring
// calls are compared, so a later return to text A starts a second header of that name.
int save_order(const char *hdr_type, int count, KW_INFO *info) {
  if (hdr_type == nullptr) hdr_type = "";
  kw::store::lists_changed();
  auto *entry = kw::new_record<KW_ORDER>();
  // The table index as it is at this moment, or -1 when there is no definition or the table lacks
  // the keyword. Readers must test it with is_used before indexing KW_array.
  entry->keyword_index = info != nullptr ? KW_access_kw(info->keyword) : -1;
  entry->kw_info = info;
  // Count 0 starts a new header even when the text repeats. Texts that first differ at character
  // 41 still count as the same header.
  if (count != 0 && g_save.old_order != nullptr &&
      std::strncmp(hdr_type, g_save.old_hdr_type, kHeaderMatch) == 0) {
    g_save.old_order->next = entry;
    g_save.old_order = entry;
    return 1;
  }
  KW_HEADERS *hdr = kw::store::new_header(hdr_type, entry);
  append_header(hdr, count);  // may release the old list, and with it g_save
  g_save.last_hdr = hdr;
  kw::copy_field(g_save.old_hdr_type, hdr_type);
  g_save.old_order = entry;
  return 1;
}

// The dumps print the instrument and group lines only when they change.
struct DumpState {
  // Both start empty and carry over from one header to the next, so a new header whose codes equal
  // the last ones printed shows no instrument or group line.
  std::string last_instrument;
  std::string last_group;

  void print_codes(const KW_INFO *info) {
    if (last_instrument != info->instrument) {
      MSGRPT_printf(MSGRPT_stderr, "D", "   instrument: %s\n", info->instrument);
      last_instrument = info->instrument;
    }
    if (last_group != info->group) {
      MSGRPT_printf(MSGRPT_stderr, "D", "   group: %s\n", info->group);
      last_group = info->group;
    }
  }
};

void print_header_line(const KW_HEADERS *hdr) {
  MSGRPT_printf(MSGRPT_stderr, "D", "\n\nheader name: %s\n", hdr->header_name);
  MSGRPT_printf(MSGRPT_stderr, "D", "hdr_type   : %d\n", hdr->hdr_type);
}

// Shows two defaults per keyword: the one in its definition and the one its table entry holds,
// which can differ.
void dump_values() {
  MSGRPT_printf(MSGRPT_stderr, "D", "KW_dump_values:\n");
  DumpState state;
  for (const KW_HEADERS *hdr = KW_first_header; hdr != nullptr; hdr = hdr->next) {
    print_header_line(hdr);
    for (const KW_ORDER *entry = hdr->first_keyword; entry != nullptr; entry = entry->next) {
      const KW_INFO *info = entry->kw_info;
      if (info == nullptr) continue;
      state.print_codes(info);
      MSGRPT_printf(MSGRPT_stderr, "D", "      ---------------------------\n");
      MSGRPT_printf(MSGRPT_stderr, "D", "      keyword     : %s\n", info->keyword);
      MSGRPT_printf(MSGRPT_stderr, "D", "      (default)   : %s\n", info->default_val);
      MSGRPT_printf(MSGRPT_stderr, "D", "      keyword_index: %d\n", entry->keyword_index);
      MSGRPT_printf(MSGRPT_stderr, "D", "      -  -  -  -  -  -  -  -  -  \n");
      // An entry without a table entry shows an empty default and no records.
      const bool in_table = kw::store::is_used(entry->keyword_index);
      const KW_ENTRY *kw_entry = in_table ? &KW_array[entry->keyword_index] : nullptr;
      MSGRPT_printf(MSGRPT_stderr, "D", "      KW_default  : %s\n", kw_entry != nullptr ? kw_entry->default_val : "");
      // Blank names, such as the " " that KW_init_blank puts in slot 0, get no record listing.
      if (kw_entry == nullptr || info->keyword[0] == '\0' || std::strcmp(info->keyword, " ") == 0) continue;
      for (const KW_GROUP_STRUCT *r = kw_entry->group_vals; r != nullptr; r = r->next) {
        MSGRPT_printf(MSGRPT_stderr, "D", "        group_num: %d\n", r->group_number);
        MSGRPT_printf(MSGRPT_stderr, "D", "          value    : %s\n", r->value_string);
        MSGRPT_printf(MSGRPT_stderr, "D", "          quality  : %d\n", r->quality);
        MSGRPT_printf(MSGRPT_stderr, "D", "          raw_value: %d\n", r->raw_value);
      }
    }
  }
}

// Prints from the definitions alone, so it works without a keyword table.
void dump_definitions() {
  MSGRPT_printf(MSGRPT_stderr, "D", "KW_dump_definitions:\n");
  DumpState state;
  for (const KW_HEADERS *hdr = KW_first_header; hdr != nullptr; hdr = hdr->next) {
    print_header_line(hdr);
    for (const KW_ORDER *entry = hdr->first_keyword; entry != nullptr; entry = entry->next) {
      const KW_INFO *info = entry->kw_info;
      if (info == nullptr) continue;
      state.print_codes(info);
      MSGRPT_printf(MSGRPT_stderr, "D", "      keyword     : %s\n", info->keyword);
      MSGRPT_printf(MSGRPT_stderr, "D", "         default_val : %s\n", info->default_val);
      MSGRPT_printf(MSGRPT_stderr, "D", "         comment     : %s\n", info->comment);
      MSGRPT_printf(MSGRPT_stderr, "D", "         datatype    : %d\n", info->datatype);
      MSGRPT_printf(MSGRPT_stderr, "D", "         optional    : %d\n", info->optional);
    }
  }
}

}  // namespace

namespace kw::store {

KW_HEADERS *new_header(const char *text, KW_ORDER *first) {
  auto *hdr = kw::new_record<KW_HEADERS>();
  hdr->first_keyword = first;
  kw::copy_field(hdr->header_name, text);
  // A text of exactly KW_HEADER_SIZE - 1 characters still fits with its terminator and gives no
  // warning. KW_find_header compares with the stored name, so a header that was cut is found only
  // by its cut name.
  if (std::strlen(text) >= sizeof hdr->header_name) {
    MSGRPT_printf(MSGRPT_stderr, "W", "Header name %s is longer than %d characters; it is kept as %s", text,
                  KW_HEADER_SIZE - 1, hdr->header_name);
  }
  return hdr;
}

// An empty list leaves g_save untouched. The caller must itself reset or replace the pointer to
// the list, as append_header and KW_free do.
void release_headers(KW_HEADERS *first) {
  if (first != nullptr) g_save = SaveState{};
  discard_headers(first);
}

// Frees headers and their entries but not the definitions the entries point to, which belong to
// the definition list. Each next pointer is read before its record is freed.
void discard_headers(KW_HEADERS *first) {
  lists_changed();
  while (first != nullptr) {
    KW_HEADERS *next_hdr = first->next;
    for (KW_ORDER *entry = first->first_keyword; entry != nullptr;) {
      KW_ORDER *next = entry->next;
      std::free(entry);
      entry = next;
    }
    std::free(first);
    first = next_hdr;
  }
}

// Layout entries keep plain pointers to these records, so none may be used through kw_info
// afterwards.
void release_definitions(KW_INFO *first) {
  lists_changed();
  while (first != nullptr) {
    KW_INFO *next = first->next;
    std::free(first);
    first = next;
  }
}

}  // namespace kw::store

extern "C" {

KW_HEADERS *KW_get_header(void) { return KW_first_header; }

KW_INFO *KW_get_first_info(void) { return KW_first_info; }

int KW_save_order(const char *hdr_type, int count, KW_INFO *info) {
  return kw::guard(1, [&] { return save_order(hdr_type, count, info); });
}

// Compares the whole name, not just the first 40 characters, and returns the first match. A null
// name is looked up as the empty text. Only a miss sets up the call record and reports an error.
KW_HEADERS *KW_find_header(const char *header_name) {
  if (header_name == nullptr) header_name = "";
  for (KW_HEADERS *hdr = KW_first_header; hdr != nullptr; hdr = hdr->next)
    if (std::strcmp(hdr->header_name, header_name) == 0) return hdr;
  kw::Call call("KW_find_header");
  // Building the message allocates and can throw, so it runs inside the guard.
  kw::guard_void([&] {
    kw::report_error(std::string("Unknown header id = ") + header_name);
  });
  call.failed();
  return nullptr;
}

void KW_dump_values(void) { kw::guard_void(dump_values); }

void KW_dump_definitions(void) { kw::guard_void(dump_definitions); }

}  // extern "C"
