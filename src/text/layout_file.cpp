// The header layout file: for each layout line of one instrument, the definitions of
// its instrument and keyword group code appended to the named header.
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/aside.h"
#include "text/fixed_columns.h"

namespace {

int load_headers(const char *filename, const char *instrument) {
  kw::text::DataFile data(filename, KW_LAYOUT_FILE);
  if (!data.ok()) return -1;
  const int *offset = data.offset();
  const int *len = data.len();

  // The layouts are built on an empty header list, which takes the place of the list
  // before only once the file has been read to its end: a failed read leaves the
  // header list (and what KW_save_order keeps) as it was.
  kw::store::HeaderListAside before;
  int count = 0;
  kw::text::LayoutFields f;
  // The newline stays in the line: a field that reaches it keeps it. A physical line
  // is one line: what lies past the line width is dropped.
  while (data.next()) {
    const char *line = data.line();
    const std::size_t line_len = data.length();
    kw::text::cut_layout_instrument(line, line_len, offset, len, f);
    MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s %s\n", f.instrument, instrument);
    if (!kw::text::layout_selects(f.instrument, instrument)) continue;
    kw::text::cut_layout_rest(line, line_len, offset, len, f);

    for (KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing inst: %s|%s|\n", info->instrument, f.inst);
      MSGRPT_printf(MSGRPT_stderr, "D", "comparing group: %s|%s|\n", info->group, f.group);
      if (info->instrument[0] == f.inst[0] && info->group[0] == f.group[0] &&
          std::strcmp(info->instrument, f.inst) == 0 && std::strcmp(info->group, f.group) == 0) {
        KW_save_order(f.header, count, info);
        ++count;
      }
    }
  }
  if (!data.finish()) return -1;  // a read error is no end of file
  if (count > 0) before.drop();   // the new list stays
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
  return kw::Call::run("KW_load_headers", -1, [](int r) { return r != 1; },
                       [&] { return load_headers(filename, instrument); });
}

}  // extern "C"
