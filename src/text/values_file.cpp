// The keyword values file: card images divided into frames, stored as value text, raw
// value and quality per keyword and group number.
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/card.h"
#include "store/name_compare.h"
#include "store/search.h"
#include "store/store.h"
#include "strutil.h"
#include "text/text.h"
#include "text/values_lines.h"

namespace {

using namespace kw::text::values;

void store_card(char *line, std::size_t line_len, int frame) {
  CardText c;
  if (!parse_card(line, line_len, c)) {
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to parse line: %s\n", line);
    kw::note_error(std::string("Failed to parse line: ") + line);
    return;
  }
  const int index = kw::store::search(c.name, kw::store::SearchKey(c.head, c.through));
  if (index == -1) {
    MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", c.name);
    return;
  }
  // KW_set_value, KW_set_raw and KW_set_quality, in that order. The entry found bears
  // the card's name, whose words are at hand.
  kw::store::set_card(index, frame == 0 ? 0 : frame - 1, c.value, c.copied, c.raw, c.quality, c.head,
                      c.through != 0 ? c.through : ~std::uint64_t{0});
}

int load_keyword_values(FILE *fptr, bool *read_failed) {
  int frame = 0;
  int highest = 0;
  LineReader reader(fptr);
  // A physical line is one card or frame line: what lies past the line width is
  // dropped, never taken as a line of its own.
  bool dropped_text = false;
  long number = 1;
  std::size_t len = 0;
  for (char *line; (line = reader.next(&len, &dropped_text)) != nullptr; ++number) {
    if (dropped_text) {
      MSGRPT_printf(MSGRPT_stderr, "W",
                    "Line %ld of the keyword values file is longer than %d characters; the rest of it is ignored\n",
                    number, kLineSize - 1);
    }
    if (const char *mark = frame_mark(line, len)) {
      if (read_frame_number(mark + kDelimiterLength, &frame) && frame > highest) highest = frame;
    }
    if (!is_card_line(line, len)) continue;
    store_card(line, len, frame);
  }
  if (std::ferror(fptr)) {  // a read error is no end of file: say that the values stop short
    if (reader.read_failed()) errno = reader.read_errno();  // as the failed read left it
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to read the keyword values file after frame %d\n", frame);
    kw::note_error(kw::format("Failed to read the keyword values file after frame %d", frame));
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
    kw::note_system_reason();
    *read_failed = true;
  }
  return highest;
}

}  // namespace

extern "C" {

int KW_load_keyword_values(FILE *fptr) {
  kw::Call call("KW_load_keyword_values");
  if (fptr == nullptr) {
    MSG_append_c("E", "KW_load_keyword_values: no values file (null stream)");
    kw::note_error("KW_load_keyword_values: no values file (null stream)");
    call.failed();
    return 0;
  }
  bool read_failed = false;
  const int highest = kw::guard(0, [&] { return load_keyword_values(fptr, &read_failed); });
  if (read_failed) call.failed();
  return highest;
}

int KW_parse_values_line(const char *line, int length, KW_VALUES_CARD *card) {
  if (card == nullptr) return 0;
  std::memset(card, 0, sizeof *card);
  if (line == nullptr || length < 0) length = 0;
  // The line as the reader hands it over: at most 255 characters, ended at a NUL, in a
  // buffer the card rule may read whole.
  char buffer[kLineSize + 64] = {};
  const std::size_t taken = strnlen(line != nullptr ? line : "", std::min<std::size_t>(length, kLineSize - 1));
  if (taken > 0) std::memcpy(buffer, line, taken);
  if (const char *mark = frame_mark(buffer, taken)) {
    card->frame_line = 1;
    card->frame_read = read_frame_number(mark + kDelimiterLength, &card->frame) ? 1 : 0;
  }
  if (!is_card_line(buffer, taken)) return 0;
  card->card = 1;
  // The column-30 test looks at the line before the raw-value rule changes it.
  char kept[kLineSize] = {};
  std::memcpy(kept, buffer, taken);
  CardText c;
  const bool parsed = parse_card(buffer, taken, c);
  kw::copy_field(card->keyword, c.name);
  if (!parsed) return -1;
  card->parsed = 1;
  kw::copy_field(card->value, sizeof card->value, c.value, c.copied);
  card->quality = c.quality;
  card->raw_value = c.raw;
  card->fixed_width = c.fixed ? 1 : 0;
  card->cut_at_30 = c.fixed && cut_at_30(kept, taken) ? 1 : 0;
  return 1;
}

}  // extern "C"
