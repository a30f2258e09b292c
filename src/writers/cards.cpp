// Card formatting for the FITS writers: header cards by data type, table column cards
// and the numbers of row fields, all in fixed work texts and without any state.
#include "writers/cards.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/internal.h"
#include "strutil.h"

namespace kw::fits {

namespace {

bool has_non_blank(const char *text) { return text[std::strspn(text, " ")] != '\0'; }

void put_name_field(char *dst, const char *name);
void put_comment_field(char *dst, const char *comment, std::size_t width);

// The name and the comment of `entry` in a blank card, in their columns: read a word
// and a chunk at a time when they lie in record fields, a character at a time else.
void put_name(char *dst, const EntryText &entry) {
  if (entry.in_fields) {
    put_name_field(dst, entry.name);
    return;
  }
  for (std::size_t i = 0; i < 8 && entry.name[i] != '\0'; ++i) dst[i] = entry.name[i];
}

void put_comment(char *dst, const EntryText &entry, std::size_t width) {
  if (entry.in_fields) {
    put_comment_field(dst, entry.comment, width);
    return;
  }
  std::memcpy(dst, entry.comment, strnlen(entry.comment, width));
}

// The card is laid out over blanks: columns 1 to 80 blank and terminated.
void blank_card(char (&text)[KW_CARD_SIZE]) {
  std::memset(text, ' ', KW_CARD_SIZE - 1);
  text[KW_CARD_SIZE - 1] = '\0';
}

// The name in columns 1 to 8 of a blank card: its first 8 characters, up to its NUL.
// `name` lies in a field of KW_KEYWORD_SIZE bytes.
void put_name_field(char *dst, const char *name) {
  std::uint64_t v;
  std::memcpy(&v, name, sizeof v);
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const std::uint64_t nuls = (v - ones) & ~v & highs;           // the first NUL's flag is its lowest
  const std::uint64_t before = ((nuls & (0 - nuls)) >> 7) - 1;  // the bytes before it, or all
  v = (v & before) | (0x2020202020202020ULL & ~before);
  std::memcpy(dst, &v, sizeof v);
}

// The first `width` (at most 48) characters of the comment, up to its NUL, from `dst`
// on in a blank card; `comment` lies in a field of KW_COMMENT_SIZE bytes. Writes up to
// 16 bytes past the width, which the card's own bytes (and its terminator) cover later.
void put_comment_field(char *dst, const char *comment, std::size_t width) {
  static_assert(KW_COMMENT_SIZE >= 48, "the comment field holds three chunks of 16");
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), blanks = _mm_set1_epi8(' ');
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (std::size_t at = 0; at < width; at += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(comment + at));
    const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    std::size_t end = nul != 0 ? static_cast<std::size_t>(__builtin_ctz(nul)) : 16;
    if (at + end > width) end = width - at;
    if (end < 16) {  // blanks from the NUL (or the width) on
      const __m128i kept = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(end)));
      v = _mm_or_si128(_mm_and_si128(kept, v), _mm_andnot_si128(kept, blanks));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), v);
    if (nul != 0) return;  // the rest stays blank
  }
#else
  std::size_t n = strnlen(comment, width);
  std::memcpy(dst, comment, n);
#endif
}

// Column placement, as "%-N.Ns" would do it, without the cost of printf: writes
// exactly `width` characters and returns the position after them.
char *put_left(char *dst, const char *src, std::size_t width) {
  std::size_t n = strnlen(src, width);
  std::memcpy(dst, src, n);
  std::memset(dst + n, ' ', width - n);
  return dst + width;
}

char *put(char *dst, const char *text, std::size_t n) {
  std::memcpy(dst, text, n);
  return dst + n;
}

