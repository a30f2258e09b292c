// The keyword source options of kwtool and the loading of definitions, layouts and values.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {

void error(const std::string &text) { MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr); }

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

bool load_definitions(const Source &source) {
  auto n = name_list(source);
  if (KW_load_kw_names(source.defs.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                       n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19], n[20]) != 1) {
    error("Cannot load keyword definitions through " + source.defs);
    return false;
  }
  if (KW_first_info == nullptr) {
    const std::string text = "No line of the definitions file of " + source.defs + " belongs to the instruments given";
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
  }
  return true;
}

namespace {

bool load_text(const Source &source) {
  if (!load_definitions(source)) return false;
  if (KW_load_headers(source.layouts.c_str(), source.instruments.front().c_str()) != 1) {
    error("Cannot load header layouts through " + source.layouts);
    return false;
  }
  return true;
}

bool load_db(const Source &source) {
  if (!source.server.empty()) setenv("DSQUERY", source.server.c_str(), 1);
  if (!source.database.empty()) setenv("QUEX_DB", source.database.c_str(), 1);
  const char *database = std::getenv("QUEX_DB");
  const std::string where = database != nullptr ? database : "(QUEX_DB unset)";
  auto n = name_list(source);
  if (KW_load_cgg1(static_cast<int>(source.instruments.size()), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7],
                   n[8], n[9], n[10], n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19]) != 1) {
    error("Cannot load the keyword list from database " + where);
    return false;
  }
  if (KW_load_cgg4(source.instruments.front().c_str()) != 1) {
    error("Cannot load the header layouts of " + source.instruments.front() + " from database " + where);
    return false;
  }
  return true;
}

}  // namespace

bool load_source(const Source &source) { return source.db ? load_db(source) : load_text(source); }

int load_values(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + path + ": " + std::strerror(errno));
    return -1;
  }
  int frames = KW_load_keyword_values(f);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error("Cannot read values file " + path);
    return -1;
  }
  return frames;
}

}  // namespace kwtool
