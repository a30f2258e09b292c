// The setters of one card of a values file, inline for the loader's loop: the length
// rule of KW_set_value, the raw value and the window rule of KW_set_quality on one
// record lookup.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kw_public.h"
#include "msgrpt.h"
#include "store/name_compare.h"
#include "store/records.h"

namespace kw::store {

// The setters' range test: a used entry other than the blank one, a group number up
// to 399.
inline bool setter_in_range(int index, int group) {
  return KW_array != nullptr && index >= 1 && index < KW_num_keywords && group <= KW_MAX_GROUPS - 1;
}

// The length warning quotes a value of up to this many characters whole (any that a
// values file's line can give); a longer one, a long string joined over thousands of
// CONTINUE cards or a caller's text, by as many of its first, and the number of the
// others.
constexpr std::size_t kQuotedValueMost = 255;

// Reports at "W" that the value of `length` characters starting `value` is cut to
// `stored`.
inline void report_cut_value(const char *value, std::size_t length, const char *stored) {
  if (length <= kQuotedValueMost) {
    MSGRPT_printf(MSGRPT_stderr, "W", "KW_set_value: Maximum keyword length exceeded; value |%s| truncated to |%s|\n",
                  value, stored);
    return;
  }
  // The message library is handed %s and %d conversions only.
  char shown[kQuotedValueMost + 1];
  std::memcpy(shown, value, kQuotedValueMost);
  shown[kQuotedValueMost] = '\0';
  const std::size_t hidden = length - kQuotedValueMost;
  MSGRPT_printf(MSGRPT_stderr, "W",
                "KW_set_value: Maximum keyword length exceeded; value |%s|... (%d of its characters not shown) "
                "truncated to |%s|\n",
                shown, hidden > INT_MAX ? INT_MAX : static_cast<int>(hidden), stored);
}

// The length rule of KW_set_value on a record already found: `value` has `length`
// characters.
inline void store_value(KW_GROUP_STRUCT *rec, const char *value, std::size_t length) {
  if (length <= KW_VALUE_SIZE - 1) {
    std::memmove(rec->value_string, value, length + 1);
    return;
  }
  std::memmove(rec->value_string, value, KW_VALUE_SIZE - 1);
  rec->value_string[KW_VALUE_SIZE - 1] = '\0';
  report_cut_value(value, length, rec->value_string);
}

// KW_set_value, KW_set_raw and KW_set_quality of one card in a row, for a `value` of
// `length` characters: one range test and one record lookup for the three. `name_word`
// and `name_mask` are the first eight bytes of entry `index`'s name and the mask of
// those through its NUL (all eight when it is longer).
inline void set_card(int index, int group, const char *value, std::size_t length, int raw, int quality,
                     std::uint64_t name_word, std::uint64_t name_mask) {
  if (!setter_in_range(index, group)) return;
  KW_GROUP_STRUCT *rec = get_record(index, group);
  store_value(rec, value, length);
  rec->raw_value = raw;
  // The window rule with the entry's own record in hand: it takes the quality first,
  // which changes no order, since only the other entries' records may be made.
  rec->quality = quality;
  const KW_ENTRY *table = KW_array;  // record lookups never move the table
  const char *own = table[index].keyword;
  const std::uint64_t w0 = name_word, m0 = name_mask;
  const int start = index - 5 < 0 ? 1 : index - 5;
  const int last = start + 9 < KW_num_keywords - 1 ? start + 9 : KW_num_keywords - 1;
  auto other = [&](int pos) {
    if (pos != index && EntryName(own).equals(table[pos].keyword)) get_record(pos, group)->quality = quality;
  };
  if (last == start + 9) {
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k)
      if (((load8(table[start + k].keyword) ^ w0) & m0) == 0) other(start + k);
    return;
  }
  for (int pos = start; pos <= last; ++pos) other(pos);
}

}  // namespace kw::store
