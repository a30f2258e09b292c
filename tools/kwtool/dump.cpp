// kwtool dump: loads a keyword source (and values) and prints the store's diagnostic dumps.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace kwtool {
namespace {

struct DumpOptions {
  Source source;
  std::string values;
  std::string values_fits;
};

DumpOptions opt;

// During a dump its debug lines go to standard output as they are formatted, their
// newlines at the start and the end kept, what lies between shown as kwtool's lines
// show it (a value's bytes never reach the terminal raw); every other message goes to
// standard error as kwtool's sink writes it.
void dump_sink(char severity, const char *text, void *) {
  if (severity == 'D') {
    const std::string_view all(text);
    const std::size_t begin = std::min(all.find_first_not_of('\n'), all.size());
    const std::size_t end = all.find_last_not_of('\n') + 1;  // 0 when only newlines
    const std::string out = end > begin ? std::string(all.substr(0, begin)) + shown_text(all.substr(begin, end - begin)) +
                                              std::string(all.substr(end))
                                        : std::string(all);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return;
  }
  tool_message(severity, text);
}

// Runs `dump` with every debug message shown and routed to standard output.
void print_dump(void (*dump)()) {
  const char level[2] = {MSGRPT_get_level(), '\0'};
  MSGRPT_set_level("D");
  MSGRPT_set_sink(dump_sink, nullptr);
  dump();
  install_message_sink();
  MSGRPT_set_level(level);
}

int run() {
  validate_source(opt.source, true);
  if (!load_source(opt.source)) return kFailed;
  if (!opt.values_fits.empty() && load_values_fits(opt.values_fits) < 0) return kFailed;
  if (!opt.values.empty() && load_values(opt.values) < 0) return kFailed;
  print_dump(KW_dump_definitions);
  if (!opt.values.empty() || !opt.values_fits.empty()) print_dump(KW_dump_values);
  std::fflush(stdout);
  KW_free();
  return kOk;
}

}  // namespace

Subcommand add_dump(CLI::App &app) {
  auto *cmd = app.add_subcommand("dump", "Load definitions and layouts (and values) and print them");
  add_source_options(*cmd, opt.source, true);
  cmd->add_option("--values", opt.values, "Keyword values file; adds the dump of the values");
  cmd->add_option("--values-fits", opt.values_fits,
                  "FITS file whose header n gives the values of frame n, up to 400, read before --values; adds "
                  "the dump of the values");
  return {cmd, run};
}

}  // namespace kwtool
