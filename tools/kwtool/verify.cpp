// kwtool verify: holds the headers of a FITS file against the layouts that kwtool write
// places in it, header by header, and reports every difference.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fits_public.h"
#include "fits_values/card_values.h"
#include "kw_public.h"
#include "tool.h"
#include "utf8.h"
#include "validate.h"

namespace kwtool {
namespace {

struct VerifyOptions {
  Source source;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  std::string file;
  bool json = false;
};

VerifyOptions opt;
// The tool's -v: with it, the order of the keywords is held against the layouts too.
const CLI::Option *verbose_option = nullptr;

// write makes at most this many frames, one per group number.
constexpr long kMaxFrames = KW_MAX_GROUPS;
constexpr std::size_t kCardWidth = 80;
// A longer string (a long one over CONTINUE cards) is shown by its beginning and its
// length, so that a finding stays one line a reader can take in.
constexpr std::size_t kShownChars = 200;

std::string fits_error() {
  int code = FITS_err();
  return "FITS error: " + std::to_string(code) + ": " + FITS_errmsg(code);
}

std::string plural(long n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A card name as one 8-byte key: columns 1 to 8 with their blanks.
using NameKey = std::uint64_t;

NameKey name_key(std::string_view name) {
  char bytes[sizeof(NameKey)];
  std::memset(bytes, ' ', sizeof bytes);
  std::memcpy(bytes, name.data(), std::min(name.size(), sizeof bytes));
  NameKey key;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A value field as a finding shows it: a string by its text in quotes (without the
// blanks that pad it), anything else as written; a string of more than kShownChars
// characters by its first ones (never half a UTF-8 character) and its length.
std::string shown(std::string_view field) {
  if (field.empty()) return "an undefined value";
  if (std::optional<std::string> text = validate::string_text(field)) {
    if (text->size() <= kShownChars) return quote(*text);
    std::size_t cut = kShownChars;
    while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xc0) == 0x80) --cut;
    return quote(std::string_view(*text).substr(0, cut)) + "... (" + std::to_string(text->size()) + " characters)";
  }
  return std::string(field);
}

// One keyword a layout puts into a header, as its card shows it.
struct Expected {
  std::string name;  // upper case, at most 8 characters
  int datatype;
  int optional;
  std::string fixed;  // the value field of a fixed keyword's card
};

// What write makes of one layout: its keywords in layout order, found by card name
// (a name may come more than once), and its table columns.
struct LayoutCheck {
  std::string name;
  std::vector<Expected> keywords;
  std::unordered_map<NameKey, int> name_ids;
  std::vector<std::vector<int>> positions;  // by name id: positions in `keywords`
  std::vector<validate::Column> columns;
};

// The named cards the header writer makes of `header`, by its own rules: no card for
// commentary or blank entries, names from the keyword table (the definition's for an
// entry not in it), upper-cased and cut to 8, and nothing after an END entry, whose
// card closes the header.
LayoutCheck expect(const KW_HEADERS &header) {
  LayoutCheck out;
  out.name = header.header_name;
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr || info->datatype == KW_TYPE_COMMENT) continue;
    if (entry->keyword_index == 0 && strnlen(info->comment, 5) <= 4) continue;  // a blank card
    const bool in_table = entry->keyword_index >= 0 && entry->keyword_index < KW_get_num();
    std::string name = in_table ? KW_array[entry->keyword_index].keyword : info->keyword;
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "END") break;
    name.resize(std::min(name.size(), validate::kCardNameWidth));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) continue;  // a card without a name is commentary to every reader
    auto [it, added] = out.name_ids.try_emplace(name_key(name), static_cast<int>(out.positions.size()));
    if (added) out.positions.emplace_back();
    out.positions[static_cast<std::size_t>(it->second)].push_back(static_cast<int>(out.keywords.size()));
    out.keywords.push_back({name, info->datatype, info->optional,
                            info->optional == KW_FIXED ? validate::written_field(info->datatype, info->default_val)
                                                       : std::string()});
  }
  out.columns = validate::layout_columns(header);
  return out;
}

