// kwtool check: reads a keyword source (text-route files or the keyword database) and a
// values file, and reports what would load or write silently wrong, by file and line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kw_public.h"
#include "mparse.h"
#include "msgrpt.h"
#include "text/text.h"
#include "tool.h"
#include "validate.h"

namespace kwtool {
namespace {

using validate::in_quotes;

struct CheckOptions {
  Source source;
  std::string values;
  std::vector<std::string> tables;
};

CheckOptions opt;

// Line sizes of the readers: the fixed-column files and the values file.
constexpr int kRecordLine = 132;
constexpr int kValuesLine = 256;

// The layout loader keeps INST and GROUP texts of up to 11 characters.
constexpr std::size_t kLayoutCodeWidth = 11;

class Findings {
 public:
  void add(const std::string &where, const std::string &text) {
    print_line(where + ": " + text);
    ++count_;
  }
  void add(const std::string &file, long line, const std::string &text) {
    add(file + ":" + std::to_string(line), text);
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

std::string trim_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A field cut by the loaders' own fixed-column record rule, so that the check sees
// exactly what a load would.
std::string field(const std::string &line, int offset, int size) {
  char text[kw::text::kFieldSize + 1];
  const std::size_t n = kw::text::cut_field(line.c_str(), line.size(), offset, size, text);
  return std::string(text, n);
}

// Reads `f` line by line as the loaders do: `each(text, number, dropped)` gets the
// first `size` - 1 characters of each physical line (up to a NUL byte, as the loaders
// see them), its number from 1, and whether text past that width was dropped. Only
// one line is held at a time. False when a read failed.
template <class Each>
bool for_each_line(FILE *f, int size, Each &&each) {
  std::vector<char> buf(static_cast<std::size_t>(size));
  std::string text;
  bool dropped = false;
  for (long number = 1; kw::text::read_line(f, buf.data(), size, &dropped); ++number) {
    text.assign(buf.data());
    each(text, number, dropped);
  }
  return std::ferror(f) == 0;
}

// `path` with its $NAME and ${NAME} references to environment variables replaced,
// as the file opener reads it; undefined names stay as written.
std::string expand(const std::string &path) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] != '$') {
      out += path[i++];
      continue;
    }
    bool braced = i + 1 < path.size() && path[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1), end = start;
    while (end < path.size() && (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_')) ++end;
    bool closed = !braced || (end < path.size() && path[end] == '}');
    const char *value = end > start && closed ? std::getenv(path.substr(start, end - start).c_str()) : nullptr;
    if (value == nullptr) {
      out += path[i++];
      continue;
    }
    out += value;
    i = end + (braced ? 1 : 0);
  }
  return out;
}

// The data file a names file points at, for messages; the names file itself when
// its FILENAME cannot be read (KW_open_names then reports why).
std::string data_path(const std::string &names) {
  MPARSE obj = nullptr;
  MPARSE_SEARCH context = nullptr;
  if (MPARSE_init_c(names.c_str(), "=", "!", &obj, &context) != 0) return names;
  std::vector<char> value(MPARSE_VALUE_SIZE, '\0');
  char comment[MPARSE_COMMENT_SIZE] = "";
  int recnum = 0;
  std::string path = names;
  if (MPARSE_get_value_c(&obj, "FILENAME", value.data(), comment, &recnum) == 0) path = expand(value.data());
  MPARSE_end(&obj, &context);
  return path;
}

// Opens a data file through its names file and hands it to `check`, then closes it.
// False after the library's messages when it cannot be opened, or when a read fails.
template <class Check>
bool check_data(const std::string &names, char **fields, int *offset, int *len, Check &&check) {
  FILE *f = KW_open_names(names.c_str(), fields, offset, len);
  if (f == nullptr) {
    error("Cannot open the data file of " + names);
    return false;
  }
  bool read = check(f);
  std::fclose(f);
  if (!read) error("Failed to read the data file of " + names);
  return read;
}

bool selected(const std::string &text, const std::vector<std::string> &instruments) {
  for (const auto &name : instruments) {
    if (std::strncmp(text.c_str(), name.c_str(), 3) == 0) return true;
  }
  return false;
}

// The number after a C type's letter: one leading 0 skipped, then as atoi reads it.
int string_width(const std::string &type) {
  std::size_t at = type.size() > 1 && type[1] == '0' ? 2 : 1;
  return std::atoi(type.c_str() + std::min(at, type.size()));
}

// The data-type code of a type text of the definitions file (prefixes, blanks
// counting), and whether it was taken only because nothing else matched.
int text_type_code(const std::string &type, bool &fell_through) {
  fell_through = false;
  if (type.starts_with("COM")) return KW_TYPE_COMMENT;
  if (type.starts_with("CHR")) return 18;
  if (type.starts_with("C")) return string_width(type);
  if (type.starts_with("R4")) return KW_TYPE_REAL4;
  if (type.starts_with("R8")) return KW_TYPE_REAL8;
  if (type.starts_with("L")) return KW_TYPE_LOGICAL;
  fell_through = true;
  return KW_TYPE_INTEGER;
}

// The same for a keyword_typ text of the database, which the layout query compares
// whole for COM, CHR, R4 and R8.
int db_type_code(const std::string &type, bool &fell_through) {
  fell_through = false;
  if (type == "COM") return KW_TYPE_COMMENT;
  if (type == "CHR") return 18;
  if (type.starts_with("C")) return string_width(type);
  if (type == "R4") return KW_TYPE_REAL4;
  if (type == "R8") return KW_TYPE_REAL8;
  if (type.starts_with("L")) return KW_TYPE_LOGICAL;
  fell_through = true;
  return KW_TYPE_INTEGER;
}

// One definition as a source holds it, and where.
struct Definition {
  std::string where;  // "file:line" or "database:cgg1_keyword:INS/GRP/ORD"
  std::string place;  // "line 5" or "INS/GRP/ORD", for findings that name another definition
  std::string instrument, group, name, type, default_val, comment, optional;
};

// What the definition checks have seen, for the layout checks after them.
struct DefinitionIndex {
  std::map<std::tuple<std::string, std::string, std::string>, std::string> where;  // (instrument, group, name)
  struct Seen {
    std::string default_val;
    std::string place;
    bool fixed;
  };
  std::map<std::string, Seen> defaults;  // by name: the first default and where it is

