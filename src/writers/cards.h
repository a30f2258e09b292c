// Card formatting for the FITS writers: pure functions from the texts of one layout
// entry to 80-column header cards, table column cards and row fields.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "kw_public.h"

namespace kw::fits {

// Longest value text after its single quotes are doubled.
inline constexpr int kDoubledSize = 2 * (KW_VALUE_SIZE - 1) + 1;

// What one layout entry holds by the time its card is built: the upper-cased name,
// the value text (already the default for a fixed keyword) and the definition.
struct EntryText {
  int keyword_index;
  const char *name;
  const char *value;
  const char *comment;
  int datatype;
  int optional;
  // The name and the comment lie in fields of KW_KEYWORD_SIZE and KW_COMMENT_SIZE
  // bytes, all of them readable, as the records hold them: they are then read a word
  // and a chunk at a time. Otherwise no byte past their NULs is read.
  bool in_fields = false;
};

// What building a card found worth a report.
enum class CardNote {
  none,
  skipped,          // an optional keyword with a blank value: no card
  cut_to_68,        // a string value of more than 68 characters after doubling, cut
  over_width,       // a string value longer than its declared width, written whole
  not_finite,       // a real value that is NaN or infinite, written undefined
  too_long,         // a numeric value of more than 70 characters, written undefined
};

// Widest numeric value text that stands whole in a card: columns 11 to 80.
inline constexpr int kNumericWidth = 70;

struct Card {
  char text[KW_CARD_SIZE];
  CardNote note;
  int length;                 // the doubled string's length, for the string notes; the
                              // numeric value's length, for too_long
  char doubled[kDoubledSize]; // the doubled string, for the string notes
};

// True when `text` holds a lower-case letter: upper-casing anything else changes
// nothing, so it is skipped.
bool has_lower_case(const char *text);
// The same for a name in a field of KW_KEYWORD_SIZE bytes (all of them readable),
// a word at a time.
inline bool name_has_lower_case(const char *name) {
  std::uint64_t words[2];
  std::memcpy(&words[0], name, 8);
  std::memcpy(&words[1], name + KW_KEYWORD_SIZE - 8, 8);  // bytes 7 to 14
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  for (std::uint64_t v : words) {
    const std::uint64_t nuls = (v - ones) & ~v & highs;
    const std::uint64_t before = ((nuls & (0 - nuls)) >> 7) - 1;  // the bytes before the first NUL
    // The high bit of each byte from 'a' to 'z' (bytes of 0x80 and above excluded).
    const std::uint64_t low7 = v & ~highs;
    const std::uint64_t lower = (low7 + (0x7f - 'z') * ones) ^ highs;  // high bit clear when above 'z'
    const std::uint64_t from_a = low7 + (0x80 - 'a') * ones;             // high bit set from 'a' on
    if ((lower & from_a & ~v & highs & before) != 0) return true;
    if (nuls != 0) return false;
  }
  return false;
}

// True when a layout entry makes a card of blanks alone: the blank entry (keyword
// index 0) with a comment of at most 4 characters. Such a card has no name.
inline bool is_blank_card(int keyword_index, const char *comment) {
  return keyword_index == 0 && strnlen(comment, 5) <= 4;
}

// Builds the card of one layout entry (or the note `skipped`).
void build_card(const EntryText &entry, Card &card);

// The value text of a numeric keyword as it goes into the card: blank replacements by
// data type and the real-number form. `out` holds `size` bytes. Returns false for a
// real value whose text, as a FITS reader takes it (D exponents included), is NaN or
// infinite (1e9999 too), which leaves `out` empty.
bool numeric_value(int datatype, const char *value, char *out, int size);

// Card name tag of column `ncolumn`: "1  ", "10 ", "100".
void column_tag(int ncolumn, char (&tag)[4]);

// The three parts of a column comment: name, unit and description. A missing name
// or description is empty; a missing unit is "_", which writes no TUNIT card.
struct ColumnParts {
  char ttype[KW_COMMENT_SIZE];
  char tunit[KW_COMMENT_SIZE];
  char tcmt[KW_COMMENT_SIZE];
};
void split_comment(const char *comment, ColumnParts &parts);

// The format letter and description of a column by data type, and its width in bytes.
struct ColumnFormat {
  const char *letter;
  const char *description;
  int bytes;
};
ColumnFormat column_format(int datatype);

// The TTYPE, TUNIT and TFORM cards of one column (TUNIT cut to 80 columns).
void ttype_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]);
void tunit_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]);
void tform_card(const char (&tag)[4], const ColumnFormat &format, char (&card)[KW_CARD_SIZE]);

// Row fields scanned from a value text; NaN, the FITS mark of an undefined float, when
// the text does not scan as a number.
float scan_float(const char *value);
double scan_double(const char *value);
bool point_radix();

namespace detail {

// strtof and strtod, NaN when nothing scans.
float c_scan_float(const char *value);
double c_scan_double(const char *value);

// strtof and strtod for the texts std::from_chars reads as they do, which it reads
// without their cost: blanks, then a decimal number (an optional sign, digits with a
// point, an optional exponent), in a locale whose radix is the point. False for every
// other text (hexadecimal, INF, NAN, a comma radix, out of range), which is left to
// the C library.
template <class T>
[[gnu::always_inline]] inline bool quick_scan(const char *value, T &number) {
  // The common text: a digit from 1 to 9 first, or a minus and one; no blank, sign or
  // prefix to look at.
  const char first = value[0] == '-' ? value[1] : value[0];
  if (first >= '1' && first <= '9') {
    const auto [end, error] = std::from_chars(value, value + strnlen(value, 4 * KW_VALUE_SIZE), number);
    if (error == std::errc()) return true;
    return false;
  }
  const char *p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+') ++p;
  const char *digits = *p == '-' ? p + 1 : p;
  const bool number_starts =
      (*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9');
  const bool hexadecimal = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (!number_starts || hexadecimal || (p != value && p[-1] == '+' && *p == '-')) return false;
  const auto [end, error] = std::from_chars(p, p + strnlen(p, 4 * KW_VALUE_SIZE), number);
  return error == std::errc() && end != p;
}

}  // namespace detail

// The same, told whether the radix of the current locale is the point (point_radix).
[[gnu::always_inline]] inline float scan_float(const char *value, bool radix_is_point) {
  float number;
  if (radix_is_point && detail::quick_scan(value, number)) return number;
  return detail::c_scan_float(value);
}

[[gnu::always_inline]] inline double scan_double(const char *value, bool radix_is_point) {
  double number;
  if (radix_is_point && detail::quick_scan(value, number)) return number;
  return detail::c_scan_double(value);
}

// The fields of one table row of `header` for `group` into `buffer`, and the row's
// length: in one walk where no field needs a report (-1, nothing reported, when one
// does), and by the plain rules with every report (-1 after the report of a layout of
// more than 999 entries). The table writer takes the first and falls back on the
// second; the tests hold them against each other.
int quick_row(const KW_HEADERS *header, int group, unsigned char *buffer);
int plain_row_of(const KW_HEADERS *header, int group, unsigned char *buffer);

}  // namespace kw::fits
