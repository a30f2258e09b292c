// The headers of a file open for writing and their cards: a new image header, moving
// among the headers, structural cards checked against the header, keyword deletion and
// the reading of cards.
#include <fitsio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "layer.h"

namespace fitslayer {

namespace {

// Column keywords that the rows of a binary table depend on.
bool is_column_keyword(std::string_view name) {
  for (std::string_view prefix : {"TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL", "TDIM", "TDISP"})
    if (indexed(name, prefix) > 0) return true;
  return name == "THEAP";
}

// The type of a structural keyword's value: T or F for SIMPLE and EXTEND, a string for
// XTENSION, an integer for the others.
int structural_type(std::string_view name) {
  if (name == "SIMPLE" || name == "EXTEND") return FITS_TYPE_LOGICAL;
  if (name == "XTENSION") return FITS_TYPE_STRING;
  return FITS_TYPE_INTEGER;
}

// A whole number that the value's text (a string's text, anything else as written)
// is, or false.
bool integer_value(const std::string &text, long &out) {
  char *end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0;
}

// A structural card for a header that exists in CFITSIO: replaced in place when its
// value agrees with the header (or may change freely), the image resized for a new
// BITPIX, NAXIS or NAXISn, refused otherwise.
int write_structural(File &f, const std::string &name, const std::string &card) {
  if (!update_row_count(f)) return 0;
  int status = 0;
  char old_card[FLEN_CARD];
  if (fits_read_card(f.fptr, name.c_str(), old_card, &status) > 0) {
    fits_clear_errmsg();
    return fail(FITS_E_STRUCTURE, name + " is not a keyword of this header");
  }
  FITS_CARD_PARTS old_parts, new_parts;
  split_card(old_card, old_parts);
  split_card(card, new_parts);
  if (old_parts.value == FITS_VALUE_UNCLOSED || new_parts.value == FITS_VALUE_UNCLOSED)
    return fail(FITS_E_STRUCTURE, "cannot read the value of " + name);
  const std::string new_value(value_field(card, new_parts));
  // A value of another type than the keyword's would leave a header no reader takes.
  if (value_type(new_value) != structural_type(name))
    return fail(FITS_E_STRUCTURE, name + " = " + new_value + " would change the structure of the header");
  if (!same_value(value_field(old_card, old_parts), new_value) && name != "EXTEND") {
    int hdu_type = 0;
    fits_get_hdu_type(f.fptr, &hdu_type, &status);
    int axis = indexed(name, "NAXIS");
    long number = 0;
    if (hdu_type != IMAGE_HDU || !(name == "BITPIX" || name == "NAXIS" || axis > 0) ||
        !integer_value(value_text(card, new_parts), number))
      return fail(FITS_E_STRUCTURE, name + " = " + new_value + " would change the structure of the header");
    int bitpix = 0, naxis = 0;
    long naxes[999] = {};
    if (fits_get_img_param(f.fptr, 999, &bitpix, &naxis, naxes, &status) > 0) return fail_cfitsio(status);
    if (name == "BITPIX") {
      if (number != 8 && number != 16 && number != 32 && number != 64 && number != -32 && number != -64)
        return fail(FITS_E_STRUCTURE, "BITPIX = " + new_value + " is no FITS data type");
      bitpix = static_cast<int>(number);
    } else if (name == "NAXIS") {
      if (number < 0 || number > 999) return fail(FITS_E_STRUCTURE, "NAXIS = " + new_value + " is out of range");
      for (long i = naxis; i < number; ++i) naxes[i] = 0;
      naxis = static_cast<int>(number);
    } else {
      if (number < 0) return fail(FITS_E_STRUCTURE, name + " = " + new_value + " is negative");
      naxes[axis - 1] = number;
    }
    if (fits_resize_img(f.fptr, bitpix, naxis, naxes, &status) > 0) return fail_cfitsio(status);
  }
  if (fits_update_card(f.fptr, name.c_str(), card.c_str(), &status) > 0) return fail_cfitsio(status);
  return 1;
}

}  // namespace

// CFITSIO counts the rows appended to a binary table in NAXIS2 only when it rewrites
// the header, which it does on leaving it. A call that reads the header, or compares a
// card with it, has it rewritten first: once after any number of rows.
int update_row_count(File &f) {
  if (!f.rows_appended) return 1;
  f.rows_appended = false;
  int status = 0;
  if (fits_set_hdustruc(f.fptr, &status) > 0) return fail_cfitsio(status);
  return 1;
}

int note_current_header(File &f) {
  if (f.kind != Kind::created && f.kind != Kind::memory) return 1;
  int status = 0, hdu = 0, nkeys = 0, more = 0, type = 0;
  fits_get_hdu_num(f.fptr, &hdu);
  if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0 || fits_get_hdu_type(f.fptr, &type, &status) > 0)
    return fail_cfitsio(status);
  // A reader counts the cards before END less the blank ones right before it.
  long cards = nkeys;
  for (; cards > 0; --cards) {
    char card[FLEN_CARD];
    if (fits_read_record(f.fptr, static_cast<int>(cards), card, &status) > 0) return fail_cfitsio(status);
    if (card[std::strspn(card, " ")] != '\0') break;
  }
  long rows = 0;
  if (type == BINARY_TBL && fits_get_num_rows(f.fptr, &rows, &status) > 0) return fail_cfitsio(status);
  if (hdu < 1) return 1;
  if (f.written.size() < static_cast<std::size_t>(hdu)) f.written.resize(static_cast<std::size_t>(hdu), {-1, -1});
  f.written[static_cast<std::size_t>(hdu - 1)] = {cards, rows};
  return 1;
}