  std::string find(const std::string &instrument, const std::string &group, const std::string &name) const {
    auto it = where.find({instrument, group, name});
    return it != where.end() ? it->second : "";
  }
};

void check_width(Findings &out, const std::string &where, const char *what, const std::string &text,
                 std::size_t width) {
  if (text.size() > width) {
    out.add(where, std::string(what) + " " + in_quotes(text) + " has " + std::to_string(text.size()) +
                       " characters; only " + std::to_string(width) + " are kept");
  }
}

// The checks of one definition, whichever source it comes from. `datatype` is what
// the route's type rule makes of its type text.
void check_definition(Findings &out, DefinitionIndex &index, const Definition &d, int datatype, bool fell_through) {
  check_width(out, d.where, "INSTRUMENT", d.instrument, KW_INSTRUMENT_SIZE - 1);
  check_width(out, d.where, "GROUP", d.group, KW_GROUP_SIZE - 1);
  check_width(out, d.where, "NAME", d.name, KW_KEYWORD_SIZE - 1);
  check_width(out, d.where, "DEFAULT", d.default_val, KW_DEFAULT_SIZE - 1);
  check_width(out, d.where, "COMMENT", d.comment, KW_COMMENT_SIZE - 1);
  if (fell_through && !trim_blanks(d.type).starts_with("I")) {
    out.add(d.where, "type text " + in_quotes(d.type) + " is not a known type; it loads as integer");
  }
  const std::string key = d.name.substr(0, KW_KEYWORD_SIZE - 1);
  const std::string default_val = d.default_val.substr(0, KW_DEFAULT_SIZE - 1);
  // The table keeps one default per name. A fixed keyword writes its definition's own
  // default into every card and column, so only a default that is not fixed can be
  // lost.
  const bool fixed = !d.optional.empty() && d.optional[0] == 'C';
  auto [it, inserted] = index.defaults.try_emplace(key, DefinitionIndex::Seen{d.default_val, d.place, fixed});
  if (!inserted && it->second.default_val != d.default_val && !(fixed && it->second.fixed)) {
    out.add(d.where, "keyword " + key + " has the default " + in_quotes(d.default_val) + " here and " +
                         in_quotes(it->second.default_val) + " at " + it->second.place +
                         "; the table keeps one of them");
  }
  if (validate::Problem p = validate::card_value(datatype, default_val)) {
    out.add(d.where, "default " + in_quotes(default_val) + " of " + key + " is not valid for its type, " +
                         validate::type_words(datatype) + ": " + *p);
  }
  index.where.try_emplace({d.instrument.substr(0, KW_INSTRUMENT_SIZE - 1), d.group.substr(0, KW_GROUP_SIZE - 1), key},
                          d.where);
}

void report_long_line(Findings &out, const std::string &file, long line, int width) {
  out.add(file, line, "line longer than " + std::to_string(width) + " characters; the rest of it is ignored");
}

bool check_definitions(Findings &out, DefinitionIndex &index, FILE *f, const std::string &file, const int *offset,
                       const int *len) {
  enum { kInstrument, kGroup, kOrder, kName, kType, kDefault, kComment, kOptional };
  return for_each_line(f, kRecordLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kRecordLine - 1);
    if (!selected(line, opt.source.instruments)) return;
    std::string text = line.substr(0, line.find('\n'));
    auto get = [&](int i) { return field(text, offset[i], len[i]); };
    Definition d{file + ":" + std::to_string(number),
                 "line " + std::to_string(number),
                 trim_blanks(get(kInstrument)),
                 trim_blanks(get(kGroup)),
                 trim_blanks(get(kName)),
                 get(kType),
                 trim_blanks(get(kDefault)),
                 trim_blanks(get(kComment)),
                 get(kOptional)};
    bool fell_through = false;
    const int datatype = text_type_code(d.type, fell_through);
    check_definition(out, index, d, datatype, fell_through);
  });
}

