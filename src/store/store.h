// Internals of the keyword store shared by its own files and by the loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "store/name_compare.h"
#include "store/records.h"

namespace kw::store {

// Header texts continue the header before them when their first 40 characters agree.
inline constexpr std::size_t kHeaderMatch = 40;

// The instrument names of a list as the loaders take them, into `names`: of the first
// `count` entries, those before a null pointer or an empty name, each cut to
// KW_INSTRUMENT_SIZE - 1 characters. At most `most` are taken: false when the list
// holds a name more, which is neither cut nor taken (nor anything after it read).
inline bool instrument_names(const char *const *instruments, int count, std::vector<std::string> &names,
                             std::size_t most = static_cast<std::size_t>(-1)) {
  names.clear();
  for (int i = 0; instruments != nullptr && i < count; ++i) {
    const char *name = instruments[i];
    if (name == nullptr || name[0] == '\0') break;
    if (names.size() == most) return false;
    names.emplace_back(name, strnlen(name, KW_INSTRUMENT_SIZE - 1));
  }
  return true;
}

// The same without a limit: the names of the whole list.
inline std::vector<std::string> instrument_names(const char *const *instruments, int count) {
  std::vector<std::string> names;
  instrument_names(instruments, count, names);
  return names;
}

// KW_access_kw: the index of the keyword named `keywd` or -1, with the lookup's
// messages.
int access_kw(const char *keywd);

// find_record(index, group), in records.h: the record of used entry `index` for
// `group`, or null, without a walk.

// get_record(index, group), in records.h: the record of used entry `index` for
// `group`, created when missing.

// Drops what the store keeps beside the chains to find records fast. Called whenever
// chains are released; a chain whose head or tail changed behind the store's back is
// re-read on its next use.
void forget_record_index();

// Grows KW_array by one step of KW_TABLE_STEP zero-filled slots. Every byte of the
// table is defined, whoever fills a slot and however short its name: the lookups
// read names a word at a time, past their NULs. Out-of-memory stop on failure.
void grow_table();

// A new zero-filled header named `text` whose layout starts with `first`; a text
// longer than KW_HEADER_SIZE - 1 characters is cut, with a warning. Out-of-memory
// stop on failure.
KW_HEADERS *new_header(const char *text, KW_ORDER *first);

// What KW_save_order keeps between the calls of one load: the header text of the
// previous call, the entry it made and the last header made.
struct SaveState {
  char old_hdr_type[80] = "";
  KW_ORDER *old_order = nullptr;
  KW_HEADERS *last_hdr = nullptr;
};
extern SaveState g_save;

// Release a whole header list (entries and headers) or definition list. Releasing a
// header list also resets what KW_save_order keeps between calls.
void release_headers(KW_HEADERS *first);
void release_definitions(KW_INFO *first);
// Releases a header list that never was the store's (one a failed load built aside):
// what KW_save_order keeps, which points into the store's list, stays.
void discard_headers(KW_HEADERS *first);

// Renews the index of which definition each keyword name has (KW_keyword_definition):
// called wherever the definition list or the header list gains, loses or swaps records.
void lists_changed() noexcept;

// True when `index` is a used entry of the table.
inline bool is_used(int index) {
  return KW_array != nullptr && index >= 0 && index < KW_num_keywords;
}

// KW_get_raw without its guard, for callers inside the library.
int get_raw(int index, int group, int *value);

// get_raw for a used entry `index`: the record found inline, get_raw called (for its
// report) only when there is none.
inline int peek_raw(int index, int group, int *value) {
  if (group <= KW_MAX_GROUPS - 1) {
    if (const KW_GROUP_STRUCT *rec = find_record(index, group)) {
      *value = rec->raw_value;
      return 1;
    }
  }
  return get_raw(index, group, value);
}

// KW_get_value's report of a group number out of range for a used entry, and the empty
// text in `value_buf`.
void value_out_of_range(int index, int group, char (&value_buf)[KW_VALUE_SIZE]);

// The value half of peek_kw: what KW_get_kw gives as the value text of used entry
// `index` for `group`, with the same message for a group number out of range.
inline void peek_value(int index, int group, char (&value_buf)[KW_VALUE_SIZE], const char **value) {
  const KW_ENTRY &entry = KW_array[index];
  if (group > KW_MAX_GROUPS - 1) {
    value_out_of_range(index, group, value_buf);
    *value = value_buf;
    return;
  }
  const KW_GROUP_STRUCT *rec = find_record(index, group);
  // A record's last byte is its terminator or never written (records start zero-filled).
  const char *text = rec != nullptr ? rec->value_string : entry.default_val;
  const bool terminated = rec != nullptr
                              ? text[KW_VALUE_SIZE - 1] == '\0' || std::memchr(text, '\0', KW_VALUE_SIZE) != nullptr
                              : std::memchr(text, '\0', KW_DEFAULT_SIZE) != nullptr;
  if (terminated) {
    *value = text;
  } else {
    kw::copy_field(value_buf, KW_VALUE_SIZE, text, KW_VALUE_SIZE - 1);
    *value = value_buf;
  }
}

// What KW_get_kw(index, group, name, value) gives for a used entry `index`, without
// its copies: `*name` and `*value` point at the entry's name and at the value text (or
// the default) where the store holds them. A text that is not terminated within its
// field (written so by a caller) is copied as KW_get_kw copies it, into `name_buf` or
// `value_buf`, and so is the empty value of a group number out of range (after
// KW_get_value's message). The pointers stay valid until the store changes.
inline void peek_kw(int index, int group, char (&name_buf)[KW_KEYWORD_SIZE], char (&value_buf)[KW_VALUE_SIZE],
                    const char **name, const char **value) {
  const KW_ENTRY &entry = KW_array[index];
  // Bytes past a name's NUL are whatever the table's memory held: the NUL is looked for
  // in both words of the field.
  if (nul_bytes(load8(entry.keyword)) != 0 || nul_bytes(load8(entry.keyword + KW_KEYWORD_SIZE - 8)) != 0) {
    *name = entry.keyword;
  } else {
    kw::copy_field(name_buf, KW_KEYWORD_SIZE, entry.keyword, KW_KEYWORD_SIZE - 1);
    *name = name_buf;
  }
  peek_value(index, group, value_buf, value);
}

}  // namespace kw::store
