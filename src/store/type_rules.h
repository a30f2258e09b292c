// The rules by which the loaders read a definition's type text and optional letter:
// one owner for the text route, the database route, the checks and the importer.
#pragma once

#include <cstdlib>

#include "kw_public.h"

namespace kw::store {

// The data-type code of a TYPE field of a definitions file: COM and CHR as prefixes of
// three characters, R4 and R8 of two, blanks counting; `*fell_through` (when not null)
// tells that it is integer only because no other rule took it.
int text_type_code(const char *type, bool *fell_through = nullptr);

// The data-type code of a keyword_typ text of the database, of which the layout query
// reads the first KW_TYPE_TEXT_SIZE - 1 characters (3): COM, CHR, R4 and R8 whole. Inline:
// the layout query reads one for every row.
inline int database_type_code(const char *type, bool *fell_through = nullptr) {
  if (fell_through != nullptr) *fell_through = false;
  // Each character is read only after the one before it was found to be no terminator.
  if (type[0] == 'C') {
    if (type[1] == 'O' && type[2] == 'M') return KW_TYPE_COMMENT;
    if (type[1] == 'H' && type[2] == 'R') return 18;
    // The number after the C, of the two characters the text holds after it: one
    // leading "0" skipped, then as atoi reads it.
    char digits[3] = {type[1], type[1] != '\0' ? type[2] : '\0', '\0'};
    return std::atoi(digits[0] == '0' ? digits + 1 : digits);
  }
  if (type[0] == 'R' && (type[1] == '4' || type[1] == '8') && type[2] == '\0')
    return type[1] == '4' ? KW_TYPE_REAL4 : KW_TYPE_REAL8;
  if (type[0] == 'L') return KW_TYPE_LOGICAL;
  if (fell_through != nullptr) *fell_through = true;
  return KW_TYPE_INTEGER;
}

// The optional code of an optional text: its first letter, Y optional, C fixed.
int optional_code(const char *optional);

}  // namespace kw::store
