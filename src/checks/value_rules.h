// The rules that hold a keyword's value, name or column against its definition: what
// the card writer and the table writer will make of it, and whether FITS readers take
// a card's value field as the definition's type asks. Pure functions, each problem
// with the code of its rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kw_public.h"

namespace kw::checks {

// A rule: its stable code and the severity of its findings.
struct Rule {
  int code;
  char severity;
};

// Values before they are written (100-199; rules.cpp names them).
namespace rule {
inline constexpr Rule kNotInteger{101, 'W'};        // an integer's text that is no integer
inline constexpr Rule kNotNumber{102, 'W'};         // a real's text that is no number
inline constexpr Rule kNotFinite{103, 'W'};         // a real that is NaN or infinite
inline constexpr Rule kNotLogical{104, 'E'};        // a logical's text that is not T or F
inline constexpr Rule kStringCut{105, 'E'};         // a string longer than a card holds
inline constexpr Rule kStringOverWidth{106, 'W'};   // a string longer than its declared width
inline constexpr Rule kUnprintable{107, 'E'};       // a byte that no FITS card may hold
inline constexpr Rule kNoFitsValue{108, 'E'};       // a C type's text that is no FITS value
inline constexpr Rule kRequiredBlank{109, 'W'};     // required, without value or default
inline constexpr Rule kFixedBlank{110, 'W'};        // fixed, with a blank default
inline constexpr Rule kNameCut{111, 'W'};           // a name longer than a card holds
inline constexpr Rule kNotInTable{112, 'W'};        // a layout keyword missing from the table
inline constexpr Rule kColumnNotNumber{113, 'W'};   // a real column's text that is no number
inline constexpr Rule kColumnPartNumber{114, 'W'};  // a real column's text that is partly one
inline constexpr Rule kColumnNameTwice{115, 'E'};   // two columns of one name
inline constexpr Rule kNotDate{116, 'W'};           // a date keyword's string that is no FITS date
}  // namespace rule

// What is wrong with one value, in words that follow the value ("not an integer").
struct Problem {
  Rule rule;
  std::string text;
};
using MaybeProblem = std::optional<Problem>;

// Longest keyword name a header card holds; a longer one is cut.
inline constexpr std::size_t kCardNameWidth = KW_CARD_NAME_SIZE - 1;

// `text` in single quotes, with newlines and tabs shown as \n and \t: a text as the
// findings quote it.
std::string in_quotes(std::string_view text);

// The type a data-type code asks for, in words: "integer", "real (R4)", "logical",
// "string of 8 characters", "text as it stands (C)", "commentary".
std::string type_words(int datatype);

// A value text of a keyword of `datatype` as the header card writer will put it in
// its card: an integer, a real (judged on the text the writer makes of it: "abc"
// becomes 0.0), T or F, a string within its declared width and the 68 characters of
// a card, or, for a C type without width, which is written as it stands, any text a
// reader takes as a value (a number, T or F, a quoted string).
// A blank value is no problem here (see missing_value); commentary has no value.
MaybeProblem card_value(int datatype, std::string_view value);

// A value text of a keyword of `datatype` in a binary-table column: a real column
// (R4, R8) holds the number the text scans as, or NaN when it does not scan. The other
// columns hold the raw value and take nothing from the text.
MaybeProblem column_value(int datatype, std::string_view value);

// A keyword that is written with a blank value although it is not optional: what the
// card gets instead. `value` is the text the card would carry (the default of a fixed
// keyword).
MaybeProblem missing_value(int datatype, int optional, std::string_view value);

// The first byte of `text` outside printable ASCII, which no FITS card may hold, or -1;
// and what a finding says of it.
int unprintable(std::string_view text);
std::string unprintable_words(int code);

// What a finding says of a string of `length` characters declared `width` wide.
std::string over_width_words(std::size_t length, int width);

// A keyword name longer than a card holds.
MaybeProblem card_name(std::string_view name);

// Whether a value of type `datatype` plainly passes the card writer's checks: when
// true, missing_value and card_value find nothing in it. False decides nothing; the
// full checks do.
bool plainly_passes(int datatype, std::string_view value);

// Whether keyword `name` (as its card names it) holds a date by the FITS standard: DATE,
// DATE-OBS, DATE-BEG, DATE-AVG, DATE-END and the other names of 5 to 8 characters that
// begin with DATE, when the definition's `datatype` writes a string (a string of
// declared width, or a C type whose text is a quoted string).
bool is_date_keyword(std::string_view name, int datatype);

// Whether `name` is one of the date keywords the FITS standard defines (DATE, DATE-OBS,
// DATE-BEG, DATE-AVG, DATE-END), whatever a dictionary says of it.
bool is_standard_date(std::string_view name);

// The text of a date keyword's string held against the forms of the FITS standard:
// YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...] (a year of four digits, or a sign and four or
// five), each field within its range (February 29 in leap years only, a second of 60
// for a leap second). The older DD/MM/YY form, which the standard deprecates and which
// names years 1900 to 1999 only, is a finding too, with words of its own. An empty text
// is no problem here.
MaybeProblem date_text(std::string_view text);

// A value text of a date keyword of `datatype` as the card writer writes it (a string of
// declared width as a string, trailing blanks no part of it; a C type as it stands, so
// a date only when it is a quoted string), held against date_text.
MaybeProblem date_value(int datatype, std::string_view value);

// The text a string value field holds ("'O''HARA  '" holds O'HARA: quotes single again,
// trailing blanks dropped, as FITS readers take them), or nothing when the field is
// no well-formed string.
std::optional<std::string> string_text(std::string_view field);

// The value field the card writer gives a keyword of `datatype` whose value text is
// `value` (a fixed keyword's default): the field of the card it builds.
std::string written_field(int datatype, const char *value);

// The column definitions the table writer gives a table layout, as a reader of the
// file sees them: the TTYPE text (cut to the 18 characters its card holds), the TUNIT
// text ("" when the column gets no TUNIT card) and the TFORM letter.
struct Column {
  std::string ttype;
  std::string tunit;
  std::string tform;
  const char *format;  // the letter in words: "integer value", "floating point", ...
};
std::vector<Column> layout_columns(const KW_HEADERS &header);

// A TFORM text as the format it gives: blanks dropped, and a repeat count of 1 ("1E")
// written as none, as the table writer writes its formats.
std::string tform_letter(std::string_view tform);

// The column name a table layout entry gets (the first word of its comment, as its
// TTYPE card holds it), compared without letter case as FITS readers compare them.
std::string column_name(const char *comment);

}  // namespace kw::checks
