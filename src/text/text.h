// Shared pieces of the text loaders: the line reading width, the fixed-column record
// rule, opening a data file through its names file and the raw value of a card image.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "kw_public.h"

namespace kw::text {

// Definitions and layout files are read with fgets and this size: at most 131
// characters of a line, the newline included when it fits.
constexpr int kDataLineSize = KW_LINE_SIZE;

// Reads on to the end of the current physical line of `fp` and drops what it reads.
// True when that held anything but blanks, tabs and the line's end (a carriage
// return, the newline), so that a reader can tell that text was lost.
inline bool skip_rest_of_line(FILE *fp) {
  bool text = false;
  for (int c = getc_unlocked(fp); c != EOF && c != '\n'; c = getc_unlocked(fp))
    if (c != ' ' && c != '\t' && c != '\r') text = true;
  return text;
}

// Each field is cut into a buffer of this many characters (at most 79 used).
constexpr int kFieldSize = 80;
constexpr int kMaxFieldWidth = kFieldSize - 1;

// Cuts the field at `offset` of `size` characters out of `line` (whose text is
// `line_len` characters) into `field` (kFieldSize + 1 bytes): the characters from
// `offset`, at most `size` of them, and fewer when the text ends first. A field that
// starts at or beyond the end of the text is empty. Blanks stay as they are. Returns
// the number of characters cut.
inline std::size_t cut_field(const char *line, std::size_t line_len, int offset, int size, char *field) {
  std::size_t n = 0;
  if (offset >= 0 && static_cast<std::size_t>(offset) < line_len) {
    std::size_t room = line_len - static_cast<std::size_t>(offset);
    std::size_t want = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (want > static_cast<std::size_t>(kFieldSize)) want = kFieldSize;
    n = want < room ? want : room;
    for (std::size_t i = 0; i < n; ++i) field[i] = line[offset + i];
  }
  field[n] = '\0';
  return n;
}

// Removes the trailing blanks of the `n` characters of `field` (as
// STR_truncate(field, field, " ") does) and returns it.
inline char *trim_blanks(char *field, std::size_t n) {
  while (n > 0 && field[n - 1] == ' ') --n;
  field[n] = '\0';
  return field;
}

// The raw value of the card image `line` by the values file's rule: its trailing
// blanks removed, the token before its last "x" (lower case) read as hexadecimal as
// "%lx" reads it, the low 32 bits kept; 0 when there is no "x", no blank before it or
// no digit. Changes `line`.
int raw_value(char *line);

// Reports at "E" that a data file cannot be opened through the names file
// `names_file`: "Failed to open " and the names-file path, then the system's message.
void report_open_failure(const char *names_file);

// Reports a read error of the data file named by `names_file` at "E": "Failed to read
// the data file of " and the names-file path, then the system's message.
void report_read_failure(const char *names_file);

// KW_open_names, which also gives the data file's path as the names file writes it
// (FILENAME), for the loaders' messages about its lines.
FILE *open_names(const char *fname, char **fields, int *offset, int *len, std::string &data_path);

// Reports at "W" that line `number` of the data file `data_path` is longer than a
// line of kDataLineSize - 1 characters and that its rest is ignored.
void report_long_line(const std::string &data_path, long number);

}  // namespace kw::text