// The cards of one header of the file, 80 columns each.
struct HeaderCards {
  std::vector<char> text;
  int count = 0;
  std::string_view card(int i) const {
    return {text.data() + static_cast<std::size_t>(i) * kCardWidth, kCardWidth};
  }
};

bool read_header(FITS_ID fits, int number, HeaderCards &out) {
  out.count = 0;
  if (FITS_move_to(fits, number + 1) != 1 || FITS_num_cards(fits, &out.count) != 1) return false;
  out.text.resize(static_cast<std::size_t>(out.count) * kCardWidth);
  char card[FITS_CARD_SIZE];
  for (int i = 0; i < out.count; ++i) {
    if (FITS_read_card(fits, i + 1, card) != 1) return false;
    std::memcpy(out.text.data() + static_cast<std::size_t>(i) * kCardWidth, card, kCardWidth);
  }
  return true;
}

// The value field of the first card named `name`, or nothing.
std::optional<std::string_view> field_of(const HeaderCards &h, std::string_view name) {
  for (int i = 0; i < h.count; ++i) {
    validate::CardParts p = validate::card_parts(h.card(i));
    if (p.name == name && p.has_value) return p.field;
  }
  return std::nullopt;
}

std::string string_of(const HeaderCards &h, std::string_view name) {
  std::optional<std::string_view> field = field_of(h, name);
  std::optional<std::string> text = field ? validate::string_text(*field) : std::nullopt;
  return text ? *text : std::string();
}

// A finding of one header, with its place among the header's findings: 2 * card + 1
// for a finding about a card, 2 * card for one about a keyword missing before it.
struct Placed {
  long at;
  std::string keyword;
  std::string text;
};

enum class Role { primary, image, table };

