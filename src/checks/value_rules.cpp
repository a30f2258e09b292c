// Keyword values, names and columns held against their definitions, with the card
// writer's own rules for what a value becomes and the FITS layer's reading of values.
#include "checks/value_rules.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fits_public.h"
#include "writers/cards.h"

namespace kw::checks {

namespace {

// Strings of more than this many characters after their quotes are doubled are cut.
constexpr std::size_t kCardStringWidth = 68;

// The result is a view into the caller's text, not a copy, so it lives no longer than that text.
// Only spaces go; tabs and newlines stay and count as content. A text of spaces alone gives an
// empty view.
std::string_view trim_blanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

bool has_non_blank(std::string_view text) {
  for (char c : text)
    if (c != ' ') return true;
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length goes along because a view need not end in a NUL.
int value_type(std::string_view field) { return FITS_value_type(field.data(), static_cast<int>(field.size())); }

// What the FITS layer takes a value text for, its letters first in upper case, as the
// card writer writes a real's ("1.5e3" becomes 1.5E3).
int upper_case_type(std::string_view text) {
  // Works on a copy, since the view's text is not ours to change. Only a to z are touched,
  // whatever the locale.
  std::string upper(text);
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return value_type(upper);
}

bool is_number(int type) { return type == FITS_TYPE_INTEGER || type == FITS_TYPE_REAL; }

// Any value a FITS reader takes: what a C type without width may hold.
bool is_any_value(int type) { return type != FITS_TYPE_NONE && type != FITS_TYPE_UNDEFINED; }

// A quote inside a FITS string is written as two, so O'NEIL takes 7 characters of its card and not
// 6.
std::size_t doubled_length(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s)
    if (c == '\'') ++n;
  return n;
}

MaybeProblem unprintable_problem(std::string_view value) {
  int c = unprintable(value);
  if (c < 0) return std::nullopt;
  return Problem{rule::kUnprintable, unprintable_words(c)};
}

// Whether the card writer makes a finite number of the real value text (it writes
// the value undefined otherwise), and the text it makes, with its padding, in `out`.
bool written_real(int datatype, std::string_view value, char (&out)[2 * 320]) {
  // The copy exists because numeric_value gets no length and a view has no closing NUL. The test
  // below is "less than", not "at most", to leave room for that NUL.
  char small[KW_VALUE_SIZE];  // values of the store fit; longer texts take a string
  if (value.size() < sizeof small) {
    std::memcpy(small, value.data(), value.size());
    small[value.size()] = '\0';
    return kw::fits::numeric_value(datatype, small, out, sizeof out);
  }
  const std::string copy(value);
  return kw::fits::numeric_value(datatype, copy.c_str(), out, sizeof out);
}

// Moves `i` past a run of digits; whether there was one.
bool digit_run(std::string_view s, std::size_t &i) {
  // `i` ends on the first character that is no digit, or at the end of the text, and does not move
  // when there is no digit. The callers carry on from there.
  const std::size_t from = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > from;
}

// [+-] digits . digits, one run of digits at least, then trailing blanks or an E or D
// exponent of one or two digits with at most one sign: with at most 200 characters and
// any number of blanks before it, a real that the card writer takes as it stands (a
// plain real) and that the FITS layer takes for a number.
bool plain_real_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = digit_run(s, i);
  if (i == s.size() || s[i] != '.') return false;
  ++i;
  // digit_run has to stand first: with `digits` in front, the || would skip the call for "1.5" and
  // leave `i` before the 5. Together the two runs let "1." and ".5" through but not "." alone.
  digits = digit_run(s, i) || digits;
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'D')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t from = i;
    // At most two exponent digits: "1.5E10" passes and "1.5E100" does not. Blanks after an
    // exponent fail as well. A false here only sends the value on to the full checks.
    if (!digit_run(s, i) || i - from > 2) return false;
    return i == s.size();
  }
  while (i < s.size() && s[i] == ' ') ++i;
  return i == s.size();
}

}  // namespace

