// Header cards as FITS readers read them: a card's kind, name and value field, the
// text of a string, whether two values are one, and the structural keywords. Pure
// functions of the characters they are given, shared by the layer and its callers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "layer.h"

namespace fitslayer {

namespace {

constexpr std::size_t kValueColumn = 10;  // the offset of column 11
constexpr std::size_t kCardColumns = 80;

// The first position from `from` on that holds no blank; eight bytes at a time, since
// a right-justified number stands after as many as 19 of them.
std::size_t skip_blanks(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
  while (from + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, sizeof word);
    if (word != kBlanks) break;
    from += 8;
  }
  while (from < text.size() && text[from] == ' ') ++from;
  return from;
}

void set_field(FITS_CARD_PARTS &p, int value, std::size_t begin, std::size_t end) {
  p.value = value;
  p.field_begin = p.text_begin = static_cast<int>(begin);
  p.field_end = p.text_end = static_cast<int>(end);
}

// A value that is no string, from `start` up to the first "/" (or the card's end),
// trailing blanks removed.
void read_text(std::string_view card, std::size_t start, int value, FITS_CARD_PARTS &p) {
  const void *slash = std::memchr(card.data() + start, '/', card.size() - start);
  std::size_t end =
      slash != nullptr ? static_cast<std::size_t>(static_cast<const char *>(slash) - card.data()) : card.size();
  while (end > start && card[end - 1] == ' ') --end;
  set_field(p, value, start, end);
}

// The string whose opening quote is at `quote`: its characters up to the closing quote
// (the first that is not one of a doubled pair), trailing blanks removed. Without a
// closing quote the card holds no string but text as it stands, quote and all.
void read_string(std::string_view card, std::size_t quote, FITS_CARD_PARTS &p) {
  const char *at = card.data() + quote + 1;
  const char *const end = card.data() + card.size();
  bool doubled = false;
  while (at < end) {
    const char *q = static_cast<const char *>(std::memchr(at, '\'', static_cast<std::size_t>(end - at)));
    if (q == nullptr) break;
    if (q + 1 < end && q[1] == '\'') {
      doubled = true;
      at = q + 2;
      continue;
    }
    const std::size_t close = static_cast<std::size_t>(q - card.data());
    std::size_t text_end = close;
    while (text_end > quote + 1 && card[text_end - 1] == ' ') --text_end;
    p.value = FITS_VALUE_STRING;
    p.field_begin = static_cast<int>(quote);
    p.field_end = static_cast<int>(close + 1);
    p.text_begin = static_cast<int>(quote + 1);
    p.text_end = static_cast<int>(text_end);
    p.doubled = doubled ? 1 : 0;
    return;
  }
  read_text(card, quote, FITS_VALUE_UNCLOSED, p);
}

// The value field from offset `from` on.
void read_value(std::string_view card, FITS_CARD_PARTS &p, std::size_t from = kValueColumn) {
  const std::size_t start = skip_blanks(card, from);
  if (start == card.size() || card[start] == '/') {
    set_field(p, FITS_VALUE_UNDEFINED, start, start);
  } else if (card[start] == '\'') {
    read_string(card, start, p);
  } else {
    read_text(card, start, FITS_VALUE_TEXT, p);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits: a FITS integer.
bool is_integer(std::string_view s) {
  std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

// [+-] (.digits | digits [. [digits]]) [E|D [+-] digits]: a FITS real.
bool is_real(std::string_view s) {
  std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'D')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Whether a value field (blanks around it removed) is one well-formed string: an
// opening quote, then up to its closing quote only characters and doubled quotes, and
// nothing after it.
bool is_string(std::string_view field) {
  if (field.empty() || field.front() != '\'') return false;
  const char *at = field.data() + 1;
  const char *const end = field.data() + field.size();
  while (const char *q = static_cast<const char *>(std::memchr(at, '\'', static_cast<std::size_t>(end - at)))) {
    if (q + 1 < end && q[1] == '\'') {
      at = q + 2;
      continue;
    }
    return q + 1 == end;
  }
  return false;
}

// The text of a value field that is one well-formed string (nothing after its closing
// quote), trailing blanks removed; nothing otherwise.
std::optional<std::string> string_of(std::string_view field) {
  if (!is_string(field)) return std::nullopt;
  const std::string_view chars = field.substr(1, field.size() - 2);
  std::string text(chars.size() + 1, '\0');  // the text is never longer than its characters
  text.resize(string_text(chars, text.data(), text.size()));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::optional<double> number_of(std::string_view field) {
  if (!is_real(field)) return std::nullopt;  // an integer too
  std::string text(field);
  for (char &c : text)
    if (c == 'D') c = 'E';
  return std::strtod(text.c_str(), nullptr);
}

std::string_view view(const char *text, int length) {
  return {text, static_cast<std::size_t>(length)};
}

}  // namespace

void split_card(std::string_view card, FITS_CARD_PARTS &p) {
  p = FITS_CARD_PARTS{};
  if (card.size() > kCardColumns) card = card.substr(0, kCardColumns);
  const std::string_view name = card_keyword(card);
  p.name_length = static_cast<int>(name.size());
  const bool indicator = card.size() >= kValueColumn && card[8] == '=' && card[9] == ' ';
  // The names of their own kinds, told apart by their length first.
  const bool commentary = name.empty() || (name.size() == 7 && (name == "COMMENT" || name == "HISTORY"));
  if (commentary) {
    p.kind = FITS_CARD_COMMENTARY;
  } else if (name.size() == 3 && name == "END") {
    p.kind = FITS_CARD_END;
  } else if (name.size() == 8 && name == "CONTINUE") {
    p.kind = FITS_CARD_CONTINUE;
    if (card.size() >= kValueColumn && card[8] == ' ' && card[9] == ' ') read_value(card, p);
  } else if (indicator) {
    p.kind = FITS_CARD_VALUE;
    read_value(card, p);
  } else {
    p.kind = FITS_CARD_NO_VALUE;
  }
}

std::size_t string_text(std::string_view chars, char *out, std::size_t size) {
  // Runs up to and with each quote are copied whole; the second quote of a pair is
  // left out.
  const std::size_t room = size > 0 ? size - 1 : 0;
  std::size_t n = 0;
  const char *at = chars.data();
  const char *const end = at + chars.size();
  while (at < end) {
    const char *q = static_cast<const char *>(std::memchr(at, '\'', static_cast<std::size_t>(end - at)));
    const char *stop = q != nullptr ? q + 1 : end;
    const std::size_t run = static_cast<std::size_t>(stop - at);
    if (n < room) std::memcpy(out + n, at, std::min(run, room - n));
    n += run;
    at = q != nullptr && q + 1 < end && q[1] == '\'' ? q + 2 : stop;
  }
  if (size > 0) out[std::min(n, room)] = '\0';
  return n;
}

void split_value(std::string_view field, FITS_CARD_PARTS &p) {
  p = FITS_CARD_PARTS{};
  p.kind = FITS_CARD_VALUE;
  read_value(field, p, 0);
}

int value_type(std::string_view field) {
  field = trim(field);
  if (field.empty()) return FITS_TYPE_UNDEFINED;
  if (field.front() == '\'') return is_string(field) ? FITS_TYPE_STRING : FITS_TYPE_NONE;
  if (field == "T" || field == "F") return FITS_TYPE_LOGICAL;
  if (is_integer(field)) return FITS_TYPE_INTEGER;
  if (is_real(field)) return FITS_TYPE_REAL;
  return FITS_TYPE_NONE;
}

namespace {

// An integer's text as one form of its value: "-" for a negative one, then its digits
// without leading zeros ("0" for zero, whatever its sign).
std::string canonical_integer(std::string_view s) {
  const bool negative = s.front() == '-';
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s == "0") return "0";
  return (negative ? "-" : "") + std::string(s);
}

}  // namespace

bool same_value(std::string_view a, std::string_view b) {
  a = trim(a);
  b = trim(b);
  if ((!a.empty() && a.front() == '\'') || (!b.empty() && b.front() == '\'')) {
    const std::optional<std::string> sa = string_of(a), sb = string_of(b);
    if (sa && sb) return *sa == *sb;
    return a == b;
  }
  if (is_integer(a) && is_integer(b)) {
    // Compared as integers, by their digits: as doubles, large ones would be equal.
    return canonical_integer(a) == canonical_integer(b);
  }
  const std::optional<double> na = number_of(a), nb = number_of(b);
  if (na && nb) return *na == *nb;
  return a == b;
}

bool is_structural(std::string_view name) {
  switch (name.size()) {  // most names are told apart by their length alone
    case 5: return name == "NAXIS";
    case 6:
      return name == "SIMPLE" || name == "BITPIX" || name == "EXTEND" || name == "PCOUNT" || name == "GCOUNT" ||
             indexed(name, "NAXIS") > 0;
    case 7: return name == "TFIELDS" || indexed(name, "NAXIS") > 0;
    case 8: return name == "XTENSION" || indexed(name, "NAXIS") > 0;
    default: return false;
  }
}

}  // namespace fitslayer

extern "C" {

int FITS_split_card(const char *card, int length, FITS_CARD_PARTS *parts) {
  if (card == nullptr || parts == nullptr || length < 0) return 0;
  fitslayer::split_card(fitslayer::view(card, length), *parts);
  return 1;
}

int FITS_split_value(const char *field, int length, FITS_CARD_PARTS *parts) {
  if (field == nullptr || parts == nullptr || length < 0) return 0;
  fitslayer::split_value(fitslayer::view(field, length), *parts);
  return 1;
}

int FITS_value_type(const char *field, int length) {
  if (field == nullptr || length < 0) return FITS_TYPE_NONE;
  return fitslayer::value_type(fitslayer::view(field, length));
}

int FITS_string_text(const char *chars, int length, char *out, int size) {
  if (chars == nullptr || length < 0) return -1;
  if (out == nullptr) size = 0;
  const std::size_t n = fitslayer::string_text(fitslayer::view(chars, length), out,
                                               size > 0 ? static_cast<std::size_t>(size) : 0);
  return static_cast<int>(n);
}

int FITS_same_value(const char *a, int a_length, const char *b, int b_length) {
  if (a == nullptr || b == nullptr || a_length < 0 || b_length < 0) return 0;
  return fitslayer::same_value(fitslayer::view(a, a_length), fitslayer::view(b, b_length)) ? 1 : 0;
}

int FITS_is_structural(const char *name, int length) {
  if (name == nullptr || length < 0) return 0;
  return fitslayer::is_structural(fitslayer::view(name, length)) ? 1 : 0;
}

int FITS_keyword_index(const char *name, int length, const char *root) {
  if (name == nullptr || root == nullptr || length < 0) return 0;
  return fitslayer::indexed(fitslayer::view(name, length), root);
}

}  // extern "C"
