// The checks of keyword sources: the definitions and layout files of the text route and
// the rows of the keyword database, read as the loaders read them and held against
// what the loads make of them.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "checks/sources.h"
#include "database/rows.h"
#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "mparse.h"
#include "store/store.h"
#include "store/type_rules.h"
#include "text/fixed_columns.h"
#include "writers/cards.h"

namespace kw::checks::sources {

void add(KW_FINDINGS *out, int rule, char severity, const Place &at, std::string keyword, std::string value,
         std::string text, std::string layout) {
  Finding f;
  f.rule = rule;
  f.severity = severity;
  f.line = at.line;
  f.source = at.source;
  f.layout = std::move(layout);
  f.keyword = std::move(keyword);
  f.value = std::move(value);
  f.text = std::move(text);
  kw::checks::add(out, std::move(f));
}


MaybeProblem value_rule(int datatype, const std::string &value) {
  MaybeProblem p = card_value(datatype, value);
  if (p) p->text = "is not valid for its type, " + type_words(datatype) + ": " + p->text;
  return p;
}

}  // namespace kw::checks::sources

namespace {

using namespace kw::checks;
using namespace kw::checks::sources;
using kw::store::kHeaderMatch;

// The TTYPE card of a table column holds this many characters of its name.
constexpr std::size_t kColumnNameWidth = 18;

struct Check {
  KW_FINDINGS *out;
  KW_CHECK_OPTIONS options;
};

std::string trim_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The path of a data file as its opener expands it, for the findings; as written when
// it cannot be expanded.
std::string shown_path(const std::string &written) {
  const long n = OSFILE_expand_path(written.c_str(), nullptr, 0);
  if (n < 0) return written;
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  OSFILE_expand_path(written.c_str(), out.data(), out.size());
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One definition as a source holds it, and where.
struct Definition {
  Place at;           // its line, or its row
  std::string place;  // "line 5" or "INS/GRP/ORD", as another definition's finding names it
  std::string instrument, group, name, type, default_val, comment, optional;
};

// What the definition checks have seen, for the layout checks after them.
struct DefinitionIndex {
  std::map<std::tuple<std::string, std::string, std::string>, Place> where;  // (instrument, group, name)
  struct Seen {
    std::string default_val;
    std::string place;
    bool fixed;
  };
  std::map<std::string, Seen> defaults;  // by name: the first default and where it is

  const Place *find(const std::string &instrument, const std::string &group, const std::string &name) const {
    auto it = where.find({instrument, group, name});
    return it != where.end() ? &it->second : nullptr;
  }
};

void check_width(Check &c, const Place &at, const std::string &keyword, const char *what, const std::string &text,
                 std::size_t width, const std::string &layout = "") {
  if (text.size() <= width) return;
  add(c.out, kFieldTooWide, 'E', at, keyword, text,
      std::string(what) + " " + in_quotes(text) + " has " + std::to_string(text.size()) + " characters; only " +
          std::to_string(width) + " are kept",
      layout);
}

void check_line(Check &c, const Place &at, bool cut, int nul_column, int width) {
  if (cut) {
    add(c.out, kLineTooLong, 'E', at, "", "",
        "line longer than " + std::to_string(width) + " characters; the rest of it is ignored");
  }
  if (nul_column != 0) {
    add(c.out, kLineHoldsNul, 'E', at, "", "",
        "line holds a NUL byte at column " + std::to_string(nul_column) + "; the rest of it is ignored");
  }
}

// The checks of one definition, whichever source it comes from. `datatype` is what the
// route's type rule makes of its type text.
void check_definition(Check &c, DefinitionIndex &index, const Definition &d, int datatype, bool fell_through) {
  check_width(c, d.at, d.name, "INSTRUMENT", d.instrument, KW_INSTRUMENT_SIZE - 1);
  check_width(c, d.at, d.name, "GROUP", d.group, KW_GROUP_SIZE - 1);
  check_width(c, d.at, d.name, "NAME", d.name, KW_KEYWORD_SIZE - 1);
  check_width(c, d.at, d.name, "DEFAULT", d.default_val, KW_DEFAULT_SIZE - 1);
  check_width(c, d.at, d.name, "COMMENT", d.comment, KW_COMMENT_SIZE - 1);
  const std::string key = d.name.substr(0, KW_KEYWORD_SIZE - 1);
  if (fell_through && !trim_blanks(d.type).starts_with("I")) {
    add(c.out, kTypeLoadsAsInteger, 'W', d.at, key, d.type,
        "type text " + in_quotes(d.type) + " is not a known type; it loads as integer");
  }
  const std::string default_val = d.default_val.substr(0, KW_DEFAULT_SIZE - 1);
  // The table keeps one default per name. A fixed keyword writes its definition's own
  // default into every card and column, so only a default that is not fixed can be
  // lost.
  const bool fixed = kw::store::optional_code(d.optional.c_str()) == KW_FIXED;
  auto [it, inserted] = index.defaults.try_emplace(key, DefinitionIndex::Seen{d.default_val, d.place, fixed});
  if (!inserted && it->second.default_val != d.default_val && !(fixed && it->second.fixed)) {
    add(c.out, kDefaultsDiffer, 'E', d.at, key, d.default_val,
        "keyword " + key + " has the default " + in_quotes(d.default_val) + " here and " +
            in_quotes(it->second.default_val) + " at " + it->second.place + "; the table keeps one of them");
  }
  if (const MaybeProblem p = value_rule(datatype, default_val)) {
    add(c.out, p->rule.code, p->rule.severity, d.at, key, default_val,
        "default " + in_quotes(default_val) + " of " + key + " " + p->text);
  }
  index.where.try_emplace({d.instrument.substr(0, KW_INSTRUMENT_SIZE - 1), d.group.substr(0, KW_GROUP_SIZE - 1), key},
                          d.at);
}

// A layout entry as a load builds it, with the definition it came from.
struct Entry {
  std::string header;
  std::string name;  // the definition's keyword
  int datatype;
  std::string comment;
  Place at;  // of the definition
};

// The name of the column a table layout entry gives (its TTYPE text), compared
// without letter case as FITS readers compare column names.
std::string column_name(const std::string &comment) {
  kw::fits::ColumnParts parts;
  kw::fits::split_comment(comment.c_str(), parts);
  std::string name(parts.ttype, strnlen(parts.ttype, kColumnNameWidth));
  name = trim_blanks(name);
  for (char &ch : name)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return name;
}

// Long names and table columns of the layouts' entries, in layout order. Only the
// first header of a name counts: it is the one writes reach.
void check_entries(Check &c, const std::vector<Entry> &entries) {
  std::set<std::string> reported;
  for (const auto &e : entries) {
    if (e.datatype == KW_TYPE_COMMENT || e.name.size() <= kCardNameWidth) continue;
    if (!reported.insert(e.at.shown()).second) continue;
    const std::string cut = e.name.substr(0, kCardNameWidth);
    std::string text = "NAME " + e.name + " is used by header " + e.header + ": a name of " +
                       std::to_string(e.name.size()) + " characters; its card cuts it to " + cut;
    // Another name that its card cuts to the same 8 characters (or is them).
    for (const auto &other : entries) {
      if (other.name != e.name && other.datatype != KW_TYPE_COMMENT && other.name.substr(0, kCardNameWidth) == cut) {
        text += ", which " + other.name + " (" + other.at.shown() + ") becomes too";
        break;
      }
    }
    add(c.out, kNameCutByCard, 'W', e.at, e.name, "", text, e.header);
  }
  for (int t = 0; t < c.options.table_count && c.options.tables != nullptr; ++t) {
    if (c.options.tables[t] == nullptr) continue;
    const std::string table = c.options.tables[t];
    std::map<std::string, std::pair<int, std::string>> columns;  // name -> (column, keyword)
    int column = 0;
    bool seen_header = false;
    for (const auto &e : entries) {
      if (e.header != table) {
        if (seen_header) break;  // a later header of the same name is not written
        continue;
      }
      seen_header = true;
      ++column;
      const std::string name = column_name(e.comment);
      if (name.empty()) continue;
      auto [it, inserted] = columns.try_emplace(name, column, e.name);
      if (!inserted) {
        add(c.out, kTableColumnsAlike, 'W', e.at, e.name, name,
            "column " + std::to_string(column) + " of table " + table + " (" + e.name + ") is named " + name +
                " like column " + std::to_string(it->second.first) + " (" + it->second.second +
                "); FITS readers cannot tell the two apart",
            table);
      }
    }
  }
}

// ---- The text route ------------------------------------------------------------------

bool check_definitions_file(Check &c, DefinitionIndex &index, const char *names_file,
                            const std::vector<std::string> &instruments) {
  kw::text::DataFile data(names_file, KW_DEFINITIONS_FILE, true);  // the load gives the warnings
  if (!data.ok()) return false;
  const std::string path = shown_path(data.path());
  kw::text::DefinitionFields f;
  while (data.next()) {
    const Place at{path, data.number()};
    check_line(c, at, data.cut(), data.nul_column(), KW_LINE_SIZE - 1);
    const char *line = data.line();
    if (kw::text::definition_instrument(line, instruments) < 0) continue;
    const std::size_t len = std::strcspn(line, "\n");
    kw::text::cut_definition(line, len, data.offset(), data.len(), kw::text::kAllFields, f);
    Definition d{at,
                 "line " + std::to_string(at.line),
                 f.text[KW_DEF_INSTRUMENT],
                 f.text[KW_DEF_GROUP],
                 f.text[KW_DEF_NAME],
                 f.text[KW_DEF_TYPE],
                 f.text[KW_DEF_DEFAULT],
                 f.text[KW_DEF_COMMENT],
                 f.text[KW_DEF_OPTIONAL]};
    bool fell_through = false;
    const int datatype = kw::store::text_type_code(d.type.c_str(), &fell_through);
    check_definition(c, index, d, datatype, fell_through);
  }
  return data.finish();
}

bool check_layout_file(Check &c, const char *names_file, const std::string &instrument) {
  kw::text::DataFile data(names_file, KW_LAYOUT_FILE, true);
  if (!data.ok()) return false;
  const std::string path = shown_path(data.path());
  // Headers as KW_save_order makes them: a line that saves continues the header of the
  // previous saving line when their texts agree in 40 characters.
  std::string previous;
  bool any = false;
  std::map<std::string, long> started;  // header name -> line where its first header started
  kw::text::LayoutFields f;
  while (data.next()) {
    const Place at{path, data.number()};
    check_line(c, at, data.cut(), data.nul_column(), KW_LINE_SIZE - 1);
    kw::text::cut_layout_instrument(data.line(), data.length(), data.offset(), data.len(), f);
    if (!kw::text::layout_selects(f.instrument, instrument.c_str())) continue;
    kw::text::cut_layout_rest(data.line(), data.length(), data.offset(), data.len(), f);
    const std::string header = f.header, inst = f.inst, group = f.group;
    check_width(c, at, "", "HEADER", header, KW_HEADER_SIZE - 1, header);
    int matched = 0;
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      if (inst != info->instrument || group != info->group) continue;
      ++matched;
      if (KW_access_kw(info->keyword) < 0) {
        add(c.out, kKeywordNotInTable, 'E', at, info->keyword, "",
            "keyword " + std::string(info->keyword) + " of header " + header + " is missing from the keyword table",
            header);
      }
    }
    if (matched == 0) {
      const std::string why = inst.find('\n') != std::string::npos || group.find('\n') != std::string::npos
                                  ? " (the field reaches the end of the line and holds its newline)"
                                  : "";
      add(c.out, kLayoutMatchesNothing, 'E', at, "", "",
          "layout line of header " + header + " matches no definition of instrument " + in_quotes(inst) +
              " and group " + in_quotes(group) + why,
          header);
      continue;
    }
    const std::string name = header.substr(0, KW_HEADER_SIZE - 1);
    if (any && previous.compare(0, kHeaderMatch, header, 0, kHeaderMatch) == 0) continue;  // the same header goes on
    any = true;
    previous = header;
    auto [it, inserted] = started.try_emplace(name, at.line);
    if (!inserted) {
      add(c.out, kHeaderComesBack, 'E', at, "", "",
          "header " + name + " comes back after other headers (it began at line " + std::to_string(it->second) +
              "): this line starts a second header " + name +
              " that no write reaches, while the database route would merge the two",
          name);
    }
  }
  return data.finish();
}

// The entries of the layouts now loaded (text route), each with the line of its
// definition.
std::vector<Entry> loaded_entries(const DefinitionIndex &index) {
  std::vector<Entry> entries;
  std::set<std::string> headers;
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    if (!headers.insert(h->header_name).second) continue;
    for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) {
      const KW_INFO *info = e->kw_info;
      if (info == nullptr) continue;
      const Place *at = index.find(info->instrument, info->group, info->keyword);
      // A commentary line's " " names no definition: the header stands for it.
      const Place where = at != nullptr ? *at : Place{"header " + std::string(h->header_name), 0};
      entries.push_back({h->header_name, info->keyword, info->datatype, info->comment, where});
    }
  }
  return entries;
}

