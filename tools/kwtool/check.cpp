// kwtool check: reads text-route files and reports what would load silently wrong, by file and line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kw_pkg/text/text.h"
#include "kw_public.h"
#include "mparse.h"
#include "tool.h"

namespace kwtool {
namespace {

struct CheckOptions {
  Source source;
  std::string values;
};

CheckOptions opt;

// Line sizes of the readers: the fixed-column files and the values file.
constexpr int kRecordLine = 132;
constexpr int kValuesLine = 256;

class Findings {
 public:
  void add(const std::string &file, long line, const std::string &text) {
    std::printf("%s:%ld: %s\n", file.c_str(), line, text.c_str());
    ++count_;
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

// Shows newlines and tabs in quoted texts of findings.
std::string shown(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return "'" + out + "'";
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

// The data-type code of a type text of the definitions file, and whether it was
// taken only because nothing else matched.
int type_code(const std::string &type, bool &fell_through) {
  fell_through = false;
  if (type.starts_with("COM")) return KW_TYPE_COMMENT;
  if (type.starts_with("CHR")) return 18;
  if (type.starts_with("C")) {
    std::size_t at = type.size() > 1 && type[1] == '0' ? 2 : 1;
    return std::atoi(type.c_str() + std::min(at, type.size()));
  }
  if (type.starts_with("R4")) return KW_TYPE_REAL4;
  if (type.starts_with("R8")) return KW_TYPE_REAL8;
  if (type.starts_with("L")) return KW_TYPE_LOGICAL;
  fell_through = true;
  return KW_TYPE_INTEGER;
}

void check_width(Findings &out, const std::string &file, long line, const char *what, const std::string &text,
                 std::size_t width) {
  if (text.size() > width) {
    out.add(file, line,
            std::string(what) + " " + shown(text) + " has " + std::to_string(text.size()) + " characters; only " +
                std::to_string(width) + " are kept");
  }
}

void report_long_line(Findings &out, const std::string &file, long line, int width) {
  out.add(file, line, "line longer than " + std::to_string(width) + " characters; the rest of it is ignored");
}

bool check_definitions(Findings &out, FILE *f, const std::string &file, const int *offset, const int *len) {
  enum { kInstrument, kGroup, kOrder, kName, kType, kDefault, kComment, kOptional };
  struct Seen {
    std::string default_val;
    long line;
  };
  std::map<std::string, Seen> names;
  return for_each_line(f, kRecordLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kRecordLine - 1);
    if (!selected(line, opt.source.instruments)) return;
    std::string text = line.substr(0, line.find('\n'));
    auto get = [&](int i) { return field(text, offset[i], len[i]); };
    check_width(out, file, number, "INSTRUMENT", trim_blanks(get(kInstrument)), KW_INSTRUMENT_SIZE - 1);
    check_width(out, file, number, "GROUP", trim_blanks(get(kGroup)), KW_GROUP_SIZE - 1);
    const std::string name = trim_blanks(get(kName));
    check_width(out, file, number, "NAME", name, KW_KEYWORD_SIZE - 1);
    const std::string default_val = trim_blanks(get(kDefault));
    check_width(out, file, number, "DEFAULT", default_val, KW_DEFAULT_SIZE - 1);
    check_width(out, file, number, "COMMENT", trim_blanks(get(kComment)), KW_COMMENT_SIZE - 1);
    bool fell_through = false;
    const std::string type = get(kType);
    type_code(type, fell_through);
    if (fell_through && !trim_blanks(type).starts_with("I")) {
      out.add(file, number, "type text " + shown(type) + " is not a known type; it loads as integer");
    }
    const std::string key = name.substr(0, KW_KEYWORD_SIZE - 1);
    auto [it, inserted] = names.try_emplace(key, Seen{default_val, number});
    if (!inserted && it->second.default_val != default_val) {
      out.add(file, number,
              "keyword " + key + " has the default " + shown(default_val) + " here and " +
                  shown(it->second.default_val) + " at line " + std::to_string(it->second.line) +
                  "; the table keeps one of them");
    }
  });
}

bool check_layouts(Findings &out, FILE *f, const std::string &file, const int *offset, const int *len) {
  enum { kInstrument, kHeader, kOrder, kInst, kGroup };
  const std::string &instrument = opt.source.instruments.front();
  return for_each_line(f, kRecordLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kRecordLine - 1);
    auto get = [&](int i) { return trim_blanks(field(line, offset[i], len[i])); };
    if (std::strncmp(get(kInstrument).c_str(), instrument.c_str(), 3) != 0) return;
    const std::string header = get(kHeader);
    const std::string inst = get(kInst).substr(0, 11);
    const std::string group = get(kGroup).substr(0, 11);
    check_width(out, file, number, "HEADER", header, KW_HEADER_SIZE - 1);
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
              "layout line of header " + header + " matches no definition of instrument " + shown(inst) +
                  " and group " + shown(group) + why);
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

// For each keyword name with a definition of a string of declared width, that width
// (the first such definition's): the header writer puts such a value in quotes.
std::map<std::string, int> declared_string_widths() {
  std::map<std::string, int> widths;
  for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next)
    if (info->datatype >= 1) widths.try_emplace(info->keyword, info->datatype);
  return widths;
}

bool check_values(Findings &out, const std::string &file) {
  FILE *f = std::fopen(file.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + file + ": " + std::strerror(errno));
    return false;
  }
  const std::map<std::string, int> quoted_by_header = declared_string_widths();
  bool read = for_each_line(f, kValuesLine, [&](const std::string &line, long number, bool dropped) {
    if (dropped) report_long_line(out, file, number, kValuesLine - 1);
    auto frame = line.find(", frame");
    if (frame != std::string::npos) {
      const char *p = line.c_str() + frame + 7;
      while (*p == ' ') ++p;
      int frame_number = 0;
      if (std::sscanf(p, "%d", &frame_number) != 1) {
        out.add(file, number, "frame line without a frame number; the cards after it stay in the previous frame");
      }
    }
    if (line.find('=') == std::string::npos) return;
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
                  shown(value));
    }
    auto width = quoted_by_header.find(name);
    if (!value.empty() && value.front() == '\'' && width != quoted_by_header.end()) {
      out.add(file, number,
              "value " + shown(value) + " of " + name +
                  " is written with FITS quotes, which the header adds again to a string of " +
                  std::to_string(width->second) + " characters: drop the quotes, or declare " + name +
                  " as \"C\" to write the value as it stands");
    }
  });
  std::fclose(f);
  if (!read) error("Failed to read values file " + file);
  return read;
}