bool is_structural(std::string_view name) {
  static const std::string_view fixed[] = {"SIMPLE", "BITPIX", "NAXIS", "EXTEND", "XTENSION", "PCOUNT",
                                           "GCOUNT", "TFIELDS", "END"};
  if (std::find(std::begin(fixed), std::end(fixed), name) != std::end(fixed)) return true;
  return name.size() > 5 && name.starts_with("NAXIS") &&
         name.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// The column number of a TTYPEn, TFORMn or TUNITn name (0 for another name) and which
// of the three it is.
int column_keyword(std::string_view name, int &which) {
  static const std::string_view kinds[] = {"TTYPE", "TFORM", "TUNIT"};
  for (int k = 0; k < 3; ++k) {
    if (name.size() <= 5 || !name.starts_with(kinds[k])) continue;
    if (name.find_first_not_of("0123456789", 5) != std::string_view::npos || name[5] == '0') return 0;
    which = k;
    return std::atoi(std::string(name.substr(5)).c_str());
  }
  return 0;
}

// One keyword card of the file, a long string's CONTINUE cards joined to it.
struct Occurrence {
  std::string_view name;
  bool has_value;
  std::string_view field;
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
    const validate::CardParts parts = validate::card_parts(card);
    if (parts.name.empty() || parts.name == "COMMENT" || parts.name == "HISTORY") continue;
    Occurrence o{parts.name, parts.has_value, parts.field, {}, false, i};
    if (parts.has_value && parts.field.starts_with('\'') && i + 1 < h.count) {
      const cv::ValueField f = cv::find_value(card);
      const std::string_view chars = card.substr(f.begin, f.end - f.begin);
      if (f.kind == cv::ValueField::string && chars.ends_with('&')) {
        text.clear();
        cv::append_unquoted(chars, text);
        const int from = i;
        const cv::LongString chain = cv::join_long_string(text, [&](std::size_t n) {
          const int at = from + 1 + static_cast<int>(n);
          return at < h.count ? h.card(at) : std::string_view();
        });
        if (chain.continue_cards > 0) {
          i += static_cast<int>(chain.continue_cards);
          o.joined = quote(text);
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
  std::vector<int> tails;                 // index into positions of the last of each run length
  std::vector<int> before(positions.size(), -1);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    auto it = std::lower_bound(tails.begin(), tails.end(), positions[i],
                               [&](int t, int p) { return positions[static_cast<std::size_t>(t)] < p; });
    if (it != tails.begin()) before[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(static_cast<int>(i));
    } else {
      *it = static_cast<int>(i);
    }
  }
  std::vector<bool> kept(positions.size(), false);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[static_cast<std::size_t>(i)]) {
    kept[static_cast<std::size_t>(i)] = true;
  }
  return kept;
}

// A column as the file defines it by its TTYPEn, TFORMn and TUNITn cards.
struct FileColumn {
  std::string_view field[3];
  int card[3] = {-1, -1, -1};
};

const char *const kColumnKinds[] = {"TTYPE", "TFORM", "TUNIT"};

// The column definitions of a table header held against its layout's columns.
void check_columns(const HeaderCards &h, const LayoutCheck &layout, const std::vector<Occurrence> &cards,
                   std::vector<Placed> &out) {
  std::vector<FileColumn> columns;
  for (const Occurrence &o : cards) {
    int which = 0;
    const int n = column_keyword(o.name, which);
    if (n <= 0) continue;
    if (static_cast<std::size_t>(n) > columns.size()) columns.resize(static_cast<std::size_t>(n));
    FileColumn &c = columns[static_cast<std::size_t>(n - 1)];
    if (c.card[which] >= 0) continue;  // readers take the first
    c.field[which] = o.value();
    c.card[which] = o.card;
  }
  std::optional<std::string_view> tfields = field_of(h, "TFIELDS");
  const long declared = tfields ? std::strtol(std::string(*tfields).c_str(), nullptr, 10) : 0;
  if (declared > 0 && declared < 1000 && static_cast<std::size_t>(declared) > columns.size()) {
    columns.resize(static_cast<std::size_t>(declared));
  }
  const long end = 2L * h.count;
  const std::string in = "layout " + layout.name;
  for (std::size_t i = 0; i < std::max(columns.size(), layout.columns.size()); ++i) {
    const std::string n = std::to_string(i + 1);
    auto keyword = [&](int which) { return kColumnKinds[which] + n; };
    if (i >= layout.columns.size()) {
      const FileColumn &c = columns[i];
      const int which = c.card[0] >= 0 ? 0 : c.card[1] >= 0 ? 1 : c.card[2] >= 0 ? 2 : -1;
      const std::string what = c.card[0] >= 0 ? shown(c.field[0]) + ": a column " : "a column ";
      out.push_back({which >= 0 ? 2L * c.card[which] + 1 : end, keyword(which >= 0 ? which : 0),
                     what + in + " does not define (it defines " +
                         plural(static_cast<long>(layout.columns.size()), "column") + ")"});
      continue;
    }
    const validate::Column &want = layout.columns[i];
    const std::string want_name = quote(want.ttype), want_form = quote(want.tform) + " (" + want.format + ")";
    if (i >= columns.size()) {
      out.push_back({end, keyword(0),
                     "missing: " + in + " defines column " + n + " " + want_name + " of format " + want_form});
      continue;
    }
    const FileColumn &c = columns[i];
    const long at = c.card[0] >= 0 ? 2L * c.card[0] + 1 : end;
    if (c.card[0] < 0) {
      out.push_back({at, keyword(0), "missing: " + in + " names column " + n + " " + want_name});
    } else if (validate::string_text(c.field[0]).value_or("\x01") != want.ttype) {
      out.push_back({2L * c.card[0] + 1, keyword(0), shown(c.field[0]) + " where " + in + " names it " + want_name});
    }
    if (c.card[1] < 0) {
      out.push_back({at, keyword(1), "missing: " + in + " gives column " + n + " the format " + want_form});
    } else if (std::optional<std::string> form = validate::string_text(c.field[1]);
               !form || validate::tform_letter(*form) != want.tform) {
      out.push_back({2L * c.card[1] + 1, keyword(1), shown(c.field[1]) + " where " + in + " gives " + want_form});
    }
    if (c.card[2] < 0) {
      if (!want.tunit.empty()) {
        out.push_back({at, keyword(2), "missing: " + in + " gives column " + n + " the unit " + quote(want.tunit)});
      }
    } else if (want.tunit.empty()) {
      out.push_back({2L * c.card[2] + 1, keyword(2), shown(c.field[2]) + " where " + in + " gives no unit"});
    } else if (validate::string_text(c.field[2]).value_or("\x01") != want.tunit) {
      out.push_back({2L * c.card[2] + 1, keyword(2), shown(c.field[2]) + " where " + in + " gives " + quote(want.tunit)});
    }
  }
}

// The findings of one header held against `layout` (none: a primary header without
// --primary, which gets no keyword of its own).
std::vector<Placed> check_header(const HeaderCards &h, const LayoutCheck *layout, Role role, bool order) {
  std::vector<Placed> out;
  const std::vector<Occurrence> cards = occurrences(h);
  // A table's layout gives columns, not cards.
  const LayoutCheck *named = role == Role::table ? nullptr : layout;
  const std::size_t n_keywords = named != nullptr ? named->keywords.size() : 0;
  std::vector<int> matched(n_keywords, -1);  // card of each layout keyword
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
      if (auto id = layout->name_ids.find(name_key(o.name)); id != layout->name_ids.end()) {
        const std::vector<int> &places = layout->positions[static_cast<std::size_t>(id->second)];
        const int nth = seen[static_cast<std::size_t>(id->second)]++;
        if (static_cast<std::size_t>(nth) >= places.size()) {
          out.push_back({at, std::string(o.name),
                         "repeated: " + in + " names it " +
                             (places.size() == 1 ? std::string("once") : plural(static_cast<long>(places.size()), "time"))});
          continue;
        }
        const int p = places[static_cast<std::size_t>(nth)];
        const Expected &e = layout->keywords[static_cast<std::size_t>(p)];
        matched[static_cast<std::size_t>(p)] = o.card;
        order_positions.push_back(p);
        order_cards.push_back(o.card);
        if (!o.has_value) {
          out.push_back({at, e.name, "no value: columns 9 and 10 do not hold \"= \""});
        } else if (validate::Problem problem = validate::fits_value(e.datatype, o.value())) {
          out.push_back({at, e.name, shown(o.value()) + ": " + *problem});
        } else if (e.optional == KW_FIXED && !validate::same_value(e.datatype, o.value(), e.fixed)) {
          out.push_back({at, e.name, shown(o.value()) + " where its definition fixes " + shown(e.fixed)});
        }
        continue;
      }
    }
    if (is_structural(o.name)) continue;
    int which = 0;
    if (role == Role::table && column_keyword(o.name, which) > 0) continue;  // held against the columns below
    out.push_back({at, std::string(o.name), unnamed});
  }
  if (role == Role::table) {
    check_columns(h, *layout, cards, out);
    std::stable_sort(out.begin(), out.end(), [](const Placed &a, const Placed &b) { return a.at < b.at; });
  }
  if (named == nullptr) return out;

  // A missing keyword stands before the first card that the layout puts after it.
  std::vector<long> next_card(n_keywords + 1, h.count);
  for (std::size_t p = n_keywords; p-- > 0;) {
    next_card[p] = matched[p] >= 0 ? std::min<long>(matched[p], next_card[p + 1]) : next_card[p + 1];
  }
  for (std::size_t p = 0; p < n_keywords; ++p) {
    const Expected &e = layout->keywords[p];
    if (matched[p] >= 0 || e.optional == KW_OPTIONAL) continue;
    out.push_back({2L * next_card[p + 1], e.name,
                   "missing: " + in + " requires it" + (e.optional == KW_FIXED ? ", fixed to " + shown(e.fixed) : "")});
  }
  if (order) {
    const std::vector<bool> kept = in_layout_order(order_positions);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]) continue;
      const int p = order_positions[i];
      std::string where;
      for (int q = p - 1; q >= 0 && where.empty(); --q) {
        if (matched[static_cast<std::size_t>(q)] >= 0) where = "after " + layout->keywords[static_cast<std::size_t>(q)].name;
      }
      for (std::size_t q = static_cast<std::size_t>(p) + 1; q < n_keywords && where.empty(); ++q) {
        if (matched[q] >= 0) where = "before " + layout->keywords[q].name;
      }
      out.push_back({2L * order_cards[i] + 1, layout->keywords[static_cast<std::size_t>(p)].name,
                     "out of the layout's order: " + in + " has it " + where});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Placed &a, const Placed &b) { return a.at < b.at; });
  return out;
}