int check_text(const char *definitions, const char *layouts, const char *const *instruments, int count, Check &c) {
  const std::vector<std::string> names = kw::store::instrument_names(instruments, count);
  DefinitionIndex index;
  if (!check_definitions_file(c, index, definitions, names)) return -1;
  // The table and the definitions as the library builds them, for the layout and
  // values checks.
  if (KW_load_text(definitions, nullptr, instruments, count) != 1) return -1;
  if (layouts == nullptr || layouts[0] == '\0') return 1;
  const std::string first = names.empty() ? "" : names.front();
  if (!check_layout_file(c, layouts, first)) return -1;
  if (KW_load_headers(layouts, first.c_str()) != 1) {
    kw::report_step_failure(std::string("Cannot load header layouts through ") + layouts);
    return -1;
  }
  check_entries(c, loaded_entries(index));
  return 1;
}

// ---- The database route -----------------------------------------------------------------

const std::vector<std::string> kDefinitionColumns = {"instrument",  "file_type",   "order_index", "keyword_str",
                                                     "keyword_typ", "keyword_val", "comment_str", "optional"};

// The cgg1_keyword rows of an instrument (and file type), in definition-set order.
bool definitions_of(const std::string &instrument, const std::string &file_type, std::vector<kw::database::Row> &rows) {
  std::string columns;
  for (const auto &col : kDefinitionColumns) columns += (columns.empty() ? "" : ", ") + col;
  std::string sql = "select " + columns + " from cgg1_keyword where instrument = @i";
  std::vector<std::pair<std::string, std::string>> params = {{"i", instrument}};
  if (!file_type.empty()) {
    sql += " and file_type = @f";
    params.push_back({"f", file_type});
  }
  return kw::database::select_rows("KW_check_database_source", sql + " order by file_type, order_index",
                                   kDefinitionColumns, params, rows);
}

