// Group values: reading and writing one keyword's value, quality and raw value for one
// group number, copying groups, and the severity of recoverable lookup errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "store/card.h"
#include "store/store.h"

using kw::store::find_record;
using kw::store::get_record;
using kw::store::EntryName;
using kw::store::setter_in_range;
using kw::store::store_value;
using kw::store::is_used;

namespace {

// Gate for the reading functions, passed before text_of indexes KW_array or find_record is asked
// for a group: the index must be in use and the group at most KW_MAX_GROUPS - 1. Setters go
// through setter_in_range instead.
bool getter_in_range(int index, int group) { return is_used(index) && group <= KW_MAX_GROUPS - 1; }

// copy_field without its call: at most `most` characters of `src`, terminated.
inline void copy_text(char *dst, const char *src, std::size_t most) {
  // strnlen keeps the read within `most` characters, so `src` needs no terminator when it is that
  // long; `dst` must have room for most + 1. memmove allows the two to overlap.
  const std::size_t n = strnlen(src, most);
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// The stored text of a value, or the entry's default when the group has no record.
const char *text_of(int index, int group) {
  // A record hides the default even when its text is empty, as after set_value with null.
  const KW_GROUP_STRUCT *rec = find_record(index, group);
  return rec != nullptr ? rec->value_string : KW_array[index].default_val;
}

// Has no result of its own: out of range it reports and leaves the empty text, and a caller that
// owes a result tests the range itself. `value` must have room for KW_VALUE_SIZE characters; null
// skips the copy but not the message.
void get_value(int index, int group, char *value) {
  if (!getter_in_range(index, group)) {
    MSGRPT_printf(MSGRPT_stderr, KW_err_msg_level, "KW_get_value: index %d or group %d is out of range. %d keywords",
                  index, group, KW_num_keywords);
    kw::fail_call("KW_get_value", "KW_get_value: index %d or group %d is out of range. %d keywords", index,
                                             group, KW_num_keywords);
    if (value != nullptr) value[0] = '\0';
    return;
  }
  if (value != nullptr) kw::copy_field(value, KW_VALUE_SIZE, text_of(index, group), KW_VALUE_SIZE - 1);
}

// A null value is stored as the empty text. That still leaves a record, so text_of gives "" from
// then on and no longer the default, while KW_get_ngroups passes over it.
void set_value(int index, int group, const char *value) {
  if (!setter_in_range(index, group)) return;
  KW_GROUP_STRUCT *rec = get_record(index, group);
  if (value == nullptr) value = "";
  store_value(rec, value, std::strlen(value));
}

// Formats a number for a value record: `fixed` when its text fits 99 characters,
// exponent form otherwise (only magnitudes near the top of the double range need it).
void set_number(int index, int group, const char *fixed, double number) {
  if (!setter_in_range(index, group)) return;
  char text[KW_VALUE_SIZE];
  int n = std::snprintf(text, sizeof text, fixed, number);
  // snprintf returns the length the whole text needs, so n at or above the size means it was cut.
  // 1e100 with "%lf" takes 101 digits, the point and six decimals, 108 characters, and becomes
  // 1.000000E+100 instead of a cut number that would read back wrong.
  if (n < 0 || n >= static_cast<int>(sizeof text)) std::snprintf(text, sizeof text, "%.6E", number);
  kw::copy_field(get_record(index, group)->value_string, text);
}

// The window rule of KW_set_quality; `own` is the record of `index` for `group` when
// the caller has it already. Records are got (and made) in window order.
void quality_window(int index, int group, int quality, KW_GROUP_STRUCT *own) {
  const KW_ENTRY *table = KW_array;  // record lookups never move the table
  const EntryName name(table[index].keyword);
  // The window is ten entries, index - 5 to index + 4; for an index below 5 it begins at 1, and it
  // is cut off at the last entry of the table. Index 20 gives 15 to 24, or 15 to 21 with 22
  // keywords; index 3 gives 1 to 10.
  const int start = index - 5 < 0 ? 1 : index - 5;
  const int last = start + 9 < KW_num_keywords - 1 ? start + 9 : KW_num_keywords - 1;
  // Marks the entry itself and the entries given to it that have the same full name; other names
  // are left alone.
  auto take = [&](int pos) {
    if (pos == index) {
      (own != nullptr ? own : get_record(pos, group))->quality = quality;
    } else if (name.equals(table[pos].keyword)) {
      get_record(pos, group)->quality = quality;
    }
  };
  // first_word_equals is a first sieve: a mismatch rules the name out, a match still goes through
  // take, which compares the whole name. Both paths mark the same entries.
  if (last == start + 9) {
    // A whole window: ten tests of the first word, one of which is the entry's own.
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k)
      if (name.first_word_equals(table[start + k].keyword)) take(start + k);
    return;
  }
  // The table ends inside the window, so the number of entries varies and take tests each one.
  for (int pos = start; pos <= last; ++pos) take(pos);
}

void set_quality(int index, int group, int quality) {
  if (!setter_in_range(index, group)) return;
  quality_window(index, group, quality, nullptr);
}

// Three outcomes: out of range gives -1 and leaves *quality alone; no record gives -1 with
// *quality 0; a record gives 1 with its quality.
int get_quality(int index, int group, int *quality) {
  if (!getter_in_range(index, group)) {
    MSGRPT_printf(MSGRPT_stderr, KW_err_msg_level,
                  "KW_get_quality: index %d or group %d is out of range. %d keywords", index, group, KW_num_keywords);
    kw::fail_call("KW_get_quality", "KW_get_quality: index %d or group %d is out of range. %d keywords",
                                               index, group, KW_num_keywords);
    return -1;
  }
  const KW_GROUP_STRUCT *rec = find_record(index, group);
  if (quality != nullptr) *quality = rec != nullptr ? rec->quality : 0;
  return rec != nullptr ? 1 : -1;
}

}  // namespace

