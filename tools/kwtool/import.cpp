// kwtool import: fills a keyword database from the text route's definitions and layout files.
#include <cstdio>
#include <cstdlib>

#include "kw_import.h"
#include "tool.h"

namespace kwtool {
namespace {

// Hands the parsed options to one library import call and reports how many rows went in. The
// parser fills a single shared options object, which run then reads without taking arguments, so
// run makes sense only after parsing. Server and database travel as environment variables, so they
// are set before the import begins.
struct ImportOptions {
  std::string defs;
  std::string layouts;
  std::vector<std::string> instruments;
  std::string server;
  std::string database;
  bool append = false;
};

ImportOptions opt;

int run() {
  // One of the two is enough; the name not given goes to the library as an empty string.
  if (opt.defs.empty() && opt.layouts.empty()) throw UsageError{"Give --defs NAMES, --layouts NAMES or both"};
  validate_instrument_codes(opt.instruments);
  if (!opt.server.empty()) setenv("DSQUERY", opt.server.c_str(), 1);
  if (!opt.database.empty()) setenv("QUEX_DB", opt.database.c_str(), 1);
  // Read back after the options are applied, so a QUEX_DB already in the environment serves when
  // --database is absent. An empty value counts as unset.
  const char *database = std::getenv("QUEX_DB");
  if (database == nullptr || *database == '\0') throw UsageError{"Give --database or set QUEX_DB"};

  kw::import::Options options;
  options.definitions = opt.defs;
  options.layouts = opt.layouts;
  options.instruments = opt.instruments;
  // Replacing is the default, which is why the count of skipped rows is printed only for an
  // append.
  options.replace = !opt.append;
  kw::import::Summary summary;
  if (!kw::import::import_names_files(options, &summary)) {
    error(std::string("Nothing imported into database ") + database);
    return kFailed;
  }
  std::printf("imported into %s: %d keyword rows, %d layout rows", database, summary.keywords, summary.layouts);
  if (opt.append) std::printf(", %d rows already there skipped", summary.skipped);
  std::printf("\n");
  return kOk;
}

}  // namespace

Subcommand add_import(CLI::App &app) {
  auto *cmd = app.add_subcommand("import", "Fill a keyword database (SQLite file or PostgreSQL) from text-route files");
  cmd->add_option("--defs", opt.defs, "Names file of the keyword definitions file: rows of cgg1_keyword");
  cmd->add_option("--layouts", opt.layouts, "Names file of the header layout file: rows of cgg4_order");
  cmd->add_option("-i,--instrument", opt.instruments, "Instrument whose lines are imported (repeatable; default all)")
      ->take_all();
  cmd->add_option("--server", opt.server, "Database server: sets DSQUERY (unset or sqlite: a SQLite file)");
  cmd->add_option("--database", opt.database, "Database: sets QUEX_DB (the SQLite file, or the PostgreSQL database)");
  cmd->add_flag("--append", opt.append,
                "Keep the rows the instruments already have; rows equal to one of them are skipped");
  return {cmd, run};
}

}  // namespace kwtool
