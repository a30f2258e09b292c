// kwtool write: loads a keyword source and values and writes the named headers to a FITS file.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fits_public.h"
#include "kw_public.h"
#include "tool.h"

namespace kwtool {
namespace {

struct WriteOptions {
  Source source;
  std::string values;
  std::string values_fits;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  std::string output;
  bool force = false;
  bool strict = false;
  bool checksum = false;
  bool no_extver = false;
};

WriteOptions opt;

std::string fits_error() { return KW_fits_error(); }

// What the written file holds, read back through the FITS layer: header units, header
// cards (END not counted) and rows of its binary tables.
struct Contents {
  int headers = 0;
  long cards = 0;
  long rows = 0;
};

// One pass over the headers of the file as it lies on disk.
bool read_back(const std::string &path, Contents &out) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) {
    error("Cannot read back " + path + ": " + fits_error());
    return false;
  }
  const bool ok = FITS_count_contents(fits, &out.headers, &out.cards, &out.rows) == 1;
  if (!ok) error("Cannot read back " + path + ": " + fits_error());
  FITS_close(fits);
  return ok;
}

// SIGINT, SIGTERM and SIGHUP while the file is written remove its temporary file, then
// end the process as the signal would have.
extern "C" void remove_output_and_die(int sig) {
  FITS_remove_temporary_files();
  raise(sig);  // the handler was reset: the default action now ends the process
}

// Besides, SIGXFSZ is ignored: a write beyond a file-size limit then fails (EFBIG) as a
// write to a full disk does, and the write is abandoned with a message, the temporary
// file removed, instead of the process ending without a word and leaving it behind.
void remove_output_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_output_and_die;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

// Refuses an output that FITS_create would refuse, before anything is loaded.
bool output_usable() {
  struct stat st;
  if (lstat(opt.output.c_str(), &st) != 0) return true;  // FITS_create reports what else is wrong
  if (S_ISLNK(st.st_mode)) {
    error(opt.output + " is a symbolic link; give the path of the file itself");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const char *kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                     : "not a regular file";
    error(opt.output + " is " + kind + "; the output must be a regular file");
    return false;
  }
  if (!opt.force) {
    error(opt.output + " exists; give --force to overwrite it");
    return false;
  }
  return true;
}

// Holds every value about to be written against its definition and reports the
// findings at "W". Returns their number, or -1 after the library's error.
int report_findings(const KW_PLAN *plan, int frames) {
  KW_FINDINGS *found = KW_findings_new();
  int count = KW_check_product(plan, frames, found);
  if (count >= 0) KW_report_findings(found, 3);
  KW_findings_free(found);
  return count;
}

// With --strict, a finding or an error of the library since `mark` fails the job.
bool strict_refuses(int findings, int mark) {
  if (!opt.strict) return false;
  const int errors = error_count() - mark;
  if (findings == 0 && errors == 0) return false;
  std::string what;
  if (findings > 0) what = std::to_string(findings) + (findings == 1 ? " finding" : " findings");
  if (errors > 0) {
    what += (what.empty() ? "" : " and ") + std::to_string(errors) + (errors == 1 ? " error" : " errors");
  }
  error("--strict: " + what + "; " + opt.output + " is not written");
  return true;
}