// The string card: the value with its quotes doubled, padded to its declared width
// (at most 68, so that the closing quote stands in column 80 at the latest), then
// " / " and the comment, all cut to 70 columns after "= ".
void string_card(const EntryText &entry, Card &card) {
  int length = 0;
  for (const char *p = entry.value; *p != '\0' && length < kDoubledSize - 2; ++p) {
    card.doubled[length++] = *p;
    if (*p == '\'') card.doubled[length++] = '\'';
  }
  card.doubled[length] = '\0';
  card.length = length;
  const int width = entry.datatype;
  if (length <= 68) {
    const int content = length > width ? length : (width > 68 ? 68 : width);
    if (content <= 18) {
      // The quoted value in columns 11 to 30 (a quote, the text padded to its width, a
      // quote), then " / " and the comment, as a numeric card has them.
      if (length > width) card.note = CardNote::over_width;
      blank_card(card.text);
      put_name(card.text, entry);
      card.text[8] = '=';
      card.text[10] = '\'';
      std::memcpy(card.text + 11, card.doubled, static_cast<std::size_t>(length));
      card.text[11 + content] = '\'';
      card.text[31] = '/';
      put_comment(card.text + 33, entry, 47);
      card.text[80] = '\0';
      return;
    }
  }
  char *out = put_left(card.text, entry.name, 8);
  if (length > 68) {
    card.note = CardNote::cut_to_68;
    // Every quote of the doubled text starts a pair. A cut through a pair would end
    // the card in '' (a quote of the text) and leave the string unclosed, so such a
    // cut falls before the pair and the closing quote stands in column 79.
    int kept = 0;
    while (kept < 68) kept += card.doubled[kept] == '\'' ? 2 : 1;
    if (kept > 68) kept -= 2;
    out = put(out, "= '", 3);
    out = put(out, card.doubled, static_cast<std::size_t>(kept));
    *out++ = '\'';
    std::memset(out, ' ', static_cast<std::size_t>(68 - kept));
    out[68 - kept] = '\0';
    return;
  }
  // The field: quote, value (padded), quote, blanks to 20 columns for a short value,
  // " / ", comment; the card takes its first 70 characters.
  char field[1 + 68 + 1 + 18 + 3 + KW_COMMENT_SIZE];
  char *f = field;
  *f++ = '\'';
  int content;
  if (length > width) {
    card.note = CardNote::over_width;
    f = put(f, card.doubled, static_cast<std::size_t>(length));
    content = length;
  } else {
    content = width > 68 ? 68 : width;
    f = put_left(f, card.doubled, static_cast<std::size_t>(content));
  }
  *f++ = '\'';
  if (content <= 18) {
    std::size_t used = static_cast<std::size_t>(f - field);
    std::memset(f, ' ', 20 - used);
    f += 20 - used;
  }
  f = put(f, " / ", 3);
  f = put(f, entry.comment, strnlen(entry.comment, KW_COMMENT_SIZE - 1));
  out = put(out, "= ", 2);
  std::size_t n = static_cast<std::size_t>(f - field);
  if (n > 70) n = 70;
  out = put(out, field, n);
  std::memset(out, ' ', 70 - n);
  out[70 - n] = '\0';
}

// The numeric card. A value of up to 20 characters stands right-justified in columns
// 11 to 30, then " / " and the comment fill columns 31 to 80. A longer one, without the
// blanks around it, starts in column 11 and is followed by " / " and as much of the
// comment as fits in column 80. A value that cannot stand whole within column 80 is
// never cut: it gets the empty value field of a number that is not finite.
void numeric_card(const EntryText &entry, const char *text, std::size_t length, Card &card) {
  const char *start = text;
  std::size_t n = length;
  if (n > 20) {
    while (*start == ' ') ++start;
    n = std::strlen(start);
    while (n > 0 && start[n - 1] == ' ') --n;
  }
  if (n > static_cast<std::size_t>(kNumericWidth)) {
    card.note = CardNote::too_long;
    card.length = static_cast<int>(n);
    n = 0;
  }
  if (n <= 20) {
    // "%-8.8s= %20.20s / %-47.47s": the value right-justified in columns 11 to 30.
    blank_card(card.text);
    put_name(card.text, entry);
    card.text[8] = '=';
    std::memcpy(card.text + 30 - n, start, n);
    card.text[31] = '/';
    put_comment(card.text + 33, entry, 47);
    card.text[80] = '\0';
    return;
  }
  char *out = put_left(card.text, entry.name, 8);
  out = put(out, "= ", 2);
  out = put(out, start, n);
  std::size_t room = static_cast<std::size_t>(kNumericWidth) - n;
  std::size_t sep = room < 3 ? room : 3;
  out = put(out, " / ", sep);
  out = put_left(out, entry.comment, room - sep);
  *out = '\0';
}

