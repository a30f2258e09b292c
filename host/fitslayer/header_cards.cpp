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

bool is_structural(std::string_view name) {
  switch (name.size()) {  // most names are told apart by their length alone
    case 5: return name == "NAXIS";
    case 6:
      return name == "SIMPLE" || name == "BITPIX" || name == "EXTEND" || name == "PCOUNT" || name == "GCOUNT" ||
             indexed(name, "NAXIS") > 0;
    case 7: return name == "TFIELDS" || indexed(name, "NAXIS") > 0;
    case 8: return name == "XTENSION" || indexed(name, "NAXIS") > 0;
    default: return false;
  }
}

// Column keywords that the rows of a binary table depend on.
bool is_column_keyword(std::string_view name) {
  for (std::string_view prefix : {"TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL", "TDIM", "TDISP"})
    if (indexed(name, prefix) > 0) return true;
  return name == "THEAP";
}

}  // namespace

// The value field of a card as CFITSIO parses it (quotes kept for strings).
bool card_value(const std::string &card, std::string &value, std::string &comment) {
  char v[FLEN_VALUE] = "", c[FLEN_COMMENT] = "";
  std::string copy = card;
  int status = 0;
  if (fits_parse_value(copy.data(), v, c, &status) > 0) {
    fits_clear_errmsg();
    return false;
  }
  value = v;
  comment = c;
  return true;
}

// A quoted FITS string without its quotes, doubled quotes made single and trailing
// blanks removed; any other text unchanged but for surrounding blanks.
std::string unquote(const std::string &value) {
  if (value.empty() || value[0] != '\'') {
    std::size_t b = value.find_first_not_of(' '), e = value.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  }
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\'') {
      if (i + 1 < value.size() && value[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      break;
    }
    out += value[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

// True when two value fields mean the same: equal strings, equal numbers or equal
// logical letters.
bool same_value(const std::string &a, const std::string &b) {
  std::string ua = unquote(a), ub = unquote(b);
  if (ua == ub) return true;
  if ((!a.empty() && a[0] == '\'') || (!b.empty() && b[0] == '\'')) return false;
  char *ea = nullptr, *eb = nullptr;
  double da = std::strtod(ua.c_str(), &ea), db = std::strtod(ub.c_str(), &eb);
  return !ua.empty() && !ub.empty() && *ea == '\0' && *eb == '\0' && da == db;
}

// A whole-number value field, or false.
bool integer_value(const std::string &value, long &out) {
  std::string text = unquote(value);
  char *end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0;
}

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
  std::string old_value, new_value, ignored;
  if (!card_value(old_card, old_value, ignored) || !card_value(card, new_value, ignored))
    return fail(FITS_E_STRUCTURE, "cannot read the value of " + name);
  if (!same_value(old_value, new_value) && name != "EXTEND") {
    int hdu_type = 0;
    fits_get_hdu_type(f.fptr, &hdu_type, &status);
    int axis = indexed(name, "NAXIS");
    long number = 0;
    if (hdu_type != IMAGE_HDU || !(name == "BITPIX" || name == "NAXIS" || axis > 0) ||
        !integer_value(new_value, number))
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