// Gives the code of the first character outside blank to tilde, or -1. A NUL gives 0, so callers
// must test for a negative result, not for zero.
int unprintable(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast gives them their codes
    // from 128 to 255 and keeps them apart from the -1 of "none".
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return u;
  }
  return -1;
}

std::string unprintable_words(int code) {
  return "holds the character code " + std::to_string(code) + ", which no FITS card may hold";
}

std::string over_width_words(std::size_t length, int width) {
  return std::to_string(length) + " characters, more than its declared width of " + std::to_string(width);
}

// For messages only: newlines and tabs are spelled out so that a finding stays on one line, but
// quotes and backslashes inside the text are not escaped, so the result cannot be read back.
std::string in_quotes(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string type_words(int datatype) {
  switch (datatype) {
    case KW_TYPE_COMMENT: return "commentary";
    case KW_TYPE_NOWIDTH: return "text as it stands (C)";
    case KW_TYPE_INTEGER: return "integer";
    case KW_TYPE_REAL4: return "real (R4)";
    case KW_TYPE_REAL8: return "real (R8)";
    case KW_TYPE_LOGICAL: return "logical";
    default: break;
  }
  // A positive datatype is itself the width of a string: 8 reads "string of 8 characters".
  if (datatype > 0) return "string of " + std::to_string(datatype) + (datatype == 1 ? " character" : " characters");
  return "type " + std::to_string(datatype);
}

// Reports the first problem found, not all of them, so the order of the tests decides which rule a
// value is said to break. Blank values pass here; missing_value judges those.
MaybeProblem card_value(int datatype, std::string_view value) {
  if (datatype == KW_TYPE_COMMENT || !has_non_blank(value)) return std::nullopt;
  const std::string_view text = trim_blanks(value);
  if (datatype > 0) {
    // Strings are judged on the whole value, outer blanks included, while the other types are
    // judged on the trimmed text.
    if (MaybeProblem p = unprintable_problem(value)) return p;
    const std::size_t doubled = doubled_length(value);
    // The card's limit counts doubled quotes, the declared width below does not. A value of 67
    // characters with two quotes in it comes to 69 and is reported as cut, even if its declared
    // width is 70.
    if (doubled > kCardStringWidth) {
      return Problem{rule::kStringCut, "cut to " + std::to_string(kCardStringWidth) + " characters in its card (it has " +
                                           std::to_string(doubled) + " with its quotes doubled)"};
    }
    if (value.size() > static_cast<std::size_t>(datatype)) {
      return Problem{rule::kStringOverWidth, over_width_words(value.size(), datatype)};
    }
    return std::nullopt;
  }
  switch (datatype) {
    case KW_TYPE_INTEGER:
      if (value_type(text) == FITS_TYPE_INTEGER) return std::nullopt;
      return Problem{rule::kNotInteger, "not an integer"};
    case KW_TYPE_LOGICAL:
      if (value_type(text) == FITS_TYPE_LOGICAL) return std::nullopt;
      return Problem{rule::kNotLogical, "not T or F"};
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8: {
      char written[2 * 320];
      // The conversion runs before the check of the text because it also fills `written`, which
      // the second message shows. A text can get past the converter and still be no FITS number,
      // hence two rules.
      if (!written_real(datatype, value, written)) {
        return Problem{rule::kNotFinite, "not a finite number; the card gets no value"};
      }
      if (is_number(upper_case_type(text))) return std::nullopt;
      return Problem{rule::kNotNumber, "not a number; the card gets " + std::string(trim_blanks(written))};
    }
    case KW_TYPE_NOWIDTH:
      if (is_any_value(value_type(text))) return std::nullopt;
      return Problem{rule::kNoFitsValue,
                     "no FITS value (a number, T or F, or a quoted string), and a C type without width writes it as "
                     "it stands"};
    default:
      return std::nullopt;
  }
}

// Table columns hold binary numbers read by strtod, not card text, so a real is judged differently
// here than in card_value.
MaybeProblem column_value(int datatype, std::string_view value) {
  if (datatype != KW_TYPE_REAL4 && datatype != KW_TYPE_REAL8) return std::nullopt;
  const std::string copy(value);
  char *end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // strtod leaves `end` at the start when it can read nothing, which is so for an empty or blank
  // value too.
  if (end == copy.c_str()) return Problem{rule::kColumnNotNumber, "not a number; its column holds NaN"};
  // Blanks after the number are fine, anything else is reported: for "12abc" the message quotes
  // '12' and says that the column holds 12.
  if (has_non_blank(end)) {
    char shown[64];
    // 17 significant digits are enough to tell any two doubles apart.
    std::snprintf(shown, sizeof shown, "%.17g", number);
    return Problem{rule::kColumnPartNumber,
                   "only " + in_quotes(std::string_view(copy.c_str(), static_cast<std::size_t>(end - copy.c_str()))) +
                       " of it is a number; its column holds " + shown};
  }
  return std::nullopt;
}

// The counterpart of card_value for blank values: only keywords that are neither commentary nor
// optional are reported, with what their card gets instead.
MaybeProblem missing_value(int datatype, int optional, std::string_view value) {
  if (datatype == KW_TYPE_COMMENT || optional == KW_OPTIONAL || has_non_blank(value)) return std::nullopt;
  std::string gets;
  switch (datatype) {
    case KW_TYPE_INTEGER: gets = "the card gets 0"; break;
    case KW_TYPE_REAL4: gets = "the card gets 0.000000"; break;
    case KW_TYPE_REAL8: gets = "the card gets 0.000000000000E+00"; break;
    case KW_TYPE_LOGICAL: gets = "the card gets F"; break;
    case KW_TYPE_NOWIDTH: gets = "the card gets no value"; break;
    default: gets = "the card gets a blank string"; break;
  }
  // A fixed keyword takes its value from its default, so the message blames the default and not a
  // missing value.
  if (optional == KW_FIXED) return Problem{rule::kFixedBlank, "fixed, but its default is blank; " + gets};
  return Problem{rule::kRequiredBlank, "required, but has neither a value nor a default; " + gets};
}

MaybeProblem card_name(std::string_view name) {
  if (name.size() <= kCardNameWidth) return std::nullopt;
  return Problem{rule::kNameCut, "a name of " + std::to_string(name.size()) + " characters; its card cuts it to " +
                                     std::string(name.substr(0, kCardNameWidth))};
}

// A quick test that spares ordinary values the full checks. True means that the value has a plain
// form of its type; false settles nothing and leaves the answer to the full checks. Any form added
// here must be one that card_value passes.
bool plainly_passes(int datatype, std::string_view value) {
  std::size_t start = 0;
  while (start < value.size() && value[start] == ' ') ++start;
  if (start == value.size()) return false;  // blank: the full checks say what it gets
  const std::string_view text = value.substr(start);
  // Blanks only from `i` on.
  auto blank_from = [&](std::size_t i) {
    while (i < text.size() && text[i] == ' ') ++i;
    return i == text.size();
  };
  switch (datatype) {
    case KW_TYPE_INTEGER: {
      // The text is not empty here, as blank values have left above, so its first character can be
      // read.
      std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
      // The order counts: digit_run moves `i` past the digits before blank_from looks at the rest.
      // "+12  " passes, "12 3" does not.
      return digit_run(text, i) && blank_from(i);
    }
    case KW_TYPE_LOGICAL: return (text[0] == 'T' || text[0] == 'F') && blank_from(1);
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8: return value.size() <= 200 && plain_real_text(text);
    default: break;
  }
  // Both widths are held against the whole value, leading blanks included. Quotes are refused
  // below, so the length needs no doubling before it is compared with the card's width.
  if (datatype <= 0 || value.size() > static_cast<std::size_t>(datatype) || value.size() > kCardStringWidth)
    return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '\'') return false;
  }
  return true;
}