int run() {
  validate_source(opt.source, true);
  if (opt.primary.empty() && opt.extensions.empty() && opt.table.empty()) {
    throw UsageError{"Nothing to write: give --primary, --extension or --table"};
  }
  if (opt.output == "-") throw UsageError{"kwtool write writes a FITS file, not standard output: give -o a file name"};
  const int mark = error_count();
  if (!output_usable()) return kFailed;
  if (!load_source(opt.source)) return kFailed;
  int frames = 0;
  if (!opt.values_fits.empty()) {  // first, so that the values file's cards win
    frames = load_values_fits(opt.values_fits);
    if (frames < 0) return kFailed;
  }
  if (!opt.values.empty()) {
    int file_frames = load_values(opt.values);
    if (file_frames < 0) return kFailed;
    frames = std::max(frames, file_frames);
  }
  if (frames < 1) frames = 1;

  // Every named layout must exist before the file is touched.
  if (!layouts_found(opt.source, placement_layouts(opt.primary, opt.extensions, opt.table))) return kFailed;
  std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)> plan(
      placement_plan(opt.primary, opt.extensions, opt.table,
                     (opt.no_extver ? 0 : KW_PLAN_EXTVER) | (opt.checksum ? KW_PLAN_CHECKSUM : 0)),
      KW_plan_free);
  if (plan == nullptr) return kFailed;
  const int findings = report_findings(plan.get(), frames);
  if (findings < 0 || strict_refuses(findings, mark)) return kFailed;

  // The file is built beside the output and takes its place only when complete: a
  // failure or a signal leaves an earlier file as it was.
  remove_output_on_signals();
  FITS_ID fits = 0;
  if (FITS_create(opt.output.c_str(), opt.force ? 1 : 0, &fits) != 1) {
    error("Cannot create " + opt.output + ": " + fits_error());
    return kFailed;
  }
  if (KW_write_product(fits, plan.get(), frames, opt.output.c_str()) != 1 || strict_refuses(0, mark)) {
    FITS_abandon(fits);
    return kFailed;
  }
  // What the file holds, as the layer counted it while writing; read back when it
  // cannot tell.
  Contents contents;
  const bool counted = FITS_written_contents(fits, &contents.headers, &contents.cards, &contents.rows) == 1;
  if (FITS_close(fits) != 1) {
    error("Cannot write " + opt.output + ": " + fits_error());
    return kFailed;
  }
  if (!counted && !read_back(opt.output, contents)) return kFailed;
  std::printf("wrote %s: %d header%s, %ld card%s, %ld row%s, %d finding%s\n", opt.output.c_str(), contents.headers,
              contents.headers == 1 ? "" : "s", contents.cards, contents.cards == 1 ? "" : "s", contents.rows,
              contents.rows == 1 ? "" : "s", findings, findings == 1 ? "" : "s");
  KW_free();
  return kOk;
}

}  // namespace

void add_placement_options(CLI::App &cmd, std::string &primary, std::vector<std::string> &extensions,
                           std::string &table) {
  cmd.add_option("--primary", primary, "Layout written into the primary header, group number 0");
  cmd.add_option("--extension", extensions,
                 "Layout written as one image extension per frame (group number frame - 1); repeatable");
  cmd.add_option("--table", table, "Layout written as a binary table with one row per frame");
}

std::vector<std::string> placement_layouts(const std::string &primary, const std::vector<std::string> &extensions,
                                           const std::string &table) {
  std::vector<std::string> names = extensions;
  if (!primary.empty()) names.push_back(primary);
  if (!table.empty()) names.push_back(table);
  return names;
}

bool layouts_found(const Source &source, const std::vector<std::string> &names) {
  for (const auto &name : names)
    if (!find_layout(source, name)) return false;
  return true;
}

KW_PLAN *placement_plan(const std::string &primary, const std::vector<std::string> &extensions,
                        const std::string &table, int flags) {
  std::vector<const char *> names;
  for (const auto &name : extensions) names.push_back(name.c_str());
  return KW_plan_new_flags(primary.c_str(), names.data(), static_cast<int>(names.size()), table.c_str(), flags);
}

Subcommand add_write(CLI::App &app) {
  auto *cmd = app.add_subcommand("write", "Load definitions, layouts and values, and write a FITS file");
  add_source_options(*cmd, opt.source, true);
  cmd->add_option("--values", opt.values, "Keyword values file; - reads standard input");
  cmd->add_option("--values-fits", opt.values_fits,
                  "FITS file whose header n gives the values of frame n (group number n - 1), up to 400; read "
                  "before --values");
  add_placement_options(*cmd, opt.primary, opt.extensions, opt.table);
  cmd->add_option("-o,--output", opt.output, "FITS file to write")->required();
  cmd->add_flag("--force", opt.force, "Overwrite an existing output file");
  cmd->add_flag("--strict", opt.strict,
                "Fail, writing nothing, on any finding about the values or any error of the library");
  cmd->add_flag("--checksum", opt.checksum,
                "Write CHECKSUM and DATASUM into every header, after everything else (CFITSIO's checksum routines)");
  cmd->add_flag("--no-extver", opt.no_extver,
                "Give no EXTVER to image extensions that share an EXTNAME (the files of earlier versions)");
  cmd->footer(
      "An image extension whose EXTNAME another image extension of the file has too gets EXTVER =\n"
      "its frame right after EXTNAME (unless its layout names EXTVER), so that readers can tell\n"
      "('SCI', 2) from ('SCI', 1); --no-extver writes the files of earlier versions byte for byte.");
  return {cmd, run};
}

}  // namespace kwtool
