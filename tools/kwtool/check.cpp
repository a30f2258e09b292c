// kwtool check: reads a keyword source (text-route files or the keyword database) and a
// values file, and reports what would load or write silently wrong, by file and line.
// The checks are the library's (KW_check_text_source, KW_check_database_source,
// KW_check_values_file); this prints their findings.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {
namespace {

struct CheckOptions {
  Source source;
  std::string values;
  std::vector<std::string> tables;
};

CheckOptions opt;

// Prints the findings of `list` from `from` on, one line each: "file:line: text", or
// "source: text" for a database row.
void print_findings(const KW_FINDINGS *list, int from) {
  for (int i = from; i < KW_findings_count(list); ++i) {
    const KW_FINDING *f = KW_findings_at(list, i);
    std::string where = f->source;
    if (f->line > 0) where += ":" + std::to_string(f->line);
    print_line(where + ": " + f->text);
  }
}

bool check_values(KW_FINDINGS *list, const KW_CHECK_OPTIONS &options, const std::string &path) {
  const bool standard_input = path == "-";
  FILE *f = standard_input ? stdin : std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    error("Cannot open values file " + path + ": " + std::strerror(errno));
    return false;
  }
  const int before = KW_findings_count(list);
  const bool read = KW_check_values_file(f, values_name(path).c_str(), &options, list) == 1;
  if (!standard_input) std::fclose(f);
  print_findings(list, before);
  if (!read) error("Failed to read values file " + values_name(path));
  return read;
}

int run() {
  validate_source(opt.source, opt.source.db);
  std::vector<const char *> tables;
  for (const auto &t : opt.tables) tables.push_back(t.c_str());
  KW_CHECK_OPTIONS options{};
  options.tables = tables.data();
  options.table_count = static_cast<int>(tables.size());
  options.raw_words = MSGRPT_is_shown("I");

  std::vector<const char *> names;
  for (const auto &name : opt.source.instruments) names.push_back(name.c_str());
  const int count = static_cast<int>(names.size());
  KW_FINDINGS *list = KW_findings_new();
  int loaded;
  if (opt.source.db) {
    use_database(opt.source);
    loaded = KW_check_database_source(names.data(), count, &options, list);
  } else {
    loaded = KW_check_text_source(opt.source.defs.c_str(), opt.source.layouts.c_str(), names.data(), count, &options,
                                  list);
  }
  print_findings(list, 0);
  bool ok = loaded == 1;
  if (ok && !opt.values.empty()) ok = check_values(list, options, opt.values);
  const int found = KW_findings_count(list);
  KW_findings_free(list);
  if (!ok) return kFailed;
  KW_free();
  print_line(std::to_string(found) + (found == 1 ? " finding" : " findings"));
  return found == 0 ? kOk : kFailed;
}

}  // namespace

Subcommand add_check(CLI::App &app) {
  auto *cmd = app.add_subcommand("check", "Report what in a keyword source and a values file would go silently wrong");
  add_source_options(*cmd, opt.source, true);
  cmd->add_option("--values", opt.values, "Keyword values file to check against the definitions; - reads standard input");
  cmd->add_option("--table", opt.tables, "Layout written as a binary table: its column names are checked; repeatable");
  return {cmd, run};
}

}  // namespace kwtool