int run() {
  validate_source(opt.source, false);
  static char f_instrument[] = "INSTRUMENT", f_group[] = "GROUP", f_order[] = "ORDER", f_name[] = "NAME",
              f_type[] = "TYPE", f_default[] = "DEFAULT", f_comment[] = "COMMENT", f_optional[] = "OPTIONAL",
              f_header[] = "HEADER", f_inst[] = "INST";
  char *def_fields[] = {f_instrument, f_group, f_order, f_name, f_type, f_default, f_comment, f_optional, nullptr};
  char *layout_fields[] = {f_instrument, f_header, f_order, f_inst, f_group, nullptr};

  Findings out;
  int def_offset[8] = {}, def_len[8] = {};
  if (!check_data(opt.source.defs, def_fields, def_offset, def_len, [&](FILE *f) {
        return check_definitions(out, f, data_path(opt.source.defs), def_offset, def_len);
      })) {
    return kFailed;
  }

  // The table and the definitions as the library builds them, for the layout and
  // values checks.
  if (!load_definitions(opt.source)) return kFailed;
  if (!opt.source.layouts.empty()) {
    int offset[5] = {}, len[5] = {};
    if (!check_data(opt.source.layouts, layout_fields, offset, len, [&](FILE *f) {
          return check_layouts(out, f, data_path(opt.source.layouts), offset, len);
        })) {
      return kFailed;
    }
  }
  if (!opt.values.empty() && !check_values(out, opt.values)) return kFailed;
  KW_free();
  std::printf("%d finding%s\n", out.count(), out.count() == 1 ? "" : "s");
  return out.count() == 0 ? kOk : kFailed;
}

}  // namespace

Subcommand add_check(CLI::App &app) {
  auto *cmd = app.add_subcommand("check", "Report what in text-route files would load silently wrong");
  add_source_options(*cmd, opt.source, false);
  cmd->add_option("--values", opt.values, "Keyword values file to check against the definitions");
  return {cmd, run};
}

}  // namespace kwtool
