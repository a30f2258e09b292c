// kwimport: fills the keyword database named by DSQUERY and QUEX_DB from the text
// route's definitions and layout files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "kw_import.h"

// Turns the command line into one import_names_files call and prints its row counts; the exit
// status is 0 on success, 1 when the import fails.
int main(int argc, char **argv) {
  CLI::App app{"Fills the keyword database (DSQUERY, QUEX_DB) from definitions and layout files."};
  kw::import::Options options;
  app.add_option("definitions", options.definitions, "names file of the definitions file")->required();
  app.add_option("layouts", options.layouts, "names file of the layout file");
  app.add_option("-i,--instrument", options.instruments, "import only this instrument's lines (repeatable)");
  bool keep = false;
  app.add_flag("--keep", keep,
               "keep the rows already there for the imported instruments; rows equal to one of them are skipped");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 throws for --help too: exit() prints the text and returns 0 for it, while its
    // differing error codes all become 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  options.replace = !keep;
  kw::import::Summary summary;
  // The call has already reported its problems, so only the status is left to give.
  if (!kw::import::import_names_files(options, &summary)) return 1;
  std::printf("%d keyword rows and %d layout rows imported", summary.keywords, summary.layouts);
  if (keep) std::printf(", %d rows already there skipped", summary.skipped);
  std::printf("\n");
  return 0;
}
