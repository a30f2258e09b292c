// The header layout file: for each layout line of one instrument, the definitions of
// its instrument and keyword group code appended to the named header.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "strutil.h"
#include "text/text.h"

namespace {

using kw::text::cut_field;
using kw::text::kDataLineSize;
using kw::text::kFieldSize;

// The field list of a layout file, in the order of the column tables.
enum Field { INSTRUMENT, HEADER, ORDER, INST, GROUP, kNumFields };
const char *const kFieldNames[] = {"INSTRUMENT", "HEADER", "ORDER", "INST", "GROUP", nullptr};

// INST and GROUP are compared in 12-character texts, HEADER names a header.
constexpr std::size_t kCodeSize = 12;

int load_headers(const char *filename, const char *instrument) {
  int offset[kNumFields] = {};
  int len[kNumFields] = {};
  std::string data_path;
  FILE *fp = kw::text::open_names(filename, const_cast<char **>(kFieldNames), offset, len, data_path);
  if (fp == nullptr) {
    std::string text = std::string("Failed to open ") + filename;
    MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr);
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
    return -1;
  }

  int count = 0;
  char line[kDataLineSize];
  char field[kFieldSize + 1];
  char header[kFieldSize + 1];  // whole: KW_save_order cuts it, with a warning
  char inst[kCodeSize];
  char group[kCodeSize];
  // The newline stays in the line: a field that reaches it keeps it. A physical line
  // is one line: what lies past the line width is dropped.
  bool dropped_text = false;
  for (long number = 1; kw::text::read_line(fp, line, kDataLineSize, &dropped_text); ++number) {
    if (dropped_text) kw::text::report_long_line(data_path, number);
    std::size_t line_len = std::strlen(line);
    cut_field(line, line_len, offset[INSTRUMENT], len[INSTRUMENT], field);
    STR_truncate(field, field, " ");
    MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s %s\n", field, instrument);
    if (std::strncmp(field, instrument, 3) != 0) continue;

    cut_field(line, line_len, offset[HEADER], len[HEADER], field);
    kw::copy_field(header, STR_truncate(field, field, " "));
    cut_field(line, line_len, offset[INST], len[INST], field);
    kw::copy_field(inst, STR_truncate(field, field, " "));
    cut_field(line, line_len, offset[GROUP], len[GROUP], field);
    kw::copy_field(group, STR_truncate(field, field, " "));

    for (KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s|%s|\n", info->instrument, inst);
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing group: %s|%s|\n", info->group, group);
      if (info->instrument[0] == inst[0] && info->group[0] == group[0] && std::strcmp(info->instrument, inst) == 0 &&
          std::strcmp(info->group, group) == 0) {
        KW_save_order(header, count, info);
        ++count;
      }
    }
  }
  if (std::ferror(fp)) {  // a read error is no end of file
    int err = errno;
    std::fclose(fp);
    errno = err;
    kw::text::report_read_failure(filename);
    return -1;
  }
  std::fclose(fp);
  char text[64];
  std::snprintf(text, sizeof text, "found %d keywords in cgg4\n", count);
  MSGRPT_report_c("I", text, &MSGRPT_stderr);
  return 1;
}

}  // namespace

extern "C" {

int KW_load_headers(const char *filename, const char *instrument) {
  if (filename == nullptr) filename = "";
  if (instrument == nullptr) instrument = "";
  return kw::guard(-1, [&] { return load_headers(filename, instrument); });
}

}  // extern "C"
