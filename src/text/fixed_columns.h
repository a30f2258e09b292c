// The fixed-column files (definitions and layouts): their field lists, reading their
// lines through a names file, and what the loaders make of each line's fields. The
// loaders, the checks and KW_read_fixed_columns all read through this one code.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kw_public.h"
#include "text/text.h"

namespace kw::text {

// The field lists, in the order of the names-file keys, of the column tables and of
// KW_LINE.field; null-terminated.
extern const char *const kDefinitionFields[];
extern const char *const kLayoutFields[];

// INST and GROUP of a layout line are compared in texts of this many characters.
constexpr std::size_t kLayoutCodeWidth = 11;

// Only the first three characters of an instrument name take part in the line tests.
constexpr std::size_t kInstrumentMatch = KW_INSTRUMENT_SIZE - 1;

// A data file opened through its names file and read line by line as the loaders read
// it: each physical line once, its first KW_LINE_SIZE - 1 characters (the newline
// included when it fits), up to a NUL byte.
class DataFile {
 public:
  // Opens the data file of `names_file` with the field list of `file` (KW_DEFINITIONS_FILE
  // or KW_LAYOUT_FILE). When that fails, ok() is false after the messages of
  // KW_open_names and the loaders' own: "Failed to open " and the names file at "E",
  // then the system's message. `quiet` leaves out the warnings about the lines (for a
  // second reading of a file whose load gives them).
  DataFile(const char *names_file, int file, bool quiet = false);
  ~DataFile();
  DataFile(const DataFile &) = delete;
  DataFile &operator=(const DataFile &) = delete;

  bool ok() const { return fp_ != nullptr; }

  // Reads the next line; false at the end of the file or on a read error. A line
  // longer than the width whose rest holds text, and a line holding a NUL byte, are
  // reported at "W" (see report_long_line, report_nul).
  bool next();
  // The line as read: at most KW_LINE_SIZE - 1 characters, its newline included when
  // read, ended at its first NUL; length() is that text's length.
  char *line() { return line_; }
  const char *line() const { return line_; }
  std::size_t length() const { return length_; }
  long number() const { return number_; }
  bool cut() const { return cut_; }              // text past the width was dropped
  int nul_column() const { return nul_column_; }  // from 1, of the first NUL; 0 for none

  // After the last line: true when the file was read to its end. False after "Failed to
  // read the data file of " and the names file at "E", then the system's message.
  bool finish();

  const int *offset() const { return offset_; }
  const int *len() const { return len_; }
  // The data file's path as its names file writes it (FILENAME).
  const std::string &path() const { return path_; }
  const char *names_file() const { return names_file_; }
  int file() const { return file_; }

 private:
  const char *names_file_;
  int file_;
  bool quiet_;
  FILE *fp_ = nullptr;
  int offset_[KW_DEFINITION_FIELDS] = {};
  int len_[KW_DEFINITION_FIELDS] = {};
  std::string path_;
  char line_[KW_LINE_SIZE];
  std::size_t length_ = 0;
  long number_ = 0;
  bool cut_ = false;
  int nul_column_ = 0;
};

// Reports at "W" that line `number` of `path` holds a NUL byte at `column` (from 1) and
// that the rest of it is ignored.
void report_nul(const std::string &path, long number, int column);

// ---- Definitions files --------------------------------------------------------

// The fields of one definitions line, each in a field buffer.
struct DefinitionFields {
  char text[KW_DEFINITION_FIELDS][kFieldSize + 1];
};

// Cuts the fields `wanted` (a bit per field position) out of `line` (`line_len`
// characters, its newline already cut), as the loader keeps them: without trailing
// blanks, but for TYPE and OPTIONAL, which are used as extracted.
void cut_definition(const char *line, std::size_t line_len, const int *offset, const int *len, unsigned wanted,
                    DefinitionFields &f);
constexpr unsigned kAllFields = (1u << KW_DEFINITION_FIELDS) - 1;

// The index in `instruments` of the first name whose first three characters begin
// `line`, or -1: the line test of the definitions loader.
int definition_instrument(const char *line, const std::vector<std::string> &instruments);

// The name the keyword table takes from a kept line (its newline not yet cut): the NAME
// field up to the line's first newline, without trailing blanks (STR_truncate), cut to
// the table's width.
std::string table_name(const char *line, const int *offset, const int *len);

// Fills `info` (zero-filled, `next` left alone) with the definition the loader makes of
// a line's fields: the trimmed texts cut to their record widths (a comment cut with a
// warning unless `quiet`), the data type by the text route's rule (a commentary line
// named " ") and the optional code.
void make_definition(const DefinitionFields &f, KW_INFO *info, bool quiet = false);

// ---- Layout files ---------------------------------------------------------------

struct LayoutFields {
  char instrument[kFieldSize + 1];
  char header[kFieldSize + 1];  // whole: KW_save_order cuts it, with a warning
  char order[kFieldSize + 1];
  char inst[kLayoutCodeWidth + 1];
  char group[kLayoutCodeWidth + 1];
};

// The INSTRUMENT field of a layout line (with its newline, which the layout loader
// keeps), without trailing blanks (STR_truncate): the text that selects the line.
void cut_layout_instrument(const char *line, std::size_t line_len, const int *offset, const int *len,
                           LayoutFields &f);
// The rest of a selected line: HEADER, INST and GROUP without trailing blanks
// (STR_truncate, in that order), INST and GROUP cut to kLayoutCodeWidth; a field that
// reaches the line's end keeps its newline. ORDER (which no loader reads) without its
// newline and trailing blanks.
void cut_layout_rest(const char *line, std::size_t line_len, const int *offset, const int *len, LayoutFields &f);

// True when a layout line whose INSTRUMENT text is `field` belongs to `instrument`:
// their first three characters agree.
bool layout_selects(const char *field, const char *instrument);

// The instrument code a line belongs to when no instrument is named (the importer's,
// list's and the instrument refusal's rule): the INSTRUMENT text cut to three
// characters when it is a code (letters, digits, underscores) and, in a definitions
// file, begins the line; "" otherwise.
std::string held_instrument(int file, const char *line, const char *instrument_field);

// The instruments the definitions file of `names_file` holds, in order of first
// appearance; false after the reader's messages.
bool held_instruments(const char *names_file, std::vector<std::string> &out);

}  // namespace kw::text