bool is_standard_date(std::string_view name) {
  return name == "DATE" || name == "DATE-OBS" || name == "DATE-BEG" || name == "DATE-AVG" || name == "DATE-END";
}

bool is_date_keyword(std::string_view name, int datatype) {
  if (datatype < 0) return false;  // numbers, logicals and commentary are no strings
  // Takes DATE and longer names that begin with it, up to the width of a card name: DATE-OBS
  // counts, a name of nine characters does not.
  return name == "DATE" || (name.size() > 4 && name.size() <= kCardNameWidth && name.substr(0, 4) == "DATE");
}

namespace {

// Reads `digits` digits at `i` of `s` into `value`.
bool fixed_digits(std::string_view s, std::size_t &i, std::size_t digits, int &value) {
  // The length is tested before anything is read, so callers may pass an `i` that stands at the
  // end of the text. After a failure `i` and `value` may be half advanced, and callers give up
  // then.
  if (i + digits > s.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < digits; ++k, ++i) {
    if (!is_digit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// 2000 is a leap year and 1900 is not. Negative years work too, because a remainder of zero does
// not depend on the sign.
bool leap_year(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` indexes the table, so it must be checked to be 1 to 12 before the call.
int days_in(long year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

const char *const kDateForms = "YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...]";

Problem not_a_date(const std::string &why) {
  return Problem{rule::kNotDate, "not a date of the FITS standard's forms " + std::string(kDateForms) +
                                     (why.empty() ? std::string() : ": " + why)};
}

}  // namespace

// Reads from left to right with one index, `i`, and returns at the first part that does not fit.
// An empty text is no problem here.
MaybeProblem date_text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The older form: DD/MM/YY.
  if (s.size() == 8 && s[2] == '/' && s[5] == '/') {
    std::size_t i = 0;
    int d = 0, m = 0, y = 0;
    // Each ++i steps over a slash and is never zero, so it does not end the chain. The numbers are
    // not checked for range: the form alone decides, and 99/99/99 gets this message too.
    if (fixed_digits(s, i, 2, d) && ++i && fixed_digits(s, i, 2, m) && ++i && fixed_digits(s, i, 2, y)) {
      return Problem{rule::kNotDate,
                     "the DD/MM/YY form, which the FITS standard deprecates (it names years 1900 to 1999 only); "
                     "write " + std::string(kDateForms)};
    }
  }
  std::size_t i = 0;
  const bool sign = s[0] == '+' || s[0] == '-';
  if (sign) ++i;
  std::size_t year_digits = 0;
  long year = 0;
  // Stopping at six digits keeps `year` from overflowing on a long run of digits, and six are
  // enough to see that there are too many.
  while (i < s.size() && is_digit(s[i]) && year_digits < 6) {
    year = year * 10 + (s[i] - '0');
    ++i;
    ++year_digits;
  }
  // Five digits need a sign: +12024 is taken as a year, 12024 is not.
  if (!(year_digits == 4 || (sign && year_digits == 5))) return not_a_date("");
  if (sign && s[0] == '-') year = -year;
  int month = 0, day = 0;
  // The ++i in the argument steps over the dash before the digits are read, and fixed_digits moves
  // the same `i` on behind them. The || keeps it from running when there is no dash.
  if (i >= s.size() || s[i] != '-' || !fixed_digits(s, ++i, 2, month)) return not_a_date("");
  if (i >= s.size() || s[i] != '-' || !fixed_digits(s, ++i, 2, day)) return not_a_date("");
  if (month < 1 || month > 12) return not_a_date("there is no month " + std::to_string(month));
  // Stands after the month's test because days_in relies on it. 2024-02-29 passes, 2023-02-29 does
  // not.
  if (day < 1 || day > days_in(year, month))
    return not_a_date("month " + std::to_string(month) + " of " + std::to_string(year) + " has no day " +
                      std::to_string(day));
  if (i == s.size()) return std::nullopt;
  if (s[i] != 'T') return not_a_date("");
  int hour = 0, minute = 0, second = 0;
  if (!fixed_digits(s, ++i, 2, hour) || i >= s.size() || s[i] != ':' || !fixed_digits(s, ++i, 2, minute) ||
      i >= s.size() || s[i] != ':' || !fixed_digits(s, ++i, 2, second))
    return not_a_date("");
  // Second 60 is let through for leap seconds. `i` stands just behind the seconds here, so the
  // eight characters before it are hh:mm:ss.
  if (hour > 23 || minute > 59 || second > 60)
    return not_a_date("there is no time " + std::string(s.substr(i - 8, 8)));
  if (i < s.size() && s[i] == '.') {
    // The fraction may have any number of digits but needs one: "12:00:00." fails.
    if (!digit_run(s, ++i)) return not_a_date("");
  }
  if (i != s.size()) {
    const char c = s[i];
    if (c == 'Z' || c == '+' || c == '-')
      return not_a_date("a time zone is no part of a FITS date (its times are those of TIMESYS, UTC by default)");
    return not_a_date("");
  }
  return std::nullopt;
}

MaybeProblem date_value(int datatype, std::string_view value) {
  if (datatype == KW_TYPE_NOWIDTH) {
    // A value without width carries its own quotes, which must come off before the date can be
    // read. If it is no quoted string, nothing is said about dates.
    const std::optional<std::string> text = string_text(value);
    return text ? date_text(*text) : std::nullopt;
  }
  if (datatype < 1) return std::nullopt;
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  // Trailing blanks mean nothing in a FITS string and are gone by now. Leading ones do count, so "
  // 2024-01-01" is reported.
  return date_text(value);
}

std::optional<std::string> string_text(std::string_view field) {
  field = trim_blanks(field);
  if (value_type(field) != FITS_TYPE_STRING) return std::nullopt;
  FITS_CARD_PARTS parts;
  FITS_split_value(field.data(), static_cast<int>(field.size()), &parts);
  const int length = parts.text_end - parts.text_begin;
  // One character more than the field's text, for the closing NUL; the string is then cut to the
  // length that FITS_string_text returns.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int n = FITS_string_text(field.data() + parts.text_begin, length, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Builds a real card and takes the value field out of it, so the text shown is the card writer's
// own and not a second version of its formatting.
std::string written_field(int datatype, const char *value) {
  kw::fits::Card card;
  kw::fits::build_card({1, "", value, "", datatype, KW_REQUIRED}, card);
  // The card has no name: its value field is read as it stands from column 11 on.
  const char *field = card.text + 10;
  FITS_CARD_PARTS parts;
  FITS_split_value(field, static_cast<int>(strnlen(field, KW_CARD_SIZE - 11)), &parts);
  return std::string(field + parts.field_begin, static_cast<std::size_t>(parts.field_end - parts.field_begin));
}

std::vector<Column> layout_columns(const KW_HEADERS &header) {
  std::vector<Column> out;
  // Every entry gives one column, even one without a definition, so that positions in the result
  // match those in the layout.
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    kw::fits::ColumnParts parts;
    kw::fits::split_comment(info != nullptr ? info->comment : "", parts);
    const kw::fits::ColumnFormat format = kw::fits::column_format(info != nullptr ? info->datatype : 0);
    // The cards hold 18 characters of the name and of the unit.
    auto cut = [](const char *text) {
      std::string s(text, strnlen(text, 18));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    // A unit of "_" stands for no unit and becomes an empty string.
    out.push_back({cut(parts.ttype), std::strcmp(parts.tunit, "_") == 0 ? std::string() : cut(parts.tunit),
                   format.letter, format.description});
  }
  return out;
}

std::string tform_letter(std::string_view tform) {
  std::string out;
  for (char c : tform)
    if (c != ' ') out += c;
  // A repeat count of 1 says the same as none, so "1E" and "E" compare equal. "16A" keeps its 1
  // because a digit follows it, and a lone "1" stays.
  if (out.size() > 1 && out[0] == '1' && !is_digit(out[1])) out.erase(0, 1);
  return out;
}

std::string column_name(const char *comment) {
  kw::fits::ColumnParts parts;
  kw::fits::split_comment(comment != nullptr ? comment : "", parts);
  std::string name(parts.ttype, strnlen(parts.ttype, 18));  // the TTYPE card holds 18
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Upper case makes names that differ only in letter case compare equal. The cast is needed
  // because toupper is undefined for negative values other than EOF.
  for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace kw::checks
