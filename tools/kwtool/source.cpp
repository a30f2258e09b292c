// The keyword source options of kwtool and the loading of definitions, layouts and values.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"
#include "text/text.h"
#include "tool.h"

namespace kwtool {

void error(const std::string &text) { MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr); }

namespace {

// Errors seen by the sink, and the first texts of them (enough for the reasons of
// the failures a run reports).
constexpr std::size_t kKeptErrors = 256;
int g_errors = 0;
std::vector<std::string> g_error_texts;

}  // namespace

void tool_message(char severity, const char *text) {
  if (severity == 'E') {
    ++g_errors;
    if (g_error_texts.size() < kKeptErrors) g_error_texts.emplace_back(text);
  }
  MSGRPT_write_line(severity, text);
}

namespace {

void tool_sink(char severity, const char *text, void *) { tool_message(severity, text); }

}  // namespace

void install_message_sink() { MSGRPT_set_sink(tool_sink, nullptr); }

int error_count() { return g_errors; }

std::string first_error_since(int mark) {
  if (mark < 0 || static_cast<std::size_t>(mark) >= g_error_texts.size()) return "";
  std::string text = g_error_texts[static_cast<std::size_t>(mark)];
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool select_rows(const std::string &sql, const std::vector<std::string> &columns,
                 const std::vector<std::pair<std::string, std::string>> &params,
                 std::vector<std::vector<std::string>> &rows) {
  // Slot 1 belongs to the loaders and slot 2 to the importer.
  constexpr int kSlot = 3;
  constexpr int kColumnSize = 256;
  const int mark = error_count();
  qstdb_query_setup(kSlot, "kwtool", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  std::vector<std::vector<char>> buffers(columns.size(), std::vector<char>(kColumnSize, '\0'));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    stdb_bind_string(kSlot, columns[i].c_str(), buffers[i].data(), kColumnSize);
  }
  for (const auto &[name, value] : params) stdb_string_param(kSlot, name.c_str(), value.c_str());
  stdb_query(kSlot, sql.c_str());
  int fetched = 0;
  while ((fetched = qstdb_get_exec(kSlot)) == 0) {
    std::vector<std::string> row;
    for (const auto &b : buffers) row.emplace_back(b.data());
    rows.push_back(std::move(row));
  }
  stdb_close_query(kSlot);
  return fetched > 0 && error_count() == mark;
}

std::string use_database(const Source &source) {
  if (!source.server.empty()) setenv("DSQUERY", source.server.c_str(), 1);
  if (!source.database.empty()) setenv("QUEX_DB", source.database.c_str(), 1);
  const char *database = std::getenv("QUEX_DB");
  return database != nullptr && *database != '\0' ? database : "(QUEX_DB unset)";
}

namespace {

bool is_instrument_code(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Reads every line of the data file of `names` (its INSTRUMENT field only), handing
// `each` the line and the trimmed INSTRUMENT text. False after the library's messages.
template <class Each>
bool each_instrument_line(const std::string &names, Each &&each) {
  static char f_instrument[] = "INSTRUMENT";
  char *fields[] = {f_instrument, nullptr};
  int offset[1] = {}, len[1] = {};
  FILE *f = KW_open_names(names.c_str(), fields, offset, len);
  if (f == nullptr) return false;
  char *line = nullptr;
  std::size_t capacity = 0;
  ssize_t n = 0;
  while ((n = getline(&line, &capacity, f)) >= 0) {
    const std::string text(line, static_cast<std::size_t>(n));
    char field[kw::text::kFieldSize + 1];
    const std::size_t cut = kw::text::cut_field(text.c_str(), text.size(), offset[0], len[0], field);
    each(text, std::string(kw::text::trim_blanks(field, cut)));
  }
  std::free(line);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) error("Cannot read the data file of " + names);
  return !failed;
}

}  // namespace

bool file_instruments(const std::string &names, bool layouts, std::vector<std::string> &out) {
  return each_instrument_line(names, [&](const std::string &line, const std::string &field) {
    // The definitions loader takes a line by its first three characters, the layout
    // loader by its INSTRUMENT text.
    const std::string code = field.substr(0, KW_INSTRUMENT_SIZE - 1);
    if (!is_instrument_code(code)) return;
    if (!layouts && std::strncmp(line.c_str(), code.c_str(), KW_INSTRUMENT_SIZE - 1) != 0) return;
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  });
}

bool held_instruments(const Source &source, std::vector<std::string> &out) {
  if (!source.db) return file_instruments(source.defs, false, out);
  std::vector<std::vector<std::string>> rows;
  if (!select_rows("select distinct instrument from cgg1_keyword order by instrument", {"instrument"}, {}, rows)) {
    return false;
  }
  for (const auto &r : rows) out.push_back(r[0]);
  return true;
}

void add_source_options(CLI::App &cmd, Source &source, bool allow_db) {
  auto *defs = cmd.add_option("--defs", source.defs, "Names file of the keyword definitions file");
  auto *layouts = cmd.add_option("--layouts", source.layouts, "Names file of the header layout file");
  if (allow_db) {
    auto *db = cmd.add_flag("--db", source.db, "Load from the keyword database (DSQUERY, QUEX_DB)");
    db->excludes(defs)->excludes(layouts);
    cmd.add_option("--server", source.server, "Database server: sets DSQUERY")->needs(db);
    cmd.add_option("--database", source.database, "Database: sets QUEX_DB")->needs(db);
  }
  cmd.add_option("-i,--instrument", source.instruments,
                 "Instrument code (up to 3 characters); repeat for up to 20, the first gives the layouts")
      ->required()
      ->take_all();
}

void validate_source(const Source &source, bool allow_db) {
  if (allow_db && (source.defs.empty() || source.layouts.empty()) && !source.db) {
    throw UsageError{"Give either --defs NAMES --layouts NAMES or --db"};
  }
  if (!allow_db && source.defs.empty()) throw UsageError{"Give --defs NAMES"};
  if (source.instruments.size() > KW_MAX_INSTRUMENTS) {
    throw UsageError{"At most 20 instruments, " + std::to_string(source.instruments.size()) + " given"};
  }
  for (const auto &name : source.instruments) {
    if (name.empty() || name.size() >= KW_INSTRUMENT_SIZE) {
      throw UsageError{"Instrument code '" + name + "' must have 1 to 3 characters"};
    }
  }
}

namespace {

// The instrument names as the variadic loaders take them: padded with null pointers,
// so the list is ended whatever its length.
std::array<const char *, KW_MAX_INSTRUMENTS + 1> name_list(const Source &source) {
  std::array<const char *, KW_MAX_INSTRUMENTS + 1> names{};
  for (std::size_t i = 0; i < source.instruments.size() && i < KW_MAX_INSTRUMENTS; ++i) {
    names[i] = source.instruments[i].c_str();
  }
  return names;
}

}  // namespace

namespace {

std::string joined(const std::vector<std::string> &names) {
  if (names.empty()) return "no instrument";
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// `what` failed; the first error the library reported since `mark` says why.
void load_failed(const std::string &what, int mark) {
  const std::string why = first_error_since(mark);
  error(what + (why.empty() ? "" : ": " + why));
}

// Every instrument given must have a definition in the source: a code with none is
// a mistake the loaders would take silently (no line matches it).
bool instruments_defined(const Source &source) {
  std::vector<std::string> missing;
  std::vector<std::string> held;
  if (source.db) {
    if (!held_instruments(source, held)) return false;
    for (const auto &name : source.instruments)
      if (std::find(held.begin(), held.end(), name) == held.end()) missing.push_back(name);
  } else {
    // The definitions loader takes a line by its first three characters.
    std::vector<bool> found(source.instruments.size(), false);
    bool read = each_instrument_line(source.defs, [&](const std::string &line, const std::string &) {
      for (std::size_t i = 0; i < source.instruments.size(); ++i)
        if (std::strncmp(line.c_str(), source.instruments[i].c_str(), KW_INSTRUMENT_SIZE - 1) == 0) found[i] = true;
    });
    if (!read) return false;
    for (std::size_t i = 0; i < source.instruments.size(); ++i)
      if (!found[i]) missing.push_back(source.instruments[i]);
    if (!missing.empty() && !file_instruments(source.defs, false, held)) return false;
  }
  if (missing.empty()) return true;
  const std::string where = source.db ? "cgg1_keyword of database " + use_database(source)
                                      : "the definitions file of " + source.defs;
  error("No definition of instrument" + std::string(missing.size() == 1 ? " " : "s ") + joined(missing) + " in " +
        where + "; it holds " + joined(held));
  return false;
}

}  // namespace

bool load_definitions(const Source &source) {
  auto n = name_list(source);
  const int mark = error_count();
  if (KW_load_kw_names(source.defs.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                       n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19], n[20]) != 1) {
    load_failed("Cannot load keyword definitions through " + source.defs, mark);
    return false;
  }
  return instruments_defined(source);
}

namespace {

bool load_text(const Source &source) {
  if (!load_definitions(source)) return false;
  const int mark = error_count();
  if (KW_load_headers(source.layouts.c_str(), source.instruments.front().c_str()) != 1) {
    load_failed("Cannot load header layouts through " + source.layouts, mark);
    return false;
  }
  return true;
}

bool load_db(const Source &source) {
  const std::string where = use_database(source);
  if (!instruments_defined(source)) return false;
  auto n = name_list(source);
  int mark = error_count();
  if (KW_load_cgg1(static_cast<int>(source.instruments.size()), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                   n[8], n[9], n[10], n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19]) != 1) {
    load_failed("Cannot load the keyword list from database " + where, mark);
    return false;
  }
  mark = error_count();
  if (KW_load_cgg4(source.instruments.front().c_str()) != 1) {
    load_failed("Cannot load the header layouts of " + source.instruments.front() + " from database " + where, mark);
    return false;
  }
  return true;
}

}  // namespace

