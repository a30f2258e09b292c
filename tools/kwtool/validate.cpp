// Keyword values, defaults and names held against their definitions, with the card
// writer's own rules for what a value becomes.
#include "validate.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "msgrpt.h"
#include "writers/cards.h"

namespace kwtool::validate {

namespace {

// Strings of more than this many characters after their quotes are doubled are cut.
constexpr std::size_t kCardStringWidth = 68;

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

// [+-] digits: a FITS integer.
bool is_integer(std::string_view s) {
  std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

// [+-] (.digits | digits [. [digits]]) [exponent letter [+-] digits]: a FITS real
// when `letters` is "ED", the texts the card writer turns into one with "EeDd".
bool is_real(std::string_view s, std::string_view letters) {
  std::size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && letters.find(s[i]) != std::string_view::npos) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

bool is_logical(std::string_view s) { return s == "T" || s == "F"; }

// A FITS string: quoted, a quote inside doubled, nothing after the closing quote. The
// string without its quotes (trailing blanks kept) into `content`.
bool is_string(std::string_view s, std::string *content = nullptr) {
  if (s.empty() || s.front() != '\'') return false;
  std::string text;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] != '\'') {
      text += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\'') {
      text += '\'';
      ++i;
    } else {
      if (i + 1 != s.size()) return false;
      if (content != nullptr) *content = std::move(text);
      return true;
    }
  }
  return false;
}

// Any value a FITS reader takes: what a C type without width may hold.
bool is_any_value(std::string_view s) {
  return is_integer(s) || is_real(s, "ED") || is_logical(s) || is_string(s);
}

// The first character outside printable ASCII, which no FITS card may hold, or -1.
int unprintable(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return u;
  }
  return -1;
}

std::size_t doubled_length(std::string_view s) {
  std::size_t n = s.size();
  for (char c : s)
    if (c == '\'') ++n;
  return n;
}

Problem unprintable_problem(std::string_view value) {
  int c = unprintable(value);
  if (c < 0) return std::nullopt;
  return "holds the character code " + std::to_string(c) + ", which no FITS card may hold";
}

// Whether the card writer makes a finite number of the real value text (it writes
// the value undefined otherwise), and the text it makes, with its padding, in `out`.
bool written_real(int datatype, std::string_view value, char (&out)[2 * 320]) {
  char small[KW_VALUE_SIZE];  // values of the store fit; longer texts take a string
  if (value.size() < sizeof small) {
    std::memcpy(small, value.data(), value.size());
    small[value.size()] = '\0';
    return kw::fits::numeric_value(datatype, small, out, sizeof out);
  }
  const std::string copy(value);
  return kw::fits::numeric_value(datatype, copy.c_str(), out, sizeof out);
}

// The effective name and value of a layout entry, as the card writer takes them:
// from the table for the group number, or the definition's own name and default for
// an entry whose keyword is not in the table; a fixed keyword always has its default.
// The texts are held in the record itself, so that looking at one costs no allocation.
struct EntryValue {
  bool in_table;
  std::string_view name;
  std::string_view value;
  char name_text[KW_KEYWORD_SIZE];
  char value_text[KW_VALUE_SIZE];
};

// A value as findings show it: a number without the blanks that right-justify it; a
// string whole, since its blanks count.
std::string shown_value(int datatype, std::string_view value) {
  return std::string(datatype > 0 ? value : trim_blanks(value));
}

// A field of a record into a buffer of at least its size: its text up to its NUL or
// its last byte.
template <std::size_t N>
void copy_text(char *dst, const char (&field)[N]) {
  const std::size_t n = strnlen(field, N - 1);
  std::memcpy(dst, field, n);
  dst[n] = '\0';
}

