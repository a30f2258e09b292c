// The fair floors of the goals benchmark: bare programs that take the inputs libkw
// takes and apply the same rules, without the library. They read the names files,
// the definitions and layout files and the values file of a job by the rules of the
// text route (each name lookup a binary search with its debug call per probe through
// the real message library, the layout loader's debug calls per definition, the values
// file's parse rules), keep the values in plain arrays, and build the header cards by
// the card rules, for the data the benchmark makes; the benchmark compares what they
// write with libkw's, byte for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgrpt.h"

namespace kwfloor {

// ---- Names files and fixed-column fields -----------------------------------------------

struct Columns {
  std::string data_file;
  std::map<std::string, std::pair<int, int>> fields;  // name -> (offset, size)
};

inline std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// "KEY = VALUE" lines: FILENAME and NAME.OFFSET / NAME.SIZE.
inline bool read_names(const std::string &path, Columns &out) {
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return false;
  char line[512];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    const char *eq = std::strchr(line, '=');
    if (eq == nullptr) continue;
    std::string key = trim(std::string_view(line, static_cast<std::size_t>(eq - line)));
    std::string value = trim(eq + 1);
    if (key == "FILENAME") {
      out.data_file = value;
      continue;
    }
    std::size_t dot = key.find('.');
    if (dot == std::string::npos) continue;
    auto &field = out.fields[key.substr(0, dot)];
    if (key.substr(dot + 1) == "OFFSET") field.first = std::atoi(value.c_str());
    if (key.substr(dot + 1) == "SIZE") field.second = std::atoi(value.c_str());
  }
  std::fclose(fp);
  return !out.data_file.empty();
}

// The field at (offset, size) of a line of `len` characters, as the record rule cuts it.
inline std::string_view field(const char *line, std::size_t len, std::pair<int, int> at) {
  std::size_t offset = static_cast<std::size_t>(at.first), size = static_cast<std::size_t>(at.second);
  if (offset >= len) return {};
  return std::string_view(line + offset, std::min(size, len - offset));
}

inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// ---- The keyword table and its lookup -----------------------------------------------------

struct Definition {
  std::string keyword, instrument, group, default_val, comment;
  int datatype = -3;
  int optional = 0;
};

struct Entry {
  int index;  // in the table, -1 when not there
  const Definition *info;
};

struct Header {
  std::string name;
  std::vector<Entry> entries;
};

struct Dictionary {
  std::vector<std::string> names;     // index 0 is the blank entry " "
  std::vector<std::string> defaults;  // by index
  std::vector<Definition> definitions;
  std::vector<Header> headers;

  const Header *header(const std::string &name) const {
    for (const Header &h : headers)
      if (h.name == name) return &h;
    return nullptr;
  }
};

// The binary search of a name lookup with its debug call per probe (and the found or
// not-found call), as the store's lookup makes them.
inline int lookup(const std::vector<std::string> &names, const char *name) {
  int low = 0, high = static_cast<int>(names.size()) - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: compare keyword %s to keyword %s in KW_array[%d] ", name,
                  names[mid].c_str(), mid);
    const int cmp = std::strcmp(name, names[mid].c_str());
    if (cmp < 0) {
      high = mid - 1;
    } else if (cmp > 0) {
      low = mid + 1;
    } else {
      MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: found keyword %s in KW_array[%d] ", name, mid);
      return mid;
    }
  }
  MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: %s is not a valid keyword (one) ", name);
  return -1;
}

inline int type_code(std::string_view type) {
  if (type.substr(0, 3) == "COM") return -1;
  if (type.substr(0, 3) == "CHR") return 18;
  if (!type.empty() && type[0] == 'C') {
    std::string digits(type.substr(1));
    const char *d = digits.c_str();
    if (*d == '0') ++d;
    return std::atoi(d);
  }
  if (type.substr(0, 2) == "R4") return -4;
  if (type.substr(0, 2) == "R8") return -5;
  if (!type.empty() && type[0] == 'L') return -7;
  return -3;
}

// Reads `fp` line by line as fgets with `size` reads it, each physical line one line.
template <class Each>
void each_line(FILE *fp, int size, Each &&each) {
  std::vector<char> line(static_cast<std::size_t>(size));
  while (std::fgets(line.data(), size, fp) != nullptr) {
    std::size_t len = std::strlen(line.data());
    if (len > 0 && line[len - 1] != '\n' && len == static_cast<std::size_t>(size) - 1) {
      int c;  // the rest of a longer line is dropped
      while ((c = std::fgetc(fp)) != EOF && c != '\n') {
      }
    }
    each(line.data(), len);
  }
}

