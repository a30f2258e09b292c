// The rules by which the loaders read a definition's type text and optional letter:
// one owner for the text route, the database route, the checks and the importer.
#pragma once

namespace kw::store {

// The data-type code of a TYPE field of a definitions file: COM and CHR as prefixes of
// three characters, R4 and R8 of two, blanks counting; `*fell_through` (when not null)
// tells that it is integer only because no other rule took it.
int text_type_code(const char *type, bool *fell_through = nullptr);

// The data-type code of a keyword_typ text of the database, of which the layout query
// reads the first KW_TYPE_TEXT_SIZE - 1 characters: COM, CHR, R4 and R8 whole.
int database_type_code(const char *type, bool *fell_through = nullptr);

// The optional code of an optional text: its first letter, Y optional, C fixed.
int optional_code(const char *optional);

}  // namespace kw::store
