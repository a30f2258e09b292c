// Reading the value of a FITS header card: strings with their quotes undone, logical
// and numeric values as written, undefined values, commentary cards.
#include "kw_fits_values/card_values.h"

#include <algorithm>

namespace kw::fits_values {
namespace {

// Locates a value inside a card image as offsets and leaves the card untouched, copying characters
// only where text is rebuilt. A caller first rules out commentary cards, then takes the value's
// range, and for a string undoes the doubled quotes in a separate step. Continuation cards go
// through the same quote scan, and quoting is the reverse of that undoing.
constexpr std::size_t kNameColumns = 8;
constexpr std::size_t kValueColumn = 10;  // 0-based: column 11

// The value field of a card: column 11 to the end.
std::string_view value_field(std::string_view card) {
  return card.size() > kValueColumn ? card.substr(kValueColumn) : std::string_view();
}

std::string_view trim_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Reads the string that opens `field` at its first quote into `out`: doubled quotes
// made single, trailing blanks removed. False when the closing quote is missing.
bool read_string(std::string_view field, std::string &out) {
  out.clear();
  for (std::size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '\'') {
      out += field[i];
    } else if (i + 1 < field.size() && field[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      std::size_t end = out.find_last_not_of(' ');
      out.resize(end == std::string::npos ? 0 : end + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string_view card_name(std::string_view card) {
  std::string_view name = card.substr(0, std::min(card.size(), kNameColumns));
  // Without a blank, find gives npos and min keeps the whole name.
  return name.substr(0, std::min(name.size(), name.find(' ')));
}

bool is_commentary(std::string_view card) {
  std::string_view name = card_name(card);
  if (name.empty() || name == "COMMENT" || name == "HISTORY" || name == "CONTINUE" || name == "END") return true;
  return card.size() < kValueColumn || card[8] != '=' || card[9] != ' ';
}

CardValue read_card(std::string_view card) {
  CardValue v;
  if (is_commentary(card)) return v;
  v.name = card_name(card);
  std::string_view field = value_field(card);
  std::size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos || field[start] == '/') {  // undefined
    v.kind = CardKind::value;
    return v;
  }
  if (field[start] == '\'') {
    v.quoted = true;
    v.kind = read_string(field.substr(start), v.text) ? CardKind::value : CardKind::malformed;
    return v;
  }
  v.kind = CardKind::value;
  v.text = trim_blanks(field.substr(start, field.find('/', start) - start));
  return v;
}

bool continued_part(std::string_view card, std::string &part) {
  if (card.substr(0, kValueColumn) != "CONTINUE  ") return false;
  std::string_view field = value_field(card);
  std::size_t start = field.find_first_not_of(' ');
  if (start == std::string_view::npos || field[start] != '\'') return false;
  std::string text;
  if (!read_string(field.substr(start), text)) return false;
  part = std::move(text);
  return true;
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