// True unless a FITS reader takes a NaN or an infinity from the start of `text`
// (1E9999 overflows to infinity). A D exponent reads as an E one: only the first D
// can be the exponent letter of the number a reader takes, so it alone is swapped for
// the read. A text that holds no number counts as finite.
bool reads_as_finite(char *text) {
  // Most texts are plainly finite and are not read: digits, signs, points and blanks
  // only (at most 308 of them), or at most 200 such before an E or D exponent of at
  // most two digits.
  std::size_t n = std::strspn(text, " +-.0123456789");
  if (text[n] == '\0' && n <= 308) return true;
  if ((text[n] == 'E' || text[n] == 'D') && n <= 200) {
    const char *exponent = text + n + 1;
    exponent += std::strspn(exponent, "+-");
    if (std::strspn(exponent, "0123456789") <= 2) return true;
  }
  char *d = std::strchr(text, 'D');
  if (d != nullptr) *d = 'E';
  double number = std::strtod(text, nullptr);
  if (d != nullptr) *d = 'D';
  return std::isfinite(number);
}

// The value text of a numeric card without a copy when it goes in unchanged.
std::size_t plain_real(const char *value);

// The text, and its length in `*length`.
const char *numeric_text(int datatype, const char *value, char *out, int size, bool &finite, std::size_t *length) {
  finite = true;
  if (datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8) {
    if (std::size_t n = plain_real(value)) {
      *length = n - 1;
      return value;
    }
  } else {
    // A value that ends in another character than a blank holds one.
    const std::size_t n = std::strlen(value);
    if ((n > 0 && value[n - 1] != ' ') || has_non_blank(value)) {
      *length = n;
      return value;
    }
  }
  finite = numeric_value(datatype, value, out, size);
  *length = std::strlen(out);
  return out;
}

}  // namespace

bool has_lower_case(const char *text) {
  for (const char *p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') return true;
  return false;
}

namespace {

// The common real value: a text of digits, signs, points and blanks with a point and a
// non-blank, perhaps followed by an E or D exponent, nothing in lower case, that the
// finiteness test passes without reading it, goes in as it is. Its length plus one
// (for the terminator), or 0 when any of that does not hold.
// Characters of a plain number: 1 for each, 2 more for the point, 4 more for the blank.
constexpr auto kNumberCharacters = [] {
  struct Table {
    unsigned char of[256] = {};
  } t;
  for (char c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '-'}) t.of[static_cast<unsigned char>(c)] = 1;
  t.of[static_cast<unsigned char>('.')] = 1 | 2;
  t.of[static_cast<unsigned char>(' ')] = 1 | 4;
  return t;
}();

std::size_t plain_real(const char *value) {
  unsigned seen = 0, blanks = 4;  // or-ed and and-ed classes of the characters
  std::size_t n = 0;
  for (;; ++n) {
    const unsigned k = kNumberCharacters.of[static_cast<unsigned char>(value[n])];
    if (k == 0) break;
    seen |= k;
    blanks &= k;
  }
  bool point = (seen & 2) != 0;
  bool non_blank = n > 0 && blanks == 0;
  std::size_t end = n;
  if (value[n] == 'E' || value[n] == 'D') {
    if (n > 200) return 0;
    std::size_t e = n + 1;
    while (value[e] == '+' || value[e] == '-') ++e;
    std::size_t digits = 0;
    while (value[e + digits] >= '0' && value[e + digits] <= '9') ++digits;
    if (digits > 2) return 0;
    end = e + digits;
    non_blank = true;
  } else if (n > 308) {
    return 0;
  }
  if (value[end] != '\0' || !point || !non_blank) return 0;  // more text after it, or another rule
  return end + 1;
}

}  // namespace