// Writes a card other than END into the open header; `name` is its card_keyword.
int write_to_header(File &f, const char *card, std::string_view name) {
  if (is_structural(name)) return write_structural(f, std::string(name), card);
  int status = 0;
  if (fits_write_record(f.fptr, card, &status) > 0) return fail_cfitsio(status);
  return 1;
}

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_new_image(FITS_ID fits) {
  return with_file(fits, Access::write, [&](File &f) {
    if (!finish_header(f) || !note_current_header(f)) return 0;
    int status = 0;
    if (fits_create_img(f.fptr, BYTE_IMG, 0, nullptr, &status) > 0) return fail_cfitsio(status);
    f.state = HeaderState::open;
    f.have_fields = false;
    f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_move_to(FITS_ID fits, int hdu) {
  return with_file(fits, Access::read, [&](File &f) {
    if (!finish_header(f)) return 0;
    if (hdu < 1) return fail(FITS_E_ARGUMENT, "header numbers start at 1");
    if (f.kind == Kind::readonly) {
      // The walk at opening found every header; the current one stays after a failure.
      if (static_cast<std::size_t>(hdu) > f.headers.size())
        return fail(END_OF_FILE, "no header " + std::to_string(hdu) + " in " + f.path + ", which has " +
                                     std::to_string(f.headers.size()));
      f.current = static_cast<std::size_t>(hdu - 1);
      f.have_cards = false;
      return 1;
    }
    f.have_cards = false;
    if (!note_current_header(f)) return 0;
    bool damaged = f.damaged;
    int status = 0, type = 0, before = 1;
    fits_get_hdu_num(f.fptr, &before);
    if (fits_movabs_hdu(f.fptr, hdu, &type, &status) > 0) {
      int code = fail_cfitsio(status);
      // Asking for a header beyond the last one harms nothing; the current header
      // stays the one it was.
      if (status == END_OF_FILE) {
        f.damaged = damaged;
        status = 0;
        fits_movabs_hdu(f.fptr, before, &type, &status);
        fits_clear_errmsg();
      }
      return code;
    }
    f.state = HeaderState::open;
    f.have_fields = false;
    if (hdu != before) f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_write_keyword(FITS_ID fits, const char *card) {
  return with_file(fits, Access::write, [&](File &f) {
    std::size_t len = card == nullptr ? 0 : std::strlen(card);
    if (len == 0 || len > 80) return fail(FITS_E_ARGUMENT, "a card has 1 to 80 characters");
    if (f.state == HeaderState::closed) return fail(FITS_E_CLOSED, card);
    const std::string_view name = card_keyword(card);
    if (name == "END") {
      if (f.state == HeaderState::pending_table) return create_table(f);
      f.state = HeaderState::closed;
      return 1;
    }
    if (f.state == HeaderState::pending_table) return collect_table_card(f, card);
    return write_to_header(f, card, name);
  });
}

int FITS_delete_keywords(FITS_ID fits, int *count) {
  return with_file(fits, Access::write, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    int deleted = 0;
    if (f.state == HeaderState::pending_table) {
      deleted = static_cast<int>(f.other_cards.size());
      f.other_cards.clear();
      *count = deleted;
      return 1;
    }
    int status = 0, nkeys = 0, more = 0, hdu_type = 0;
    fits_get_hdu_type(f.fptr, &hdu_type, &status);
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    for (int k = nkeys; k >= 1; --k) {
      char card[FLEN_CARD];
      if (fits_read_record(f.fptr, k, card, &status) > 0) return fail_cfitsio(status);
      std::string_view name = card_keyword(card);
      if (is_structural(name) || (hdu_type == BINARY_TBL && is_column_keyword(name))) continue;
      if (fits_delete_record(f.fptr, k, &status) > 0) return fail_cfitsio(status);
      ++deleted;
      *count = deleted;
    }
    *count = deleted;
    return 1;
  });
}

int FITS_written_contents(FITS_ID fits, int *headers, long *cards, long *rows) {
  return with_file(fits, Access::read, [&](File &f) {
    if (headers == nullptr || cards == nullptr || rows == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind != Kind::created && f.kind != Kind::memory) return fail(FITS_E_ARGUMENT, "counts only a file it writes");
    if (f.state == HeaderState::pending_table) return fail(FITS_E_ARGUMENT, "a table is still to be created");
    // Counting changes nothing: a failure here leaves the file as sound as it was.
    const bool damaged = f.damaged;
    const int noted = note_current_header(f);
    f.damaged = damaged;
    if (!noted) return 0;
    int status = 0, n = 0;
    if (fits_get_num_hdus(f.fptr, &n, &status) > 0) return fail_cfitsio(status);
    if (static_cast<std::size_t>(n) != f.written.size()) return fail(FITS_E_ARGUMENT, "headers not counted");
    long total_cards = 0, total_rows = 0;
    for (const auto &[c, r] : f.written) {
      if (c < 0) return fail(FITS_E_ARGUMENT, "headers not counted");
      total_cards += c;
      total_rows += r;
    }
    *headers = n;
    *cards = total_cards;
    *rows = total_rows;
    return 1;
  });
}

int FITS_num_headers(FITS_ID fits, int *count) {
  return with_file(fits, Access::read, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind == Kind::readonly) {
      *count = static_cast<int>(f.headers.size());
      return 1;
    }
    if (!finish_header(f)) return 0;
    int status = 0, n = 0;
    if (fits_get_num_hdus(f.fptr, &n, &status) > 0) return fail_cfitsio(status);
    *count = n;
    return 1;
  });
}

int FITS_num_cards(FITS_ID fits, int *count) {
  return with_file(fits, Access::read, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind == Kind::readonly) {
      if (!read_header_cards(f)) return 0;
      *count = f.header_card_count;
      return 1;
    }
    if (!finish_header(f) || !update_row_count(f)) return 0;
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    *count = nkeys;
    return 1;
  });
}

int FITS_find_card(FITS_ID fits, const char *name, int *n, char *card) {
  return with_file(fits, Access::read, [&](File &f) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > 8 || n == nullptr)
      return fail(FITS_E_ARGUMENT, "a keyword name has 1 to 8 characters");
    const std::string_view wanted(name);
    if (f.kind == Kind::readonly) {
      if (!read_header_cards(f)) return 0;
      for (int i = 1; i <= f.header_card_count; ++i) {
        if (card_keyword(std::string_view(f.header_cards.data() + static_cast<std::size_t>(i - 1) * 80, 80)) != wanted)
          continue;
        *n = i;
        if (card != nullptr) copy_header_card(f, i, card);
        return 1;
      }
      return fail(KEY_NO_EXIST, std::string(name) + " is not in the header");
    }
    if (!finish_header(f) || !update_row_count(f)) return 0;
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    for (int i = 1; i <= nkeys; ++i) {
      char text[FLEN_CARD];
      if (fits_read_record(f.fptr, i, text, &status) > 0) return fail_cfitsio(status);
      if (card_keyword(text) != wanted) continue;
      *n = i;
      if (card != nullptr) {
        const std::size_t len = std::strlen(text);
        std::memcpy(card, text, len);
        std::memset(card + len, ' ', 80 - len);
        card[80] = '\0';
      }
      return 1;
    }
    return fail(KEY_NO_EXIST, std::string(name) + " is not in the header");
  });
}