void entry_value(const KW_ORDER &entry, int group, EntryValue &out) {
  const KW_INFO &info = *entry.kw_info;
  out.in_table = entry.keyword_index >= 0 && entry.keyword_index < KW_get_num();
  out.name_text[0] = out.value_text[0] = '\0';
  if (out.in_table) {
    KW_get_kw(entry.keyword_index, group, out.name_text, out.value_text);
  } else {
    copy_text(out.name_text, info.keyword);
    copy_text(out.value_text, info.default_val);
  }
  // Upper case as toupper makes it: a byte it could change is an ASCII lower-case
  // letter, or one above 0x7f in a locale of single bytes.
  for (char *c = out.name_text; *c != '\0'; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if ((u >= 'a' && u <= 'z') || u >= 0x80) *c = static_cast<char>(std::toupper(u));
  }
  if (info.optional == KW_FIXED) copy_text(out.value_text, info.default_val);
  out.name = out.name_text;
  out.value = out.value_text;
}

}  // namespace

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
  if (datatype > 0) return "string of " + std::to_string(datatype) + (datatype == 1 ? " character" : " characters");
  return "type " + std::to_string(datatype);
}

Problem card_value(int datatype, std::string_view value) {
  if (datatype == KW_TYPE_COMMENT || !has_non_blank(value)) return std::nullopt;
  const std::string_view text = trim_blanks(value);
  if (datatype > 0) {
    if (Problem p = unprintable_problem(value)) return p;
    const std::size_t doubled = doubled_length(value);
    if (doubled > kCardStringWidth) {
      return "cut to " + std::to_string(kCardStringWidth) + " characters in its card (it has " +
             std::to_string(doubled) + " with its quotes doubled)";
    }
    if (value.size() > static_cast<std::size_t>(datatype)) {
      return std::to_string(value.size()) + " characters, more than its declared width of " + std::to_string(datatype);
    }
    return std::nullopt;
  }
  switch (datatype) {
    case KW_TYPE_INTEGER:
      if (is_integer(text)) return std::nullopt;
      return "not an integer";
    case KW_TYPE_LOGICAL:
      if (is_logical(text)) return std::nullopt;
      return "not T or F";
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8: {
      char written[2 * 320];
      if (!written_real(datatype, value, written)) return "not a finite number; the card gets no value";
      if (is_real(text, "EeDd")) return std::nullopt;
      return "not a number; the card gets " + std::string(trim_blanks(written));
    }
    case KW_TYPE_NOWIDTH:
      if (is_any_value(text)) return std::nullopt;
      return "no FITS value (a number, T or F, or a quoted string), and a C type without width writes it as it "
             "stands";
    default:
      return std::nullopt;
  }
}

Problem column_value(int datatype, std::string_view value) {
  if (datatype != KW_TYPE_REAL4 && datatype != KW_TYPE_REAL8) return std::nullopt;
  const std::string copy(value);
  char *end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return std::string("not a number; its column holds NaN");
  if (has_non_blank(end)) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.17g", number);
    return "only " + in_quotes(std::string_view(copy.c_str(), static_cast<std::size_t>(end - copy.c_str()))) +
           " of it is a number; its column holds " + shown;
  }
  return std::nullopt;
}

Problem missing_value(int datatype, int optional, std::string_view value) {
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
  if (optional == KW_FIXED) return "fixed, but its default is blank; " + gets;
  return "required, but has neither a value nor a default; " + gets;
}

Problem card_name(std::string_view name) {
  if (name.size() <= kCardNameWidth) return std::nullopt;
  return "a name of " + std::to_string(name.size()) + " characters; its card cuts it to " +
         std::string(name.substr(0, kCardNameWidth));
}

CardParts card_parts(std::string_view card) {
  CardParts out;
  const std::string_view name = card.substr(0, kCardNameWidth);
  out.name = name.substr(0, name.find_last_not_of(' ') + 1);
  if (card.size() < kCardNameWidth + 2 || card.substr(kCardNameWidth, 2) != "= ") return out;
  out.has_value = true;
  std::string_view rest = card.substr(kCardNameWidth + 2);
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return out;
  rest = rest.substr(start);
  if (rest.front() == '\'') {
    // The string ends at the first quote that is not one of a doubled pair.
    std::size_t i = 1;
    while (i < rest.size()) {
      if (rest[i] == '\'') {
        if (i + 1 < rest.size() && rest[i + 1] == '\'') {
          i += 2;
          continue;
        }
        out.field = rest.substr(0, i + 1);
        return out;
      }
      ++i;
    }
    out.field = trim_blanks(rest);
    return out;
  }
  out.field = trim_blanks(rest.substr(0, rest.find('/')));
  return out;
}