bool load_source(const Source &source) { return source.db ? load_db(source) : load_text(source); }

bool find_layout(const Source &source, const std::string &name) {
  // Compared as KW_find_header compares, without its report of an unknown name.
  std::vector<std::string> loaded;
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    if (name == h->header_name) return true;
    if (std::find(loaded.begin(), loaded.end(), h->header_name) == loaded.end()) loaded.push_back(h->header_name);
  }
  std::string list;
  for (const auto &l : loaded) list += (list.empty() ? "" : ", ") + l;
  error("No header layout named " + name + " among the layouts of " + source.instruments.front() +
        " (layouts come from the first --instrument): " + (loaded.empty() ? "none were loaded" : list));
  return false;
}

std::string values_name(const std::string &path) { return path == "-" ? "standard input" : path; }

int load_values(const std::string &path) {
  const bool standard_input = path == "-";
  FILE *f = standard_input ? stdin : std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + path + ": " + std::strerror(errno));
    return -1;
  }
  int frames = KW_load_keyword_values(f);
  bool failed = std::ferror(f) != 0;
  if (!standard_input) std::fclose(f);
  if (failed) {
    error("Cannot read values from " + values_name(path));
    return -1;
  }
  return frames;
}

int load_values_fits(const std::string &path) {
  auto fits_error = [] {
    int code = FITS_err();
    return "FITS error: " + std::to_string(code) + ": " + FITS_errmsg(code);
  };
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) {
    error("Cannot open FITS file " + path + ": " + fits_error());
    return -1;
  }
  int headers = 0;
  if (FITS_num_headers(fits, &headers) != 1) {
    error("Cannot read FITS file " + path + ": " + fits_error());
    FITS_close(fits);
    return -1;
  }
  if (headers > KW_MAX_GROUPS) {
    const std::string text = path + " has " + std::to_string(headers) + " headers; values are read from the first " +
                             std::to_string(KW_MAX_GROUPS) + " only";
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
    headers = KW_MAX_GROUPS;
  }
  for (int hdu = 1; hdu <= headers; ++hdu) {
    if (FITS_move_to(fits, hdu) != 1) {
      error("Cannot read header " + std::to_string(hdu) + " of " + path + ": " + fits_error());
      FITS_close(fits);
      return -1;
    }
    if (KW_load_fits_values(fits, hdu - 1) < 0) {
      error("Cannot read the values of header " + std::to_string(hdu) + " of " + path);
      FITS_close(fits);
      return -1;
    }
  }
  FITS_close(fits);
  return headers;
}

}  // namespace kwtool