// One finding of the file.
struct Finding {
  int header;           // kNoHeader for a failure of the run (a file that cannot be read)
  std::string extname;  // "" when the header has none
  std::string keyword;
  std::string text;
};
constexpr int kNoHeader = -1;

// Appends the findings of `placed` for header `number`.
void add(std::vector<Finding> &out, int number, const std::string &extname, std::vector<Placed> &&placed) {
  for (Placed &p : placed) out.push_back({number, extname, std::move(p.keyword), std::move(p.text)});
}

// `text` as a JSON string, the document itself valid UTF-8: valid UTF-8 as it is; the
// control characters (C0, DEL, C1) as \u escapes of their code points; a byte of no
// valid UTF-8 character (a file name's, say) as the lone surrogate U+DC80 to U+DCFF of
// its value, which a reader that decodes with Python's surrogateescape turns back into
// the byte (json.load, then os.fsencode, gives the name's bytes).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = s[i];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t len = b >= 0x80 ? msgrpt::utf8_length(s + i, n - i) : 0;
    if (len > 0 && !msgrpt::is_c1_control(s + i, len)) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    unsigned code = b;
    if (len == 2) {
      code = ((b & 0x1fu) << 6) | (s[i + 1] & 0x3fu);  // a C1 control
    } else if (b >= 0x80) {
      code = 0xdc00u + b;
    }
    i += len > 0 ? len : 1;
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  return out + "\"";
}

