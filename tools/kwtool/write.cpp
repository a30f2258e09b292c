// kwtool write: loads a keyword source and values and writes the named headers to a FITS file.
#include <fitsio.h>

#include <cstdio>
#include <filesystem>

#include "fits_public.h"
#include "kw_public.h"
#include "tool.h"

namespace kwtool {
namespace {

struct WriteOptions {
  Source source;
  std::string values;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;
  std::string output;
  bool force = false;
};

WriteOptions opt;

std::string fits_error() {
  int code = FITS_err();
  return "FITS error: " + std::to_string(code) + ": " + FITS_errmsg(code);
}

// What the written file holds, read back with CFITSIO: header units, header cards
// (END not counted) and rows of its binary tables.
struct Contents {
  int headers = 0;
  long cards = 0;
  long rows = 0;
};

bool read_back(const std::string &path, Contents &out) {
  fitsfile *f = nullptr;
  int status = 0;
  int hdus = 0;
  if (fits_open_file(&f, path.c_str(), READONLY, &status) == 0 && fits_get_num_hdus(f, &hdus, &status) == 0) {
    for (int i = 1; i <= hdus && status == 0; ++i) {
      int type = 0, nkeys = 0, more = 0;
      fits_movabs_hdu(f, i, &type, &status);
      fits_get_hdrspace(f, &nkeys, &more, &status);
      out.cards += nkeys;
      if (type == BINARY_TBL && status == 0) {
        long nrows = 0;
        fits_get_num_rows(f, &nrows, &status);
        out.rows += nrows;
      }
    }
    out.headers = hdus;
  }
  int close_status = 0;
  if (f != nullptr) fits_close_file(f, &close_status);
  if (status != 0) {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    error("Cannot read back " + path + ": " + text);
    return false;
  }
  return true;
}

// Writes every header into the open file. False after an error message.
bool write_all(FITS_ID fits, int frames) {
  if (!opt.primary.empty() && KW_write_keywords(fits, opt.primary.c_str(), 0) != 1) return false;
  for (int frame = 1; frame <= frames; ++frame) {
    for (const auto &name : opt.extensions) {
      if (FITS_new_image(fits) != 1) {
        error("Cannot start an image extension in " + opt.output + ": " + fits_error());
        return false;
      }
      if (KW_write_keywords(fits, name.c_str(), frame - 1) != 1) return false;
    }
  }
  if (opt.table.empty()) return true;
  if (FITS_new_table(fits) != 1) {
    error("Cannot start a binary table in " + opt.output + ": " + fits_error());
    return false;
  }
  if (KW_tform_keywords(fits, opt.table.c_str()) != 1) {
    error("Cannot write the columns of table " + opt.table + " to " + opt.output);
    return false;
  }
  for (int frame = 1; frame <= frames; ++frame) {
    if (KW_tform_row(fits, frame - 1, opt.table.c_str()) != 1) {
      error("Cannot write row " + std::to_string(frame) + " of table " + opt.table + " to " + opt.output);
      return false;
    }
  }
  return true;
}

int run() {
  validate_source(opt.source, true);
  if (opt.primary.empty() && opt.extensions.empty() && opt.table.empty()) {
    throw UsageError{"Nothing to write: give --primary, --extension or --table"};
  }
  std::error_code ec;
  if (!opt.force && std::filesystem::exists(opt.output, ec)) {
    error(opt.output + " exists; give --force to overwrite it");
    return kFailed;
  }
  if (!load_source(opt.source)) return kFailed;
  int frames = 0;
  if (!opt.values.empty()) {
    frames = load_values(opt.values);
    if (frames < 0) return kFailed;
  }
  if (frames < 1) frames = 1;

  // Every named layout must exist before the file is touched.
  std::vector<std::string> names = opt.extensions;
  if (!opt.primary.empty()) names.push_back(opt.primary);
  if (!opt.table.empty()) names.push_back(opt.table);
  for (const auto &name : names) {
    if (KW_find_header(name.c_str()) == nullptr) {
      error("No header layout named " + name + " in the loaded layouts");
      return kFailed;
    }
  }

  FITS_ID fits = 0;
  if (FITS_create(opt.output.c_str(), opt.force ? 1 : 0, &fits) != 1) {
    error("Cannot create " + opt.output + ": " + fits_error());
    return kFailed;
  }
  bool ok = write_all(fits, frames);
  if (FITS_close(fits) != 1) {
    error("Cannot close " + opt.output + ": " + fits_error());
    ok = false;
  }
  Contents contents;
  if (ok) ok = read_back(opt.output, contents);
  if (!ok) {
    // A partly written file would pass for a finished one.
    std::filesystem::remove(opt.output, ec);
    return kFailed;
  }
  std::printf("wrote %s: %d headers, %ld cards, %ld rows\n", opt.output.c_str(), contents.headers, contents.cards,
              contents.rows);
  KW_free();
  return kOk;
}

}  // namespace

Subcommand add_write(CLI::App &app) {
  auto *cmd = app.add_subcommand("write", "Load definitions, layouts and values, and write a FITS file");
  add_source_options(*cmd, opt.source, true);
  cmd->add_option("--values", opt.values, "Keyword values file");
  cmd->add_option("--primary", opt.primary, "Layout written into the primary header, group number 0");
  cmd->add_option("--extension", opt.extensions,
                  "Layout written as one image extension per frame (group number frame - 1); repeatable");
  cmd->add_option("--table", opt.table, "Layout written as a binary table with one row per frame");
  cmd->add_option("-o,--output", opt.output, "FITS file to write")->required();
  cmd->add_flag("--force", opt.force, "Overwrite an existing output file");
  return {cmd, run};
}

}  // namespace kwtool
