// One header of a FITS file held against what the writers make of a layout: its
// keywords, their values and types, the fixed ones, the table's column definitions and,
// when asked, the layout's order. Reads nothing but the cards and the expected layout.
#include "checks/header_verify.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fits_public.h"
#include "fits_values/card_values.h"
#include "writers/cards.h"

namespace kw::checks {

namespace {

// A longer string (a long one over CONTINUE cards) is shown by its beginning and its
// length, so that a finding stays one line a reader can take in.
constexpr std::size_t kShownChars = 200;

// FITS_value_type takes a pointer and a length, so a view into the middle of a header's text can
// be passed without a terminating NUL.
int value_type(std::string_view field) { return FITS_value_type(field.data(), static_cast<int>(field.size())); }

// The value field of a card as a reader sees it (a string from its opening to its
// closing quote, anything else up to the "/" of the comment), and whether it has one.
struct CardField {
  std::string_view name;
  bool has_value = false;
  std::string_view field;
};

// The field is cut out of `card` by the offsets the split reports, so it is a view that lives no
// longer than the header's text; it stays empty when the card has no value.
CardField card_field(std::string_view card) {
  const fits_values::SplitCard split = fits_values::split(card);
  CardField out{split.name(), split.has_value(), {}};
  if (out.has_value) {
    out.field = card.substr(static_cast<std::size_t>(split.parts.field_begin),
                            static_cast<std::size_t>(split.parts.field_end - split.parts.field_begin));
  }
  return out;
}

// The column number of a TTYPEn, TFORMn or TUNITn name (0 for another name) and which
// of the three it is.
const char *const kColumnKinds[] = {"TTYPE", "TFORM", "TUNIT"};

// Tries the three kinds in turn and sets `which` only on a match, so a caller has to give it a
// start value. "TFORM12" sets it to 1 and returns 12.
int column_keyword(std::string_view name, int &which) {
  for (int k = 0; k < 3; ++k) {
    const int n = FITS_keyword_index(name.data(), static_cast<int>(name.size()), kColumnKinds[k]);
    if (n > 0) {
      which = k;
      return n;
    }
  }
  return 0;
}

bool is_structural(std::string_view name) { return FITS_is_structural(name.data(), static_cast<int>(name.size())); }

// One keyword card of the header, a long string's CONTINUE cards joined to it.
struct Occurrence {
  std::string_view name;
  bool has_value;
  std::string_view field;
  // value() hands out a view into this member when the string was joined. Take such views only
  // once the vector of occurrences is complete, since moving an Occurrence can move the characters
  // of a short string.
  std::string joined;  // the whole long string as one value field, when CONTINUE cards follow
  bool is_joined = false;
  int card;
  std::string_view value() const { return is_joined ? std::string_view(joined) : field; }
};

// The keyword cards of a header in order. A string that ends in "&" goes on in the
// CONTINUE cards right after it, as the values reader of the library joins them; each
// card is read once, so a chain of any length costs its length.
std::vector<Occurrence> occurrences(const HeaderCards &h) {
  namespace cv = kw::fits_values;
  std::vector<Occurrence> out;
  out.reserve(static_cast<std::size_t>(h.count));
  std::string text;
  for (int i = 0; i < h.count; ++i) {
    const std::string_view card = h.card(i);
    const cv::SplitCard split = cv::split(card);
    // Commentary cards leave no Occurrence, so the later checks cannot report them as unnamed or
    // repeated keywords.
    if (split.parts.kind == FITS_CARD_COMMENTARY) continue;
    Occurrence o{split.name(), split.has_value(), {}, {}, false, i};
    if (o.has_value) {
      o.field = card.substr(static_cast<std::size_t>(split.parts.field_begin),
                            static_cast<std::size_t>(split.parts.field_end - split.parts.field_begin));
      const cv::ValueField f = cv::value_of(split);
      const std::string_view chars = card.substr(f.begin, f.end - f.begin);
      // A trailing "&" alone does not make a long string. When no CONTINUE card follows,
      // `is_joined` stays false and value() gives the card's own field, with the "&" in it.
      if (f.kind == cv::ValueField::string && chars.ends_with('&') && i + 1 < h.count) {
        text.clear();
        cv::append_unquoted(chars, text);
        const int from = i;
        // The callback's `n` counts from 0 at the card right after the string's first one: for a
        // string on card 5, n = 0 reads card 6. Past the last card it returns an empty view, so a
        // chain cannot read beyond the header's text.
        const cv::LongString chain = cv::join_long_string(text, [&](std::size_t n) {
          const int at = from + 1 + static_cast<int>(n);
          return at < h.count ? h.card(at) : std::string_view();
        });
        if (chain.continue_cards > 0) {
          // Steps over the cards the chain used up. With the string on card 5 and two CONTINUE
          // cards, i becomes 7 and the loop goes on at card 8, while `o.card` stays 5, where
          // findings are placed.
          i += static_cast<int>(chain.continue_cards);
          // The joined text is quoted again so that the type, date and fixed-value checks can take
          // it like the field of a single card.
          o.joined = cv::quoted(text);
          o.is_joined = true;
        }
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Marks the longest run of `positions` (layout positions in card order) that keeps the
// layout's order: every card left unmarked stands out of it.
std::vector<bool> in_layout_order(const std::vector<int> &positions) {
  // tails[k] is the index of the card with the lowest layout position that can end a rising run of
  // k + 1 cards. Positions 0, 3, 1, 2 leave tails at indexes 0, 2, 3: position 1 takes the place
  // of 3, then 2 extends that run. Walking back keeps 0, 1 and 2, and the card at position 3
  // stands out.
  std::vector<int> tails;  // index into positions of the last of each run length
  std::vector<int> before(positions.size(), -1);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The positions behind `tails` rise strictly, which the binary search needs. Replacing the
    // first one that is not lower than the new position keeps them so.
    auto it = std::lower_bound(tails.begin(), tails.end(), positions[i],
                               [&](int t, int p) { return positions[static_cast<std::size_t>(t)] < p; });
    // Links to the end of the run that is one shorter; -1 marks the start of a run. This has to
    // come before the push_back below, which may invalidate `it`.
    if (it != tails.begin()) before[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(static_cast<int>(i));
    } else {
      *it = static_cast<int>(i);
    }
  }
  std::vector<bool> kept(positions.size(), false);
  // Follows the links back from the end of the longest run. With no positions at all it starts at
  // -1 and the loop does not run.
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[static_cast<std::size_t>(i)]) {
    kept[static_cast<std::size_t>(i)] = true;
  }
  return kept;
}

std::string quote(std::string_view text) { return fits_values::quoted(text); }

// A date keyword's value field held against the date forms: a string's text (any other
// value is the type rules' to judge).
MaybeProblem date_of(std::string_view field) {
  const std::optional<std::string> text = string_text(field);
  return text ? date_text(*text) : std::nullopt;
}

// A column as the file defines it by its TTYPEn, TFORMn and TUNITn cards.
struct FileColumn {
  std::string_view field[3];
  // -1 means the header has no such card, which is kept apart from a card whose value field is
  // empty.
  int card[3] = {-1, -1, -1};
};

// The column definitions of a table header held against its layout's columns.
void check_columns(const HeaderCards &h, const ExpectedLayout &layout, const std::vector<Occurrence> &cards,
                   std::vector<Placed> &out) {
  std::vector<FileColumn> columns;
  for (const Occurrence &o : cards) {
    int which = 0;
    const int n = column_keyword(o.name, which);
    if (n <= 0) continue;
    // Columns are numbered from 1 and stored from 0. The vector grows to the highest number met,
    // so a gap in the numbering leaves a column with no cards, which is then reported like any
    // other incomplete one.
    if (static_cast<std::size_t>(n) > columns.size()) columns.resize(static_cast<std::size_t>(n));
    FileColumn &c = columns[static_cast<std::size_t>(n - 1)];
    if (c.card[which] >= 0) continue;  // readers take the first
    c.field[which] = o.value();
    c.card[which] = o.card;
  }
  std::optional<std::string_view> tfields = field_of(h, "TFIELDS");
  // strtol needs a NUL-terminated string, hence the copy. A missing TFIELDS, or one that does not
  // begin with a number, gives 0 and adds no columns.
  const long declared = tfields ? std::strtol(std::string(*tfields).c_str(), nullptr, 10) : 0;
  // TFIELDS can only add columns. With TFIELDS 5 and cards up to TTYPE3, columns 4 and 5 exist
  // without cards and lack a name and a format, instead of counting as missing columns. Values
  // outside 1 to 999 are ignored, so a wild count cannot size the vector.
  if (declared > 0 && declared < 1000 && static_cast<std::size_t>(declared) > columns.size()) {
    columns.resize(static_cast<std::size_t>(declared));
  }
  // A place behind all cards: with 10 cards the last one has place 19 and `end` is 20.
  const long end = 2L * h.count;
  const std::string in = "layout " + layout.name;
  for (std::size_t i = 0; i < std::max(columns.size(), layout.columns.size()); ++i) {
    const std::string n = std::to_string(i + 1);
    auto keyword = [&](int which) { return kColumnKinds[which] + n; };
    if (i >= layout.columns.size()) {
      const FileColumn &c = columns[i];
      // An extra column is reported once, at the first of its TTYPEn, TFORMn and TUNITn that is
      // present. One that only TFIELDS declares has none of them and is reported as TTYPEn at the
      // end.
      const int which = c.card[0] >= 0 ? 0 : c.card[1] >= 0 ? 1 : c.card[2] >= 0 ? 2 : -1;
      const std::string value = c.card[0] >= 0 ? shown(c.field[0]) : std::string();
      const std::string what = c.card[0] >= 0 ? value + ": a column " : "a column ";
      out.push_back(placed(which >= 0 ? 2L * c.card[which] + 1 : end, rule::kColumnExtra,
                           keyword(which >= 0 ? which : 0),
                           what + in + " does not define (it defines " +
                               plural(static_cast<long>(layout.columns.size()), "column") + ")",
                           value));
      continue;
    }
    const Column &want = layout.columns[i];
    const std::string want_name = quote(want.ttype), want_form = quote(want.tform) + " (" + want.format + ")";
    if (i >= columns.size()) {
      out.push_back(placed(end, rule::kColumnMissing, keyword(0),
                           "missing: " + in + " defines column " + n + " " + want_name + " of format " + want_form));
      continue;
    }
    const FileColumn &c = columns[i];
    // Where a missing format or unit is reported: beside the column's TTYPEn, or at the end when
    // that is missing too.
    const long at = c.card[0] >= 0 ? 2L * c.card[0] + 1 : end;
    // In the comparison below, "\x01" stands in for a field that is no string, so that such a
    // TTYPEn differs even from an empty layout name. The unit check does the same.
    if (c.card[0] < 0) {
      out.push_back(placed(at, rule::kColumnNameMissing, keyword(0), "missing: " + in + " names column " + n + " " + want_name));
    } else if (string_text(c.field[0]).value_or("\x01") != want.ttype) {
      out.push_back(placed(2L * c.card[0] + 1, rule::kColumnNameDiffers, keyword(0),
                           shown(c.field[0]) + " where " + in + " names it " + want_name, shown(c.field[0])));
    }
    if (c.card[1] < 0) {
      // When the card is there, its text goes through tform_letter before it is compared with the
      // layout's format, while the finding shows the field as the file has it. A field that is no
      // string counts as different.
      out.push_back(placed(at, rule::kColumnFormatMissing, keyword(1),
                           "missing: " + in + " gives column " + n + " the format " + want_form));
    } else if (std::optional<std::string> form = string_text(c.field[1]); !form || tform_letter(*form) != want.tform) {
      out.push_back(placed(2L * c.card[1] + 1, rule::kColumnFormatDiffers, keyword(1),
                           shown(c.field[1]) + " where " + in + " gives " + want_form, shown(c.field[1])));
    }
    // No unit on either side is no finding. A TUNITn card where the layout gives no unit is one,
    // even if its string is empty.
    if (c.card[2] < 0) {
      if (!want.tunit.empty()) {
        out.push_back(placed(at, rule::kColumnUnitMissing, keyword(2),
                             "missing: " + in + " gives column " + n + " the unit " + quote(want.tunit)));
      }
    } else if (want.tunit.empty()) {
      out.push_back(placed(2L * c.card[2] + 1, rule::kColumnUnitExtra, keyword(2),
                           shown(c.field[2]) + " where " + in + " gives no unit", shown(c.field[2])));
    } else if (string_text(c.field[2]).value_or("\x01") != want.tunit) {
      out.push_back(placed(2L * c.card[2] + 1, rule::kColumnUnitDiffers, keyword(2),
                           shown(c.field[2]) + " where " + in + " gives " + quote(want.tunit), shown(c.field[2])));
    }
  }
}

}  // namespace

// The two checksum names are compared exactly and need no pattern; everything else depends on
// `allowed`.
bool VerifyRules::allows(std::string_view name) const {
  if (name == "CHECKSUM" || name == "DATASUM") return true;
  if (allowed.empty()) return false;
  const std::string text(name);
  // The pattern has to match the whole name: "NAXIS?" matches NAXIS1 but not NAXIS10. FNM_NOESCAPE
  // makes a backslash an ordinary character, and FNM_CASEFOLD sets letter case aside.
  for (const std::string &pattern : allowed)
    if (fnmatch(pattern.c_str(), text.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0) return true;
  return false;
}

// check_header does not ask this: what it returns still holds the findings of ignored rules.
bool VerifyRules::ignores(int code) const {
  return std::find(ignored.begin(), ignored.end(), code) != ignored.end();
}

// Only 1 takes the bare word, so 0 gives "0 columns". The word must form its plural with a plain
// "s".
std::string plural(long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

Placed placed(long at, const Rule &rule, std::string keyword, std::string text, std::string value) {
  Placed p{at, {}};
  p.finding.rule = rule.code;
  p.finding.severity = rule.severity;
  p.finding.keyword = std::move(keyword);
  p.finding.value = std::move(value);
  p.finding.text = std::move(text);
  return p;
}

// `field` is written only when a card is found; with -1 it keeps what the caller had in it. An
// empty name finds nothing.
int card_of(const HeaderCards &h, std::string_view name, std::string_view &field) {
  for (int i = 0; i < h.count; ++i) {
    const std::string_view card = h.card(i);
    // Only a card that begins with the name is split: most of a header is passed by.
    if (name.empty() || card.substr(0, name.size()) != name) continue;
    const CardField c = card_field(card);
    // The prefix test above also lets TFORM10 through when TFORM1 is sought, so the whole name is
    // compared here. A card of that name without a value is passed over and the search goes on.
    if (c.name == name && c.has_value) {
      field = c.field;
      return i;
    }
  }
  return -1;
}

MaybeProblem fits_value(int datatype, std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  // This follows the trimming, so a field of nothing but blanks counts as undefined and gives no
  // problem.
  if (datatype == KW_TYPE_COMMENT || field.empty()) return std::nullopt;
  const int type = value_type(field);
  if (datatype == KW_TYPE_NOWIDTH) {
    if (type == FITS_TYPE_STRING) {
      // The result of string_text is used without a test, so it has to accept every field that
      // value_type calls a string. The string branch below relies on the same.
      const int c = unprintable(*string_text(field));
      if (c >= 0) return Problem{rule::kFileUnprintable, unprintable_words(c)};
      return std::nullopt;
    }
    if (type != FITS_TYPE_NONE) return std::nullopt;
    return Problem{rule::kFileNoFitsValue, "no FITS value (a number, T or F, or a quoted string)"};
  }
  // The opening quote decides before the type does, so a string without its closing quote is
  // reported as a bad string and not as, say, "not an integer".
  if (field.front() == '\'') {
    if (type != FITS_TYPE_STRING) return Problem{rule::kBadString, "not a well-formed string"};
    // A positive datatype is the declared width of a string; the codes of the other types are not
    // positive.
    if (datatype <= 0) return Problem{rule::kStringNotAsked, "a string where " + type_words(datatype) + " is asked for"};
    const std::string content = *string_text(field);
    // Bytes are judged before the length, so a string with both problems is reported for the byte
    // alone. Otherwise 9 characters under a datatype of 8 give the over-width warning.
    const int c = unprintable(content);
    if (c >= 0) return Problem{rule::kFileUnprintable, unprintable_words(c)};
    if (content.size() > static_cast<std::size_t>(datatype)) {
      return Problem{rule::kFileOverWidth, over_width_words(content.size(), datatype)};
    }
    return std::nullopt;
  }
  switch (datatype) {
    case KW_TYPE_INTEGER:
      if (type == FITS_TYPE_INTEGER) return std::nullopt;
      return Problem{rule::kFileNotInteger, "not an integer"};
    case KW_TYPE_REAL4:
    case KW_TYPE_REAL8:
      // An integer is also a valid real: 42 passes here, while 42.5 fails the integer case above.
      if (type == FITS_TYPE_INTEGER || type == FITS_TYPE_REAL) return std::nullopt;
      return Problem{rule::kFileNotNumber, "not a number"};
    case KW_TYPE_LOGICAL:
      if (type == FITS_TYPE_LOGICAL) return std::nullopt;
      return Problem{rule::kFileNotLogical, "not T or F"};
    default:
      // A positive datatype asks for a string, and no quote was found. Any other code that is not
      // listed passes without a finding.
      if (datatype > 0) {
        return Problem{rule::kNotAString, "not a string, where " + type_words(datatype) + " is asked for"};
      }
      return std::nullopt;
  }
}

NameKey name_key(std::string_view name) {
  char bytes[sizeof(NameKey)];
  // The blanks make names of different lengths comparable: "TFORM1" and "TFORM1  " give the same
  // key, and anything after 8 characters is dropped. The number depends on the machine's byte
  // order, so use it for lookups in memory, not for storage.
  std::memset(bytes, ' ', sizeof bytes);
  std::memcpy(bytes, name.data(), std::min(name.size(), sizeof bytes));
  NameKey key;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

ExpectedLayout expect(const KW_HEADERS &header) {
  ExpectedLayout out;
  out.name = header.header_name;
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr || info->datatype == KW_TYPE_COMMENT) continue;
    if (kw::fits::is_blank_card(entry->keyword_index, info->comment)) continue;
    // An index outside the keyword table is not used to read it; the name then comes from the
    // definition.
    const bool in_table = entry->keyword_index >= 0 && entry->keyword_index < KW_get_num();
    std::string name = in_table ? KW_array[entry->keyword_index].keyword : info->keyword;
    // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "END") break;
    // The cut can make two names one: names alike in their first 8 characters share an id below
    // and count as one name that the layout gives twice.
    name.resize(std::min(name.size(), kCardNameWidth));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;  // a card without a name is commentary to every reader
    // A new name gets the next free id, which is also its index in `positions`. A layout of A, B,
    // A gives ids 0 and 1 and the positions {0, 2} and {1}. The position is taken before the
    // keyword is appended, so it is the index the keyword is about to get.
    auto [it, added] = out.name_ids.try_emplace(name_key(name), static_cast<int>(out.positions.size()));
    if (added) out.positions.emplace_back();
    out.positions[static_cast<std::size_t>(it->second)].push_back(static_cast<int>(out.keywords.size()));
    out.keywords.push_back({name, info->datatype, info->optional,
                            info->optional == KW_FIXED ? written_field(info->datatype, info->default_val)
                                                       : std::string()});
  }
  out.columns = layout_columns(header);
  return out;
}

// The result is a view into the header's text and is valid only while that text stays unchanged.
std::optional<std::string_view> field_of(const HeaderCards &h, std::string_view name) {
  std::string_view field;
  if (card_of(h, name, field) < 0) return std::nullopt;
  return field;
}

std::string string_of(const HeaderCards &h, std::string_view name) {
  std::optional<std::string_view> field = field_of(h, name);
  std::optional<std::string> text = field ? string_text(*field) : std::nullopt;
  return text ? *text : std::string();
}

std::string shown(std::string_view field) {
  if (field.empty()) return "an undefined value";
  if (std::optional<std::string> text = string_text(field)) {
    if (text->size() <= kShownChars) return quote(*text);
    // `cut` is the first byte left out. If it continues a UTF-8 character, the cut moves back to
    // that character's first byte: a two-byte character at bytes 199 and 200 is left out whole,
    // and 199 bytes are shown.
    std::size_t cut = kShownChars;
    while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xc0) == 0x80) --cut;
    return quote(std::string_view(*text).substr(0, cut)) + "... (" + std::to_string(text->size()) + " characters)";
  }
  return std::string(field);
}

// Works in passes: each card is matched to a layout position and judged, then unmatched positions
// give the missing keywords, then the order is tested. The later passes rely on `matched` being
// complete. Role::table needs a layout, because check_columns dereferences it; the other roles may
// pass null.
std::vector<Placed> check_header(const HeaderCards &h, const ExpectedLayout *layout, Role role,
                                 const VerifyRules &rules) {
  const bool order = (rules.flags & KW_VERIFY_ORDER) != 0;
  std::vector<Placed> out;
  const std::vector<Occurrence> cards = occurrences(h);
  // A table's layout gives columns, not cards.
  const ExpectedLayout *named = role == Role::table ? nullptr : layout;
  const std::size_t n_keywords = named != nullptr ? named->keywords.size() : 0;
  std::vector<int> matched(n_keywords, -1);  // card of each layout keyword
  // How many cards of each name id have been met so far.
  std::vector<int> seen(named != nullptr ? named->positions.size() : 0, 0);
  std::vector<int> order_positions, order_cards;
  const std::string in = layout != nullptr ? "layout " + layout->name : "";
  const std::string unnamed = layout == nullptr ? "a keyword of a primary header that has no layout (no --primary)"
                              : role == Role::table
                                  ? "a keyword " + in + " does not name (a table's layout gives its columns only)"
                                  : "a keyword " + in + " does not name";
  for (const Occurrence &o : cards) {
    const long at = 2L * o.card + 1;
    if (named != nullptr) {
      if (auto id = named->name_ids.find(name_key(o.name)); id != named->name_ids.end()) {
        const std::vector<int> &places = named->positions[static_cast<std::size_t>(id->second)];
        // The nth card of a name belongs to the nth place the layout gives it. If the places are 2
        // and 7, the first card takes 2, the second 7, and a third is reported as repeated without
        // its value being looked at. So no position is matched twice.
        const int nth = seen[static_cast<std::size_t>(id->second)]++;
        if (static_cast<std::size_t>(nth) >= places.size()) {
          out.push_back(placed(at, rule::kRepeated, std::string(o.name),
                               "repeated: " + in + " names it " +
                                   (places.size() == 1 ? std::string("once")
                                                       : plural(static_cast<long>(places.size()), "time"))));
          continue;
        }
        const int p = places[static_cast<std::size_t>(nth)];
        const ExpectedKeyword &e = named->keywords[static_cast<std::size_t>(p)];
        matched[static_cast<std::size_t>(p)] = o.card;
        order_positions.push_back(p);
        order_cards.push_back(o.card);
        // The tests form one chain, so a card gets at most one of these findings: no value first,
        // then the wrong type, a bad date, and last a value other than the fixed one.
        if (!o.has_value) {
          out.push_back(placed(at, rule::kNoValueIndicator, e.name, "no value: columns 9 and 10 do not hold \"= \""));
        } else if (MaybeProblem problem = fits_value(e.datatype, o.value())) {
          const std::string value = shown(o.value());
          out.push_back(placed(at, problem->rule, e.name, value + ": " + problem->text, value));
        } else if (MaybeProblem date = is_date_keyword(e.name, e.datatype) ? date_of(o.value()) : std::nullopt) {
          const std::string value = shown(o.value());
          out.push_back(placed(at, date->rule, e.name, value + ": " + date->text, value));
        } else if (e.optional == KW_FIXED &&
                   !FITS_same_value(o.value().data(), static_cast<int>(o.value().size()), e.fixed.data(),
                                    static_cast<int>(e.fixed.size()))) {
          const std::string value = shown(o.value());
          out.push_back(placed(at, rule::kFixedDiffers, e.name, value + " where its definition fixes " + shown(e.fixed),
                               value));
        }
        continue;
      }
    }
    // Reached only by cards the layout does not name, or when there is no layout of cards. A
    // structural keyword that the layout names has already been judged above.
    if (is_structural(o.name)) continue;
    int which = 0;
    if (role == Role::table && column_keyword(o.name, which) > 0) continue;  // held against the columns below
    if (role == Role::image && o.name == "EXTVER") continue;  // the product holds it against the frame
    if (rules.allows(o.name)) {
      // Being allowed spares a card the "not in layout" finding, but a standard date that has a
      // value must still have a valid form.
      if (is_standard_date(o.name) && o.has_value) {
        if (MaybeProblem date = date_of(o.value())) {
          const std::string value = shown(o.value());
          out.push_back(placed(at, date->rule, std::string(o.name), value + ": " + date->text, value));
        }
      }
      continue;
    }
    out.push_back(placed(at, rule::kNotInLayout, std::string(o.name), unnamed));
  }
  if (role == Role::table) {
    check_columns(h, *layout, cards, out);
    // The column findings were added after those of the single cards. The sort is stable, so
    // findings at the same place, such as a missing name, format and unit, stay in that order.
    std::stable_sort(out.begin(), out.end(), [](const Placed &a, const Placed &b) { return a.at < b.at; });
  }
  if (named == nullptr) return out;

  // A missing keyword stands before the first card that the layout puts after it.
  std::vector<long> next_card(n_keywords + 1, h.count);
  // Runs backwards so that next_card[p] is the lowest matched card at or after position p. The
  // extra last element stays at h.count, for keywords with nothing after them.
  for (std::size_t p = n_keywords; p-- > 0;) {
    next_card[p] = matched[p] >= 0 ? std::min<long>(matched[p], next_card[p + 1]) : next_card[p + 1];
  }
  for (std::size_t p = 0; p < n_keywords; ++p) {
    const ExpectedKeyword &e = named->keywords[p];
    if (matched[p] >= 0 || e.optional == KW_OPTIONAL) continue;
    // If the layout is A, B, C with A on card 4, C on card 5 and B missing, B gets place 10,
    // between 9 for card 4 and 11 for card 5.
    out.push_back(placed(2L * next_card[p + 1], rule::kMissing, e.name,
                         "missing: " + in + " requires it" + (e.optional == KW_FIXED ? ", fixed to " + shown(e.fixed) : "")));
  }
  if (order) {
    const std::vector<bool> kept = in_layout_order(order_positions);
    // order_positions and order_cards were filled together, so i means the same card in both.
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]) continue;
      const int p = order_positions[i];
      std::string where;
      // Names the nearest layout keyword before this one that the header has, or, if there is
      // none, the nearest after it. One of the two is found, because a card stands out of order
      // only when at least one other matched card was kept. The neighbour named may itself be out
      // of order.
      for (int q = p - 1; q >= 0 && where.empty(); --q) {
        if (matched[static_cast<std::size_t>(q)] >= 0) where = "after " + named->keywords[static_cast<std::size_t>(q)].name;
      }
      for (std::size_t q = static_cast<std::size_t>(p) + 1; q < n_keywords && where.empty(); ++q) {
        if (matched[q] >= 0) where = "before " + named->keywords[q].name;
      }
      out.push_back(placed(2L * order_cards[i] + 1, rule::kOutOfOrder, named->keywords[static_cast<std::size_t>(p)].name,
                           "out of the layout's order: " + in + " has it " + where));
    }
  }
  // A stable sort again: on one card the finding about its value stays before the one about its
  // order, and keywords missing before the same card stay in layout order.
  std::stable_sort(out.begin(), out.end(), [](const Placed &a, const Placed &b) { return a.at < b.at; });
  return out;
}

}  // namespace kw::checks