void print_json(int headers, const std::vector<Finding> &findings) {
  auto or_null = [](const std::string &text) { return text.empty() ? std::string("null") : json_string(text); };
  std::string doc = "{\"file\": " + json_string(opt.file) + ", \"headers\": " + std::to_string(headers) +
                    ", \"findings\": [";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding &f = findings[i];
    doc += (i == 0 ? "\n  " : ",\n  ");
    doc += "{\"header\": " + (f.header == kNoHeader ? std::string("null") : std::to_string(f.header)) +
           ", \"extname\": " + or_null(f.extname) + ", \"keyword\": " + or_null(f.keyword) +
           ", \"text\": " + json_string(f.text) + "}";
  }
  doc += (findings.empty() ? "" : "\n");
  doc += "], \"count\": " + std::to_string(findings.size()) + "}\n";
  std::fwrite(doc.data(), 1, doc.size(), stdout);
}

void print_lines(int headers, const std::vector<Finding> &findings) {
  for (const Finding &f : findings) {
    print_line(opt.file + "[" + std::to_string(f.header) + (f.extname.empty() ? "" : " " + f.extname) + "]: " +
               f.keyword + ": " + f.text);
  }
  print_line("verified " + opt.file + ": " + plural(headers, "header") + ", " +
             plural(static_cast<long>(findings.size()), "finding"));
}

// What the options make write produce, in words: "the primary header, FRAME for each
// of the table's 4 rows, and the table LOG".
std::string expected_words(long frames, bool frames_from_table) {
  std::string out = "the primary header";
  if (!opt.extensions.empty()) {
    std::string names;
    for (std::size_t i = 0; i < opt.extensions.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == opt.extensions.size() ? " and " : ", ") + opt.extensions[i];
    }
    out += ", " + names + " for each of " + (frames_from_table ? "the table's " + plural(frames, "row")
                                                                 : plural(frames, "frame"));
  }
  if (!opt.table.empty()) out += (opt.extensions.empty() ? " and the table " : ", and the table ") + opt.table;
  return out;
}

