// The keyword values file: card images divided into frames, stored as value text, raw
// value and quality per keyword and group number.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_internal/internal.h"
#include "kw_pkg/text/text.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "strutil.h"

namespace {

// A line is read with fgets and this size: at most 255 characters of it are parsed.
constexpr int kLineSize = 256;

// Marks a frame line; the frame number follows it.
constexpr char FRAME_DELIMITER[] = ", frame";
constexpr std::size_t kDelimiterLength = sizeof FRAME_DELIMITER - 1;

// Frame numbers above this one count as this one (group number 399).
constexpr int kHighestFrame = KW_MAX_GROUPS;

// The keyword name is taken from the first 8 columns, the value from column 10 on.
constexpr std::size_t kNameColumns = 8;
constexpr int kValueColumn = 10;
// Without a "/" to end it, the value is 20 characters long.
constexpr int kDefaultValueLength = 20;

// The first occurrence of `c` followed by `rest` (of `rest_len` characters) in the
// `len` characters of `text`, or null.
const char *find_after_char(const char *text, std::size_t len, char c, const char *rest, std::size_t rest_len) {
  const char *end = text + len;
  for (const char *p = static_cast<const char *>(std::memchr(text, c, len)); p != nullptr;
       p = static_cast<const char *>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)))) {
    if (static_cast<std::size_t>(end - p - 1) >= rest_len && std::memcmp(p + 1, rest, rest_len) == 0) return p;
  }
  return nullptr;
}

// The frame number after ", frame", as "%d" reads it; false when none can be read.
bool read_frame_number(const char *after, int *frame) {
  char *p = const_cast<char *>(after);
  STR_skip_blank(&p);
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(p, &end, 10);
  if (end == p) return false;
  if (n > kHighestFrame) n = kHighestFrame;
  if (n < INT_MIN + 1) n = INT_MIN + 1;  // so that frame - 1 is still an int
  *frame = static_cast<int>(n);
  return true;
}

// Length of the value text from column 10: up to the first " / ", else up to a last
// "/" followed only by slashes and white space, else 20. Negative when the separator
// stands before column 10.
long value_length(const char *line, std::size_t len) {
  // The first " / " is at the blank before the first "/" that has a blank on each side.
  const char *end = line + len;
  for (const char *p = static_cast<const char *>(std::memchr(line, '/', len)); p != nullptr;
       p = static_cast<const char *>(std::memchr(p + 1, '/', static_cast<std::size_t>(end - p - 1)))) {
    if (p > line && p[-1] == ' ' && p + 1 < end && p[1] == ' ') return (p - 1 - line) - kValueColumn;
  }
  if (const char *slash = static_cast<const char *>(memrchr(line, '/', len))) {
    if (std::strspn(slash, "/ \n\t\r") == static_cast<std::size_t>(end - slash)) return (slash - line) - kValueColumn;
  }
  return kDefaultValueLength;
}

void store_card(char *line, std::size_t line_len, int frame) {
  // Keyword name: the first 8 characters, cut at the first blank.
  char name[KW_KEYWORD_SIZE] = "";
  std::size_t n = 0;
  while (n < kNameColumns && line[n] != '\0' && line[n] != ' ') {
    name[n] = line[n];
    ++n;
  }
  name[n] = '\0';

  long length = value_length(line, line_len);
  if (length < 0) {
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to parse line: %s\n", line);
    return;
  }

  // The value: `length` characters from column 10, fewer when the text ends first.
  char value[kLineSize];
  std::size_t copied = 0;
  if (line_len > static_cast<std::size_t>(kValueColumn)) {
    std::size_t room = line_len - kValueColumn;
    copied = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room;
    std::memcpy(value, line + kValueColumn, copied);
  }
  value[copied] = '\0';
  // Trailing blanks go when the copy reached its full length, position 0 never.
  if (copied == static_cast<std::size_t>(length)) {
    for (std::size_t i = copied; i > 1 && value[i - 1] == ' '; --i) value[i - 1] = '\0';
  }
  const int quality = value[0] != '\0' ? 1 : 0;

  const int raw = kw::text::raw_value(line);

  const int index = KW_access_kw(name);
  if (index == -1) {
    MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", name);
    return;
  }
  const int group = frame == 0 ? 0 : frame - 1;
  KW_set_value(index, group, value);
  KW_set_raw(index, group, raw);
  KW_set_quality(index, group, quality);
}

int load_keyword_values(FILE *fptr) {
  int frame = 0;
  int highest = 0;
  char line[kLineSize];
  // A physical line is one card or frame line: what lies past the line width is
  // dropped, never taken as a line of its own.
  bool dropped_text = false;
  for (long number = 1; kw::text::read_line(fptr, line, kLineSize, &dropped_text); ++number) {
    if (dropped_text) {
      MSGRPT_printf(MSGRPT_stderr, "W",
                    "Line %ld of the keyword values file is longer than %d characters; the rest of it is ignored\n",
                    number, kLineSize - 1);
    }
    std::size_t len = std::strlen(line);
    if (const char *mark = find_after_char(line, len, FRAME_DELIMITER[0], FRAME_DELIMITER + 1, kDelimiterLength - 1)) {
      if (read_frame_number(mark + kDelimiterLength, &frame) && frame > highest) highest = frame;
    }
    if (std::memchr(line, '=', len) == nullptr) continue;
    store_card(line, len, frame);
  }
  if (std::ferror(fptr)) {  // a read error is no end of file: say that the values stop short
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to read the keyword values file after frame %d\n", frame);
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  }
  return highest;
}

}  // namespace

extern "C" {

int KW_load_keyword_values(FILE *fptr) {
  if (fptr == nullptr) {
    MSG_append_c("E", "KW_load_keyword_values: no values file (null stream)");
    return 0;
  }
  return kw::guard(0, [&] { return load_keyword_values(fptr); });
}

}  // extern "C"
