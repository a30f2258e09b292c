// What kwtool check holds values, names and columns against, as calls of the library's
// checks (kw_public.h) and of the FITS layer's card parser (fits_public.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kw_public.h"

namespace kwtool::validate {

// Longest keyword name a header card holds; a longer one is cut.
inline constexpr std::size_t kCardNameWidth = KW_CARD_NAME_SIZE - 1;

// What is wrong with one value, in words that follow the value ("not an integer"), or
// nothing when the value is fine.
using Problem = std::optional<std::string>;

// `text` in single quotes, with newlines and tabs shown as \n and \t.
std::string in_quotes(std::string_view text);

// The type a data-type code asks for, in words (KW_type_text).
std::string type_words(int datatype);

// A value text of a keyword of `datatype` as the header card writer will put it in
// its card (KW_check_value); a blank value is no problem here.
Problem card_value(int datatype, std::string_view value);

// A keyword name longer than a card holds (KW_check_name).
Problem card_name(std::string_view name);

// The text a string value field holds, or nothing when the field is no well-formed
// string (the FITS layer's reading).
std::optional<std::string> string_text(std::string_view field);

// The column name a table layout entry gets (KW_column_name).
std::string column_name(const char *comment);

}  // namespace kwtool::validate
