// kwtool diff: what changed between two keyword dictionaries (text or database, either
// side), or between two products, header by header as write places them.
#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "fits_public.h"
#include "kw_public.h"
#include "tool.h"

namespace kwtool {
namespace {

struct DiffOptions {
  Source a;  // the dictionary of the products, or the first of two dictionaries
  Source b;  // --to-*
  std::vector<std::string> files;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  double rtol = 0.0;
  double atol = 0.0;
  std::vector<std::string> ignore;
  bool json = false;
};

DiffOptions opt;

// One difference, as a line and as a JSON record; a field that does not apply is "".
struct Difference {
  std::string what;  // "keyword-changed", "layout-added", "value", ...
  std::string instrument;
  std::string layout;
  std::string keyword;
  std::string field;
  std::string a, b;
  std::vector<std::string> touches;
  int header_a = -1, header_b = -1;
  std::string text;
};

Difference dif(std::string what, std::string instrument, std::string layout, std::string keyword, std::string field,
               std::string a, std::string b, std::vector<std::string> touches) {
  Difference d;
  d.what = std::move(what);
  d.instrument = std::move(instrument);
  d.layout = std::move(layout);
  d.keyword = std::move(keyword);
  d.field = std::move(field);
  d.a = std::move(a);
  d.b = std::move(b);
  d.touches = std::move(touches);
  return d;
}

std::string plural(std::size_t n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The layouts a change touches, for its line.
std::string touches(const std::vector<std::string> &names) { return joined(names, "no layout"); }

std::string in_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// A text as a JSON string: kwtool's shown form (valid UTF-8, no control byte), its
// quotes and backslashes escaped.
std::string json(std::string_view text) {
  std::string out = "\"";
  for (char c : shown_text(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string json_or_null(const std::string &text) { return text.empty() ? "null" : json(text); }

void print(const std::vector<Difference> &found, const std::string &a, const std::string &b) {
  if (opt.json) {
    std::string doc = "{\"schema_version\": 1, \"a\": " + json(a) + ", \"b\": " + json(b) + ", \"differences\": [";
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Difference &d = found[i];
      std::string touches = "[";
      for (std::size_t t = 0; t < d.touches.size(); ++t) touches += (t == 0 ? "" : ", ") + json(d.touches[t]);
      touches += "]";
      doc += (i == 0 ? "\n  " : ",\n  ");
      doc += "{\"what\": " + json(d.what) + ", \"instrument\": " + json_or_null(d.instrument) +
             ", \"layout\": " + json_or_null(d.layout) + ", \"keyword\": " + json_or_null(d.keyword) +
             ", \"field\": " + json_or_null(d.field) + ", \"a\": " + json_or_null(d.a) + ", \"b\": " +
             json_or_null(d.b) + ", \"touches\": " + touches + ", \"header_a\": " +
             (d.header_a < 0 ? std::string("null") : std::to_string(d.header_a)) + ", \"header_b\": " +
             (d.header_b < 0 ? std::string("null") : std::to_string(d.header_b)) + ", \"text\": " + json(d.text) + "}";
    }
    doc += found.empty() ? "" : "\n";
    doc += "], \"count\": " + std::to_string(found.size()) + "}\n";
    std::fwrite(doc.data(), 1, doc.size(), stdout);
    return;
  }
  for (const Difference &d : found) print_line(d.text);
  print_line(found.empty() ? "No differences found." : plural(found.size(), "difference") + " found.");
}

// ---- Two dictionaries ----------------------------------------------------------------------

using dictionary::Definition;
using dictionary::Instrument;
using dictionary::Layout;

// One place of a layout: its name (or "" for commentary with its text), and which
// occurrence of that name in the layout it is; unique within the layout.
struct Token {
  std::string name;
  int occurrence;
  bool operator<(const Token &o) const { return std::tie(name, occurrence) < std::tie(o.name, o.occurrence); }
};

std::vector<Token> tokens(const Instrument &ins, const Layout &l) {
  std::vector<Token> out;
  std::map<std::string, int> seen;
  for (std::size_t e : l.entries) {
    const Definition &d = ins.definitions[e];
    const std::string name = d.commentary() ? "\x01" + d.comment : d.keyword;
    out.push_back({name, ++seen[name]});
  }
  return out;
}

std::string shown_token(const Token &t) {
  return t.name.starts_with('\x01') ? "commentary " + in_quotes(t.name.substr(1)) : t.name;
}

// Layouts by name; a name that comes back after other headers is a layout of its own,
// "NAME (again)", which no write reaches.
std::map<std::string, const Layout *> layouts_by_name(const Instrument &ins, std::vector<std::string> &order) {
  std::map<std::string, const Layout *> out;
  for (const Layout &l : ins.layouts) {
    std::string name = l.name;
    while (out.count(name) != 0) name += " (again)";
    out[name] = &l;
    order.push_back(name);
  }
  return out;
}

// The layouts (names) that use each definition of `ins`, in the layouts' order.
std::vector<std::vector<std::string>> users_of(const Instrument &ins) {
  std::vector<std::string> order;
  const auto by_name = layouts_by_name(ins, order);
  std::vector<std::vector<std::string>> out(ins.definitions.size());
  for (const std::string &name : order) {
    for (std::size_t d : by_name.at(name)->entries) {
      std::vector<std::string> &users = out[d];
      if (users.empty() || users.back() != name) users.push_back(name);
    }
  }
  return out;
}

std::vector<std::string> united(std::vector<std::string> a, const std::vector<std::string> &b) {
  for (const auto &n : b)
    if (std::find(a.begin(), a.end(), n) == a.end()) a.push_back(n);
  return a;
}

std::string described(const Definition &d) {
  return dictionary::type_words(d.datatype) + ", " + dictionary::use_words(d.optional) + ", default " +
         in_quotes(d.default_val) + ", comment " + in_quotes(d.comment);
}

// Marks the longest run of `positions` that keeps their order.
std::vector<bool> kept_in_order(const std::vector<int> &positions) {
  std::vector<int> tails;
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

class DictionaryDiff {
 public:
  explicit DictionaryDiff(std::vector<Difference> &out) : out_(out) {}

  void instruments(const dictionary::Dictionary &a, const dictionary::Dictionary &b) {
    std::vector<std::string> codes;
    for (const auto *dict : {&a, &b})
      for (const Instrument &i : dict->instruments)
        if (std::find(codes.begin(), codes.end(), i.code) == codes.end()) codes.push_back(i.code);
    for (const std::string &code : codes) {
      const Instrument *ia = find(a, code), *ib = find(b, code);
      if (ia == nullptr || ib == nullptr) {
        const Instrument &there = ia != nullptr ? *ia : *ib;
        const std::string what = ia != nullptr ? "removed" : "added";
        add(dif("instrument-" + what, code, "", "", "", "", "", {}),
            "instrument " + code + " " + what + ": " + plural(there.layouts.size(), "layout") + ", " +
                plural(keyword_names(there).size(), "keyword"));
        continue;
      }
      instrument(*ia, *ib);
    }
  }

 private:
  static const Instrument *find(const dictionary::Dictionary &d, const std::string &code) {
    for (const Instrument &i : d.instruments)
      if (i.code == code) return &i;
    return nullptr;
  }

  // The keyword names of an instrument: those of its layouts, and its others when known.
  static std::vector<std::string> keyword_names(const Instrument &ins) {
    std::vector<std::string> out;
    for (const Definition &d : ins.definitions)
      if (!d.commentary() && std::find(out.begin(), out.end(), d.keyword) == out.end()) out.push_back(d.keyword);
    return out;
  }

  void add(Difference d, const std::string &text) {
    d.text = text;
    out_.push_back(std::move(d));
  }

  void instrument(const Instrument &a, const Instrument &b) {
    const std::string &code = a.code;
    std::vector<std::string> order_a, order_b;
    const auto la = layouts_by_name(a, order_a), lb = layouts_by_name(b, order_b);
    for (const std::string &name : order_a) {
      if (lb.count(name) == 0) {
        const std::size_t n = la.at(name)->entries.size();
        add(dif("layout-removed", code, name, "", "", "", "", {name}),
            code + ": layout " + name + " removed: " + std::to_string(n) + (n == 1 ? " entry" : " entries"));
      }
    }
    for (const std::string &name : order_b) {
      if (la.count(name) == 0) {
        const std::size_t n = lb.at(name)->entries.size();
        add(dif("layout-added", code, name, "", "", "", "", {name}),
            code + ": layout " + name + " added: " + std::to_string(n) + (n == 1 ? " entry" : " entries"));
      }
    }
    for (const std::string &name : order_a) {
      if (lb.count(name) != 0) layout(code, name, a, *la.at(name), b, *lb.at(name));
    }
    keywords(a, b);
  }

  void layout(const std::string &code, const std::string &name, const Instrument &ia, const Layout &a,
              const Instrument &ib, const Layout &b) {
    const std::vector<Token> ta = tokens(ia, a), tb = tokens(ib, b);
    std::map<Token, int> at_a, at_b;
    for (std::size_t i = 0; i < ta.size(); ++i) at_a[ta[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < tb.size(); ++i) at_b[tb[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < ta.size(); ++i) {
      if (at_b.count(ta[i]) != 0) continue;
      add(dif("layout-entry-removed", code, name, ta[i].name.starts_with('\x01') ? "" : ta[i].name, "", "", "", {name}),
          code + ": layout " + name + ": " + shown_token(ta[i]) + " removed from " + std::to_string(i + 1));
    }
    std::vector<int> positions;
    std::vector<std::size_t> common;
    for (std::size_t i = 0; i < tb.size(); ++i) {
      auto it = at_a.find(tb[i]);
      if (it == at_a.end()) {
        add(dif("layout-entry-added", code, name, tb[i].name.starts_with('\x01') ? "" : tb[i].name, "", "", "", {name}),
            code + ": layout " + name + ": " + shown_token(tb[i]) + " added at " + std::to_string(i + 1));
        continue;
      }
      positions.push_back(it->second);
      common.push_back(i);
    }
    const std::vector<bool> kept = kept_in_order(positions);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (kept[k]) continue;
      const Token &t = tb[common[k]];
      const std::string from = std::to_string(positions[k] + 1), to = std::to_string(common[k] + 1);
      add(dif("layout-entry-moved", code, name, t.name.starts_with('\x01') ? "" : t.name, "position", from, to, {name}),
          code + ": layout " + name + " reordered: " + shown_token(t) + " moved from " + from + " to " + to);
    }
  }

  // The definitions of one name on one side, each with the places (layout, occurrence)
  // that use it.
  struct Uses {
    std::vector<std::size_t> definitions;
    std::map<std::pair<std::string, int>, std::size_t> places;
  };

  static std::map<std::string, Uses> uses(const Instrument &ins) {
    std::map<std::string, Uses> out;
    for (std::size_t d = 0; d < ins.definitions.size(); ++d) {
      if (!ins.definitions[d].commentary()) out[ins.definitions[d].keyword].definitions.push_back(d);
    }
    std::vector<std::string> order;
    const auto by_name = layouts_by_name(ins, order);
    for (const std::string &name : order) {
      std::map<std::string, int> seen;
      for (std::size_t e : by_name.at(name)->entries) {
        const Definition &d = ins.definitions[e];
        if (!d.commentary()) out[d.keyword].places[{name, ++seen[d.keyword]}] = e;
      }
    }
    return out;
  }

  void keywords(const Instrument &a, const Instrument &b) {
    const std::string &code = a.code;
    const auto ua = uses(a), ub = uses(b);
    // A definition in no layout is known only where the source gives such definitions.
    auto comparable = [](const Instrument &other, const Uses &u) { return other.unused_known || !u.places.empty(); };
    for (const auto &[name, u] : ua) {
      if (ub.count(name) != 0 || !comparable(b, u)) continue;
      std::vector<std::string> touched;
      for (std::size_t d : u.definitions) touched = united(touched, users(a, d));
      add(dif("keyword-removed", code, "", name, "", "", "", touched),
          code + ": keyword " + name + " removed; touches " + touches(touched));
    }
    for (const auto &[name, u] : ub) {
      if (ua.count(name) != 0 || !comparable(a, u)) continue;
      for (std::size_t d : u.definitions) {
        const std::vector<std::string> touched = users(b, d);
        add(dif("keyword-added", code, "", name, "", "", described(b.definitions[d]), touched),
            code + ": keyword " + name + " added: " + described(b.definitions[d]) + "; touches " + touches(touched));
      }
    }
    for (const auto &[name, u] : ua) {
      auto other = ub.find(name);
      if (other != ub.end()) keyword(code, name, a, u, b, other->second);
    }
  }

  // Pairs the definitions of one name by the places that use them on both sides, the
  // rest in their order, and reports what differs in each pair.
  void keyword(const std::string &code, const std::string &name, const Instrument &ia, const Uses &a,
               const Instrument &ib, const Uses &b) {
    // Each pair with the layouts whose places it pairs.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::vector<std::string>>> pairs;
    std::set<std::size_t> paired_a, paired_b;
    for (const auto &[place, da] : a.places) {
      auto it = b.places.find(place);
      if (it == b.places.end()) continue;
      const std::pair key{da, it->second};
      auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto &p) { return p.first == key; });
      if (pair == pairs.end()) pair = pairs.insert(pairs.end(), {key, {}});
      pair->second = united(pair->second, {place.first});
      paired_a.insert(da);
      paired_b.insert(it->second);
    }
    std::vector<std::size_t> rest_a, rest_b;
    for (std::size_t d : a.definitions)
      if (paired_a.count(d) == 0 && (ib.unused_known || !users(ia, d).empty())) rest_a.push_back(d);
    for (std::size_t d : b.definitions)
      if (paired_b.count(d) == 0 && (ia.unused_known || !users(ib, d).empty())) rest_b.push_back(d);
    for (std::size_t i = 0; i < std::min(rest_a.size(), rest_b.size()); ++i) {
      pairs.push_back({{rest_a[i], rest_b[i]}, united(users(ia, rest_a[i]), users(ib, rest_b[i]))});
    }
    for (std::size_t i = rest_b.size(); i < rest_a.size(); ++i) {
      const std::vector<std::string> touched = users(ia, rest_a[i]);
      add(dif("definition-removed", code, "", name, "", described(ia.definitions[rest_a[i]]), "", touched),
          code + ": keyword " + name + ": definition " + described(ia.definitions[rest_a[i]]) + " removed; touches " +
              touches(touched));
    }
    for (std::size_t i = rest_a.size(); i < rest_b.size(); ++i) {
      const std::vector<std::string> touched = users(ib, rest_b[i]);
      add(dif("definition-added", code, "", name, "", "", described(ib.definitions[rest_b[i]]), touched),
          code + ": keyword " + name + ": definition " + described(ib.definitions[rest_b[i]]) + " added; touches " +
              touches(touched));
    }
    for (const auto &pair : pairs) {
      // Named, not a structured binding: the lambda below captures it.
      const auto &key = pair.first;
      const std::vector<std::string> &touched = pair.second;
      const Definition &x = ia.definitions[key.first], &y = ib.definitions[key.second];
      if (x == y) continue;
      auto change = [&](const char *field, const std::string &from, const std::string &to) {
        add(dif("keyword-changed", code, "", name, field, from, to, touched),
            code + ": keyword " + name + ": " + field + " " + from + " -> " + to + "; touches " + touches(touched));
      };
      if (x.datatype != y.datatype) {
        if (x.datatype > 0 && y.datatype > 0) {
          change("width", std::to_string(x.datatype), std::to_string(y.datatype));
        } else {
          change("type", dictionary::type_words(x.datatype), dictionary::type_words(y.datatype));
        }
      }
      if (x.default_val != y.default_val) change("default", in_quotes(x.default_val), in_quotes(y.default_val));
      if (x.comment != y.comment) change("comment", in_quotes(x.comment), in_quotes(y.comment));
      if (x.optional != y.optional) {
        change("use", dictionary::use_words(x.optional), dictionary::use_words(y.optional));
      }
    }
  }

  std::vector<Difference> &out_;
  std::map<const Instrument *, std::vector<std::vector<std::string>>> users_;  // users_of, once an instrument

  // The layouts (names) that use definition `d` of `ins`.
  const std::vector<std::string> &users(const Instrument &ins, std::size_t d) {
    auto it = users_.find(&ins);
    if (it == users_.end()) it = users_.emplace(&ins, users_of(ins)).first;
    return it->second[d];
  }
};

int diff_dictionaries() {
  validate_source(opt.a, true);
  validate_source(opt.b, true);
  opt.b.instruments = opt.a.instruments;
  // Each side's instruments: those given (an instrument a side does not hold is added or
  // removed there), or all it holds.
  auto side = [](Source source, const std::vector<std::string> &wanted, dictionary::Dictionary &out) {
    if (!wanted.empty()) {
      std::vector<std::string> held;
      if (!dictionary::source_instruments(source, held)) return false;
      source.instruments.clear();
      for (const auto &w : wanted)
        if (std::find(held.begin(), held.end(), w) != held.end()) source.instruments.push_back(w);
      if (source.instruments.empty()) {
        out.name = source.db ? "database " + use_database(source) : source.defs + " and " + source.layouts;
        return true;
      }
    }
    return dictionary::load(source, out);
  };
  dictionary::Dictionary a, b;
  const std::string server = std::getenv("DSQUERY") != nullptr ? std::getenv("DSQUERY") : "";
  const std::string database = std::getenv("QUEX_DB") != nullptr ? std::getenv("QUEX_DB") : "";
  if (!side(opt.a, opt.a.instruments, a)) return kUsage;
  // The second side's database is named afresh: the first side's options do not carry.
  if (opt.b.db) {
    setenv("DSQUERY", server.c_str(), 1);
    setenv("QUEX_DB", database.c_str(), 1);
    if (server.empty()) unsetenv("DSQUERY");
    if (database.empty()) unsetenv("QUEX_DB");
  }
  if (!side(opt.b, opt.a.instruments, b)) return kUsage;
  std::vector<Difference> found;
  DictionaryDiff(found).instruments(a, b);
  print(found, a.name, b.name);
  return found.empty() ? kOk : kFailed;
}

// ---- Two products ----------------------------------------------------------------------------

constexpr std::size_t kCardWidth = 80;

std::string fits_error() {
  const int code = FITS_err();
  return "FITS error: " + std::to_string(code) + ": " + FITS_errmsg(code);
}

std::string_view trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A value as a FITS reader takes it, in the FITS layer's reading of its card.
struct Value {
  int type = FITS_TYPE_UNDEFINED;  // FITS_TYPE_*; the text of a card without a value is a string too
  std::string field;               // the value field as written (of no string)
  std::string text;                // a string's text: quotes undone, trailing blanks off
};

// The value of a card that FITS_split_card split into `parts`.
Value value_of(std::string_view card, const FITS_CARD_PARTS &parts) {
  Value v;
  if (parts.value == FITS_VALUE_UNDEFINED) return v;
  const std::string_view field = card.substr(static_cast<std::size_t>(parts.field_begin),
                                             static_cast<std::size_t>(parts.field_end - parts.field_begin));
  if (parts.value == FITS_VALUE_STRING) {
    v.type = FITS_TYPE_STRING;
    // The characters of a string in one card undo to at most as many.
    char text[FITS_CARD_SIZE];
    const int n = FITS_string_text(card.data() + parts.text_begin, parts.text_end - parts.text_begin, text,
                                   static_cast<int>(sizeof text));
    v.text.assign(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
    return v;
  }
  v.type = FITS_value_type(field.data(), static_cast<int>(field.size()));  // an unclosed string: no value
  v.field = std::string(field);
  return v;
}

// The comment of a card: what follows the "/" after its value field.
std::string comment_of(std::string_view card, const FITS_CARD_PARTS &parts) {
  const std::size_t slash = card.find('/', static_cast<std::size_t>(parts.field_end));
  return slash == std::string_view::npos ? "" : std::string(trimmed(card.substr(slash + 1)));
}

bool number(const Value &v) { return v.type == FITS_TYPE_INTEGER || v.type == FITS_TYPE_REAL; }

double number_of(const Value &v) {
  std::string text = v.field;
  std::replace(text.begin(), text.end(), 'D', 'E');
  return std::strtod(text.c_str(), nullptr);
}

// Strings by their text; two numbers that are not both integers within the tolerances;
// anything else as the FITS layer compares values (30 and 30.0 are one).
bool same(const Value &a, const Value &b) {
  if (a.type == FITS_TYPE_STRING || b.type == FITS_TYPE_STRING) return a.type == b.type && a.text == b.text;
  const bool tolerated = (opt.rtol > 0 || opt.atol > 0) && number(a) && number(b) &&
                         !(a.type == FITS_TYPE_INTEGER && b.type == FITS_TYPE_INTEGER);
  if (tolerated) {
    const double x = number_of(a), y = number_of(b);
    if (std::fabs(x - y) <= opt.atol + opt.rtol * std::fabs(y)) return true;
  }
  return FITS_same_value(a.field.data(), static_cast<int>(a.field.size()), b.field.data(),
                         static_cast<int>(b.field.size())) == 1;
}

std::string shown(const Value &v) {
  switch (v.type) {
    case FITS_TYPE_UNDEFINED: return "(undefined)";
    case FITS_TYPE_STRING: return in_quotes(v.text);
    default: return v.field;
  }
}

// What a keyword card says: its value and its comment.
struct Card {
  Value value;
  std::string comment;
};

Card read_card(std::string_view card) {
  Card c;
  FITS_CARD_PARTS parts;
  FITS_split_card(card.data(), static_cast<int>(card.size()), &parts);
  if (parts.kind != FITS_CARD_VALUE) {
    c.value.type = FITS_TYPE_STRING;  // commentary, and a card without "= ": its text
    c.value.text = std::string(trimmed(card.substr(8)));
    return c;
  }
  c.value = value_of(card, parts);
  c.comment = comment_of(card, parts);
  return c;
}

// One keyword of a header as a FITS reader takes it: a card, or a long string's first
// card with the CONTINUE cards that go on with it (read by the library's long-string
// rule, KW_long_string). Its card is read only when it is needed: most keywords of two
// headers that differ are paired with the same bytes.
struct Entry {
  std::string_view name;
  std::string_view cards;  // from its first card to its last, 80 columns each
  bool has_value = false;  // "= " in columns 9 and 10 of its first card
  std::optional<Card> read;

  const Card &card() {
    if (!read) read = read_card(cards.substr(0, kCardWidth));
    return *read;
  }
  // Whether its string may go on over CONTINUE cards: it ends in "&".
  bool may_go_on() {
    if (!has_value) return false;
    const Value &v = card().value;
    return v.type == FITS_TYPE_STRING && v.text.ends_with('&');
  }
  // Takes the CONTINUE cards of `rest` (its own card first, the header's cards after it)
  // that go on with its string; their comments follow its own. The number it took.
  int go_on(std::string_view rest) {
    const int count = static_cast<int>(rest.size() / kCardWidth);
    int taken = 0;
    std::string text(1024, '\0');  // most long strings fit; a longer one is read again
    const long length = KW_long_string(rest.data(), count, text.data(), text.size(), &taken, nullptr);
    if (length < 0 || taken == 0) return 0;
    if (static_cast<std::size_t>(length) >= text.size()) {
      text.assign(static_cast<std::size_t>(length) + 1, '\0');
      KW_long_string(rest.data(), count, text.data(), text.size(), nullptr, nullptr);
    }
    text.resize(static_cast<std::size_t>(length));
    Card &c = *read;
    c.value.text = std::move(text);
    for (int i = 1; i <= taken; ++i) {
      const std::string_view part = rest.substr(static_cast<std::size_t>(i) * kCardWidth, kCardWidth);
      FITS_CARD_PARTS parts;
      FITS_split_card(part.data(), static_cast<int>(part.size()), &parts);
      const std::string comment = comment_of(part, parts);
      if (!comment.empty()) c.comment += (c.comment.empty() ? "" : " ") + comment;
    }
    cards = rest.substr(0, static_cast<std::size_t>(taken + 1) * kCardWidth);
    return taken;
  }
};

// A name as one number for sorting and looking up: its characters, then blanks up to
// the 8 columns of a name. A name never ends in a blank, so no two give one key.
std::uint64_t key_of(std::string_view name) {
  char columns[8];
  std::memset(columns, ' ', sizeof columns);
  std::memcpy(columns, name.data(), std::min(name.size(), sizeof columns));
  std::uint64_t key;
  std::memcpy(&key, columns, sizeof key);
  return key;
}

bool ignored(std::string_view name) {
  static const char *const always[] = {"DATE", "CHECKSUM", "DATASUM"};
  for (const char *a : always)
    if (name == a) return true;
  if (opt.ignore.empty()) return false;
  static std::unordered_map<std::uint64_t, bool> known;  // by name: a product repeats its names
  auto [it, added] = known.try_emplace(key_of(name), false);
  if (added) {
    const std::string text(name);
    for (const std::string &p : opt.ignore)
      if (fnmatch(p.c_str(), text.c_str(), FNM_CASEFOLD) == 0) it->second = true;
  }
  return it->second;
}


// The keywords of a header: blank cards left out, long strings joined, the keywords
// that change on every run (or that --ignore names) left out; each name's entries in
// header order. It views its own cards, so it is never copied.
struct Header {
  int number = -1;
  std::string cards;  // 80 columns each, as the file holds them
  std::vector<Entry> entries;
  std::vector<std::pair<std::uint64_t, std::size_t>> by_name;  // (name's key, entry), sorted
  std::vector<char> first;  // for each entry: whether it is the first of its name

  Header() = default;
  Header(const Header &) = delete;
  Header &operator=(const Header &) = delete;

  // The entries named by `key`, as a range of by_name.
  std::pair<std::size_t, std::size_t> named(std::uint64_t key) const {
    auto begin = std::lower_bound(by_name.begin(), by_name.end(), std::pair{key, std::size_t{0}});
    auto end = begin;
    while (end != by_name.end() && end->first == key) ++end;
    return {static_cast<std::size_t>(begin - by_name.begin()), static_cast<std::size_t>(end - by_name.begin())};
  }
};

// The cards of header `number` as they stand, 80 columns each.
bool read_cards(FITS_ID fits, int number, std::string &out) {
  out.clear();
  int count = 0;
  if (FITS_move_to(fits, number + 1) != 1 || FITS_num_cards(fits, &count) != 1) return false;
  out.resize(static_cast<std::size_t>(count) * kCardWidth);
  char buffer[FITS_CARD_SIZE];
  for (int i = 0; i < count; ++i) {
    if (FITS_read_card(fits, i + 1, buffer) != 1) return false;
    std::memcpy(out.data() + static_cast<std::size_t>(i) * kCardWidth, buffer, kCardWidth);
  }
  return true;
}

// Splits h.cards into its entries. Only the name and the kind of each card are read
// (columns 1 to 10, split alone), and the value of a card that a CONTINUE card follows.
void split_header(Header &h) {
  h.entries.clear();
  const std::string_view cards = h.cards;
  for (std::size_t at = 0; at + kCardWidth <= cards.size(); at += kCardWidth) {
    const std::string_view card = cards.substr(at, kCardWidth);
    if (card.find_first_not_of(' ') == std::string_view::npos) continue;  // a blank card
    FITS_CARD_PARTS parts;
    FITS_split_card(card.data(), 10, &parts);
    Entry e;
    e.name = card.substr(0, static_cast<std::size_t>(parts.name_length));
    e.cards = card;
    e.has_value = parts.kind == FITS_CARD_VALUE;
    const std::size_t next = at + kCardWidth;
    if (e.has_value && next + kCardWidth <= cards.size() && cards.compare(next, 8, "CONTINUE") == 0 &&
        e.may_go_on()) {
      at += static_cast<std::size_t>(e.go_on(cards.substr(at))) * kCardWidth;
    }
    h.entries.push_back(e);
  }
  std::erase_if(h.entries, [](const Entry &e) { return ignored(e.name); });
  h.by_name.resize(h.entries.size());
  for (std::size_t i = 0; i < h.by_name.size(); ++i) h.by_name[i] = {key_of(h.entries[i].name), i};
  std::sort(h.by_name.begin(), h.by_name.end());
  h.first.assign(h.entries.size(), 0);
  for (std::size_t i = 0; i < h.by_name.size(); ++i) {
    if (i == 0 || h.by_name[i].first != h.by_name[i - 1].first) h.first[h.by_name[i].second] = 1;
  }
}

std::string keyword_label(std::string_view name) {
  std::string n = name.empty() ? "(blank)" : std::string(name);
  if (n.size() < 8) n.resize(8, ' ');
  return n;
}

// Where write puts a header: the label and the key that pairs the headers of the two
// files.
struct Place {
  std::string key;
  std::string label;  // "Extension HDU 3 (SCI, frame 2)"
};

using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;

// The places of the `headers` headers of a file by the plan of the product (or header
// n for header n without one). Its frames are those its image extensions begin; its
// last header is the table when the plan has one and it is a binary table, or when
// there are no image extensions to tell it from; a header the plan has no room for is
// an extra one.
std::vector<Place> places(const KW_PLAN *plan, int headers, bool last_is_table) {
  std::vector<Place> out;
  auto hdu = [](int n) { return n == 0 ? std::string("Primary HDU") : "Extension HDU " + std::to_string(n); };
  if (plan == nullptr) {
    for (int n = 0; n < headers; ++n) out.push_back({std::to_string(n), hdu(n)});
    return out;
  }
  const int per_frame = KW_plan_headers(plan, 2) - KW_plan_headers(plan, 1);
  KW_PLACE last;
  const bool has_table = KW_plan_place(plan, 1, KW_plan_headers(plan, 1) - 1, &last) == 1 &&
                         last.kind == KW_PLACE_TABLE;
  const int table_at = has_table && headers >= 2 && (last_is_table || per_frame == 0) ? headers - 1 : -1;
  const int images = headers - 1 - (table_at >= 0 ? 1 : 0);
  const int frames = std::clamp(per_frame > 0 ? (images + per_frame - 1) / per_frame : 1, 1, KW_MAX_GROUPS);
  int frame = 0, frame_begins = 0;
  for (int n = 0; n < headers; ++n) {
    KW_PLACE p;
    const int at = n == table_at ? KW_plan_headers(plan, frames) - 1 : n;
    const bool placed = KW_plan_place(plan, frames, at, &p) == 1 && (p.kind != KW_PLACE_TABLE || n == table_at);
    if (!placed) {
      out.push_back({"extra " + std::to_string(n), hdu(n)});
    } else if (p.kind == KW_PLACE_PRIMARY) {
      out.push_back({"primary", hdu(n) + (*p.layout == '\0' ? "" : " (" + std::string(p.layout) + ")")});
    } else if (p.kind == KW_PLACE_TABLE) {
      out.push_back({"table", hdu(n) + " (" + p.layout + ", table)"});
    } else {
      if (p.frame != frame) frame = p.frame, frame_begins = n;
      out.push_back({"image " + std::to_string(p.frame) + " " + std::to_string(n - frame_begins),
                     hdu(n) + " (" + p.layout + ", frame " + std::to_string(p.frame) + ")"});
    }
  }
  return out;
}

// Whether the last header of an open file is a binary table: XTENSION = 'BINTABLE'.
bool last_is_table(FITS_ID fits, int headers, bool &out) {
  out = false;
  std::string cards;
  if (!read_cards(fits, headers - 1, cards)) return false;
  for (std::size_t at = 0; at + kCardWidth <= cards.size(); at += kCardWidth) {
    const std::string_view card = std::string_view(cards).substr(at, kCardWidth);
    FITS_CARD_PARTS parts;
    FITS_split_card(card.data(), 10, &parts);
    if (parts.kind != FITS_CARD_VALUE || card.substr(0, static_cast<std::size_t>(parts.name_length)) != "XTENSION") {
      continue;
    }
    const Value v = read_card(card).value;
    out = v.type == FITS_TYPE_STRING && v.text == "BINTABLE";
    break;
  }
  return true;
}

struct Product {
  std::string path;
  FITS_ID fits = 0;
  bool open = false;
  int headers = 0;
  std::vector<Place> places;
  ~Product() {
    if (open) FITS_close(fits);
  }
};

bool open_product(Product &p, const KW_PLAN *plan) {
  if (FITS_open_readonly(p.path.c_str(), &p.fits) != 1) {
    error("Cannot open " + p.path + ": " + fits_error());
    return false;
  }
  p.open = true;
  if (FITS_num_headers(p.fits, &p.headers) != 1) {
    error("Cannot read " + p.path + ": " + fits_error());
    return false;
  }
  bool table = false;
  if (plan != nullptr && p.headers >= 2 && !last_is_table(p.fits, p.headers, table)) {
    error("Cannot read " + p.path + ": " + fits_error());
    return false;
  }
  p.places = places(plan, p.headers, table);
  return true;
}

void compare(Header &a, Header &b, const std::string &label, std::vector<Difference> &out) {
  auto add = [&](const std::string &what, std::string_view keyword, const std::string &va, const std::string &vb,
                 const std::string &text) {
    Difference d;
    d.what = what;
    d.keyword = std::string(keyword);
    d.a = va;
    d.b = vb;
    d.header_a = a.number;
    d.header_b = b.number;
    d.text = label + ": " + text;
    out.push_back(std::move(d));
  };
  if (a.entries.size() != b.entries.size()) {
    add("card-count", "", std::to_string(a.entries.size()), std::to_string(b.entries.size()),
        "Headers have different number of cards: a: " + std::to_string(a.entries.size()) +
            ", b: " + std::to_string(b.entries.size()));
  }
  // Each name once, at its first entry: those of a in their order, then those only b has.
  auto compare_name = [&](std::string_view name) {
    const std::uint64_t key = key_of(name);
    const auto [a_begin, a_end] = a.named(key);
    const auto [b_begin, b_end] = b.named(key);
    if (a_begin == a_end || b_begin == b_end) {
      const bool in_a = a_begin != a_end;
      Entry &e = in_a ? a.entries[a.by_name[a_begin].second] : b.entries[b.by_name[b_begin].second];
      const std::string value = shown(e.card().value);
      add(in_a ? "extra-in-a" : "extra-in-b", name, in_a ? value : "", in_a ? "" : value,
          "Extra keyword " + keyword_label(in_quotes(name)) + " in " + (in_a ? "a" : "b") + ": " + value);
      return;
    }
    const std::size_t na = a_end - a_begin, nb = b_end - b_begin;
    if (na != nb) {
      add("duplicates", name, std::to_string(na), std::to_string(nb),
          "Inconsistent duplicates of keyword " + keyword_label(in_quotes(name)) + ": occurs " + std::to_string(na) +
              " time(s) in a, " + std::to_string(nb) + " times in b");
    }
    for (std::size_t i = 0; i < std::min(na, nb); ++i) {
      Entry &ea = a.entries[a.by_name[a_begin + i].second], &eb = b.entries[b.by_name[b_begin + i].second];
      if (ea.cards == eb.cards) continue;  // the same cards say the same
      const Card &ca = ea.card(), &cb = eb.card();
      const std::string which = keyword_label(name) + (i == 0 ? "" : "[" + std::to_string(i + 1) + "]");
      if (!same(ca.value, cb.value)) {
        add("value", name, shown(ca.value), shown(cb.value),
            "Keyword " + which + " has different values: a> " + shown(ca.value) + " b> " + shown(cb.value));
      }
      if (ca.comment != cb.comment) {
        add("comment", name, ca.comment, cb.comment,
            "Keyword " + which + " has different comments: a> " + ca.comment + " b> " + cb.comment);
      }
    }
  };
  for (std::size_t i = 0; i < a.entries.size(); ++i)
    if (a.first[i]) compare_name(a.entries[i].name);
  for (std::size_t i = 0; i < b.entries.size(); ++i) {
    if (!b.first[i]) continue;
    const auto [begin, end] = a.named(key_of(b.entries[i].name));
    if (begin == end) compare_name(b.entries[i].name);
  }
}

// The plan of the placement options: from the dictionary's layouts when one is given,
// which must then hold them, or else from their names alone (layouts of no keyword),
// which is all placing headers needs. No plan without placement options; false after
// an error message.
bool plan_of(Plan &plan) {
  const bool placed = !opt.primary.empty() || !opt.extensions.empty() || !opt.table.empty();
  const std::vector<std::string> names = placement_layouts(opt.primary, opt.extensions, opt.table);
  if (!opt.a.defs.empty() || !opt.a.layouts.empty() || opt.a.db) {
    validate_source(opt.a, true);
    if (opt.a.instruments.empty()) throw UsageError{"Give --instrument with the dictionary, as for verify"};
    if (!load_source(opt.a)) return false;
    if (!layouts_found(opt.a, names)) {
      KW_free();
      return false;
    }
  } else if (placed) {
    KW_free();
    int count = 0;
    for (const auto &name : names) KW_save_order(name.c_str(), count++, nullptr);
  }
  if (placed) plan.reset(placement_plan(opt.primary, opt.extensions, opt.table, 0));
  KW_free();  // the plan holds what it needs of the layouts
  return !placed || plan != nullptr;
}

int diff_products() {
  Plan plan(nullptr, KW_plan_free);
  if (!plan_of(plan)) return kUsage;
  Product a, b;
  a.path = opt.files[0];
  b.path = opt.files[1];
  if (!open_product(a, plan.get()) || !open_product(b, plan.get())) return kUsage;
  std::vector<Difference> found;
  if (a.headers != b.headers) {
    Difference d;
    d.what = "header-count";
    d.a = std::to_string(a.headers);
    d.b = std::to_string(b.headers);
    d.text = "Files contain different numbers of HDUs: a: " + d.a + ", b: " + d.b;
    found.push_back(d);
  }
  std::unordered_map<std::string, int> in_b;
  for (int n = 0; n < b.headers; ++n) in_b[b.places[static_cast<std::size_t>(n)].key] = n;
  std::set<int> paired_b;
  Header ha, hb;
  for (int n = 0; n < a.headers; ++n) {
    const Place &pa = a.places[static_cast<std::size_t>(n)];
    auto it = in_b.find(pa.key);
    if (it == in_b.end()) {
      Difference d;
      d.what = "header-in-a-only";
      d.header_a = n;
      d.text = pa.label + ": in a only";
      found.push_back(d);
      continue;
    }
    paired_b.insert(it->second);
    if (!read_cards(a.fits, n, ha.cards)) {
      error("Cannot read header " + std::to_string(n) + " of " + a.path + ": " + fits_error());
      return kUsage;
    }
    if (!read_cards(b.fits, it->second, hb.cards)) {
      error("Cannot read header " + std::to_string(it->second) + " of " + b.path + ": " + fits_error());
      return kUsage;
    }
    if (ha.cards == hb.cards) continue;  // the same cards: nothing to tell
    ha.number = n;
    hb.number = it->second;
    split_header(ha);
    split_header(hb);
    std::string label = pa.label;
    if (it->second != n) {
      const std::string hdu = n == 0 ? "Primary HDU" : "Extension HDU " + std::to_string(n);
      label.replace(0, hdu.size(), hdu + " in a, " + std::to_string(it->second) + " in b");
    }
    compare(ha, hb, label, found);
  }
  for (int n = 0; n < b.headers; ++n) {
    if (paired_b.count(n) != 0) continue;
    Difference d;
    d.what = "header-in-b-only";
    d.header_b = n;
    d.text = b.places[static_cast<std::size_t>(n)].label + ": in b only";
    found.push_back(d);
  }
  print(found, a.path, b.path);
  return found.empty() ? kOk : kFailed;
}

int run() {
  const bool to_given = !opt.b.defs.empty() || !opt.b.layouts.empty() || opt.b.db;
  if (opt.files.size() == 2) {
    if (to_given) throw UsageError{"Give two FITS files or a second dictionary (--to-...), not both"};
    return diff_products();
  }
  if (!opt.files.empty()) {
    throw UsageError{"Give two FITS files to compare, not " + std::to_string(opt.files.size())};
  }
  if (!to_given) {
    throw UsageError{"Nothing to compare: give two FITS files, or a dictionary and a second one with --to-defs "
                     "NAMES --to-layouts NAMES or --to-db"};
  }
  if (!opt.primary.empty() || !opt.extensions.empty() || !opt.table.empty() || !opt.ignore.empty()) {
    throw UsageError{"--primary, --extension, --table and --ignore are for two FITS files"};
  }
  return diff_dictionaries();
}

}  // namespace

Subcommand add_diff(CLI::App &app) {
  auto *cmd = app.add_subcommand("diff", "Compare two keyword dictionaries, or two products header by header");
  cmd->add_option("files", opt.files, "Two FITS files to compare (A.fits B.fits)");
  auto *defs = cmd->add_option("--defs", opt.a.defs, "Names file of the (first) keyword definitions file");
  auto *layouts = cmd->add_option("--layouts", opt.a.layouts, "Names file of the (first) header layout file");
  auto *db = cmd->add_flag("--db", opt.a.db, "The (first) dictionary is the keyword database (DSQUERY, QUEX_DB)");
  db->excludes(defs)->excludes(layouts);
  cmd->add_option("--server", opt.a.server, "Database server of --db: sets DSQUERY")->needs(db);
  cmd->add_option("--database", opt.a.database, "Database of --db: sets QUEX_DB")->needs(db);
  auto *to_defs = cmd->add_option("--to-defs", opt.b.defs, "Names file of the second definitions file");
  auto *to_layouts = cmd->add_option("--to-layouts", opt.b.layouts, "Names file of the second layout file");
  auto *to_db = cmd->add_flag("--to-db", opt.b.db, "The second dictionary is a keyword database");
  to_db->excludes(to_defs)->excludes(to_layouts);
  cmd->add_option("--to-server", opt.b.server, "Database server of --to-db (default: DSQUERY)")->needs(to_db);
  cmd->add_option("--to-database", opt.b.database, "Database of --to-db (default: QUEX_DB)")->needs(to_db);
  cmd->add_option("-i,--instrument", opt.a.instruments,
                  "Instrument (repeatable): of two dictionaries, those compared (default: all); of two "
                  "products, the dictionary's as for verify")
      ->take_all();
  add_placement_options(*cmd, opt.primary, opt.extensions, opt.table);
  cmd->add_option("--rtol", opt.rtol, "Relative tolerance of numbers (default 0)")->check(CLI::NonNegativeNumber);
  cmd->add_option("--atol", opt.atol, "Absolute tolerance of numbers (default 0)")->check(CLI::NonNegativeNumber);
  cmd->add_option("--ignore", opt.ignore,
                  "Keywords not compared (repeatable, wildcards * ? [...], letter case aside); DATE, CHECKSUM "
                  "and DATASUM never are")
      ->delimiter(',');
  cmd->add_flag("--json", opt.json, "Print one JSON document instead of lines");
  cmd->footer(
      "Two dictionaries: the first from --defs/--layouts or --db, the second from --to-defs/\n"
      "--to-layouts or --to-db. Lines name keywords added, removed and changed (type, width,\n"
      "default, comment, use: required, optional or fixed) with the layouts each change\n"
      "touches, layouts added and removed, and keywords added to, removed from or moved in a\n"
      "layout. Definitions in no layout are compared where both sides give them (a database\n"
      "gives only those its layouts use).\n"
      "Two products: header by header where write places them with the same --primary,\n"
      "--extension and --table (without them, header n with header n); the dictionary, when\n"
      "given, must have those layouts. Numbers are compared by value (within --rtol and\n"
      "--atol: |a - b| <= atol + rtol * |b|), strings without trailing blanks; blank cards,\n"
      "DATE, CHECKSUM, DATASUM and --ignore keywords are left out. One line per difference,\n"
      "in the words of astropy's fitsdiff: Keyword NAME has different values: a> 1.5 b> 2.0.\n"
      "Exit status 0 without a difference, 1 with one, 2 on a usage error or when a side\n"
      "cannot be read or loaded.");
  return {cmd, run};
}

}  // namespace kwtool