// A layout entry as a load builds it, with the definition it came from.
struct Entry {
  std::string header;
  std::string name;  // the definition's keyword
  int datatype;
  std::string comment;
  std::string where;  // of the definition
};

// Long names and table columns of the layouts' entries, in layout order. Only the
// first header of a name counts: it is the one writes reach.
void check_entries(Findings &out, const std::vector<Entry> &entries) {
  std::set<std::string> reported;
  for (const auto &e : entries) {
    if (e.datatype == KW_TYPE_COMMENT || e.name.size() <= validate::kCardNameWidth) continue;
    if (!reported.insert(e.where).second) continue;
    const std::string cut = e.name.substr(0, validate::kCardNameWidth);
    std::string text = "NAME " + e.name + " is used by header " + e.header + ": " + *validate::card_name(e.name);
    // Another name that its card cuts to the same 8 characters (or is them).
    for (const auto &other : entries) {
      if (other.name != e.name && other.datatype != KW_TYPE_COMMENT &&
          other.name.substr(0, validate::kCardNameWidth) == cut) {
        text += ", which " + other.name + " (" + other.where + ") becomes too";
        break;
      }
    }
    out.add(e.where, text);
  }
  for (const auto &table : opt.tables) {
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
      const std::string name = validate::column_name(e.comment.c_str());
      if (name.empty()) continue;
      auto [it, inserted] = columns.try_emplace(name, column, e.name);
      if (!inserted) {
        out.add(e.where, "column " + std::to_string(column) + " of table " + table + " (" + e.name + ") is named " +
                             name + " like column " + std::to_string(it->second.first) + " (" + it->second.second +
                             "); FITS readers cannot tell the two apart");
      }
    }
  }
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
      std::string where = index.find(info->instrument, info->group, info->keyword);
      if (where.empty()) where = "header " + std::string(h->header_name);  // a commentary line's " "
      entries.push_back({h->header_name, info->keyword, info->datatype, info->comment, where});
    }
  }
  return entries;
}

