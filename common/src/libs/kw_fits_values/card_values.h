// The values of FITS header cards as FITS defines them: pure functions from one
// 80-column card image to its keyword name and the place of its value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kw::fits_values {

// The keyword name of `card`: columns 1 to 8 up to the first blank.
std::string_view card_name(std::string_view card);

// True for a card without a value: COMMENT, HISTORY, CONTINUE, END, a blank name, or
// no "= " in columns 9 and 10 (HIERARCH cards among them).
bool is_commentary(std::string_view card);

// Where the value of a card that is not commentary stands.
struct ValueField {
  enum Kind {
    undefined,  // nothing but blanks before the comment
    text,       // T, F, a number or a complex pair as written, blanks around it removed
    string,     // a string's characters between its quotes, trailing blanks removed
    malformed,  // a string without its closing quote
  } kind = undefined;
  std::size_t begin = 0, end = 0;  // the value's characters in the card
  bool doubled_quotes = false;     // a string holding '' pairs, each one quote
};
ValueField find_value(std::string_view card);

// Appends the characters of a string value (as find_value gives them) to `out` with
// each doubled quote made one.
void append_unquoted(std::string_view chars, std::string &out);

// When `card` continues a long string ("CONTINUE" in columns 1 to 8, blanks in 9 and
// 10, a string from column 11 on), appends the string's characters (doubled quotes
// made one, trailing blanks removed) to `text` and returns true; otherwise leaves
// `text` alone and returns false.
bool append_continued(std::string_view card, std::string &text);

// `text` as a FITS string value: in single quotes, its own quotes doubled.
std::string quoted(std::string_view text);

}  // namespace kw::fits_values