// The definitions file of `instrument` and its layout file, by the text route's rules.
inline bool load_dictionary(const std::string &definitions, const std::string &layouts, const char *instrument,
                            Dictionary &d) {
  Columns dc, lc;
  if (!read_names(definitions, dc) || !read_names(layouts, lc)) return false;
  FILE *fp = std::fopen(dc.data_file.c_str(), "r");
  if (fp == nullptr) return false;
  std::vector<std::string> lines;
  each_line(fp, 132, [&](const char *line, std::size_t len) {
    if (std::strncmp(line, instrument, 3) != 0) return;
    std::string kept(line, len);
    std::size_t nl = kept.find('\n');
    if (nl != std::string::npos) kept.resize(nl);
    lines.push_back(std::move(kept));
  });
  std::fclose(fp);
  MSGRPT_printf(MSGRPT_stderr, "I", "num_keyword = %d\n", static_cast<int>(lines.size()));
  auto sorted_by = [&](int column) {
    std::vector<const std::string *> order;
    for (const std::string &l : lines) order.push_back(&l);
    auto tail = [column](const std::string *l) {
      return l->size() > static_cast<std::size_t>(column) ? std::string_view(*l).substr(column) : std::string_view();
    };
    std::stable_sort(order.begin(), order.end(), [&](auto *a, auto *b) { return tail(a) < tail(b); });
    return order;
  };
  const auto f = [&](const std::string *l, const char *name) {
    return field(l->data(), l->size(), dc.fields[name]);
  };
  d.names = {" "};
  d.defaults = {" "};
  for (const std::string *l : sorted_by(dc.fields["NAME"].first)) {
    std::string name(trim_blanks(f(l, "NAME")).substr(0, 14));
    if (d.names.size() > 1 && name == d.names.back()) continue;
    d.names.push_back(name);
    d.defaults.push_back(std::string(trim_blanks(f(l, "DEFAULT")).substr(0, 20)));
  }
  for (const std::string *l : sorted_by(dc.fields["INSTRUMENT"].first)) {
    Definition def;
    def.keyword = std::string(trim_blanks(f(l, "NAME")).substr(0, 14));
    def.instrument = std::string(trim_blanks(f(l, "INSTRUMENT")).substr(0, 3));
    def.group = std::string(trim_blanks(f(l, "GROUP")).substr(0, 3));
    def.default_val = std::string(trim_blanks(f(l, "DEFAULT")).substr(0, 20));
    def.comment = std::string(trim_blanks(f(l, "COMMENT")).substr(0, 72));
    def.datatype = type_code(f(l, "TYPE"));
    if (def.datatype == -1) def.keyword = " ";
    std::string_view optional = f(l, "OPTIONAL");
    def.optional = optional.empty() ? 0 : optional[0] == 'Y' ? 1 : optional[0] == 'C' ? 2 : 0;
    d.definitions.push_back(std::move(def));
  }
  fp = std::fopen(lc.data_file.c_str(), "r");
  if (fp == nullptr) return false;
  std::string last_header;
  int count = 0;
  each_line(fp, 132, [&](const char *line, std::size_t len) {
    std::string inst_field(trim_blanks(field(line, len, lc.fields["INSTRUMENT"])));
    MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s %s\n", inst_field.c_str(), instrument);
    if (std::strncmp(inst_field.c_str(), instrument, 3) != 0) return;
    std::string header(trim_blanks(field(line, len, lc.fields["HEADER"])));
    std::string inst(trim_blanks(field(line, len, lc.fields["INST"])));
    std::string group(trim_blanks(field(line, len, lc.fields["GROUP"])));
    for (const Definition &def : d.definitions) {
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s|%s|\n", def.instrument.c_str(), inst.c_str());
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing group: %s|%s|\n", def.group.c_str(), group.c_str());
      if (def.instrument != inst || def.group != group) continue;
      const int index = lookup(d.names, def.keyword.c_str());
      if (count == 0 || header.compare(0, 40, last_header, 0, 40) != 0) {
        d.headers.push_back({header.substr(0, 48), {}});
        last_header = header;
      }
      d.headers.back().entries.push_back({index, &def});
      ++count;
    }
  });
  std::fclose(fp);
  return true;
}

// ---- The values file ------------------------------------------------------------------------

// The values of the table: per keyword index and group number the value text (in one
// arena of texts), the raw value and the quality; a slot without a value has text -1.
struct Values {
  struct Slot {
    const char *text = nullptr;
    int raw = 0;
    int quality = 0;
  };
  // The texts, terminated, in blocks of 1 MB that never move.
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t used = kBlock;
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::vector<Slot>> slots;  // by index, then by group number