bool check_layouts(Findings &out, FILE *f, const std::string &file, const int *offset, const int *len) {
  enum { kInstrument, kHeader, kOrder, kInst, kGroup };
  const std::string &instrument = opt.source.instruments.front();
  // Headers as KW_save_order makes them: a line that saves continues the header of
  // the previous saving line when their texts agree in 40 characters.
  std::string previous;
  bool any = false;
  std::map<std::string, long> started;  // header name -> line where its first header started
  return for_each_line(f, kRecordLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kRecordLine - 1);
    auto get = [&](int i) { return trim_blanks(field(line, offset[i], len[i])); };
    if (std::strncmp(get(kInstrument).c_str(), instrument.c_str(), 3) != 0) return;
    const std::string header = get(kHeader);
    const std::string inst = get(kInst).substr(0, kLayoutCodeWidth);
    const std::string group = get(kGroup).substr(0, kLayoutCodeWidth);
    check_width(out, file + ":" + std::to_string(number), "HEADER", header, KW_HEADER_SIZE - 1);
    int matched = 0;
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      if (inst != info->instrument || group != info->group) continue;
      ++matched;
      if (KW_access_kw(info->keyword) < 0) {
        out.add(file, number,
                "keyword " + std::string(info->keyword) + " of header " + header + " is missing from the keyword table");
      }
    }
    if (matched == 0) {
      std::string why = inst.find('\n') != std::string::npos || group.find('\n') != std::string::npos
                            ? " (the field reaches the end of the line and holds its newline)"
                            : "";
      out.add(file, number,
              "layout line of header " + header + " matches no definition of instrument " + in_quotes(inst) +
                  " and group " + in_quotes(group) + why);
      return;
    }
    const std::string name = header.substr(0, KW_HEADER_SIZE - 1);
    if (any && previous.compare(0, 40, header, 0, 40) == 0) return;  // the same header goes on
    any = true;
    previous = header;
    auto [it, inserted] = started.try_emplace(name, number);
    if (!inserted) {
      out.add(file, number,
              "header " + name + " comes back after other headers (it began at line " + std::to_string(it->second) +
                  "): this line starts a second header " + name +
                  " that no write reaches, while the database route would merge the two");
    }
  });
}

// The value-end rule of the values file: the value's length from offset 10, and
// whether it is the fixed 20 characters taken when no "/" ends the value.
long value_length(const std::string &line, bool &fixed) {
  fixed = false;
  auto sep = line.find(" / ");
  if (sep != std::string::npos) return static_cast<long>(sep) - 10;
  auto slash = line.rfind('/');
  if (slash != std::string::npos && line.find_first_not_of("/ \n\t\r", slash) == std::string::npos) {
    return static_cast<long>(slash) - 10;
  }
  fixed = true;
  return 20;
}

// The data types a value of a keyword is written under. With layouts loaded, those of
// the entries that name its keyword in the first header of each name (the one writes
// reach): the value goes into each of them, so it must suit each. A keyword that no
// layout names, or a check without layouts, has only its definitions to go by; they
// may belong to other instruments' headers (a name can be a string in one and a number
// in another), so the value needs to suit one of them. Fixed keywords and commentary
// aside: a fixed keyword writes its default whatever its value.
class ValueTypes {
 public:
  struct Types {
    std::vector<int> list;  // in order of first appearance
    bool each = false;      // from layouts: the value must suit every one
  };

