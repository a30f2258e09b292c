// Reading the value of a FITS header card: strings with their quotes undone, logical
// and numeric values as written, undefined values, commentary cards.
#include "fits_values/card_values.h"

#include <algorithm>
#include <cstring>

namespace kw::fits_values {
namespace {

constexpr std::size_t kNameColumns = 8;
constexpr std::size_t kValueColumn = 10;  // 0-based: column 11

std::size_t skip_blanks(std::string_view text, std::size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  return from;
}

// The characters of a value that is no string, from `start` up to the first "/" (or
// the card's end), trailing blanks removed.
ValueField find_text(std::string_view card, std::size_t start, ValueField::Kind kind) {
  ValueField f;
  f.kind = kind;
  f.begin = start;
  const void *slash = std::memchr(card.data() + start, '/', card.size() - start);
  f.end = slash != nullptr ? static_cast<std::size_t>(static_cast<const char *>(slash) - card.data()) : card.size();
  while (f.end > f.begin && card[f.end - 1] == ' ') --f.end;
  return f;
}

// The string whose opening quote is at `quote` in `card`: its characters up to the
// closing quote, trailing blanks removed. Without a closing quote the card holds no
// string: kind `unclosed`, the text as it stands, quote and all.
ValueField find_string(std::string_view card, std::size_t quote) {
  ValueField f;
  f.kind = ValueField::string;
  f.begin = quote + 1;
  const char *p = card.data() + f.begin;
  const char *end = card.data() + card.size();
  while (p < end) {
    const char *q = static_cast<const char *>(std::memchr(p, '\'', static_cast<std::size_t>(end - p)));
    if (q == nullptr) break;
    if (q + 1 < end && q[1] == '\'') {  // a doubled quote
      f.doubled_quotes = true;
      p = q + 2;
      continue;
    }
    f.end = static_cast<std::size_t>(q - card.data());
    while (f.end > f.begin && card[f.end - 1] == ' ') --f.end;
    return f;
  }
  return find_text(card, quote, ValueField::unclosed);
}

}  // namespace

std::string_view card_name(std::string_view card) {
  std::string_view name = card.substr(0, std::min(card.size(), kNameColumns));
  return name.substr(0, std::min(name.size(), name.find(' ')));
}

bool is_commentary(std::string_view card) {
  if (card.size() < kValueColumn || card[8] != '=' || card[9] != ' ') return true;
  switch (card[0]) {
    case ' ': return true;
    case 'C': return card_name(card) == "COMMENT" || card_name(card) == "CONTINUE";
    case 'H': return card_name(card) == "HISTORY";
    case 'E': return card_name(card) == "END";
    default: return false;
  }
}

ValueField find_value(std::string_view card) {
  const std::size_t start = skip_blanks(card, kValueColumn);
  if (start == card.size() || card[start] == '/') return {};
  if (card[start] == '\'') return find_string(card, start);
  return find_text(card, start, ValueField::text);
}

void append_unquoted(std::string_view chars, std::string &out) {
  const char *p = chars.data();
  const char *end = p + chars.size();
  while (const char *q = static_cast<const char *>(std::memchr(p, '\'', static_cast<std::size_t>(end - p)))) {
    out.append(p, q + 1);  // the first quote of the pair
    p = q + 1 < end && q[1] == '\'' ? q + 2 : q + 1;
  }
  out.append(p, end);
}

Continuation append_continued(std::string_view card, std::string &text) {
  if (card_name(card) != "CONTINUE") return Continuation::none;
  if (card.substr(0, kValueColumn) != "CONTINUE  ") return Continuation::broken;
  const std::size_t start = skip_blanks(card, kValueColumn);
  if (start == card.size() || card[start] != '\'') return Continuation::broken;
  const ValueField f = find_string(card, start);
  if (f.kind != ValueField::string) return Continuation::broken;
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
