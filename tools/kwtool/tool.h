// Shared pieces of kwtool: exit statuses, the keyword source options and their loading.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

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

// Loads the keyword table, the definitions and the layouts. False after an error
// message naming what failed.
bool load_source(const Source &source);

// Loads the keyword table and the definitions of the text route only.
bool load_definitions(const Source &source);

// Reads a keyword values file into the store. The highest frame number, or -1 after
// an error message.
int load_values(const std::string &path);

// Reports `text` at severity "E" through the message library.
void error(const std::string &text);

// Subcommands: each registers itself on `app` and returns a runner for after parsing.
struct Subcommand {
  CLI::App *cmd;
  std::function<int()> run;
};
Subcommand add_write(CLI::App &app);
Subcommand add_dump(CLI::App &app);
Subcommand add_check(CLI::App &app);
#ifdef KWTOOL_HAVE_IMPORT
Subcommand add_import(CLI::App &app);
#endif

}  // namespace kwtool
