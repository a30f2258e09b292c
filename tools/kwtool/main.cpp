// kwtool's entry point: the option parser, the message level and the exit statuses.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "kw_public.h"
#include "msgrpt.h"
#include "tool.h"

namespace {

// -q shows errors only; without -v the tool shows warnings and errors, -v adds
// information and -vv debug messages. MSGRPT_LEVEL holds when neither is given.
void set_message_level(int verbose, bool quiet) {
  if (quiet) {
    MSGRPT_set_level("E");
  } else if (verbose >= 2) {
    MSGRPT_set_level("D");
  } else if (verbose == 1) {
    MSGRPT_set_level("I");
  } else if (std::getenv("MSGRPT_LEVEL") == nullptr) {
    MSGRPT_set_level("W");
  }
}

int run(int argc, char **argv) {
  CLI::App app{"kwtool: load keyword definitions, header layouts and values, write FITS headers and verify them; document and compare dictionaries and products.", "kwtool"};
  app.set_version_flag("--version", std::string("kwtool ") + KW_version());
  app.require_subcommand(1, 1);
  app.fallthrough();
  // A parse error quotes the arguments: they are shown as kwtool's lines show them.
  app.failure_message([](const CLI::App *failed, const CLI::Error &e) {
    std::string text;
    for (const std::string &line : CLI::detail::split(CLI::FailureMessage::simple(failed, e), '\n')) {
      if (!line.empty()) text += kwtool::shown_text(line) + "\n";
    }
    return text;
  });
  int verbose = 0;
  bool quiet = false;
  auto *v = app.add_flag("-v,--verbose", verbose, "More messages: -v information, -vv debug");
  app.add_flag("-q,--quiet", quiet, "Errors only")->excludes(v);

  std::vector<kwtool::Subcommand> subs{kwtool::add_write(app), kwtool::add_dump(app), kwtool::add_check(app),
                                      kwtool::add_list(app), kwtool::add_verify(app),
                                      kwtool::add_doc(app), kwtool::add_diff(app)};
#ifdef KWTOOL_HAVE_IMPORT
  subs.push_back(kwtool::add_import(app));
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    int code = app.exit(e);
    return code == 0 ? kwtool::kOk : kwtool::kUsage;
  }
  set_message_level(verbose, quiet);
  kwtool::install_message_sink();
  for (auto &sub : subs) {
    if (!sub.cmd->parsed()) continue;
    try {
      return sub.run();
    } catch (const kwtool::UsageError &e) {
      std::fprintf(stderr, "%s\nRun with --help for more information.\n", kwtool::shown_text(e.text).c_str());
      return kwtool::kUsage;
    }
  }
  return kwtool::kUsage;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kwtool: %s\n", e.what());
    return kwtool::kFailed;
  }
}