  ValueTypes() {
    std::set<std::string> headers;
    for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
      if (!headers.insert(h->header_name).second) continue;
      for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) {
        if (e->kw_info == nullptr || e->keyword_index < 0 || e->keyword_index >= KW_get_num()) continue;
        add(KW_array[e->keyword_index].keyword, *e->kw_info, true);
      }
    }
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) add(info->keyword, *info, false);
  }

  const Types *find(const std::string &name) const {
    auto it = types_.find(name);
    return it != types_.end() && !it->second.list.empty() ? &it->second : nullptr;
  }

 private:
  void add(const std::string &name, const KW_INFO &info, bool from_layout) {
    Types &t = types_[name];
    if (from_layout) {
      t.each = true;
    } else if (t.each) {
      return;  // the layouts decide
    }
    if (info.optional == KW_FIXED || info.datatype == KW_TYPE_COMMENT) return;
    if (std::find(t.list.begin(), t.list.end(), info.datatype) == t.list.end()) t.list.push_back(info.datatype);
  }
  std::map<std::string, Types> types_;
};

// What is wrong with `value` written as a keyword `name` of `datatype`, or nothing. A
// well-formed FITS string (quotes at both ends, those inside doubled) for a string of
// declared width gets its quotes twice: the header writer quotes the value itself. A
// value that merely starts with a quote is a text like any other.
validate::Problem value_problem(const std::string &name, int datatype, const std::string &value) {
  if (datatype >= 1 && validate::string_text(value)) {
    return "is written with FITS quotes, which the header adds again to a string of " + std::to_string(datatype) +
           " characters: drop the quotes, or declare " + name + " as \"C\" to write the value as it stands";
  }
  if (validate::Problem p = validate::card_value(datatype, value.substr(0, KW_VALUE_SIZE - 1))) {
    return "is not valid for its type, " + validate::type_words(datatype) + ": " + *p;
  }
  return std::nullopt;
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The raw-value rule reads the token before the line's last "x". It is the token its
// author meant when it is hexadecimal digits (after an optional 0x) ending the line
// at that "x"; otherwise a number read from it comes from a word of the comment. The
// word, or "" when the raw value is a meant one or no number is read.
std::string raw_value_word(const std::string &line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text = trim_blanks(text);
  const auto x = text.rfind('x');
  if (x == std::string::npos) return "";
  const auto blank = text.rfind(' ', x);
  if (blank == std::string::npos) return "";
  unsigned long number = 0;
  if (std::sscanf(text.substr(blank, x - blank).c_str(), "%lx", &number) != 1) return "";
  std::string token = text.substr(blank + 1, x - blank - 1);
  if (token.starts_with("0x") || token.starts_with("0X")) token = token.substr(2);
  const bool meant =
      x + 1 == text.size() && !token.empty() && std::all_of(token.begin(), token.end(), is_hex_digit);
  if (meant) return "";
  auto end = text.find(' ', x);
  return text.substr(blank + 1, (end == std::string::npos ? text.size() : end) - blank - 1);
}

bool check_values(Findings &out, const std::string &path) {
  const bool standard_input = path == "-";
  const std::string file = values_name(path);
  FILE *f = standard_input ? stdin : std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + path + ": " + std::strerror(errno));
    return false;
  }
  const ValueTypes types;
  const bool verbose = MSGRPT_is_shown("I") != 0;
  bool read = for_each_line(f, kValuesLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kValuesLine - 1);
    auto frame = line.find(", frame");
    int frame_number = 0;
    bool frame_read = false;
    if (frame != std::string::npos) {
      const char *p = line.c_str() + frame + 7;
      while (*p == ' ') ++p;
      frame_read = std::sscanf(p, "%d", &frame_number) == 1;
      if (!frame_read) {
        out.add(file, number, "frame line without a frame number; the cards after it stay in the previous frame");
      }
    }
    if (line.find('=') == std::string::npos) return;
    if (frame_read) {
      out.add(file, number,
              "card line holds \", frame\": it switches to frame " + std::to_string(std::min(frame_number, KW_MAX_GROUPS)) +
                  " (this card included), which in a comment is seldom meant");
    }
    std::string name = line.substr(0, 8);
    name = name.substr(0, name.find(' '));
    bool fixed = false;
    long length = value_length(line, fixed);
    if (length < 0) {
      out.add(file, number, "card cannot be parsed: its \" / \" stands before column 11");
      return;
    }
    if (line.size() < 10) {
      out.add(file, number, "card ends before column 11; its value is empty");
      return;
    }
    if (KW_access_kw(name.c_str()) < 0) {
      out.add(file, number, "no keyword " + name + " in the keyword table; the card is skipped");
      return;
    }
    std::string value = line.substr(10, static_cast<std::size_t>(length));
    while (value.size() > 1 && value.back() == ' ') value.pop_back();
    if (fixed && line.size() > 30 && line.find_first_not_of(" \t\r\n", 30) != std::string::npos) {
      out.add(file, number,
              "value of " + name +
                  " runs past column 30 with no \" / \" or final \"/\" to end it; only columns 11 to 30 are kept: " +
                  in_quotes(value));
    }
    if (const ValueTypes::Types *t = types.find(name)) {
      // The first problem, when the value must suit every type or suits none.
      std::optional<std::pair<int, std::string>> first;
      bool suits_one = false;
      for (int datatype : t->list) {
        if (validate::Problem p = value_problem(name, datatype, value)) {
          if (!first) first.emplace(datatype, *p);
        } else {
          suits_one = true;
        }
      }
      if (first && (t->each || !suits_one)) {
        // A number is shown without the blanks that right-justify it.
        const std::string text =
            first->first > 0 ? value : value.substr(std::min(value.find_first_not_of(' '), value.size()));
        out.add(file, number, "value " + in_quotes(text) + " of " + name + " " + first->second);
      }
    }
    if (verbose) {
      const std::string word = raw_value_word(line);
      if (!word.empty()) {
        out.add(file, number,
                "the raw value of " + name + " is read from the word " + in_quotes(word) +
                    " before the line's last \"x\", not from a hexadecimal token ending the line");
      }
    }
  });
  if (!standard_input) std::fclose(f);
  if (!read) error("Failed to read values file " + file);
  return read;
}

