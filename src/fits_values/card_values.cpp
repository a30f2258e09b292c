// Reading the value of a FITS header card through the FITS layer's parser: strings with
// their quotes undone, the CONTINUE cards of a long string, strings quoted again.
#include "fits_values/card_values.h"

namespace kw::fits_values {

void append_unquoted(std::string_view chars, std::string &out) {
  const std::size_t at = out.size();
  out.resize(at + chars.size() + 1);  // the text is never longer than its characters
  const int n = FITS_string_text(chars.data(), static_cast<int>(chars.size()), out.data() + at,
                                 static_cast<int>(chars.size() + 1));
  out.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
}

Continuation append_continued(std::string_view card, std::string &text) {
  const SplitCard c = split(card);
  if (c.parts.kind != FITS_CARD_CONTINUE) return Continuation::none;
  if (c.parts.value != FITS_VALUE_STRING) return Continuation::broken;
  const ValueField f = value_of(c);
  append_unquoted(card.substr(f.begin, f.end - f.begin), text);
  return Continuation::joined;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace kw::fits_values