bool numeric_value(int datatype, const char *value, char *out, int size) {
  if (datatype == KW_TYPE_REAL4 || datatype == KW_TYPE_REAL8) {
    const std::size_t n = plain_real(value);
    if (n != 0 && static_cast<int>(n) <= size) {
      std::memcpy(out, value, n);
      return true;
    }
  }
  if (has_non_blank(value)) {
    kw::copy_field(out, static_cast<std::size_t>(size), value, static_cast<std::size_t>(-1));
  } else if (datatype == KW_TYPE_INTEGER) {
    kw::copy_field(out, static_cast<std::size_t>(size), "                   0", 20);  // "%20d" of 0
  } else if (datatype == KW_TYPE_REAL4) {
    kw::copy_field(out, static_cast<std::size_t>(size), "            0.000000", 20);  // "%20.6f" of 0.0
  } else if (datatype == KW_TYPE_REAL8) {
    kw::copy_field(out, static_cast<std::size_t>(size), "  0.000000000000E+00", 20);  // "%20.12E" of 0.0
  } else if (datatype == KW_TYPE_LOGICAL) {
    kw::copy_field(out, static_cast<std::size_t>(size), "                   F", 20);  // F in column 30
  } else {
    kw::copy_field(out, static_cast<std::size_t>(size), value, static_cast<std::size_t>(-1));
  }
  if (datatype != KW_TYPE_REAL4 && datatype != KW_TYPE_REAL8) return true;
  if (has_lower_case(out)) STR_upper_c(out, out);
  if (std::strchr(out, '.') == nullptr) {
    // A real without a point gets ".0" before its exponent letter, E or D alike.
    char exponent[KW_VALUE_SIZE] = "";
    if (char *letter = std::strpbrk(out, "ED")) {
      kw::copy_field(exponent, letter);
      *letter = '\0';
    }
    double number = std::atof(out);
    if (std::isfinite(number)) std::snprintf(out, size, "%1.0f.0%s", number, exponent);
  }
  // The test is made on the text as it goes into the card, exponent included.
  if (!reads_as_finite(out)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void build_card(const EntryText &entry, Card &card) {
  card.text[0] = '\0';
  card.note = CardNote::none;
  card.length = 0;
  card.doubled[0] = '\0';
  if (entry.optional == KW_OPTIONAL && !has_non_blank(entry.value)) {
    card.note = CardNote::skipped;
    return;
  }
  if (is_blank_card(entry.keyword_index, entry.comment)) {
    kw::copy_field(card.text, " ");
  } else if (entry.name[0] == 'E' && entry.name[1] == 'N' && entry.name[2] == 'D' && entry.name[3] == '\0') {
    kw::copy_field(card.text, "END");
  } else if (entry.datatype == KW_TYPE_COMMENT) {
    char *out = put_left(card.text, "", 14);
    out = put_left(out, entry.comment, 66);
    *out = '\0';
  } else if (entry.datatype <= 0) {
    // Twice the longest double in "%1.0f" form, with room for an exponent part.
    char prepared[2 * 320];
    bool finite = true;
    std::size_t length = 0;
    const char *text = numeric_text(entry.datatype, entry.value, prepared, sizeof prepared, finite, &length);
    if (!finite) card.note = CardNote::not_finite;
    numeric_card(entry, text, length, card);
  } else {
    string_card(entry, card);
  }
}

void column_tag(int ncolumn, char (&tag)[4]) {
  // "%1.1d  ", "%2.2d " and "%3.3d" of the number below 1000.
  ncolumn = ncolumn < 0 ? 0 : ncolumn % 1000;
  const int digits = ncolumn < 10 ? 1 : ncolumn < 100 ? 2 : 3;
  std::memset(tag, ' ', 3);
  for (int i = digits - 1; i >= 0; --i, ncolumn /= 10) tag[i] = static_cast<char>('0' + ncolumn % 10);
  tag[3] = '\0';
}

void split_comment(const char *comment, ColumnParts &parts) {
  parts.ttype[0] = '\0';
  kw::copy_field(parts.tunit, "_");
  parts.tcmt[0] = '\0';
  const char *p = comment;
  // Name and unit end at a blank (only the blank: a tab belongs to them); the one
  // blank that ends each is used up, as a tokenizer would.
  auto token = [&p](char (&out)[KW_COMMENT_SIZE]) {
    while (*p == ' ') ++p;
    if (*p == '\0') return false;
    const char *start = p;
    while (*p != '\0' && *p != ' ') ++p;
    kw::copy_field(out, start, static_cast<std::size_t>(p - start));
    if (*p != '\0') ++p;
    return true;
  };
  if (!token(parts.ttype) || !token(parts.tunit)) return;
  // The description runs to the first newline, leading newlines skipped.
  while (*p == '\n') ++p;
  const char *start = p;
  while (*p != '\0' && *p != '\n') ++p;
  kw::copy_field(parts.tcmt, start, static_cast<std::size_t>(p - start));
}

ColumnFormat column_format(int datatype) {
  if (datatype == KW_TYPE_REAL4) return {"E", "floating point", 4};
  if (datatype == KW_TYPE_REAL8) return {"D", "double precision", 8};
  return {"J", "integer value", 4};
}

namespace {

// "KEY%3.3s= '%-18.18s' / " of the 5-letter keyword stem, the tag and the value: the
// first 33 columns of a column card. Returns the position after them.
char *column_card_head(char *card, const char *stem, const char (&tag)[4], const char *value) {
  std::memcpy(card, stem, 5);
  std::memcpy(card + 5, tag, strnlen(tag, 3));
  std::memset(card + 5 + strnlen(tag, 3), ' ', 3 - strnlen(tag, 3));
  std::memcpy(card + 8, "= '", 3);
  put_left(card + 11, value, 18);
  std::memcpy(card + 29, "' / ", 4);
  return card + 33;
}

// `text` after the head, cut so that the card has at most 80 columns, and terminated.
void column_card_tail(char (&card)[KW_CARD_SIZE], char *at, const char *text, std::size_t most) {
  const std::size_t room = static_cast<std::size_t>(card + KW_CARD_SIZE - 1 - at);
  const std::size_t n = strnlen(text, most < room ? most : room);
  std::memcpy(at, text, n);
  at[n] = '\0';
}

}  // namespace

void ttype_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]) {
  // "TTYPE%3.3s= '%-18.18s' / %-.47s"
  column_card_tail(card, column_card_head(card, "TTYPE", tag, parts.ttype), parts.tcmt, 47);
}

