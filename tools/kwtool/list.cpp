// kwtool list: the instruments a keyword source holds, with their keyword counts and
// their header layouts as a load builds them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {
namespace {

// Prints, for one instrument after another, how many keywords it has and which header layouts it
// gets, from text files or from the database. Both routes collect the codes the source holds,
// refuse the run if a requested one is absent, then load and print instrument by instrument. The
// loads fill global tables of the library, so counts and names are copied out before KW_free
// releases them. A failed load ends the run, but instruments already printed stay printed.
struct ListOptions {
  Source source;
};

// The parser writes here through references taken in add_list, so the object has to outlive that
// call.
ListOptions opt;

struct Header {
  std::string name;
  int entries;
};

// The headers of the layouts now loaded, in list order (a name that comes back
// after other headers is listed again: it is a second header of that name).
std::vector<Header> loaded_headers() {
  std::vector<Header> out;
  for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
    int entries = 0;
    for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) ++entries;
    // The name is copied into a std::string, so the result stays usable after the caller has
    // called KW_free.
    out.push_back({h->header_name, entries});
  }
  return out;
}

// Only exactly 1 takes the singular: 1 gives "1 keyword", 0 gives "0 keywords".
std::string count(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Without a layout source only the keyword count is known.
void print(const std::string &instrument, int keywords, const std::vector<Header> *headers) {
  std::string line = "instrument " + instrument + ": " + count(static_cast<std::size_t>(keywords), "keyword", "keywords");
  // Null means that no layouts were asked about, while an empty vector is a known result and
  // prints "0 header layouts".
  if (headers == nullptr) {
    print_line(line);
    return;
  }
  print_line(line + ", " + count(headers->size(), "header layout", "header layouts"));
  for (const auto &h : *headers) {
    print_line("  " + h.name + ": " + count(static_cast<std::size_t>(h.entries), "entry", "entries"));
  }
}


// Every instrument asked for must be in the source: one that is not is an error that
// names those it holds, before anything is listed. `where` names one place or two
// ("X or Y").
bool all_held(const std::vector<std::string> &wanted, const std::vector<std::string> &held, const std::string &where,
              bool two_places) {
  std::vector<std::string> missing;
  for (const auto &name : wanted)
    if (std::find(held.begin(), held.end(), name) == held.end()) missing.push_back(name);
  // An empty wanted list also ends here, so a run without -i is never refused.
  if (missing.empty()) return true;
  error("No instrument" + std::string(missing.size() == 1 ? " " : "s ") + joined(missing) + " in " + where +
        (two_places ? "; they hold " : "; it holds ") + joined(held));
  return false;
}

// Loads the definitions of up to 20 instruments; layout lines may pull in the
// definitions of any of them.
bool load_text_definitions(const std::vector<std::string> &instruments) {
  Source all = opt.source;
  // The copy's instruments replace those of the command line, so -i does not narrow the
  // definitions that layout lines can draw on. With 25 codes the first 20 are taken; with 7, all
  // 7.
  all.instruments.assign(instruments.begin(),
                         instruments.begin() + static_cast<long>(std::min<std::size_t>(instruments.size(),
                                                                                       KW_MAX_INSTRUMENTS)));
  return load_definitions(all);
}

bool list_text(const std::vector<std::string> &wanted) {
  std::vector<std::string> instruments;
  if (!file_instruments(opt.source.defs, false, instruments)) {
    error("Cannot read the definitions through " + opt.source.defs);
    return false;
  }
  std::vector<std::string> layout_instruments;
  if (!opt.source.layouts.empty() && !file_instruments(opt.source.layouts, true, layout_instruments)) {
    error("Cannot read the layouts through " + opt.source.layouts);
    return false;
  }
  // Kept apart before the codes found only in the layout file are added. Those codes are listed
  // too, but have no definitions to load, so the loads below consult this copy.
  const std::vector<std::string> defined = instruments;
  for (const auto &i : layout_instruments)
    if (std::find(instruments.begin(), instruments.end(), i) == instruments.end()) instruments.push_back(i);
  if (!all_held(wanted, instruments,
                "the definitions file of " + opt.source.defs +
                    (opt.source.layouts.empty() ? "" : " or the layout file of " + opt.source.layouts),
                !opt.source.layouts.empty())) {
    return false;
  }
  if (defined.size() > KW_MAX_INSTRUMENTS) {
    MSGRPT_report_c("W", "More than 20 instruments: layout entries count the definitions of the first 20 only",
                    &MSGRPT_stderr);
  }
  for (const auto &instrument : instruments) {
    // The loop follows the order of the source, not of the -i options, so a code given twice is
    // still listed once.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), instrument) == wanted.end()) continue;
    Source one = opt.source;
    one.instruments = {instrument};
    int keywords = 0;
    if (std::find(defined.begin(), defined.end(), instrument) != defined.end()) {
      if (!load_definitions(one)) return false;
      // Taken from a load of this instrument alone, and before the wider load below, whose table
      // can hold the keywords of up to 20 instruments. An instrument found only in the layout file
      // skips this step and reports 0.
      keywords = KW_num_keywords - 1;
    }
    std::vector<Header> headers;
    if (!opt.source.layouts.empty()) {
      // Repeated in every round, because KW_free at the end of the previous one released the
      // definitions. It has to precede KW_load_headers, since layout lines may refer to keywords
      // of other instruments.
      if (!load_text_definitions(defined)) return false;
      if (KW_load_headers(opt.source.layouts.c_str(), instrument.c_str()) != 1) {
        error("Cannot load the header layouts through " + opt.source.layouts);
        return false;
      }
      headers = loaded_headers();
    }
    // Everything print needs is held in local copies by now, and the next instrument starts from
    // released tables.
    KW_free();
    print(instrument, keywords, opt.source.layouts.empty() ? nullptr : &headers);
  }
  return true;
}

bool list_db(const std::vector<std::string> &wanted) {
  // Has to come first: the queries below find their database through the variables set here.
  const std::string where = use_database(opt.source);
  std::vector<std::string> held, with_keywords, with_layouts;
  // The first query gives the codes to list, those with rows in either table. The other two tell
  // which loads to attempt, so that an instrument with rows in only one table is listed with a
  // zero for the other.
  if (!database_instruments(KW_DB_KEYWORD_ROWS | KW_DB_LAYOUT_ROWS, held) ||
      !database_instruments(KW_DB_KEYWORD_ROWS, with_keywords) || !database_instruments(KW_DB_LAYOUT_ROWS, with_layouts)) {
    error("Cannot read the instruments of database " + where);
    return false;
  }
  if (!all_held(wanted, held, "cgg1_keyword or cgg4_order of database " + where, true)) return false;
  for (const std::string &instrument : held) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), instrument) == wanted.end()) continue;
    KW_free();
    int keywords = 0;
    if (std::find(with_keywords.begin(), with_keywords.end(), instrument) != with_keywords.end()) {
      if (KW_load_cgg1(1, instrument.c_str()) != 1) {
        error("Cannot load the keyword list of " + instrument + " from database " + where);
        return false;
      }
      keywords = KW_num_keywords - 1;
    }
    std::vector<Header> headers;
    // An instrument without layout rows is no error here, as it is to the loader.
    if (std::find(with_layouts.begin(), with_layouts.end(), instrument) != with_layouts.end()) {
      if (KW_load_cgg4(instrument.c_str()) != 1) {
        error("Cannot load the header layouts of " + instrument + " from database " + where);
        return false;
      }
      headers = loaded_headers();
    }
    KW_free();
    // The headers are passed even when empty, because the database was asked for layout rows and
    // their absence is a known result.
    print(instrument, keywords, &headers);
  }
  return true;
}