// The text route: the files themselves, then the store a load builds from them.
bool check_text(Findings &out) {
  static char f_instrument[] = "INSTRUMENT", f_group[] = "GROUP", f_order[] = "ORDER", f_name[] = "NAME",
              f_type[] = "TYPE", f_default[] = "DEFAULT", f_comment[] = "COMMENT", f_optional[] = "OPTIONAL",
              f_header[] = "HEADER", f_inst[] = "INST";
  char *def_fields[] = {f_instrument, f_group, f_order, f_name, f_type, f_default, f_comment, f_optional, nullptr};
  char *layout_fields[] = {f_instrument, f_header, f_order, f_inst, f_group, nullptr};

  DefinitionIndex index;
  int def_offset[8] = {}, def_len[8] = {};
  if (!check_data(opt.source.defs, def_fields, def_offset, def_len, [&](FILE *f) {
        return check_definitions(out, index, f, data_path(opt.source.defs), def_offset, def_len);
      })) {
    return false;
  }

  // The table and the definitions as the library builds them, for the layout and
  // values checks.
  if (!load_definitions(opt.source)) return false;
  if (!opt.source.layouts.empty()) {
    int offset[5] = {}, len[5] = {};
    if (!check_data(opt.source.layouts, layout_fields, offset, len, [&](FILE *f) {
          return check_layouts(out, f, data_path(opt.source.layouts), offset, len);
        })) {
      return false;
    }
    const int mark = error_count();
    if (KW_load_headers(opt.source.layouts.c_str(), opt.source.instruments.front().c_str()) != 1) {
      error("Cannot load header layouts through " + opt.source.layouts + ": " + first_error_since(mark));
      return false;
    }
    check_entries(out, loaded_entries(index));
  }
  return true;
}