std::optional<std::string> string_text(std::string_view field) {
  std::string content;
  if (!is_string(trim_blanks(field), &content)) return std::nullopt;
  while (!content.empty() && content.back() == ' ') content.pop_back();  // not part of a FITS string
  return content;
}

Problem fits_value(int datatype, std::string_view field) {
  const std::string_view text = trim_blanks(field);
  if (datatype == KW_TYPE_COMMENT || text.empty()) return std::nullopt;
  if (datatype == KW_TYPE_NOWIDTH) {
    std::string content;
    if (is_string(text, &content)) return unprintable_problem(content);
    if (is_any_value(text)) return std::nullopt;
    return std::string("no FITS value (a number, T or F, or a quoted string)");
  }
  if (text.front() == '\'') {
    std::string content;
    if (!is_string(text, &content)) return std::string("not a well-formed string");
    if (datatype <= 0) return "a string where " + type_words(datatype) + " is asked for";
    if (Problem p = unprintable_problem(content)) return p;
    while (!content.empty() && content.back() == ' ') content.pop_back();  // not part of a FITS string
    if (content.size() > static_cast<std::size_t>(datatype)) {
      return std::to_string(content.size()) + " characters, more than its declared width of " +
             std::to_string(datatype);
    }
    return std::nullopt;
  }
  switch (datatype) {
    case KW_TYPE_INTEGER:
      if (is_integer(text)) return std::nullopt;
      return std::string("not an integer");
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8:
      if (is_real(text, "ED")) return std::nullopt;
      return std::string("not a number");
    case KW_TYPE_LOGICAL:
      if (is_logical(text)) return std::nullopt;
      return std::string("not T or F");
    default:
      if (datatype > 0) return "not a string, where " + type_words(datatype) + " is asked for";
      return std::nullopt;
  }
}

std::string written_field(int datatype, const char *value) {
  kw::fits::Card card;
  kw::fits::build_card({1, "", value, "", datatype, KW_REQUIRED}, card);
  return std::string(card_parts(card.text).field);
}