namespace kw::store {

int get_raw(int index, int group, int *value) {
  if (!getter_in_range(index, group)) {
    MSGRPT_printf(MSGRPT_stderr, "E", "KW_get_raw: index %d or group %d is out of range. %d keywords", index, group,
                  KW_num_keywords);
    kw::fail_call("KW_get_raw", "KW_get_raw: index %d or group %d is out of range. %d keywords", index,
                                           group, KW_num_keywords);
    return -1;
  }
  const KW_GROUP_STRUCT *rec = find_record(index, group);
  // Raw values have no default to fall back on, so a missing record is reported as a failure, and
  // *value keeps what the caller had in it.
  if (rec == nullptr) {
    MSGRPT_printf(MSGRPT_stderr, "E", "KW_get_raw: group %d was not found for %s", group, KW_array[index].keyword);
    kw::fail_call("KW_get_raw", "KW_get_raw: group %d was not found for %s", group, KW_array[index].keyword);
    return -1;
  }
  if (value != nullptr) *value = rec->raw_value;
  return 1;
}

// The array reference holds callers to a buffer of exactly KW_VALUE_SIZE, the size get_value
// copies into. Out of range, the buffer ends up empty and the message names KW_get_value.
void value_out_of_range(int index, int group, char (&value_buf)[KW_VALUE_SIZE]) {
  get_value(index, group, value_buf);
}

}  // namespace kw::store

