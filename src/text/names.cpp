// Names files: reading the data file's path and the column of every field, then
// opening the data file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "mparse.h"
#include "msgrpt.h"
#include "strutil.h"
#include "text/text.h"

namespace {

using kw::report_error;

// Reads "<field>.OFFSET" and "<field>.SIZE" into `*offset` and `*len`. Returns false
// after reporting the first key, in that order, that is missing or out of range.
bool read_columns(MPARSE *obj, const char *fname, const char *field, int *offset, int *len) {
  char comment[MPARSE_COMMENT_SIZE];
  int recnum = 0;
  std::vector<char> offset_key(std::strlen(field) + sizeof ".OFFSET");
  std::vector<char> size_key(std::strlen(field) + sizeof ".SIZE");
  STR_concat_c(offset_key.data(), field, ".OFFSET", "");
  STR_concat_c(size_key.data(), field, ".SIZE", "");
  // A value that is no integer is the parser's to report: its text comes first.
  bool have_offset = MPARSE_get_i4value_c(obj, offset_key.data(), offset, comment, &recnum) == 0;
  if (!have_offset) kw::note_error(MPARSE_last_error());
  bool have_size = MPARSE_get_i4value_c(obj, size_key.data(), len, comment, &recnum) == 0;
  if (!have_size) kw::note_error(MPARSE_last_error());
  if (!have_offset || !have_size) {
    report_error(kw::format("Unable to find %s in %s", !have_offset ? offset_key.data() : size_key.data(), fname));
    return false;
  }
  if (*offset < 0) {
    report_error(kw::format("Invalid value %d of %s in %s: it must not be negative", *offset, offset_key.data(), fname));
    return false;
  }
  if (*len < 0 || *len > kw::text::kMaxFieldWidth) {
    report_error(kw::format("Invalid value %d of %s in %s: it must be 0 to %d", *len, size_key.data(), fname,
                            kw::text::kMaxFieldWidth));
    return false;
  }
  return true;
}

}  // namespace

namespace kw::text {

FILE *open_names(const char *fname, char **fields, int *offset, int *len, std::string &data_path) {
  errno = 0;  // so that a failure without a system cause reports no stale system text
  MPARSE kw_obj = nullptr;
  MPARSE_SEARCH kw_context = nullptr;
  if (MPARSE_init_c(fname, "=", "!", &kw_obj, &kw_context) != 0) {
    kw::note_error(MPARSE_last_error());  // why the parser refused the file
    return nullptr;
  }

  std::vector<char> filename(MPARSE_VALUE_SIZE);
  char comment[MPARSE_COMMENT_SIZE];
  int recnum = 0;
  if (MPARSE_get_value_c(&kw_obj, "FILENAME", filename.data(), comment, &recnum) != 0) {
    report_error(kw::format("Unable to find FILENAME in %s", fname));
    MPARSE_end(&kw_obj, &kw_context);
    return nullptr;
  }
  for (int i = 0; fields != nullptr && fields[i] != nullptr; ++i) {
    if (offset == nullptr || len == nullptr || !read_columns(&kw_obj, fname, fields[i], &offset[i], &len[i])) {
      MPARSE_end(&kw_obj, &kw_context);
      return nullptr;
    }
  }
  MPARSE_end(&kw_obj, &kw_context);

  errno = 0;
  FILE *fp = OSFILE_stretch_fopen(filename.data(), "r");
  if (fp == nullptr) {
    kw::note_error(MPARSE_last_error());  // a path the opener could not expand
    report_error(std::string("Failed to open ") + filename.data());
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
    kw::note_system_reason();
    return nullptr;
  }
  data_path = filename.data();
  return fp;
}

void report_long_line(const std::string &data_path, long number) {
  MSGRPT_printf(MSGRPT_stderr, "W", "Line %ld of %s is longer than %d characters; the rest of it is ignored\n", number,
                data_path.c_str(), kDataLineSize - 1);
}

}  // namespace kw::text

extern "C" {

FILE *KW_open_names(const char *fname, char **fields, int *offset, int *len) {
  kw::Call call("KW_open_names");
  if (fname == nullptr) {
    call.failed();
    return nullptr;
  }
  FILE *fp = kw::guard<FILE *>(nullptr, [&] {
    std::string data_path;
    return kw::text::open_names(fname, fields, offset, len, data_path);
  });
  if (fp == nullptr) call.failed();
  return fp;
}

}  // extern "C"
