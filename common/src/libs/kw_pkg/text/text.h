// Shared pieces of the text loaders: the line reading width and the fixed-column
// record rule.
#pragma once

#include <cstddef>
#include <cstdio>

namespace kw::text {

// Definitions and layout files are read with fgets and this size: at most 131
// characters per read, the newline included when it fits.
constexpr int kDataLineSize = 132;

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

// Reports a read error of the data file named by `names_file` at "E": "Failed to read
// the data file of " and the names-file path, then the system's message.
void report_read_failure(const char *names_file);

}  // namespace kw::text
