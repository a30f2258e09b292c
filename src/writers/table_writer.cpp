// The table writer: a header layout as binary-table column cards, and one packed row
// of a group's values.
#include <cstring>
#include <limits>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "store/store.h"
#include "writers/cards.h"

namespace {

using namespace kw::fits;
using kw::report_error;

// The row area; 999 columns of at most 8 bytes fill 7,992 bytes of it.
constexpr int kRowSize = 8000;
constexpr int kMaxColumns = 999;

int count_entries(const KW_HEADERS *header) {
  int count = 0;
  for (const KW_ORDER *entry = header->first_keyword; entry != nullptr; entry = entry->next) ++count;
  return count;
}

// A layout of more columns than a table can have is refused before anything is written.
bool too_many_columns(const KW_HEADERS *header, const char *operation) {
  int count = count_entries(header);
  if (count <= kMaxColumns) return false;
  MSGRPT_printf(MSGRPT_stderr, "E", "%s: header %s has %d entries, more than the %d columns of a table", operation,
                header->header_name, count, kMaxColumns);
  kw::note_error(kw::format("%s: header %s has %d entries, more than the %d columns of a table", operation,
                            header->header_name, count, kMaxColumns));
  return true;
}

// A FITS failure of the table writer is an error, as it is to the header writer: both
// its reports are made at "E".
bool write_card(FITS_ID fits_id, const char *keystring) {
  if (FITS_write_keyword(fits_id, keystring) == 1) return true;
  report_error(kw::fits_error_text());
  report_error(kw::format("Error writing %s", keystring));
  return false;
}

int tform_keywords(FITS_ID fits_id, const char *header_name) {
  const KW_HEADERS *header = KW_find_header(header_name);
  if (header == nullptr) return -1;
  if (too_many_columns(header, "KW_tform_keywords")) return -1;
  int ncolumn = 0;
  for (const KW_ORDER *entry = header->first_keyword; entry != nullptr; entry = entry->next) {
    ++ncolumn;
    const KW_INFO *info = entry->kw_info;
    ColumnParts parts;
    split_comment(info != nullptr ? info->comment : "", parts);
    char tcol[4];
    column_tag(ncolumn, tcol);
    char keystring[KW_CARD_SIZE];
    ttype_card(tcol, parts, keystring);
    if (!write_card(fits_id, keystring)) return -1;
    if (std::strcmp(parts.tunit, "_") != 0) {
      tunit_card(tcol, parts, keystring);
      if (!write_card(fits_id, keystring)) return -1;
    }
    tform_card(tcol, column_format(info != nullptr ? info->datatype : 0), keystring);
    if (!write_card(fits_id, keystring)) return -1;
  }
  return write_card(fits_id, "END") ? 1 : -1;
}

// The row area. Fields are packed from its start without gaps, so a row of `at` bytes
// writes every byte before `at`; the bytes after the last row's fields are kept zero
// (`dirty` marks how far a row wrote), so that a table wider than the layout's fields
// gets zeros there, not what an earlier row or the stack held, without clearing the
// whole area for every row.
struct RowArea {
  unsigned char bytes[kRowSize] = {};
  int dirty = 0;

  void finish(int at) {
    if (at < dirty) std::memset(bytes + at, 0, static_cast<std::size_t>(dirty - at));
    dirty = at;
  }
};

thread_local RowArea row_area;

// The fields of one row by the plain rules, every lookup with the report it makes.
// Real fields the values leave unset (a text that is no number, no keyword) hold NaN,
// a table's undefined float; integer fields without a raw value hold 0. Returns the
// row's length.
int plain_row(const KW_HEADERS *header, int group, unsigned char *buffer) {
  int at = 0;
  const bool radix_is_point = point_radix();  // the scans' locale, once a row
  for (const KW_ORDER *entry = header->first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    const int datatype = info != nullptr ? info->datatype : 0;
    const int index = entry->keyword_index;
    const bool valid = index >= 0 && index < KW_num_keywords;  // what KW_get_num gives
    if (datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8) {
      // The value text as KW_get_kw gives it, read where the store holds it.
      char value_buf[KW_VALUE_SIZE];
      value_buf[0] = '\0';
      const char *value = value_buf;
      if (valid) {
        if (kw::store::is_used(index)) {
          kw::store::peek_value(index, group, value_buf, &value);
        } else {
          char name_buf[KW_KEYWORD_SIZE] = "";
          KW_get_kw(index, group, name_buf, value_buf);
        }
      }
      if (info->optional == KW_FIXED) {
        kw::copy_field(value_buf, info->default_val);
        value = value_buf;
      }
      if (datatype == KW_TYPE_REAL4) {
        float number = valid ? scan_float(value, radix_is_point) : std::numeric_limits<float>::quiet_NaN();
        std::memcpy(buffer + at, &number, sizeof number);
        at += 4;
      } else {
        double number = valid ? scan_double(value, radix_is_point) : std::numeric_limits<double>::quiet_NaN();
        std::memcpy(buffer + at, &number, sizeof number);
        at += 8;
      }
    } else {
      int raw_val = 0;
      if (valid && (kw::store::is_used(index) ? kw::store::peek_raw(index, group, &raw_val)
                                              : KW_get_raw(index, group, &raw_val)) != 1)
        raw_val = 0;
      std::memcpy(buffer + at, &raw_val, sizeof raw_val);
      at += 4;
    }
  }
  return at;
}

}  // namespace