// The database route: the rows of cgg1_keyword and cgg4_order, then the store the
// loaders build from them.
bool check_db(Findings &out) {
  const std::string database = use_database(opt.source);
  if (!load_source(opt.source)) return false;

  const std::vector<std::string> def_columns = {"instrument", "file_type",   "order_index", "keyword_str",
                                                "keyword_typ", "keyword_val", "comment_str", "optional"};
  std::string columns;
  for (const auto &c : def_columns) columns += (columns.empty() ? "" : ", ") + c;
  auto definitions_of = [&](const std::string &instrument, const std::string &file_type,
                            std::vector<std::vector<std::string>> &rows) {
    std::string sql = "select " + columns + " from cgg1_keyword where instrument = @i";
    std::vector<std::pair<std::string, std::string>> params = {{"i", instrument}};
    if (!file_type.empty()) {
      sql += " and file_type = @f";
      params.push_back({"f", file_type});
    }
    return select_rows(sql + " order by file_type, order_index", def_columns, params, rows);
  };
  auto where_of = [&](const std::vector<std::string> &r) { return r[0] + "/" + r[1] + "/" + r[2]; };

  DefinitionIndex index;
  for (const auto &instrument : opt.source.instruments) {
    std::vector<std::vector<std::string>> rows;
    if (!definitions_of(instrument, "", rows)) return false;
    for (const auto &r : rows) {
      Definition d{database + ":cgg1_keyword:" + where_of(r), where_of(r), r[0], r[1], r[3], r[4], r[5], r[6], r[7]};
      bool fell_through = false;
      const int datatype = db_type_code(d.type, fell_through);
      check_definition(out, index, d, datatype, fell_through);
    }
  }

  // The layout rows of the first instrument in the layout query's order, each with
  // the definitions it pulls in.
  const std::string &instrument = opt.source.instruments.front();
  std::vector<std::vector<std::string>> layouts;
  if (!select_rows("select header_type, ftype_order, cgg1_instr, cgg1_ftype from cgg4_order where instrument = @i "
                   "order by header_type, ftype_order",
                   {"header_type", "ftype_order", "cgg1_instr", "cgg1_ftype"}, {{"i", instrument}}, layouts)) {
    return false;
  }
  std::vector<Entry> entries;
  for (const auto &l : layouts) {
    const std::string where = database + ":cgg4_order:" + instrument + "/" + l[0] + "/" + l[1];
    check_width(out, where, "HEADER", l[0], KW_HEADER_SIZE - 1);
    std::vector<std::vector<std::string>> pulled;
    if (!definitions_of(l[2], l[3], pulled)) return false;
    if (pulled.empty()) {
      out.add(where, "layout row of header " + l[0] + " matches no definition of instrument " + in_quotes(l[2]) +
                         " and group " + in_quotes(l[3]));
    }
    for (const auto &r : pulled) {
      if (KW_access_kw(r[3].c_str()) < 0) {
        out.add(where, "keyword " + r[3] + " of header " + l[0] + " is missing from the keyword table");
      }
      bool fell_through = false;
      entries.push_back({l[0], r[3], db_type_code(r[4], fell_through), r[6], database + ":cgg1_keyword:" + where_of(r)});
    }
  }
  check_entries(out, entries);
  return true;
}

int run() {
  if (opt.source.db) {
    validate_source(opt.source, true);
  } else {
    validate_source(opt.source, false);
  }
  Findings out;
  const bool ok = opt.source.db ? check_db(out) : check_text(out);
  if (!ok) return kFailed;
  if (!opt.values.empty() && !check_values(out, opt.values)) return kFailed;
  KW_free();
  print_line(std::to_string(out.count()) + (out.count() == 1 ? " finding" : " findings"));
  return out.count() == 0 ? kOk : kFailed;
}

}  // namespace

Subcommand add_check(CLI::App &app) {
  auto *cmd = app.add_subcommand("check", "Report what in a keyword source and a values file would go silently wrong");
  add_source_options(*cmd, opt.source, true);
  cmd->add_option("--values", opt.values, "Keyword values file to check against the definitions; - reads standard input");
  cmd->add_option("--table", opt.tables, "Layout written as a binary table: its column names are checked; repeatable");
  return {cmd, run};
}

}  // namespace kwtool