// Holds the open file against the layouts. False after an error message.
bool verify(FITS_ID fits, const LayoutCheck *primary, const std::vector<LayoutCheck> &extensions,
            const LayoutCheck *table, int &headers, std::vector<Finding> &findings) {
  if (FITS_num_headers(fits, &headers) != 1) return false;
  const bool order = verbose_option != nullptr && verbose_option->count() > 0;
  const long per_frame = static_cast<long>(extensions.size());
  HeaderCards h;

  // The table is the last header: a binary table there, or any header when there
  // are no image extensions to tell it from.
  int table_at = -1;
  long rows = 0, declared_rows = 0;
  bool table_is_table = false;
  if (table != nullptr && headers >= 2) {
    if (!read_header(fits, headers - 1, h)) return false;
    table_is_table = string_of(h, "XTENSION") == "BINTABLE";
    if (table_is_table || per_frame == 0) table_at = headers - 1;
    if (table_is_table) {
      std::optional<std::string_view> naxis2 = field_of(h, "NAXIS2");
      declared_rows = naxis2 ? std::strtol(std::string(*naxis2).c_str(), nullptr, 10) : 0;
      // Held within bounds that keep the header counts below from overflowing; the
      // finding on NAXIS2 says that such a count cannot come from write anyway.
      rows = std::clamp(declared_rows, 0L, 1000L * 1000 * 1000);
    }
  }
  const long images = headers - 1 - (table_at >= 0 ? 1 : 0);
  long frames = 1;
  if (table_is_table) {
    frames = rows;
  } else if (per_frame > 0) {
    frames = std::clamp((images + per_frame - 1) / per_frame, 1L, kMaxFrames);
  }
  const long expected_images = frames * per_frame;
  const long expected = 1 + expected_images + (table != nullptr ? 1 : 0);
  const std::string implied = "the options imply " + std::to_string(expected) + ": " +
                              expected_words(frames, table_is_table);

  for (int n = 0; n < headers; ++n) {
    if (n > expected_images && n != table_at && n != 0) {
      if (n == expected_images + 1) {
        if (!read_header(fits, n, h)) return false;
        const long extra = images - expected_images;
        findings.push_back({n, string_of(h, "EXTNAME"), "XTENSION",
                            (extra == 1 ? std::string("1 header") : std::to_string(extra) + " headers") +
                                " too many: the file has " + std::to_string(headers) + ", " +
                                implied});
      }
      continue;
    }
    if (!read_header(fits, n, h)) return false;
    const std::string extname = string_of(h, "EXTNAME");
    if (n == 0) {
      add(findings, n, extname, check_header(h, primary, Role::primary, order));
      continue;
    }
    const std::string kind = string_of(h, "XTENSION");
    if (n == table_at) {
      if (!table_is_table) {
        findings.push_back({n, extname, "XTENSION",
                            shown(field_of(h, "XTENSION").value_or("")) + " where write puts the binary table of layout " +
                                table->name});
        continue;
      }
      std::vector<Placed> placed = check_header(h, table, Role::table, order);
      if (declared_rows < 1 || declared_rows > kMaxFrames) {
        long at = 0;
        for (int i = 0; i < h.count; ++i)
          if (validate::card_parts(h.card(i)).name == "NAXIS2") at = 2L * i + 1;
        placed.insert(std::upper_bound(placed.begin(), placed.end(), at,
                                       [](long a, const Placed &p) { return a < p.at; }),
                      {at, "NAXIS2",
                       plural(declared_rows, "row") + ": write writes one row for each frame, and from 1 to " +
                           std::to_string(kMaxFrames) + " frames"});
      }
      add(findings, n, extname, std::move(placed));
      continue;
    }
    const LayoutCheck &layout = extensions[static_cast<std::size_t>((n - 1) % per_frame)];
    if (kind != "IMAGE") {
      findings.push_back({n, extname, "XTENSION",
                          shown(field_of(h, "XTENSION").value_or("")) + " where write puts an image extension of layout " +
                              layout.name});
      continue;
    }
    add(findings, n, extname, check_header(h, &layout, Role::image, order));
  }
  if (headers < expected) {
    const long missing = expected - headers;
    findings.push_back({headers, "", "XTENSION",
                        (missing == 1 ? std::string("1 header") : std::to_string(missing) + " headers") +
                            " too few: the file has " + std::to_string(headers) + ", " + implied});
  }
  return true;
}