namespace kw::fits {

// The same row in one walk, where every field is found without a report: the layout
// has at most kMaxColumns entries, the group number has room in the store, each entry's
// keyword is a used entry with a record for the group (or, for a real field, no record
// and a default), and every text it reads is terminated within its field. Returns the
// row's length, or -1 as soon as any of that does not hold, having reported nothing;
// the plain rules then build the row (plain_row), with their reports.
int quick_row(const KW_HEADERS *header, int group, unsigned char *buffer) {
  if (KW_array == nullptr || group < 0 || group > KW_MAX_GROUPS - 1) return -1;
  const KW_ENTRY *const table = KW_array;  // record lookups never move the table
  const int used = KW_num_keywords;
  const bool radix_is_point = point_radix();
  const std::size_t slot = static_cast<std::size_t>(group);
  const kw::store::RecordSlot *slots = kw::store::g_slots.data();
  std::size_t nslots = kw::store::g_slots.size();
  int at = 0, count = 0;
  for (const KW_ORDER *entry = header->first_keyword; entry != nullptr; entry = entry->next) {
    if (++count > kMaxColumns) return -1;
    const KW_INFO *info = entry->kw_info;
    const int index = entry->keyword_index;
    if (info == nullptr || index < 0 || index >= used) return -1;
    const int datatype = info->datatype;
    // find_record's quick case on the slots as they stand (a slow lookup may move them).
    const KW_GROUP_STRUCT *rec = nullptr;
    if (static_cast<std::size_t>(index) < nslots) {
      const kw::store::RecordSlot &s = slots[index];
      if (s.head == table[index].group_vals && slot < s.by_group.size()) rec = s.by_group[slot];
    }
    if (rec == nullptr) {
      rec = kw::store::find_record(index, group);
      slots = kw::store::g_slots.data();
      nslots = kw::store::g_slots.size();
    }
    if (datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8) {
      const char *value;
      if (info->optional == KW_FIXED) {
        value = info->default_val;
        if (std::memchr(value, '\0', KW_DEFAULT_SIZE) == nullptr) return -1;
      } else if (rec != nullptr) {
        value = rec->value_string;
        if (value[KW_VALUE_SIZE - 1] != '\0') return -1;
      } else {
        value = table[index].default_val;
        if (std::memchr(value, '\0', KW_DEFAULT_SIZE) == nullptr) return -1;
      }
      if (datatype == KW_TYPE_REAL4) {
        const float number = scan_float(value, radix_is_point);
        std::memcpy(buffer + at, &number, sizeof number);
        at += 4;
      } else {
        const double number = scan_double(value, radix_is_point);
        std::memcpy(buffer + at, &number, sizeof number);
        at += 8;
      }
    } else {
      if (rec == nullptr) return -1;
      std::memcpy(buffer + at, &rec->raw_value, sizeof rec->raw_value);
      at += 4;
    }
  }
  return at;
}

// The row by the plain rules, after the layout's size is checked (for the tests, which
// hold quick_row against it).
int plain_row_of(const KW_HEADERS *header, int group, unsigned char *buffer) {
  if (too_many_columns(header, "KW_tform_row")) return -1;
  return plain_row(header, group, buffer);
}

}  // namespace kw::fits

namespace {

int tform_row(FITS_ID fits_id, int group, const char *header_name) {
  const KW_HEADERS *header = KW_find_header(header_name);
  if (header == nullptr) return -1;
  RowArea &area = row_area;
  int at = kw::fits::quick_row(header, group, area.bytes);
  if (at < 0) {
    if (too_many_columns(header, "KW_tform_row")) {
      std::memset(area.bytes, 0, sizeof area.bytes);  // whatever the quick walk wrote
      area.dirty = 0;
      return -1;
    }
    at = plain_row(header, group, area.bytes);
  }
  area.finish(at);
  if (FITS_write_row(fits_id, area.bytes) == 1) return 1;
  report_error(kw::fits_error_text());
  report_error(kw::format("Error writing table row: %d", group));
  return -1;
}

}  // namespace

extern "C" {

int KW_tform_keywords(FITS_ID fits_id, const char *header_name) {
  return kw::Call::run("KW_tform_keywords", -1, [](int r) { return r != 1; },
                       [&] { return tform_keywords(fits_id, header_name); });
}

int KW_tform_row(FITS_ID fits_id, const int group, const char *header_name) {
  return kw::Call::run("KW_tform_row", -1, [](int r) { return r != 1; },
                       [&] { return tform_row(fits_id, group, header_name); });
}

}  // extern "C"
