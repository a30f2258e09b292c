// The values of FITS header cards as FITS defines them, over the FITS layer's card
// parser: where a card's value stands, a string's text, long strings over CONTINUE
// cards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fits_public.h"

namespace kw::fits_values {

// One card as the FITS layer's parser splits it (FITS_split_card): its kind, its name
// (columns 1 to 8 without the blanks after them) and the place of its value.
struct SplitCard {
  std::string_view image;
  FITS_CARD_PARTS parts;
  std::string_view name() const { return image.substr(0, static_cast<std::size_t>(parts.name_length)); }
  // A keyword with a value: neither commentary (COMMENT, HISTORY, a blank name),
  // CONTINUE nor END, and "= " in columns 9 and 10.
  bool has_value() const { return parts.kind == FITS_CARD_VALUE; }
};
inline SplitCard split(std::string_view card) {
  SplitCard out{card, {}};
  FITS_split_card(card.data(), static_cast<int>(card.size()), &out.parts);
  return out;
}

// Where the value of a card stands.
struct ValueField {
  enum Kind {
    undefined = FITS_VALUE_UNDEFINED,  // nothing but blanks before the comment
    text = FITS_VALUE_TEXT,            // T, F, a number or a complex pair as written
    string = FITS_VALUE_STRING,        // a string's characters between its quotes, trailing
                                       // blanks removed
    unclosed = FITS_VALUE_UNCLOSED,    // an opening quote without its closing one: no FITS
                                       // string, but text as it stands up to the first "/",
                                       // the quote included (as astropy reads such a card
                                       // once it has fixed it)
  } kind = undefined;
  std::size_t begin = 0, end = 0;  // the value's characters in the card
  bool doubled_quotes = false;     // a string holding '' pairs, each one quote
};
inline ValueField value_of(const SplitCard &card) {
  ValueField f;
  f.kind = static_cast<ValueField::Kind>(card.parts.value);
  f.begin = static_cast<std::size_t>(card.parts.text_begin);
  f.end = static_cast<std::size_t>(card.parts.text_end);
  f.doubled_quotes = card.parts.doubled != 0;
  return f;
}

// Appends the characters of a string value (as value_of gives them) to `out` with
// each doubled quote made one.
void append_unquoted(std::string_view chars, std::string &out);

// What the card after a string ending in "&" does to it.
enum class Continuation {
  none,    // not a CONTINUE card: the string ends before it
  joined,  // a CONTINUE card whose string goes on the long string
  broken,  // a CONTINUE card without a closed string from column 11 on
};

// When `card` continues a long string ("CONTINUE" in columns 1 to 8, blanks in 9 and
// 10, a string from column 11 on), appends the string's characters (doubled quotes
// made one, trailing blanks removed) to `text` and returns joined. Otherwise leaves
// `text` alone: broken for any other CONTINUE card, none for the rest.
Continuation append_continued(std::string_view card, std::string &text);

// How a long string ended.
struct LongString {
  std::size_t continue_cards = 0;  // the CONTINUE cards it took
  bool stopped_short = false;      // the card after those is a CONTINUE card without a string
};

// Reads a long string on as astropy reads one: while `text` (a string's characters,
// doubled quotes made one) ends in "&", that "&" goes and the string of the next
// CONTINUE card is appended; `card_after(i)` is the i-th card after the string's own
// (from 0), an empty view past the header's end. The "&" is the mark of a
// continuation and no text, the last part's as well (a chain cut short), and the
// trailing blanks of a joined string go as those of any string; a string of one card
// keeps its "&". A CONTINUE card without a string stops the chain, which keeps its "&"
// to show that it stops short.
template <class CardAfter>
LongString join_long_string(std::string &text, CardAfter &&card_after) {
  LongString chain;
  while (!text.empty() && text.back() == '&') {
    text.pop_back();
    const Continuation next = append_continued(card_after(chain.continue_cards), text);
    if (next == Continuation::joined) {
      ++chain.continue_cards;
      continue;
    }
    chain.stopped_short = next == Continuation::broken;
    if (chain.continue_cards == 0 || chain.stopped_short) text += '&';
    break;
  }
  if (chain.continue_cards > 0 && !chain.stopped_short) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return chain;
}

// `text` as a FITS string value: in single quotes, its own quotes doubled.
std::string quoted(std::string_view text);

}  // namespace kw::fits_values
