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
  void add(const std::string &file, int line, const std::string &text) {
    std::printf("%s:%d: %s\n", file.c_str(), line, text.c_str());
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

// One piece of a data file as the loaders read it with fgets, with its line number.
struct Piece {
  std::string text;
  int line;
  bool split;  // the physical line is longer than the reader takes at once
};

// Reads `f` in the loaders' pieces of at most `size` - 1 characters.
std::vector<Piece> read_pieces(FILE *f, int size) {
  std::vector<Piece> pieces;
  std::vector<char> buf(static_cast<std::size_t>(size));
  int line = 1;
  bool continuing = false;
  while (std::fgets(buf.data(), size, f) != nullptr) {
    std::string text(buf.data());
    bool complete = !text.empty() && text.back() == '\n';
    bool split = continuing;
    if (!complete) {
      int next = std::fgetc(f);
      if (next != EOF) {
        std::ungetc(next, f);
        split = true;
      }
    }
    pieces.push_back({text, line, split});
    continuing = !complete;
    if (complete) ++line;
  }
  return pieces;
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

// Opens a data file through its names file and reads it in pieces. False after the
// library's messages when it cannot be opened.
bool read_data(const std::string &names, char **fields, int *offset, int *len, std::vector<Piece> &pieces) {
  FILE *f = KW_open_names(names.c_str(), fields, offset, len);
  if (f == nullptr) {
    error("Cannot open the data file of " + names);
    return false;
  }
  pieces = read_pieces(f, kRecordLine);
  std::fclose(f);
  return true;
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

void check_width(Findings &out, const std::string &file, int line, const char *what, const std::string &text,
                 std::size_t width) {
  if (text.size() > width) {
    out.add(file, line,
            std::string(what) + " " + shown(text) + " has " + std::to_string(text.size()) + " characters; only " +
                std::to_string(width) + " are kept");
  }
}

void check_definitions(Findings &out, const std::vector<Piece> &pieces, const std::string &file, const int *offset,
                       const int *len) {
  enum { kInstrument, kGroup, kOrder, kName, kType, kDefault, kComment, kOptional };
  struct Seen {
    std::string default_val;
    int line;
  };
  std::map<std::string, Seen> names;
  int reported_split = 0;
  for (const auto &piece : pieces) {
    if (piece.split && piece.line != reported_split) {
      out.add(file, piece.line, "line longer than 131 characters; it is read as several lines");
      reported_split = piece.line;
    }
    if (!selected(piece.text, opt.source.instruments)) continue;
    std::string text = piece.text.substr(0, piece.text.find('\n'));
    auto get = [&](int i) { return field(text, offset[i], len[i]); };
    check_width(out, file, piece.line, "INSTRUMENT", trim_blanks(get(kInstrument)), KW_INSTRUMENT_SIZE - 1);
    check_width(out, file, piece.line, "GROUP", trim_blanks(get(kGroup)), KW_GROUP_SIZE - 1);
    const std::string name = trim_blanks(get(kName));
    check_width(out, file, piece.line, "NAME", name, KW_KEYWORD_SIZE - 1);
    const std::string default_val = trim_blanks(get(kDefault));
    check_width(out, file, piece.line, "DEFAULT", default_val, KW_DEFAULT_SIZE - 1);
    check_width(out, file, piece.line, "COMMENT", trim_blanks(get(kComment)), KW_COMMENT_SIZE - 1);
    bool fell_through = false;
    const std::string type = get(kType);
    type_code(type, fell_through);
    if (fell_through && !trim_blanks(type).starts_with("I")) {
      out.add(file, piece.line, "type text " + shown(type) + " is not a known type; it loads as integer");
    }
    const std::string key = name.substr(0, KW_KEYWORD_SIZE - 1);
    auto [it, inserted] = names.try_emplace(key, Seen{default_val, piece.line});
    if (!inserted && it->second.default_val != default_val) {
      out.add(file, piece.line,
              "keyword " + key + " has the default " + shown(default_val) + " here and " +
                  shown(it->second.default_val) + " at line " + std::to_string(it->second.line) +
                  "; the table keeps one of them");
    }
  }
}

void check_layouts(Findings &out, const std::vector<Piece> &pieces, const std::string &file, const int *offset,
                   const int *len) {
  enum { kInstrument, kHeader, kOrder, kInst, kGroup };
  const std::string &instrument = opt.source.instruments.front();
  int reported_split = 0;
  for (const auto &piece : pieces) {
    if (piece.split && piece.line != reported_split) {
      out.add(file, piece.line, "line longer than 131 characters; it is read as several lines");
      reported_split = piece.line;
    }
    auto get = [&](int i) { return trim_blanks(field(piece.text, offset[i], len[i])); };
    if (std::strncmp(get(kInstrument).c_str(), instrument.c_str(), 3) != 0) continue;
    const std::string header = get(kHeader);
    const std::string inst = get(kInst).substr(0, 11);
    const std::string group = get(kGroup).substr(0, 11);
    check_width(out, file, piece.line, "HEADER", header, KW_HEADER_SIZE - 1);
    int matched = 0;
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      if (inst != info->instrument || group != info->group) continue;
      ++matched;
      if (KW_access_kw(info->keyword) < 0) {
        out.add(file, piece.line,
                "keyword " + std::string(info->keyword) + " of header " + header + " is missing from the keyword table");
      }
    }
    if (matched == 0) {
      std::string why = inst.find('\n') != std::string::npos || group.find('\n') != std::string::npos
                            ? " (the field reaches the end of the line and holds its newline)"
                            : "";
      out.add(file, piece.line,
              "layout line of header " + header + " matches no definition of instrument " + shown(inst) +
                  " and group " + shown(group) + why);
    }
  }
}

// The value-end rule of the values file: the value's length from offset 10.
long value_length(const std::string &line) {
  auto sep = line.find(" / ");
  if (sep != std::string::npos) return static_cast<long>(sep) - 10;
  auto slash = line.rfind('/');
  if (slash != std::string::npos && line.find_first_not_of("/ \n\t\r", slash) == std::string::npos) {
    return static_cast<long>(slash) - 10;
  }
  return 20;
}

bool check_values(Findings &out, const std::string &file) {
  FILE *f = std::fopen(file.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + file + ": " + std::strerror(errno));
    return false;
  }
  std::vector<Piece> pieces = read_pieces(f, kValuesLine);
  std::fclose(f);
  int reported_split = 0;
  for (const auto &piece : pieces) {
    const std::string &line = piece.text;
    if (piece.split && piece.line != reported_split) {
      out.add(file, piece.line, "line longer than 255 characters; it is read as several lines");
      reported_split = piece.line;
    }
    auto frame = line.find(", frame");
    if (frame != std::string::npos) {
      const char *p = line.c_str() + frame + 7;
      while (*p == ' ') ++p;
      int number = 0;
      if (std::sscanf(p, "%d", &number) != 1) {
        out.add(file, piece.line, "frame line without a frame number; the cards after it stay in the previous frame");
      }
    }
    if (line.find('=') == std::string::npos) continue;
    std::string name = line.substr(0, 8);
    name = name.substr(0, name.find(' '));
    long length = value_length(line);
    if (length < 0) {
      out.add(file, piece.line, "card cannot be parsed: its \" / \" stands before column 11");
      continue;
    }
    if (line.size() < 10) {
      out.add(file, piece.line, "card ends before column 11; its value is empty");
      continue;
    }
    if (KW_access_kw(name.c_str()) < 0) {
      out.add(file, piece.line, "no keyword " + name + " in the keyword table; the card is skipped");
      continue;
    }
    std::string value = line.substr(10, static_cast<std::size_t>(length));
    while (value.size() > 1 && value.back() == ' ') value.pop_back();
    if (!value.empty() && value.front() == '\'') {
      out.add(file, piece.line,
              "value " + shown(value) + " of " + name +
                  " is written with FITS quotes; they are stored and the header quotes it again");
    }
  }
  return true;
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
  std::vector<Piece> defs;
  if (!read_data(opt.source.defs, def_fields, def_offset, def_len, defs)) return kFailed;
  check_definitions(out, defs, data_path(opt.source.defs), def_offset, def_len);

  // The table and the definitions as the library builds them, for the layout and
  // values checks.
  if (!load_definitions(opt.source)) return kFailed;
  if (!opt.source.layouts.empty()) {
    int offset[5] = {}, len[5] = {};
    std::vector<Piece> layouts;
    if (!read_data(opt.source.layouts, layout_fields, offset, len, layouts)) return kFailed;
    check_layouts(out, layouts, data_path(opt.source.layouts), offset, len);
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
