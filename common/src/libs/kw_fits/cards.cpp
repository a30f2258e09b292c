// Card formatting for the FITS writers: header cards by data type, table column cards
// and the numbers of row fields, all in fixed work texts and without any state.
#include "kw_fits/cards.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_internal/internal.h"
#include "strutil.h"

namespace kw::fits {

namespace {

bool has_non_blank(const char *text) {
  for (const char *p = text; *p != '\0'; ++p)
    if (*p != ' ') return true;
  return false;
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
  if (length > 68) {
    card.note = CardNote::cut_to_68;
    std::snprintf(card.text, sizeof card.text, "%-8.8s= '%-68.68s'", entry.name, card.doubled);
    return;
  }
  char quoted[kDoubledSize + 2];  // quote, the value (at most 68 characters here), quote
  int content;
  if (length > width) {
    card.note = CardNote::over_width;
    std::snprintf(quoted, sizeof quoted, "'%s'", card.doubled);
    content = length;
  } else {
    int pad = width > 68 ? 68 : width;
    std::snprintf(quoted, sizeof quoted, "'%-*.*s'", pad, pad, card.doubled);
    content = pad;
  }
  char field[sizeof quoted + 3 + KW_COMMENT_SIZE + 20];
  if (content <= 18) {
    std::snprintf(field, sizeof field, "%-20s / %s", quoted, entry.comment);
  } else {
    std::snprintf(field, sizeof field, "%s / %s", quoted, entry.comment);
  }
  std::snprintf(card.text, sizeof card.text, "%-8.8s= %-70.70s", entry.name, field);
}

}  // namespace

bool numeric_value(int datatype, const char *value, char *out, int size) {
  if (has_non_blank(value)) {
    kw::copy_field(out, static_cast<std::size_t>(size), value, static_cast<std::size_t>(-1));
  } else if (datatype == KW_TYPE_INTEGER) {
    std::snprintf(out, size, "%20d", 0);
  } else if (datatype == KW_TYPE_REAL4) {
    std::snprintf(out, size, "%20.6f", 0.0);
  } else if (datatype == KW_TYPE_REAL8) {
    std::snprintf(out, size, "%20.12E", 0.0);
  } else if (datatype == KW_TYPE_LOGICAL) {
    std::snprintf(out, size, "                   %c", 'F');
  } else {
    kw::copy_field(out, static_cast<std::size_t>(size), value, static_cast<std::size_t>(-1));
  }
  if (datatype != KW_TYPE_REAL4 && datatype != KW_TYPE_REAL8) return true;
  STR_upper_c(out, out);
  if (std::strchr(out, '.') != nullptr) return true;
  // A real without a point gets ".0" before its exponent letter, E or D alike.
  char exponent[KW_VALUE_SIZE] = "";
  if (char *letter = std::strpbrk(out, "ED")) {
    kw::copy_field(exponent, letter);
    *letter = '\0';
  }
  double number = std::atof(out);
  if (!std::isfinite(number)) {
    out[0] = '\0';
    return false;
  }
  std::snprintf(out, size, "%1.0f.0%s", number, exponent);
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
  if (entry.keyword_index == 0 && std::strlen(entry.comment) <= 4) {
    std::snprintf(card.text, sizeof card.text, " ");
  } else if (std::strcmp(entry.name, "END") == 0) {
    std::snprintf(card.text, sizeof card.text, "END");
  } else if (entry.datatype == KW_TYPE_COMMENT) {
    std::snprintf(card.text, sizeof card.text, "              %-66.66s", entry.comment);
  } else if (entry.datatype <= 0) {
    // Twice the longest double in "%1.0f" form, with room for an exponent part.
    char prepared[2 * 320];
    if (!numeric_value(entry.datatype, entry.value, prepared, sizeof prepared)) card.note = CardNote::not_finite;
    std::snprintf(card.text, sizeof card.text, "%-8.8s= %20.20s / %-47.47s", entry.name, prepared, entry.comment);
  } else {
    string_card(entry, card);
  }
}

void column_tag(int ncolumn, char (&tag)[4]) {
  ncolumn = ncolumn < 0 ? 0 : ncolumn % 1000;
  if (ncolumn < 10) {
    std::snprintf(tag, sizeof tag, "%1.1d  ", ncolumn);
  } else if (ncolumn < 100) {
    std::snprintf(tag, sizeof tag, "%2.2d ", ncolumn);
  } else {
    std::snprintf(tag, sizeof tag, "%3.3d", ncolumn);
  }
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

void ttype_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]) {
  std::snprintf(card, sizeof card, "TTYPE%3.3s= '%-18.18s' / %-.47s", tag, parts.ttype, parts.tcmt);
}

void tunit_card(const char (&tag)[4], const ColumnParts &parts, char (&card)[KW_CARD_SIZE]) {
  // "units for" and a long name run past column 80: the card is cut there.
  char whole[KW_CARD_SIZE + KW_COMMENT_SIZE + 8];
  std::snprintf(whole, sizeof whole, "TUNIT%3.3s= '%-18.18s' / units for %s", tag, parts.tunit, parts.ttype);
  kw::copy_field(card, whole);
}

void tform_card(const char (&tag)[4], const ColumnFormat &format, char (&card)[KW_CARD_SIZE]) {
  std::snprintf(card, sizeof card, "TFORM%3.3s= '%-18.18s' / %-.47s", tag, format.letter, format.description);
}

float scan_float(const char *value) {
  char *end = nullptr;
  float number = std::strtof(value, &end);
  return end == value ? 0.0f : number;
}

double scan_double(const char *value) {
  char *end = nullptr;
  double number = std::strtod(value, &end);
  return end == value ? 0.0 : number;
}

}  // namespace kw::fits
