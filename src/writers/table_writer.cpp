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
void report_error(const std::string &msg) {
  MSGRPT_report_c("E", msg.c_str(), &MSGRPT_stderr);
  kw::note_error(msg);
}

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

int tform_row(FITS_ID fits_id, int group, const char *header_name) {
  const KW_HEADERS *header = KW_find_header(header_name);
  if (header == nullptr) return -1;
  if (too_many_columns(header, "KW_tform_row")) return -1;
  // Real fields the values leave unset (a text that is no number, no keyword) hold
  // NaN, a table's undefined float; integer fields without a raw value hold 0.
  unsigned char buffer[kRowSize] = {};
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
  if (FITS_write_row(fits_id, buffer) == 1) return 1;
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
