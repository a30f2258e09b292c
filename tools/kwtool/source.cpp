// The keyword source options of kwtool and the loading of definitions, layouts and values.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {

// Loads definitions, layouts and values through the library on behalf of the subcommands, and
// keeps track of the errors reported meanwhile. Options fill a Source, validate_source checks what
// the parser could not, and the load functions pass its names on as C strings. Once
// install_message_sink has run, the library's messages go through tool_message, which feeds a
// running count and a capped list of error texts. A caller can take the count as a mark before a
// step and ask afterwards for the first error that followed.
void error(const std::string &text) { MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr); }

namespace {

// Errors seen by the sink, and the first texts of them (enough for the reasons of
// the failures a run reports).
constexpr std::size_t kKeptErrors = 256;
// Goes on rising after the list of texts is full. Up to 256 it equals the size of that list, which
// is what lets it serve as an index into it.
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
  // A mark is the index of the next error's text: after 3 errors the mark is 3, and entry 3 is the
  // fourth error. A mark at or past the end gives an empty text, either because no error followed
  // or because the 256 kept texts were used up earlier.
  if (mark < 0 || static_cast<std::size_t>(mark) >= g_error_texts.size()) return "";
  std::string text = g_error_texts[static_cast<std::size_t>(mark)];
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool database_instruments(int tables, std::vector<std::string> &out) {
  // Captures nothing, so that it converts to a plain function pointer; the target vector travels
  // through the context pointer instead.
  auto each = [](const char *instrument, void *context) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(instrument);
  };
  return KW_database_instruments(tables, each, &out) >= 0;
}

std::string use_database(const Source &source) {
  // The final 1 overwrites a variable that is already set; an option left out keeps the
  // environment's own value in force.
  if (!source.server.empty()) setenv("DSQUERY", source.server.c_str(), 1);
  if (!source.database.empty()) setenv("QUEX_DB", source.database.c_str(), 1);
  const char *database = std::getenv("QUEX_DB");
  return database != nullptr && *database != '\0' ? database : "(QUEX_DB unset)";
}

bool file_instruments(const std::string &names, bool layouts, std::vector<std::string> &out) {
  // Every instrument a line belongs to, by the library's own rule; the loads that
  // follow give the warnings about the lines.
  auto each = [](const KW_LINE *line, void *context) {
    auto &held = *static_cast<std::vector<std::string> *>(context);
    // Lines with an empty code are passed over. The search covers what the caller's vector held
    // before as well, so only new codes are added.
    if (line->instrument[0] != '\0' && std::find(held.begin(), held.end(), line->instrument) == held.end())
      held.emplace_back(line->instrument);
    return 0;
  };
  return KW_read_fixed_columns(names.c_str(), (layouts ? KW_LAYOUT_FILE : KW_DEFINITIONS_FILE) | KW_READ_QUIET,
                               nullptr, 0, each, &out) == 1;
}

void add_source_options(CLI::App &cmd, Source &source, bool allow_db) {
  auto *defs = cmd.add_option("--defs", source.defs, "Names file of the keyword definitions file");
  auto *layouts = cmd.add_option("--layouts", source.layouts, "Names file of the header layout file");
  if (allow_db) {
    auto *db = cmd.add_flag("--db", source.db, "Load from the keyword database (DSQUERY, QUEX_DB)");
    // The parser itself refuses --db beside a file option, so validate_source only has to look for
    // a missing half of the text route.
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
  // Where the database is allowed, --defs without --layouts is refused; where it is not, the
  // definitions alone are enough.
  if (allow_db && (source.defs.empty() || source.layouts.empty()) && !source.db) {
    throw UsageError{"Give either --defs NAMES --layouts NAMES or --db"};
  }
  if (!allow_db && source.defs.empty()) throw UsageError{"Give --defs NAMES"};
  if (source.instruments.size() > KW_MAX_INSTRUMENTS) {
    throw UsageError{"At most 20 instruments, " + std::to_string(source.instruments.size()) + " given"};
  }
  validate_instrument_codes(source.instruments);
}

void validate_instrument_codes(const std::vector<std::string> &codes) {
  // An empty list passes, which import and list use to mean every instrument.
  for (const auto &name : codes) {
    if (name.empty() || name.size() >= KW_INSTRUMENT_SIZE) {
      throw UsageError{"Instrument code '" + name + "' must have 1 to 3 characters"};
    }
  }
}

std::string joined(const std::vector<std::string> &names, const char *none) {
  if (names.empty()) return none;
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

namespace {

// The pointers lead into the strings of source, so the result is valid only while source lives and
// its instruments stay unchanged.
std::vector<const char *> name_list(const Source &source) {
  std::vector<const char *> names;
  for (const auto &name : source.instruments) names.push_back(name.c_str());
  return names;
}

}  // namespace

bool load_definitions(const Source &source) {
  const std::vector<const char *> names = name_list(source);
  return KW_load_text(source.defs.c_str(), nullptr, names.data(), static_cast<int>(names.size())) == 1;
}

bool load_source(const Source &source) {
  const std::vector<const char *> names = name_list(source);
  const int count = static_cast<int>(names.size());
  if (source.db) {
    use_database(source);
    return KW_load_database(names.data(), count) == 1;
  }
  return KW_load_text(source.defs.c_str(), source.layouts.c_str(), names.data(), count) == 1;
}

bool find_layout(const Source &source, const std::string &name) {
  // Compared as KW_find_header compares, without its report of an unknown name.
  std::vector<std::string> loaded;
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    if (name == h->header_name) return true;
    // A header name that occurs twice among the loaded layouts is named once in the error.
    if (std::find(loaded.begin(), loaded.end(), h->header_name) == loaded.end()) loaded.push_back(h->header_name);
  }
  std::string list;
  for (const auto &l : loaded) list += (list.empty() ? "" : ", ") + l;
  // front() needs at least one instrument, which the required --instrument option of
  // add_source_options provides.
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
  // Asked before fclose, after which the stream may not be used. A read error overrides the frame
  // number, so a partly read file does not count as success. Standard input is not closed, as it
  // was not opened here.
  bool failed = std::ferror(f) != 0;
  if (!standard_input) std::fclose(f);
  if (failed) {
    error("Cannot read values from " + values_name(path));
    return -1;
  }
  return frames;
}

int load_values_fits(const std::string &path) { return KW_load_fits_file(path.c_str(), nullptr); }

}  // namespace kwtool