namespace {

// The number a FITS reader takes from a numeric value field (a D exponent as an E
// one), or nothing when the field is no number.
std::optional<double> field_number(std::string_view field) {
  if (!is_real(field, "ED")) return std::nullopt;
  std::string text(field);
  for (char &c : text)
    if (c == 'D') c = 'E';
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

bool same_value(int datatype, std::string_view a, std::string_view b) {
  a = trim_blanks(a);
  b = trim_blanks(b);
  if (datatype > 0 || (!a.empty() && a.front() == '\'') || (!b.empty() && b.front() == '\'')) {
    const std::optional<std::string> sa = string_text(a), sb = string_text(b);
    if (sa && sb) return *sa == *sb;
    return a == b;
  }
  if (datatype == KW_TYPE_LOGICAL) return a == b;
  if (is_integer(a) && is_integer(b)) {
    // Compared as integers: a double would make large ones equal.
    const std::string ta(a), tb(b);
    errno = 0;
    const long long ia = std::strtoll(ta.c_str(), nullptr, 10), ib = std::strtoll(tb.c_str(), nullptr, 10);
    if (errno == 0) return ia == ib;
  }
  // Integers, reals and the C type alike: 30 and 30.0 are one value to a reader.
  const std::optional<double> na = field_number(a), nb = field_number(b);
  if (na && nb) return *na == *nb;
  return a == b;
}

std::vector<Column> layout_columns(const KW_HEADERS &header) {
  std::vector<Column> out;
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
    out.push_back({cut(parts.ttype), std::strcmp(parts.tunit, "_") == 0 ? std::string() : cut(parts.tunit),
                   format.letter, format.description});
  }
  return out;
}

std::string tform_letter(std::string_view tform) {
  std::string out;
  for (char c : tform)
    if (c != ' ') out += c;
  if (out.size() > 1 && out[0] == '1' && !is_digit(out[1])) out.erase(0, 1);
  return out;
}

std::string column_name(const char *comment) {
  kw::fits::ColumnParts parts;
  kw::fits::split_comment(comment != nullptr ? comment : "", parts);
  std::string name(parts.ttype, strnlen(parts.ttype, 18));  // the TTYPE card holds 18
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::vector<DuplicateColumn> duplicate_columns(const KW_HEADERS &header) {
  std::vector<DuplicateColumn> out;
  std::map<std::string, int> first;
  int column = 0;
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    ++column;
    if (entry->kw_info == nullptr) continue;
    const std::string name = column_name(entry->kw_info->comment);
    if (name.empty()) continue;
    auto [it, inserted] = first.try_emplace(name, column);
    if (!inserted) out.push_back({column, it->second, name, entry->kw_info->keyword});
  }
  return out;
}

void header_findings(const KW_HEADERS &header, int group, std::vector<Finding> &out) {
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr || info->datatype == KW_TYPE_COMMENT) continue;
    if (entry->keyword_index == 0 && strnlen(info->comment, 5) <= 4) continue;  // a blank card
    EntryValue v;
    entry_value(*entry, group, v);
    if (v.name == "END") continue;
    if (info->optional == KW_OPTIONAL && !has_non_blank(v.value)) continue;  // no card
    auto add = [&](const Problem &p) {
      if (p) out.push_back({header.header_name, group + 1, std::string(v.name), shown_value(info->datatype, v.value), *p});
    };
    if (!v.in_table) add("not in the keyword table, so no value reaches it; the card gets its definition's default");
    add(card_name(v.name));
    add(missing_value(info->datatype, info->optional, v.value));
    add(card_value(info->datatype, v.value));
  }
}

namespace {

// Moves `i` past a run of digits; whether there was one.
bool digit_run(std::string_view s, std::size_t &i) {
  const std::size_t from = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i > from;
}

// [+-] digits . digits, one run of digits at least, then trailing blanks or an E or D
// exponent of one or two digits with at most one sign: with at most 200 characters and
// any number of blanks before it, a real that the card writer takes as it stands (a
// plain real) and that is_real takes with "EeDd".
bool plain_real_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = digit_run(s, i);
  if (i == s.size() || s[i] != '.') return false;
  ++i;
  digits = digit_run(s, i) || digits;
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'D')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t from = i;
    if (!digit_run(s, i) || i - from > 2) return false;
    return i == s.size();
  }
  while (i < s.size() && s[i] == ' ') ++i;
  return i == s.size();
}

}  // namespace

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
      std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
      return digit_run(text, i) && blank_from(i);
    }
    case KW_TYPE_LOGICAL: return (text[0] == 'T' || text[0] == 'F') && blank_from(1);
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8: return value.size() <= 200 && plain_real_text(text);
    default: break;
  }
  if (datatype <= 0 || value.size() > static_cast<std::size_t>(datatype) || value.size() > kCardStringWidth)
    return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '\'') return false;
  }
  return true;
}

HeaderChecker::HeaderChecker(const KW_HEADERS &header) : header_(header) {
  const int in_store = KW_get_num();
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr || info->datatype == KW_TYPE_COMMENT) continue;
    if (entry->keyword_index == 0 && strnlen(info->comment, 5) <= 4) continue;  // a blank card
    Entry e;
    e.order = entry;
    e.info = info;
    e.in_table = entry->keyword_index >= 0 && entry->keyword_index < in_store;
    e.constant = !e.in_table || info->optional == KW_FIXED;
    if (e.constant) {
      char text[KW_VALUE_SIZE];
      copy_text(text, info->default_val);
      e.value = text;
    }
    entries_.push_back(std::move(e));
  }
}

