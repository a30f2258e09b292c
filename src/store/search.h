// The lookup of KW_access_kw, inline so that a loader's lookup per line makes no call
// of its own: the binary search with its message per probe, then the backward scan of
// the temporary keywords.
#pragma once

#include <cstdint>

#include "kw_public.h"
#include "msgrpt.h"
#include "store/name_compare.h"

namespace kw::store {

inline constexpr char kCompareFormat[] = "KW_access_kw: compare keyword %s to keyword %s in KW_array[%d] ";
inline constexpr char kFoundFormat[] = "KW_access_kw: found keyword %s in KW_array[%d] ";

// strcmp of two names whose first eight bytes are equal and hold no NUL.
int compare_after_eight(const char *a, const char *b);

// What KW_access_kw does after its binary search missed: the "(one)" message, or the
// backward scan of the temporary keywords with the "(two)" message.
int scan_temporaries(const char *keywd);

// KW_access_kw for `keywd`, whose first eight bytes `key` holds.
inline int search(const char *keywd, const SearchKey key) {
  const std::uint64_t word = key.word(), mask = key.mask();
  int low = 0;
  int high = (KW_array != nullptr ? KW_num_keywords : 0) - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const char *name = KW_array[mid].keyword;
    MSGRPT_printf(MSGRPT_stderr, "D", kCompareFormat, keywd, name, mid);
    const std::uint64_t entry = in_order(load8(name)) & mask;
    int cmp = entry == word ? 0 : word < entry ? -1 : 1;
    if (cmp == 0 && (word & 0xff) != 0) cmp = compare_after_eight(keywd, name);  // no NUL in the eight
    if (cmp < 0) {
      high = mid - 1;
    } else if (cmp > 0) {
      low = mid + 1;
    } else {
      MSGRPT_printf(MSGRPT_stderr, "D", kFoundFormat, keywd, mid);
      return mid;
    }
  }
  return scan_temporaries(keywd);
}

}  // namespace kw::store