extern "C" {

int KW_get_value(const int index, const int group, char *value) {
  get_value(index, group, value);
  // get_value returns nothing, so the range is tested a second time for the result. A text that
  // came from the default counts as success.
  return getter_in_range(index, group) ? 1 : -1;
}

int KW_get_double(const int index, const int group, double *db_val) {
  if (!getter_in_range(index, group)) {
    MSGRPT_printf(MSGRPT_stderr, KW_err_msg_level,
                  "KW_get_double: index %d or group %d is out of range. %d keywords", index, group, KW_num_keywords);
    kw::fail_call("KW_get_double", "KW_get_double: index %d or group %d is out of range. %d keywords", index,
                                              group, KW_num_keywords);
    if (db_val != nullptr) *db_val = 0.0;
    return -1;
  }
  // atof takes the leading number and gives 0.0 when there is none: "1.5 m" reads as 1.5 and "abc"
  // as 0.0, both with result 1.
  if (db_val != nullptr) *db_val = std::atof(text_of(index, group));
  return 1;
}

int KW_get_float(const int index, const int group, float *f_val) {
  double d = 0.0;
  // Range test and parsing are those of KW_get_double, so the message names that function; on
  // failure d is 0.0 and so is *f_val.
  int result = KW_get_double(index, group, &d);
  if (f_val != nullptr) *f_val = static_cast<float>(d);
  return result;
}

int KW_get_quality(const int index, const int group, int *quality) {
  return kw::guard(-1, [&] { return get_quality(index, group, quality); });
}

int KW_get_raw(const int index, const int group, int *value) {
  return kw::guard(-1, [&] { return kw::store::get_raw(index, group, value); });
}

int KW_get_kw(const int index, const int group, char *name, char *value) {
  if (!is_used(index)) {
    MSGRPT_printf(MSGRPT_stderr, KW_err_msg_level, "KW_get_kw: index %d is out of range. %d keywords", index,
                  KW_num_keywords);
    kw::fail_call("KW_get_kw", "KW_get_kw: index %d is out of range. %d keywords", index, KW_num_keywords);
    return -1;
  }
  // The name depends on the index alone, so it is copied before the group is tested. A bad group
  // still gives the name, an empty value and result 1.
  if (name != nullptr) copy_text(name, KW_array[index].keyword, KW_KEYWORD_SIZE - 1);
  if (!getter_in_range(index, group)) {
    get_value(index, group, value);  // its message, and the empty text
    return 1;
  }
  if (value != nullptr) copy_text(value, text_of(index, group), KW_VALUE_SIZE - 1);
  return 1;
}

// The result is the highest group number with a non-empty text, not a count: values in groups 2
// and 7 give 7. It is 0 when no group has a text.
int KW_get_ngroups(const int index) {
  if (!is_used(index)) return -1;
  int highest = 0;
  // The whole list is walked, so no order of its records is relied on.
  for (const KW_GROUP_STRUCT *r = KW_array[index].group_vals; r != nullptr; r = r->next)
    if (r->value_string[0] != '\0' && r->group_number > highest) highest = r->group_number;
  return highest;
}

void KW_set_value(const int index, const int group, const char *value) {
  kw::guard_void([&] { set_value(index, group, value); });
}

void KW_set_double(const int index, const int group, const double db_val) {
  // Six decimals are kept: 0.1234567 is formatted as 0.123457.
  kw::guard_void([&] { set_number(index, group, "%lf", db_val); });
}

void KW_set_float(const int index, const int group, const float f_val) {
  // The width pads short numbers on the left: 1.5 is formatted as twelve blanks and 1.500000, and
  // atof skips such blanks. The largest float needs 46 characters, so finite floats do not reach
  // the exponent form.
  kw::guard_void([&] { set_number(index, group, "%20.6f", static_cast<double>(f_val)); });
}

void KW_set_raw(const int index, const int group, const int value) {
  if (!setter_in_range(index, group)) return;
  kw::guard_void([&] { get_record(index, group)->raw_value = value; });
}

void KW_set_quality(const int index, const int group, const int quality) {
  kw::guard_void([&] { set_quality(index, group, quality); });
}

void KW_set_value_safe(const char *keyname, const int group, char *value) {
  if (keyname == nullptr) return;
  kw::guard_void([&] {
    int index = KW_access_kw(keyname);
    if (index == -1 && std::strncmp(keyname, "t_", 2) == 0) {
      // A missing name that begins with t_ is added on the spot. The result of the add is not
      // looked at; the second lookup decides, and another -1 ends in the message below.
      KW_add_kw(keyname, -2, 0);
      index = KW_access_kw(keyname);
    }
    if (index == -1) {
      MSGRPT_printf(MSGRPT_stderr, KW_err_msg_level, "KW_set_value_safe: Keyword %s does not exist\n", keyname);
      kw::fail_call("KW_set_value_safe", "KW_set_value_safe: Keyword %s does not exist", keyname);
      // `value` is an output here: the caller's text is emptied when the keyword cannot be found.
      if (value != nullptr) value[0] = '\0';
      return;
    }
    set_value(index, group, value);
  });
}

// Carries over text and quality; raw values stay behind. Where the source group has no record,
// get_value gives the default, which is then stored in dst_group as a value of its own.
int KW_copy_group(const int src_group, const int dst_group) {
  if (src_group < 0 || src_group > KW_MAX_GROUPS - 1 || dst_group < 0 || dst_group > KW_MAX_GROUPS - 1) {
    MSGRPT_printf(MSGRPT_stderr, "E", "KW_copy_group: groups %d, %d are out of range.", src_group, dst_group);
    kw::fail_call("KW_copy_group", "KW_copy_group: groups %d, %d are out of range.", src_group, dst_group);
    return -1;
  }
  // Copying a group onto itself would turn defaults into stored values, so it ends here as a
  // success.
  if (src_group == dst_group) return 1;
  return kw::guard(-1, [&] {
    char value[KW_VALUE_SIZE];
    for (int index = 0; index < KW_num_keywords; ++index) {
      get_value(index, src_group, value);
      set_value(index, dst_group, value);
      // Starts from 0 for each entry, so a get_quality that writes nothing cannot pass on the
      // quality of the entry before.
      int quality = 0;
      get_quality(index, src_group, &quality);
      // set_quality also marks same-named entries in the window, so among such neighbours the last
      // one copied decides.
      set_quality(index, dst_group, quality);
    }
    return 1;
  });
}

void KW_set_err_msg_level(const char *err_msg_level) {
  // The first letter decides: "Error" sets E, while "e" is refused and the level stays. Messages
  // with a fixed "E", such as those of get_raw, do not follow this setting.
  if (err_msg_level != nullptr && (err_msg_level[0] == 'E' || err_msg_level[0] == 'W')) {
    KW_err_msg_level[0] = err_msg_level[0];
    return;
  }
  MSGRPT_printf(MSGRPT_stderr, "E", "KW_set_err_msg_level: Invalid MSGRPT level: %s; use E or W",
                err_msg_level != nullptr ? err_msg_level : "(null)");
  kw::fail_call("KW_set_err_msg_level", "KW_set_err_msg_level: Invalid MSGRPT level: %s; use E or W",
                                                   err_msg_level != nullptr ? err_msg_level : "(null)");
}

}  // extern "C"