void tunit_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]) {
  // "TUNIT%3.3s= '%-18.18s' / units for %s": "units for" and a long name run past
  // column 80, and the card is cut there.
  char *at = column_card_head(card, "TUNIT", tag, parts.tunit);
  std::memcpy(at, "units for ", 10);
  column_card_tail(card, at + 10, parts.ttype, static_cast<std::size_t>(-1));
}

void tform_card(const char (&tag)[4], const ColumnFormat &format, char (&card)[KW_CARD_SIZE]) {
  // "TFORM%3.3s= '%-18.18s' / %-.47s"
  column_card_tail(card, column_card_head(card, "TFORM", tag, format.letter), format.description, 47);
}

bool point_radix() {
  const char *point = std::localeconv()->decimal_point;
  return point[0] == '.' && point[1] == '\0';
}

namespace detail {

float c_scan_float(const char *value) {
  char *end = nullptr;
  const float number = std::strtof(value, &end);
  return end == value ? std::numeric_limits<float>::quiet_NaN() : number;
}

double c_scan_double(const char *value) {
  char *end = nullptr;
  const double number = std::strtod(value, &end);
  return end == value ? std::numeric_limits<double>::quiet_NaN() : number;
}

}  // namespace detail

float scan_float(const char *value) { return scan_float(value, point_radix()); }
double scan_double(const char *value) { return scan_double(value, point_radix()); }

}  // namespace kw::fits
