// The keyword values file: its line reader and the rule of one card line, shared by
// the loader, KW_parse_values_line and the check of values files.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kw_public.h"
#include "store/name_compare.h"
#include "strutil.h"
#include "text/text.h"

namespace kw::text::values {

// A line is read with fgets and this size: at most 255 characters of it are parsed.
constexpr int kLineSize = KW_VALUES_LINE_SIZE;

// Marks a frame line; the frame number follows it.
constexpr char FRAME_DELIMITER[] = ", frame";
constexpr std::size_t kDelimiterLength = sizeof FRAME_DELIMITER - 1;

// Frame numbers above this one count as this one (group number 399).
constexpr int kHighestFrame = KW_MAX_GROUPS;

// The keyword name is taken from the first 8 columns, the value from column 10 on.
constexpr int kValueColumn = 10;
// Without a "/" to end it, the value is 20 characters long.
constexpr int kDefaultValueLength = 20;

// The stream read in blocks and handed out as fgets with a size of 256 reads it: each
// physical line whole when it has at most 255 characters (its newline included), else
// its first 255, the rest of it read and dropped. A line is terminated in place in the
// block; the byte its terminator covers is put back when the next line is asked for.
class LineReader {
 public:
  explicit LineReader(FILE *fp) : fp_(fp), buf_(kBlock + kSlack, '\0') {}

  // The next line, or null at the end of the stream or on a read error (then, as with
  // fgets, without the line the error cut short). `*dropped_text` tells whether the
  // dropped rest of a longer line held anything but blanks, tabs and carriage returns.
  // The line lies in a buffer of at least kLineSize readable bytes.
  // `*length` is the line's length up to its first NUL (its text as a C string).
  char *next(std::size_t *length, bool *dropped_text) {
    *dropped_text = false;
    if (covered_ != nullptr) *covered_ = saved_;
    covered_ = nullptr;
    if (end_ - pos_ < kLineSize && !at_end_) fill();
    const std::size_t avail = end_ - pos_;
    if (avail == 0) return nullptr;
    char *line = buf_.data() + pos_;
    const std::size_t most = avail < kLineSize - 1 ? avail : kLineSize - 1;
    // The first newline or NUL; the zeros after the data end the search there.
    const char *stop = strchrnul(line, '\n');
    std::size_t text = static_cast<std::size_t>(stop - line);  // up to the first NUL
    const char *nl = nullptr;
    if (text < most) {
      if (*stop == '\n') {
        nl = stop;
        ++text;  // the newline is text too
      } else {  // a NUL within the line: its newline may lie further on
        nl = static_cast<const char *>(std::memchr(stop, '\n', most - text));
      }
    } else {
      text = most;
    }
    if (nl != nullptr) {
      const std::size_t n = static_cast<std::size_t>(nl - line) + 1;
      *length = text;
      pos_ += n;
      return terminate(line, n);
    }
    *length = text;
    if (most < kLineSize - 1) {  // the end of the stream, or a read error within the line
      if (failed_) return nullptr;
      pos_ = end_;
      return terminate(line, most);
    }
    // More than 255 characters: keep the first 255, read on to the end of the line.
    std::memcpy(long_line_, line, kLineSize - 1);
    long_line_[kLineSize - 1] = '\0';
    pos_ += kLineSize - 1;
    *dropped_text = skip_rest();
    return long_line_;
  }

  // Whether a read error ended the reading, and the errno it left.
  bool read_failed() const { return failed_; }
  int read_errno() const { return error_; }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  // Past the data: room for a terminator and for reading a whole line's worth of bytes
  // from its start.
  static constexpr std::size_t kSlack = kLineSize + 16;

  char *terminate(char *line, std::size_t n) {
    covered_ = line + n;
    saved_ = *covered_;
    *covered_ = '\0';
    return line;
  }

  // Moves what is unread to the front and reads until kLineSize bytes are there or
  // the stream ends. A short read without the end of the file is a read error (told
  // by fread's count, not by the stream's error flag, which may have been set before).
  void fill() {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < kLineSize && !at_end_) {
      const std::size_t want = kBlock - end_;
      const std::size_t got = std::fread(buf_.data() + end_, 1, want, fp_);
      end_ += got;
      if (got < want) {
        at_end_ = true;
        if (!std::feof(fp_)) {
          failed_ = true;
          error_ = errno;
        }
      }
    }
    std::memset(buf_.data() + end_, 0, kSlack);  // the bytes after the data stay defined
  }

  // Reads on to the next newline (or the end); true when what it passed held text.
  bool skip_rest() {
    bool text = false;
    for (;;) {
      if (pos_ == end_) {
        if (at_end_) return text;
        fill();
        continue;
      }
      const char *p = buf_.data() + pos_;
      const void *nl = std::memchr(p, '\n', end_ - pos_);
      const char *stop = nl != nullptr ? static_cast<const char *>(nl) : buf_.data() + end_;
      for (; p < stop && !text; ++p) text = *p != ' ' && *p != '\t' && *p != '\r';
      if (nl != nullptr) {
        pos_ = static_cast<std::size_t>(static_cast<const char *>(nl) - buf_.data()) + 1;
        return text;
      }
      pos_ = end_;
    }
  }

  FILE *fp_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
  bool at_end_ = false, failed_ = false;
  int error_ = 0;
  char *covered_ = nullptr;  // the byte the last line's terminator covers
  char saved_ = '\0';
  char long_line_[kLineSize];
};