int run() {
  if (!opt.source.db && opt.source.defs.empty()) throw UsageError{"Give --defs NAMES (and --layouts NAMES) or --db"};
  validate_instrument_codes(opt.source.instruments);
  bool ok = opt.source.db ? list_db(opt.source.instruments) : list_text(opt.source.instruments);
  // Releases what an early return inside the list functions left loaded.
  KW_free();
  return ok ? kOk : kFailed;
}

}  // namespace

Subcommand add_list(CLI::App &app) {
  auto *cmd = app.add_subcommand("list", "List the instruments, header layouts and keyword counts a source holds");
  auto *defs = cmd->add_option("--defs", opt.source.defs, "Names file of the keyword definitions file");
  // The parser refuses --layouts without --defs, so run only has to test for the definitions.
  auto *layouts = cmd->add_option("--layouts", opt.source.layouts, "Names file of the header layout file")->needs(defs);
  auto *db = cmd->add_flag("--db", opt.source.db, "List the keyword database (DSQUERY, QUEX_DB)");
  db->excludes(defs)->excludes(layouts);
  cmd->add_option("--server", opt.source.server, "Database server: sets DSQUERY")->needs(db);
  cmd->add_option("--database", opt.source.database, "Database: sets QUEX_DB")->needs(db);
  cmd->add_option("-i,--instrument", opt.source.instruments, "List only this instrument (repeatable)")->take_all();
  return {cmd, run};
}

}  // namespace kwtool