std::string key_of(const kw::database::Row &r) { return r[0] + "/" + r[1] + "/" + r[2]; }

int check_database(const char *const *instruments, int count, Check &c) {
  const std::string database = kw::database::database_name();
  if (KW_load_database(instruments, count) != 1) return -1;
  const std::vector<std::string> names = kw::store::instrument_names(instruments, count);

  DefinitionIndex index;
  for (const auto &instrument : names) {
    std::vector<kw::database::Row> rows;
    if (!definitions_of(instrument, "", rows)) return -1;
    for (const auto &r : rows) {
      Definition d{{database + ":cgg1_keyword:" + key_of(r), 0}, key_of(r), r[0], r[1], r[3], r[4], r[5], r[6], r[7]};
      bool fell_through = false;
      const int datatype = kw::store::database_type_code(d.type.c_str(), &fell_through);
      check_definition(c, index, d, datatype, fell_through);
    }
  }

  // The layout rows of the first instrument in the layout query's order, each with the
  // definitions it pulls in.
  const std::string first = names.empty() ? "" : names.front();
  std::vector<kw::database::Row> layouts;
  if (!kw::database::select_rows("KW_check_database_source",
                                 "select header_type, ftype_order, cgg1_instr, cgg1_ftype from cgg4_order "
                                 "where instrument = @i order by header_type, ftype_order",
                                 {"header_type", "ftype_order", "cgg1_instr", "cgg1_ftype"}, {{"i", first}}, layouts)) {
    return -1;
  }
  std::vector<Entry> entries;
  for (const auto &l : layouts) {
    const Place at{database + ":cgg4_order:" + first + "/" + l[0] + "/" + l[1], 0};
    check_width(c, at, "", "HEADER", l[0], KW_HEADER_SIZE - 1, l[0]);
    std::vector<kw::database::Row> pulled;
    if (!definitions_of(l[2], l[3], pulled)) return -1;
    if (pulled.empty()) {
      add(c.out, kLayoutMatchesNothing, 'E', at, "", "",
          "layout row of header " + l[0] + " matches no definition of instrument " + in_quotes(l[2]) + " and group " +
              in_quotes(l[3]),
          l[0]);
    }
    for (const auto &r : pulled) {
      // The name as the layout query keeps it.
      const std::string name = r[3].substr(0, KW_KEYWORD_SIZE - 1);
      if (KW_access_kw(name.c_str()) < 0) {
        add(c.out, kKeywordNotInTable, 'E', at, name, "",
            "keyword " + name + " of header " + l[0] + " is missing from the keyword table", l[0]);
      }
      entries.push_back({l[0], name, kw::store::database_type_code(r[4].c_str()), r[6],
                         Place{database + ":cgg1_keyword:" + key_of(r), 0}});
    }
  }
  check_entries(c, entries);
  return 1;
}

Check make_check(const KW_CHECK_OPTIONS *options, KW_FINDINGS *findings) {
  Check c{findings, KW_CHECK_OPTIONS{}};
  if (options != nullptr) c.options = *options;
  return c;
}

}  // namespace

extern "C" {

int KW_check_text_source(const char *definitions, const char *layouts, const char *const *instruments, int count,
                         const KW_CHECK_OPTIONS *options, KW_FINDINGS *findings) {
  return kw::Call::run("KW_check_text_source", -1, [](int r) { return r != 1; }, [&] {
    Check c = make_check(options, findings);
    return check_text(definitions, layouts, instruments, count, c);
  });
}

int KW_check_database_source(const char *const *instruments, int count, const KW_CHECK_OPTIONS *options,
                             KW_FINDINGS *findings) {
  return kw::Call::run("KW_check_database_source", -1, [](int r) { return r != 1; }, [&] {
    Check c = make_check(options, findings);
    return check_database(instruments, count, c);
  });
}

}  // extern "C"
