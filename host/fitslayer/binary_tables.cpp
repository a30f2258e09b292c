// Binary tables: the columns of a table collected until its END card and created at
// once, and rows handed over in the machine's byte order, written in the file's.
#include <fitsio.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "layer.h"

namespace fitslayer {

// The width of a column of CFITSIO type `code` and `repeat` in a row, and the size of
// the numbers to byte-swap in it (offset 0).
Field column_field(int code, long repeat) {
  Field field{0, 0, 1};
  switch (code) {
    case TBIT: field.bytes = (repeat + 7) / 8; break;
    case TSTRING: field.bytes = repeat; break;
    case TSHORT: field.bytes = 2 * repeat; field.swap = 2; break;
    case TLONG: case TFLOAT: field.bytes = 4 * repeat; field.swap = 4; break;
    case TLONGLONG: case TDOUBLE: field.bytes = 8 * repeat; field.swap = 8; break;
    case TCOMPLEX: field.bytes = 8 * repeat; field.swap = 4; break;
    case TDBLCOMPLEX: field.bytes = 16 * repeat; field.swap = 8; break;
    default: field.bytes = repeat; break;  // TBYTE, TLOGICAL
  }
  return field;
}


namespace {

// The plan of `fields`; nothing to reverse where the machine's byte order is the file's
// (`swap_needed` false).
SwapPlan plan_swaps(const std::vector<Field> &fields, bool swap_needed) {
  SwapPlan plan;
  if (!swap_needed) return plan;
  for (const Field &field : fields) {
    std::vector<std::size_t> *offsets = field.swap == 2 ? &plan.by2 : field.swap == 4 ? &plan.by4
                                                                  : field.swap == 8 ? &plan.by8 : nullptr;
    if (offsets == nullptr) continue;
    for (long at = 0; at < field.bytes; at += field.swap) offsets->push_back(static_cast<std::size_t>(field.offset + at));
  }
  return plan;
}

template <class Word, Word (*reverse)(Word)>
void reverse_numbers(const std::vector<std::size_t> &offsets, unsigned char *row) {
  for (std::size_t offset : offsets) {
    Word v;
    std::memcpy(&v, row + offset, sizeof v);
    v = reverse(v);
    std::memcpy(row + offset, &v, sizeof v);
  }
}

std::uint16_t reverse16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t reverse32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t reverse64(std::uint64_t v) { return __builtin_bswap64(v); }

// Copies the `width` bytes of a row from `from` to `to` and turns its numbers to the
// file's byte order by `plan`.
void copy_swapped(const SwapPlan &plan, const unsigned char *from, unsigned char *to, std::size_t width) {
  std::memcpy(to, from, width);
  reverse_numbers<std::uint16_t, reverse16>(plan.by2, to);
  reverse_numbers<std::uint32_t, reverse32>(plan.by4, to);
  reverse_numbers<std::uint64_t, reverse64>(plan.by8, to);
}

// Reads the column formats of the current binary table into f.swap_plan.
int load_fields(File &f) {
  int status = 0, hdu_type = 0;
  fits_get_hdu_type(f.fptr, &hdu_type, &status);
  if (hdu_type != BINARY_TBL) return fail(FITS_E_NO_TABLE, "");
  long ncols = 0, width = 0;
  char comment[FLEN_COMMENT];
  if (fits_read_key_lng(f.fptr, "TFIELDS", &ncols, comment, &status) > 0 ||
      fits_read_key_lng(f.fptr, "NAXIS1", &width, comment, &status) > 0)
    return fail_cfitsio(status);
  std::vector<Field> fields;
  long offset = 0;
  for (long n = 1; n <= ncols; ++n) {
    // The type and repeat CFITSIO parsed from TFORMn when it read the header, as
    // fits_binary_tform gives them; the header is searched for the text only to name a
    // refused column.
    int code = 0;
    long repeat = 0, elem = 0;
    if (fits_get_coltype(f.fptr, static_cast<int>(n), &code, &repeat, &elem, &status) > 0)
      return fail_cfitsio(status);
    if (code < 0) {
      char key[FLEN_KEYWORD], tform[FLEN_VALUE];
      std::snprintf(key, sizeof key, "TFORM%ld", n);
      if (fits_read_key_str(f.fptr, key, tform, comment, &status) > 0) return fail_cfitsio(status);
      return fail(FITS_E_COLUMNS, std::string("variable-length column ") + key + " = " + tform);
    }
    Field field = column_field(code, repeat);
    field.offset = offset;
    offset += field.bytes;
    fields.push_back(field);
  }
  if (offset != width) return fail(FITS_E_COLUMNS, "column formats do not add up to NAXIS1");
  f.swap_plan = plan_swaps(fields, std::endian::native != std::endian::big);
  f.row_width = width;
  f.row.assign(static_cast<std::size_t>(width), 0);
  f.have_fields = true;
  return 1;
}

// The row width of columns of formats `tform` (none variable-length), as
// fits_create_tbl computes NAXIS1; false when CFITSIO refuses one of the formats.
bool formats_width(const std::vector<char *> &tform, long &width) {
  width = 0;
  for (char *text : tform) {
    int code = 0, status = 0;
    long repeat = 0, elem = 0;
    if (fits_binary_tform(text, &code, &repeat, &elem, &status) > 0) {
      fits_clear_errmsg();
      return false;
    }
    width += column_field(code, repeat).bytes;
  }
  return true;
}

// Completes a table whose column cards are written: CFITSIO reads the header's
// structure, the other cards follow, the header is closed and its rows described.
int finish_table(File &f, const std::vector<std::string> &other) {
  int status = 0;
  if (fits_set_hdustruc(f.fptr, &status) > 0) return fail_cfitsio(status);
  for (const std::string &card : other)
    if (!write_to_header(f, card.c_str(), card_keyword(card))) return 0;
  f.state = HeaderState::closed;
  return load_fields(f);
}

}  // namespace

// Creates the binary table collected since FITS_new_table, then writes the column
// cards as handed over and the other cards after them.
int create_table(File &f) {
  std::vector<std::string> other = std::move(f.other_cards);
  std::map<int, PendingColumn> columns = std::move(f.columns);
  std::vector<std::string> column_cards = std::move(f.column_cards);
  f.other_cards.clear();
  f.columns.clear();
  f.column_cards.clear();
  f.state = HeaderState::open;
  int ncols = columns.empty() ? 0 : columns.rbegin()->first;
  if (static_cast<std::size_t>(ncols) != columns.size())
    return fail(FITS_E_COLUMNS, "column numbers do not run from 1 to " + std::to_string(ncols));
  std::vector<char *> ttype, tform, tunit;
  for (auto &[n, col] : columns) {
    if (col.tform.empty()) return fail(FITS_E_COLUMNS, "no TFORM" + std::to_string(n));
    if (col.tform.find_first_of("PQpq") != std::string::npos)
      return fail(FITS_E_COLUMNS, "variable-length column TFORM" + std::to_string(n) + " = " + col.tform);
    ttype.push_back(col.ttype.data());
    tform.push_back(col.tform.data());
    tunit.push_back(col.tunit.data());
  }
  int status = 0;
  if (long width = 0; formats_width(tform, width)) {
    // The table's structural cards as fits_create_tbl writes them for these columns
    // (those of a table without columns, NAXIS1 and TFIELDS set), then the cards as
    // handed over, in their order, right after TFIELDS.
    if (fits_create_tbl(f.fptr, BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, nullptr, &status) > 0 ||
        fits_update_key_lng(f.fptr, "NAXIS1", width, nullptr, &status) > 0 ||
        fits_update_key_lng(f.fptr, "TFIELDS", ncols, nullptr, &status) > 0)
      return fail_cfitsio(status);
    for (const std::string &card : column_cards)
      if (fits_write_record(f.fptr, card.c_str(), &status) > 0) return fail_cfitsio(status);
    return finish_table(f, other);
  }
  // A format CFITSIO refuses: fits_create_tbl reports it.
  if (fits_create_tbl(f.fptr, BINARY_TBL, 0, ncols, ttype.data(), tform.data(), tunit.data(), nullptr, &status) > 0)
    return fail_cfitsio(status);
  // CFITSIO's own column cards give way to the cards as handed over, in their order,
  // right after TFIELDS.
  int nkeys = 0, more = 0;
  if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
  for (int k = nkeys; k >= 1; --k) {
    char card[FLEN_CARD];
    if (fits_read_record(f.fptr, k, card, &status) > 0) return fail_cfitsio(status);
    std::string_view name = card_keyword(card);
    if ((indexed(name, "TTYPE") > 0 || indexed(name, "TFORM") > 0 || indexed(name, "TUNIT") > 0) &&
        fits_delete_record(f.fptr, k, &status) > 0)
      return fail_cfitsio(status);
  }
  char found[FLEN_CARD];
  if (fits_read_card(f.fptr, "TFIELDS", found, &status) > 0) return fail_cfitsio(status);
  for (const std::string &card : column_cards)
    if (fits_insert_card(f.fptr, card.c_str(), &status) > 0) return fail_cfitsio(status);
  return finish_table(f, other);
}

int collect_table_card(File &f, const std::string &card) {
  std::string_view name = card_keyword(card);
  int n = 0;
  std::string PendingColumn::*part = nullptr;
  if ((n = indexed(name, "TTYPE")) > 0) part = &PendingColumn::ttype;
  else if ((n = indexed(name, "TFORM")) > 0) part = &PendingColumn::tform;
  else if ((n = indexed(name, "TUNIT")) > 0) part = &PendingColumn::tunit;
  if (part == nullptr) {
    f.other_cards.push_back(card);
    return 1;
  }
  FITS_CARD_PARTS parts;
  split_card(card, parts);
  if (parts.value == FITS_VALUE_UNCLOSED) return fail(FITS_E_COLUMNS, "cannot read the value of " + std::string(name));
  PendingColumn &col = f.columns[n];
  col.*part = value_text(card, parts);
  f.column_cards.push_back(card);
  return 1;
}

// Ends what the current header still has pending: a table not yet created is created.
int finish_header(File &f) {
  if (f.state == HeaderState::pending_table) return create_table(f);
  return 1;
}

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_new_table(FITS_ID fits) {
  return with_file(fits, Access::write, [&](File &f) {
    if (!finish_header(f) || !note_current_header(f)) return 0;
    f.state = HeaderState::pending_table;
    f.have_fields = false;
    f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_write_row(FITS_ID fits, void *row) {
  return with_file(fits, Access::write, [&](File &f) {
    if (row == nullptr) return fail(FITS_E_ARGUMENT, "no row");
    if (f.state == HeaderState::pending_table) return fail(FITS_E_NO_TABLE, "the table is defined by its END card");
    if (!f.have_fields && !load_fields(f)) return 0;
    int status = 0;
    long nrows = 0;
    if (fits_get_num_rows(f.fptr, &nrows, &status) > 0) return fail_cfitsio(status);
    if (f.row_width == 0) {
      // CFITSIO writes no zero-length rows: only the row count grows.
      if (fits_update_key_lng(f.fptr, "NAXIS2", nrows + 1, nullptr, &status) > 0 ||
          fits_set_hdustruc(f.fptr, &status) > 0)
        return fail_cfitsio(status);
      return 1;
    }
    copy_swapped(f.swap_plan, static_cast<const unsigned char *>(row), f.row.data(), f.row.size());
    if (fits_write_tblbytes(f.fptr, nrows + 1, 1, f.row_width, f.row.data(), &status) > 0)
      return fail_cfitsio(status);
    f.rows_appended = true;
    return 1;
  });
}

}  // extern "C"