// The first occurrence of `c` followed by `rest` (of `rest_len` characters) in the
// `len` characters of `text`, or null.
inline const char *find_after_char(const char *text, std::size_t len, char c, const char *rest, std::size_t rest_len) {
  const char *end = text + len;
  for (const char *p = static_cast<const char *>(std::memchr(text, c, len)); p != nullptr;
       p = static_cast<const char *>(std::memchr(p + 1, c, static_cast<std::size_t>(end - p - 1)))) {
    if (static_cast<std::size_t>(end - p - 1) >= rest_len && std::memcmp(p + 1, rest, rest_len) == 0) return p;
  }
  return nullptr;
}

// The frame number after ", frame", as "%d" reads it; false when none can be read.
inline bool read_frame_number(const char *after, int *frame) {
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
// "/" followed only by slashes and white space, else 20 (`*fixed` then true, when not
// null). Negative when the separator stands before column 10.
inline long value_length(const char *line, std::size_t len, bool *fixed = nullptr) {
  if (fixed != nullptr) *fixed = false;
  // The first " / " is at the blank before the first "/" that has a blank on each side.
  const char *end = line + len;
  for (const char *p = static_cast<const char *>(std::memchr(line, '/', len)); p != nullptr;
       p = static_cast<const char *>(std::memchr(p + 1, '/', static_cast<std::size_t>(end - p - 1)))) {
    if (p > line && p[-1] == ' ' && p + 1 < end && p[1] == ' ') return (p - 1 - line) - kValueColumn;
  }
  if (const char *slash = static_cast<const char *>(memrchr(line, '/', len))) {
    if (std::strspn(slash, "/ \n\t\r") == static_cast<std::size_t>(end - slash)) return (slash - line) - kValueColumn;
  }
  if (fixed != nullptr) *fixed = true;
  return kDefaultValueLength;
}

// A card test: the line holds "=" (in column 9 as a rule, any other place does as well).
inline bool is_card_line(const char *line, std::size_t len) {
  return (len > 8 && line[8] == '=') || std::memchr(line, '=', len) != nullptr;
}

// The frame mark of a line: the first ", frame", or null.
inline const char *frame_mark(const char *line, std::size_t len) {
  return find_after_char(line, len, FRAME_DELIMITER[0], FRAME_DELIMITER + 1, kDelimiterLength - 1);
}

// True when text other than blanks, tabs and the line's end follows the 20 characters
// of a value that no "/" ended (columns 11 to 30): what those columns leave out.
inline bool cut_at_30(const char *line, std::size_t len) {
  for (std::size_t i = kValueColumn + kDefaultValueLength; i < len; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') return true;
  return false;
}

// A card line cut as the loader cuts it.
struct CardText {
  char name[KW_KEYWORD_SIZE];
  std::uint64_t head;     // the name's first eight bytes, those past it zero
  std::uint64_t through;  // the mask of the name's bytes through its NUL; 0 for a name of eight
  long length;            // by the value-end rule; negative: the card cannot be parsed
  bool fixed;             // the value is the 20 characters from column 11
  char value[kLineSize];
  std::size_t copied;     // the value's length
  int quality;
  int raw;
};

// Cuts the card `line` (`line_len` characters in kLineSize readable bytes) into its
// name, value, quality and raw value. False, with only the name and the length set,
// when the value separator stands before column 11. Changes `line` (the raw-value
// rule removes its trailing blanks). Inlined into the loader's loop, which it serves for
// every card of a file.
[[gnu::always_inline]] inline bool parse_card(char *line, std::size_t line_len, CardText &c) {
  // Keyword name: the first 8 characters, cut at the first blank (or the end).
  std::memset(c.name, 0, sizeof c.name);
  std::uint64_t head = kw::store::load8(line);  // the line lies in kLineSize readable bytes
  const std::uint64_t cut = kw::store::nul_bytes(head) | kw::store::nul_bytes(head ^ 0x2020202020202020ULL);
  const std::uint64_t first = (cut & (0 - cut)) >> 7;  // 0x01 in the first blank or NUL, or 0
  head &= first - 1;                                    // the bytes before it (all eight when none)
  std::memcpy(c.name, &head, sizeof head);
  c.head = head;
  c.through = first != 0 ? (first - 1) | (first * 0xff) : 0;

  const long length = value_length(line, line_len, &c.fixed);
  c.length = length;
  if (length < 0) return false;

  // The value: `length` characters from column 10, fewer when the text ends first. The
  // line's end ("\n", or "\r\n") is no part of that text: a short card without a
  // comment gives the value the same line gives as the last one of a file without a
  // newline, and a CRLF file the values of its LF copy.
  char *value = c.value;
  std::size_t copied = 0;
  if (line_len > static_cast<std::size_t>(kValueColumn)) {
    std::size_t room = line_len - kValueColumn;
    // Looked at only where the copy can reach the line's last two characters.
    if (static_cast<std::size_t>(length) + 1 >= room && line[line_len - 1] == '\n') {
      --room;
      if (room > 0 && line[kValueColumn + room - 1] == '\r') --room;
    }
    copied = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room;
    if (copied <= 32) {
      std::memcpy(value, line + kValueColumn, 32);  // a fixed size, without a call: the line has the bytes
    } else {
      std::memcpy(value, line + kValueColumn, copied);
    }
  }
  // Trailing blanks go when the copy reached its full length, position 0 never.
  if (copied == static_cast<std::size_t>(length)) {
    while (copied > 8 && kw::store::load8(value + copied - 8) == 0x2020202020202020ULL) copied -= 8;
    while (copied > 1 && value[copied - 1] == ' ') --copied;
  }
  value[copied] = '\0';
  c.copied = copied;
  c.quality = copied != 0 ? 1 : 0;
  c.raw = kw::text::raw_value(line);
  return true;
}


}  // namespace kw::text::values
