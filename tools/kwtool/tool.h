// Shared pieces of kwtool: exit statuses, the keyword source options and their loading.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kw_public.h"

namespace kwtool {

// Exit statuses of every subcommand.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A usage error found after parsing (a combination CLI11 cannot express).
struct UsageError {
  std::string text;
};

// Where definitions and layouts come from: the text files or the keyword database.
struct Source {
  std::string defs;
  std::string layouts;
  bool db = false;
  std::string server;
  std::string database;
  std::vector<std::string> instruments;
};

// Adds --defs, --layouts, --db, --server, --database and --instrument to `cmd`.
void add_source_options(CLI::App &cmd, Source &source, bool allow_db);

// Throws UsageError when the source options do not name exactly one route or the
// instrument names are unusable.
void validate_source(const Source &source, bool allow_db);

// Loads the keyword table, the definitions and the layouts, all or nothing
// (KW_load_text, KW_load_database). False after the library's message naming what
// failed and why, or naming the instruments given that have no definition in the
// source and those it holds.
bool load_source(const Source &source);

// Loads the keyword table and the definitions of the text route only, with the same
// errors.
bool load_definitions(const Source &source);

// Reads a keyword values file ("-": standard input) into the store. The highest
// frame number, or -1 after an error message.
int load_values(const std::string &path);

// How messages name a values file: "standard input" for "-".
std::string values_name(const std::string &path);

// True when a layout named `name` was loaded; otherwise false after an error that
// lists the layouts that were, and says that they come from the first instrument.
bool find_layout(const Source &source, const std::string &name);

// Reads the headers of the FITS file `path` into the store (KW_load_fits_file): header
// n gives group number n - 1 (frame n), up to the 400th header, all or nothing. The
// number of headers read (the highest frame), or -1 after the library's message.
int load_values_fits(const std::string &path);

// Reports `text` at severity "E" through the message library.
void error(const std::string &text);

// `text` as kwtool's lines show it: printable ASCII and valid UTF-8 as they are, every
// byte a terminal would act on (a newline among them) and every byte of no valid UTF-8
// character escaped, as the message lines show them (MSGRPT_shown_text).
std::string shown_text(std::string_view text);
// `text` as shown_text shows it, with the characters that HTML and XML give a meaning
// written as character references, so that it can never become markup.
std::string markup_text(std::string_view text);
// Writes `line` to standard output as shown_text shows it, then a newline.
void print_line(std::string_view line);

// kwtool's message sink: every shown message goes to standard error as the message
// library's own sink writes it (a line per message, each line led by its letter),
// and the errors ("E") are counted and their first texts kept, so that a run can tell
// what went wrong while it ran.
void install_message_sink();
// Prints and counts one message as that sink does, for sinks of a subcommand's own.
void tool_message(char severity, const char *text);
// The number of errors reported since the sink was installed.
int error_count();
// The text of the first error reported after `mark` (an error_count() taken before),
// or "" when there was none.
std::string first_error_since(int mark);

// The instruments with rows in the tables `tables` names (KW_DB_KEYWORD_ROWS,
// KW_DB_LAYOUT_ROWS or both) of the keyword database that DSQUERY and QUEX_DB name,
// appended to `out` in order; false after the database client's messages.
bool database_instruments(int tables, std::vector<std::string> &out);

// Sets DSQUERY and QUEX_DB from --server and --database; returns the database's name
// for messages.
std::string use_database(const Source &source);

// The instrument codes a definitions or layout file holds, through its names file, by
// the library's rule (KW_read_fixed_columns without instruments), in order of first
// appearance. False after the library's messages when the file cannot be read.
bool file_instruments(const std::string &names, bool layouts, std::vector<std::string> &out);

// Refuses (a usage error) an instrument code that is empty or longer than 3 characters.
void validate_instrument_codes(const std::vector<std::string> &codes);

// "a, b, c", or `none` for no name.
std::string joined(const std::vector<std::string> &names, const char *none = "none");

// Adds --primary, --extension and --table, where write places the headers of a file
// (and verify expects them), with the one description both show.
void add_placement_options(CLI::App &cmd, std::string &primary, std::vector<std::string> &extensions,
                           std::string &table);

// The layouts a placement names: its extensions, then the primary and the table when
// given.
std::vector<std::string> placement_layouts(const std::string &primary, const std::vector<std::string> &extensions,
                                           const std::string &table);

// Whether every layout of `names` is loaded; find_layout reports the first that is not.
bool layouts_found(const Source &source, const std::vector<std::string> &names);

// The library's plan of a placement (KW_plan_new_flags with `flags`); null when a layout
// is not loaded.
KW_PLAN *placement_plan(const std::string &primary, const std::vector<std::string> &extensions,
                        const std::string &table, int flags);

// Subcommands: each registers itself on `app` and returns a runner for after parsing.
struct Subcommand {
  CLI::App *cmd;
  std::function<int()> run;
};
Subcommand add_write(CLI::App &app);
Subcommand add_dump(CLI::App &app);
Subcommand add_check(CLI::App &app);
Subcommand add_list(CLI::App &app);
Subcommand add_verify(CLI::App &app);
Subcommand add_doc(CLI::App &app);
Subcommand add_diff(CLI::App &app);
#ifdef KWTOOL_HAVE_IMPORT
Subcommand add_import(CLI::App &app);
#endif

}  // namespace kwtool
