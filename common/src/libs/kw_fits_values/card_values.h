// The values of FITS header cards as FITS defines them: pure functions from one
// 80-column card image to its keyword name and value text.
#pragma once

#include <string>
#include <string_view>

namespace kw::fits_values {

// What a card image is to the reader.
enum class CardKind {
  commentary,  // COMMENT, HISTORY, CONTINUE, END, a blank name, or no "= " in columns 9
               // and 10 (HIERARCH cards among them): no value
  value,       // a keyword with a value, an undefined one included
  malformed,   // a string value without its closing quote
};

struct CardValue {
  CardKind kind = CardKind::commentary;
  std::string name;     // columns 1 to 8 up to the first blank
  bool quoted = false;  // the value is a string
  // A string's characters (doubled quotes made single, trailing blanks removed), or
  // the value as written from column 11 to the comment's "/" with the blanks around it
  // removed (T, F, numbers, complex pairs); empty for an undefined value.
  std::string text;
};

// The keyword name of `card`: columns 1 to 8 up to the first blank.
std::string_view card_name(std::string_view card);

// True when `card` is a commentary card (see CardKind::commentary).
bool is_commentary(std::string_view card);

// Reads the value of `card`, an image of up to 80 columns (blanks past its end).
CardValue read_card(std::string_view card);

// When `card` continues a long string ("CONTINUE" in columns 1 to 8, blanks in 9 and
// 10, a string from column 11 on), stores the string's characters in `part` (as for
// CardValue::text) and returns true; otherwise leaves `part` alone and returns false.
bool continued_part(std::string_view card, std::string &part);

// `text` as a FITS string value: in single quotes, its own quotes doubled.
std::string quoted(std::string_view text);

}  // namespace kw::fits_values