// The usage error of a run without a file. An option of many values (--extension,
// --instrument) takes every word up to the next option, a file named after it too.
std::string no_file() {
  const struct {
    const char *option;
    const std::vector<std::string> &values;
    const char *what;
  } takers[] = {{"--extension", opt.extensions, "a layout name"},
                {"--instrument", opt.source.instruments, "an instrument code"}};
  for (const auto &t : takers) {
    if (t.values.empty()) continue;
    const std::string &last = t.values.back();
    std::error_code ec;
    if (last.find_first_of("./") == std::string::npos && !std::filesystem::exists(last, ec)) continue;
    return "No FITS file to verify: " + std::string(t.option) + " took " + last + " for " + t.what +
           ", as it takes every word up to the next option; give the file before the options, or after --";
  }
  return "No FITS file to verify: give the file after verify";
}

// Holds the file against the layouts. False after an error message.
bool verify_file(int &headers, std::vector<Finding> &findings) {
  if (!load_source(opt.source)) return false;
  std::vector<std::string> names = opt.extensions;
  if (!opt.primary.empty()) names.push_back(opt.primary);
  if (!opt.table.empty()) names.push_back(opt.table);
  for (const auto &name : names) {
    if (!find_layout(opt.source, name)) return false;
  }
  LayoutCheck primary, table;
  if (!opt.primary.empty()) primary = expect(*KW_find_header(opt.primary.c_str()));
  if (!opt.table.empty()) table = expect(*KW_find_header(opt.table.c_str()));
  std::vector<LayoutCheck> extensions;
  for (const auto &name : opt.extensions) extensions.push_back(expect(*KW_find_header(name.c_str())));
  KW_free();

  FITS_ID fits = 0;
  if (FITS_open_readonly(opt.file.c_str(), &fits) != 1) {
    error("Cannot open " + opt.file + ": " + fits_error());
    return false;
  }
  const bool read = verify(fits, opt.primary.empty() ? nullptr : &primary, extensions,
                           opt.table.empty() ? nullptr : &table, headers, findings);
  if (!read) error("Cannot read " + opt.file + ": " + fits_error());
  FITS_close(fits);
  return read;
}

int run() {
  if (opt.file.empty()) throw UsageError{no_file()};
  validate_source(opt.source, true);
  if (opt.primary.empty() && opt.extensions.empty() && opt.table.empty()) {
    throw UsageError{"Nothing to verify: give --primary, --extension or --table as for write"};
  }
  const int mark = error_count();
  int headers = 0;
  std::vector<Finding> findings;
  if (!verify_file(headers, findings)) {
    // With --json the document still comes, the failure its last finding: the last
    // error, kwtool's own, which names what failed and why.
    if (opt.json) {
      const std::string why = error_count() > mark ? first_error_since(error_count() - 1) : "";
      findings.push_back({kNoHeader, "", "", why.empty() ? "Cannot verify " + opt.file : why});
      print_json(headers, findings);
    }
    KW_free();
    return kFailed;
  }
  if (opt.json) {
    print_json(headers, findings);
  } else {
    print_lines(headers, findings);
  }
  return findings.empty() ? kOk : kFailed;
}

}  // namespace

Subcommand add_verify(CLI::App &app) {
  verbose_option = app.get_option_no_throw("--verbose");
  auto *cmd = app.add_subcommand("verify", "Hold the headers of a FITS file against the layouts write places in it");
  add_source_options(*cmd, opt.source, true);
  add_placement_options(*cmd, opt.primary, opt.extensions, opt.table);
  cmd->add_flag("--json", opt.json, "Print the findings as one JSON document instead of lines");
  cmd->add_option("file", opt.file, "FITS file to verify");
  cmd->footer(
      "The headers are expected where write places them with the same options: the primary\n"
      "header, then for each frame one image extension per --extension in the order given,\n"
      "then the table. The frames are what the file holds (the table's rows, or else the\n"
      "image extensions). Findings read FILE[n EXTNAME]: KEYWORD: what is wrong, n counting\n"
      "the headers from 0 for the primary (as astropy does), EXTNAME left out when the\n"
      "header has none. -v also reports keywords out of their layout's order. --json prints\n"
      "one document in every run, a failure (a file that cannot be read) as its last finding.\n"
      "Give FILE before the options or after --: --extension and --instrument take every\n"
      "word up to the next option. Exit status 0 without a finding, 1 with one or when the\n"
      "job failed, 2 on a usage error.");
  return {cmd, run};
}

}  // namespace kwtool