  const char *keep(const char *text, std::size_t n) {
    if (kBlock - used < n + 1) {
      blocks.push_back(std::make_unique<char[]>(kBlock));
      used = 0;
    }
    char *at = blocks.back().get() + used;
    std::memcpy(at, text, n);
    at[n] = '\0';
    used += n + 1;
    return at;
  }

  const char *text(int index, int group) const {
    if (index < 0 || static_cast<std::size_t>(index) >= slots.size()) return nullptr;
    const auto &by_group = slots[static_cast<std::size_t>(index)];
    if (group < 0 || static_cast<std::size_t>(group) >= by_group.size()) return nullptr;
    return by_group[group].text;
  }
};

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw value: the hexadecimal token before the card's last "x", as "%lx" reads it.
inline int raw_value(char *line, std::size_t n) {
  while (n > 0 && line[n - 1] == ' ') --n;
  line[n] = '\0';
  char *x = static_cast<char *>(memrchr(line, 'x', n));
  if (x == nullptr) return 0;
  *x = '\0';
  char *blank = static_cast<char *>(memrchr(line, ' ', static_cast<std::size_t>(x - line)));
  if (blank == nullptr) return 0;
  const char *p = blank;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
  if (hex_digit(*p) < 0) return 0;
  unsigned long long v = 0;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) v = (v << 4) | static_cast<unsigned>(d);
  return static_cast<int>(static_cast<std::uint32_t>(negative ? 0ULL - v : v));
}

// Reads the values file at `path` into `values` for the table `names`: frame lines,
// card lines, the value-end rule, trailing blanks, quality, raw value, one lookup per
// card; returns the highest frame number, -1 when the file cannot be read.
inline int load_values(const char *path, const std::vector<std::string> &names, Values &values) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) return -1;
  values.slots.assign(names.size(), {});
  int frame = 0, highest = 0;
  char line[256];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    const std::size_t len = std::strlen(line);
    if (const char *f = std::strstr(line, ", frame")) {
      char *end = nullptr;
      long n = std::strtol(f + 7, &end, 10);
      if (end != f + 7) {
        frame = static_cast<int>(n > 400 ? 400 : n);
        if (frame > highest) highest = frame;
      }
    }
    if (std::memchr(line, '=', len) == nullptr) continue;
    char name[9] = {};
    for (int i = 0; i < 8 && line[i] != '\0' && line[i] != ' '; ++i) name[i] = line[i];
    long length = 20;
    if (const char *sep = std::strstr(line, " / ")) {
      length = (sep - line) - 10;
    } else if (const char *slash = static_cast<const char *>(memrchr(line, '/', len))) {
      if (std::strspn(slash, "/ \n\t\r") == static_cast<std::size_t>(line + len - slash)) length = (slash - line) - 10;
    }
    if (length < 0) {
      MSGRPT_printf(MSGRPT_stderr, "E", "Failed to parse line: %s\n", line);
      continue;
    }
    std::size_t n = len > 10 ? std::min<std::size_t>(static_cast<std::size_t>(length), len - 10) : 0;
    while (n > 1 && line[10 + n - 1] == ' ') --n;
    char value[256];
    std::memcpy(value, line + 10, n);
    const int quality = n > 0 ? 1 : 0;
    const int raw = raw_value(line, len);
    const int index = lookup(names, name);
    if (index <= 0) {
      if (index < 0) MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", name);
      continue;
    }
    const int group = frame > 0 ? frame - 1 : 0;
    if (group < 0) continue;
    auto &by_group = values.slots[static_cast<std::size_t>(index)];
    if (by_group.capacity() == 0) by_group.reserve(400);
    if (by_group.size() <= static_cast<std::size_t>(group)) by_group.resize(static_cast<std::size_t>(group) + 1);
    Values::Slot &slot = by_group[static_cast<std::size_t>(group)];
    slot.text = values.keep(value, n);
    slot.raw = raw;
    slot.quality = quality;
  }
  std::fclose(fp);
  return highest;
}

// ---- Header cards ----------------------------------------------------------------------------

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool blank(const char *s) { return s[std::strspn(s, " ")] == '\0'; }

// `text` in `width` columns from `at`, cut or filled with blanks; returns the end.
inline char *put_left(char *at, const char *text, std::size_t width) {
  const std::size_t n = strnlen(text, width);
  std::memcpy(at, text, n);
  std::memset(at + n, ' ', width - n);
  return at + width;
}