int FITS_insert_card(FITS_ID fits, int n, const char *card) {
  return with_file(fits, Access::write, [&](File &f) {
    const std::size_t len = card == nullptr ? 0 : std::strlen(card);
    if (len == 0 || len > 80) return fail(FITS_E_ARGUMENT, "a card has 1 to 80 characters");
    const std::string_view name = card_keyword(card);
    if (is_structural(name) || name == "END")
      return fail(FITS_E_STRUCTURE, std::string(name) + " is placed by the header's structure, not inserted");
    if (!finish_header(f) || !update_row_count(f)) return 0;
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    if (n < 1 || n > nkeys + 1)
      return fail(KEY_OUT_BOUNDS, "no place " + std::to_string(n) + " in a header of " + std::to_string(nkeys));
    char text[FLEN_CARD];
    std::snprintf(text, sizeof text, "%s", card);
    if (fits_insert_record(f.fptr, n, text, &status) > 0) return fail_cfitsio(status);
    return 1;
  });
}

int FITS_read_card(FITS_ID fits, int n, char *card) {
  // A card of a read-only file's header read before costs no CFITSIO call.
  if (File *f = file_of(fits); f != nullptr && f->have_cards && card != nullptr && n >= 1 &&
                               n <= f->header_card_count) {
    copy_header_card(*f, n, card);
    return 1;
  }
  return with_file(fits, Access::read, [&](File &f) {
    if (card == nullptr) return fail(FITS_E_ARGUMENT, "no card");
    if (n < 1) return fail(FITS_E_ARGUMENT, "card numbers start at 1");
    if (f.kind == Kind::readonly) {
      if (!read_header_cards(f)) return 0;
      if (n > f.header_card_count)
        return fail(KEY_OUT_BOUNDS,
                    "no card " + std::to_string(n) + " in a header of " + std::to_string(f.header_card_count));
      copy_header_card(f, n, card);
      return 1;
    }
    if (!finish_header(f) || !update_row_count(f)) return 0;
    // CFITSIO hands out the END card as the card after the last: the count decides.
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    if (n > nkeys)
      return fail(KEY_OUT_BOUNDS, "no card " + std::to_string(n) + " in a header of " + std::to_string(nkeys));
    char text[FLEN_CARD];
    if (fits_read_record(f.fptr, n, text, &status) > 0) return fail_cfitsio(status);
    // CFITSIO drops the trailing blanks; the card gets its 80 columns back.
    std::size_t len = std::strlen(text);
    std::memcpy(card, text, len);
    std::memset(card + len, ' ', 80 - len);
    card[80] = '\0';
    return 1;
  });
}

}  // extern "C"
