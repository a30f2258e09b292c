// Internals of the keyword store shared by its own files and by the loaders.
#pragma once

#include "kw_public.h"

namespace kw::store {

// The record of used entry `index` for `group`, or null; walks no chain, whatever
// the group number (0 to 399 by a direct map, others by a hash map).
KW_GROUP_STRUCT *find_record(int index, int group);

// The record of used entry `index` for `group`, created (zero-filled, appended at the
// end of the chain) when missing.
KW_GROUP_STRUCT *get_record(int index, int group);

// Drops what the store keeps beside the chains to find records fast. Called whenever
// chains are released; a chain whose head or tail changed behind the store's back is
// re-read on its next use.
void forget_record_index();

// Grows KW_array by one step of KW_TABLE_STEP slots, uncleared. Out-of-memory stop on
// failure.
void grow_table();

// A new zero-filled header named `text` whose layout starts with `first`; a text
// longer than KW_HEADER_SIZE - 1 characters is cut, with a warning. Out-of-memory
// stop on failure.
KW_HEADERS *new_header(const char *text, KW_ORDER *first);

// Release a whole header list (entries and headers) or definition list. Releasing a
// header list also resets what KW_save_order keeps between calls.
void release_headers(KW_HEADERS *first);
void release_definitions(KW_INFO *first);
// Releases a header list that never was the store's (one a failed load built aside):
// what KW_save_order keeps, which points into the store's list, stays.
void discard_headers(KW_HEADERS *first);

// True when `index` is a used entry of the table.
inline bool is_used(int index) {
  return KW_array != nullptr && index >= 0 && index < KW_num_keywords;
}

}  // namespace kw::store