// The card of a numeric keyword: the value (blank replacements, a point for a real
// without one) right-justified in columns 11 to 30, or whole from column 11 when longer.
inline void numeric_card(char *card, const char *name, const char *value, int datatype, const char *comment) {
  char prepared[400];
  if (blank(value)) {
    if (datatype == -3) value = "                   0";
    if (datatype == -4) value = "            0.000000";
    if (datatype == -5) value = "  0.000000000000E+00";
    if (datatype == -7) value = "                   F";
  }
  if (datatype == -4 || datatype == -5) {
    std::size_t n = std::strlen(value);
    std::memcpy(prepared, value, n + 1);
    for (std::size_t i = 0; i < n; ++i) prepared[i] = upper(prepared[i]);
    if (std::strchr(prepared, '.') == nullptr) {
      char exponent[200] = "";
      if (char *e = std::strpbrk(prepared, "ED")) {
        std::snprintf(exponent, sizeof exponent, "%s", e);
        *e = '\0';
      }
      const double number = std::atof(prepared);
      std::snprintf(prepared, sizeof prepared, "%1.0f.0%s", number, exponent);
    }
    value = prepared;
  }
  std::size_t n = std::strlen(value);
  std::memset(card, ' ', 80);
  card[80] = '\0';
  put_left(card, name, 8);
  card[8] = '=';
  if (n <= 20) {
    std::memcpy(card + 30 - n, value, n);
    card[31] = '/';
    std::memcpy(card + 33, comment, strnlen(comment, 47));
    return;
  }
  while (*value == ' ') ++value, --n;
  while (n > 0 && value[n - 1] == ' ') --n;
  std::memcpy(card + 10, value, n);
  const std::size_t room = 70 - n, sep = room < 3 ? room : 3;
  std::memcpy(card + 10 + n, " / ", sep);
  std::memcpy(card + 10 + n + sep, comment, strnlen(comment, room - sep));
}

// The card of a string keyword of declared width `width`.
inline void string_card(char *card, const char *name, const char *value, int width, const char *comment) {
  char doubled[200];
  std::size_t length = 0;
  for (const char *p = value; *p != '\0'; ++p) {
    doubled[length++] = *p;
    if (*p == '\'') doubled[length++] = '\'';
  }
  const std::size_t w = static_cast<std::size_t>(width);
  std::memset(card, ' ', 80);
  card[80] = '\0';
  put_left(card, name, 8);
  if (length > 68) {
    std::size_t kept = 0;
    while (kept < 68) kept += doubled[kept] == '\'' ? 2 : 1;
    if (kept > 68) kept -= 2;
    std::memcpy(card + 8, "= '", 3);
    std::memcpy(card + 11, doubled, kept);
    card[11 + kept] = '\'';
    return;
  }
  const std::size_t content = length > w ? length : (w < 68 ? w : 68);
  char f[200];
  std::size_t k = 0;
  f[k++] = '\'';
  std::memcpy(f + k, doubled, length);
  std::memset(f + k + length, ' ', content - length);
  k += content;
  f[k++] = '\'';
  if (content <= 18) {
    std::memset(f + k, ' ', 20 - k);
    k = 20;
  }
  std::memcpy(f + k, " / ", 3);
  k += 3;
  const std::size_t c = std::strlen(comment);
  std::memcpy(f + k, comment, c);
  k += c;
  card[8] = '=';
  std::memcpy(card + 10, f, k < 70 ? k : 70);
}

// The card of layout entry `e` for `group` into `card` (81 bytes); false when an
// optional keyword with a blank value gives none.
inline bool card_of(const Dictionary &d, const Values &values, const Entry &e, int group, char *card) {
  const Definition &info = *e.info;
  char name[16];
  const std::string &table_name = e.index >= 0 ? d.names[static_cast<std::size_t>(e.index)] : info.keyword;
  std::size_t n = table_name.size() < 15 ? table_name.size() : 15;
  for (std::size_t i = 0; i < n; ++i) name[i] = upper(table_name[i]);
  name[n] = '\0';
  const char *value;
  if (info.optional == 2) {
    value = info.default_val.c_str();
  } else if (e.index >= 0) {
    const char *t = values.text(e.index, group);
    value = t != nullptr ? t : d.defaults[static_cast<std::size_t>(e.index)].c_str();
  } else {
    value = info.default_val.c_str();
  }
  if (info.optional == 1 && blank(value)) return false;
  if (e.index == 0 && info.comment.size() <= 4) {
    std::memcpy(card, " ", 2);
  } else if (std::strcmp(name, "END") == 0) {
    std::memcpy(card, "END", 4);
  } else if (info.datatype == -1) {
    std::memset(card, ' ', 14);
    put_left(card + 14, info.comment.c_str(), 66);
    card[80] = '\0';
  } else if (info.datatype <= 0) {
    numeric_card(card, name, value, info.datatype, info.comment.c_str());
  } else {
    string_card(card, name, value, info.datatype, info.comment.c_str());
  }
  return true;
}

}  // namespace kwfloor