void HeaderChecker::findings(int group, std::vector<Finding> &out) {
  for (Entry &e : entries_) {
    char name_text[KW_KEYWORD_SIZE];
    char value_text[KW_VALUE_SIZE];
    name_text[0] = value_text[0] = '\0';
    if (e.in_table) {
      KW_get_kw(e.order->keyword_index, group, e.named ? nullptr : name_text, value_text);
    } else if (!e.named) {
      copy_text(name_text, e.info->keyword);
    }
    if (!e.named) {
      for (char *c = name_text; *c != '\0'; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        if ((u >= 'a' && u <= 'z') || u >= 0x80) *c = static_cast<char>(std::toupper(u));
      }
      e.name = name_text;
      e.is_end = e.name == "END";
      e.name_problem = card_name(e.name);
      e.named = true;
    }
    if (e.is_end) continue;
    const int datatype = e.info->datatype;
    const std::string_view value = e.constant ? std::string_view(e.value) : std::string_view(value_text);
    if (e.info->optional == KW_OPTIONAL && !has_non_blank(value)) continue;  // no card
    auto add = [&](const std::string &text) {
      out.push_back({header_.header_name, group + 1, e.name, shown_value(datatype, value), text});
    };
    if (!e.in_table) add("not in the keyword table, so no value reaches it; the card gets its definition's default");
    if (e.name_problem) add(*e.name_problem);
    if (e.constant) {
      if (!e.judged) {
        for (const Problem &p : {missing_value(datatype, e.info->optional, value), card_value(datatype, value)})
          if (p) e.value_problems.push_back(*p);
        e.judged = true;
      }
      for (const std::string &text : e.value_problems) add(text);
    } else if (!plainly_passes(datatype, value)) {
      if (Problem p = missing_value(datatype, e.info->optional, value)) add(*p);
      if (Problem p = card_value(datatype, value)) add(*p);
    }
  }
}

void row_findings(const KW_HEADERS &header, int group, std::vector<Finding> &out) {
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr) continue;
    EntryValue v;
    entry_value(*entry, group, v);
    const bool real = info->datatype == KW_TYPE_REAL4 || info->datatype == KW_TYPE_REAL8;
    auto add = [&](std::string_view value, const std::string &text) {
      out.push_back({header.header_name, group + 1, std::string(v.name), shown_value(info->datatype, value), text});
    };
    if (!v.in_table) {
      add("", std::string("not in the keyword table, so no value reaches it; its column holds ") +
                  (real ? "NaN" : "0"));
    } else if (real && !has_non_blank(v.value)) {
      // NaN is how a table says "no value": right for an optional keyword.
      if (info->optional != KW_OPTIONAL) add(v.value, "required, but has neither a value nor a default; its column holds NaN");
    } else if (Problem p = column_value(info->datatype, v.value)) {
      add(v.value, *p);
    }
  }
}

void column_findings(const KW_HEADERS &header, std::vector<Finding> &out) {
  for (const auto &d : duplicate_columns(header)) {
    out.push_back({header.header_name, 0, d.keyword, "",
                   "column " + std::to_string(d.column) + " is named " + d.name + " like column " +
                       std::to_string(d.first) + "; FITS readers cannot tell the two apart"});
  }
}

void FindingReport::add(const Finding &finding) {
  ++count_;
  if (++seen_[{finding.keyword, finding.header}] > per_keyword_) return;
  const std::string text = "header " + finding.header +
                           (finding.frame > 0 ? ", frame " + std::to_string(finding.frame) : std::string()) +
                           ", keyword " + finding.keyword +
                           (finding.frame > 0 ? ", value " + in_quotes(finding.value) : std::string()) + ": " +
                           finding.text;
  MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
}

void FindingReport::finish() {
  for (const auto &[key, n] : seen_) {
    if (n <= per_keyword_) continue;
    const std::string text = "header " + key.second + ", keyword " + key.first + ": " +
                             std::to_string(n - per_keyword_) + " more finding" + (n - per_keyword_ == 1 ? "" : "s");
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
  }
}

}  // namespace kwtool::validate
