// The fixed-column files: reading their lines through a names file, cutting the
// fields as the loaders keep them, the type and optional rules of both routes, and
// KW_read_fixed_columns, which hands each line as the loaders see it to a caller.
#include "text/fixed_columns.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/errors.h"
#include "internal/internal.h"
#include "msgrpt.h"
#include "store/store.h"
#include "store/type_rules.h"
#include "strutil.h"

namespace kw::text {

// The offsets and lengths found for these names are read back by KW_DEF_ index, so the names must
// stand in the order of those indexes. The null pointer ends the list, as no count is passed with
// it.
const char *const kDefinitionFields[] = {"INSTRUMENT", "GROUP",   "ORDER",   "NAME",
                                         "TYPE",       "DEFAULT", "COMMENT", "OPTIONAL", nullptr};
// Same rule with the KW_LAY_ indexes. INSTRUMENT and INST are two separate columns.
const char *const kLayoutFields[] = {"INSTRUMENT", "HEADER", "ORDER", "INST", "GROUP", nullptr};

// Keeps the pointer `names_file`, which finish() uses for its message, so the caller's string must
// outlive the object. `quiet` silences the warnings about single lines, not a failure to open.
// Callers test ok() before the first next(), which reads from fp_ unchecked.
DataFile::DataFile(const char *names_file, int file, bool quiet)
    : names_file_(names_file != nullptr ? names_file : "(null)"), file_(file), quiet_(quiet) {
  const char *const *fields = file == KW_LAYOUT_FILE ? kLayoutFields : kDefinitionFields;
  if (names_file != nullptr) fp_ = open_names(names_file, const_cast<char **>(fields), offset_, len_, path_);
  if (fp_ == nullptr) report_open_failure(names_file_);
}

DataFile::~DataFile() {
  // finish() clears fp_ after it closes the file on a read error, so the file is not closed twice.
  if (fp_ != nullptr) std::fclose(fp_);
}

// fgets into a buffer filled with newlines before the read: the first newline then
// tells where the line ends, whatever NUL bytes it holds. Either the line's own
// newline, followed by fgets's terminator, or the first fill byte after the terminator
// of a line without one; none when fgets filled the buffer.
bool DataFile::next() {
  // With the fill, "AB" plus newline leaves a NUL right after the first newline, so 3 bytes were
  // read. "AB" at the end of the file leaves A, B, NUL and then fill: the first newline is at 3,
  // followed by another, so 2 bytes were read.
  std::memset(line_, '\n', sizeof line_);
  if (std::fgets(line_, sizeof line_, fp_) == nullptr) return false;
  ++number_;
  std::size_t read;  // bytes fgets read
  bool newline = false;
  const char *nl = static_cast<const char *>(std::memchr(line_, '\n', sizeof line_));
  if (nl == nullptr) {
    // No newline is left, so fgets used the whole buffer: all of it but the terminator is text.
    read = sizeof line_ - 1;
  } else if (nl + 1 < line_ + sizeof line_ && nl[1] == '\0') {
    read = static_cast<std::size_t>(nl - line_) + 1;
    newline = true;
  } else {
    // The newline found is fill and the byte before it is the terminator, hence one less. This
    // also takes the case where the fill newline is the last byte of the buffer, which the bounds
    // test above keeps from reading past the end.
    read = static_cast<std::size_t>(nl - line_) - 1;
  }
  // The line counts up to its first NUL, newline included when it has one. For A, NUL, B, newline,
  // read is 4, length_ is 1 and nul_column_ is 2, counted from 1; 0 means no NUL.
  length_ = strnlen(line_, read);
  nul_column_ = length_ < read ? static_cast<int>(length_) + 1 : 0;
  cut_ = false;
  // Without this the next call would take the rest of an overlong line for a line of its own, and
  // the line numbers would drift.
  if (read == sizeof line_ - 1 && !newline) cut_ = skip_rest_of_line(fp_);
  if (!quiet_) {
    if (cut_) report_long_line(path_, number_);
    if (nul_column_ != 0) report_nul(path_, number_, nul_column_);
  }
  return true;
}

// To be called once next() has returned false, which fgets causes both at the end of the file and
// on an error; ferror tells the two apart.
bool DataFile::finish() {
  if (!std::ferror(fp_)) return true;
  // fclose may change errno, and the report below adds the system's reason, so the value of the
  // failed read is put back first.
  const int err = errno;
  std::fclose(fp_);
  fp_ = nullptr;
  errno = err;
  report_read_failure(names_file_);
  return false;
}

void report_nul(const std::string &path, long number, int column) {
  MSGRPT_printf(MSGRPT_stderr, "W", "Line %ld of %s holds a NUL byte at column %d; the rest of it is ignored\n", number,
                path.c_str(), column);
}

void report_open_failure(const char *names_file) {
  const std::string text = std::string("Failed to open ") + names_file;
  report_error(text);
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  note_system_reason();
}

void report_read_failure(const char *names_file) {
  const std::string text = std::string("Failed to read the data file of ") + names_file;
  report_error(text);
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  note_system_reason();
}

// ---- Definitions files ------------------------------------------------------------

void cut_definition(const char *line, std::size_t line_len, const int *offset, const int *len, unsigned wanted,
                    DefinitionFields &f) {
  for (int i = 0; i < KW_DEFINITION_FIELDS; ++i) {
    // A field that is not wanted keeps whatever an earlier line left in f, so callers that reuse f
    // must read just the fields they asked for.
    if ((wanted & (1u << i)) == 0) continue;
    const std::size_t n = cut_field(line, line_len, offset[i], len[i], f.text[i]);
    // TYPE and OPTIONAL keep their blanks, because their rules go by character position:
    // text_type_code takes " R4" for an integer, since its first character is a blank.
    if (i != KW_DEF_TYPE && i != KW_DEF_OPTIONAL) trim_blanks(f.text[i], n);
  }
}

// Compares the start of the line, not the INSTRUMENT field, and the first match in list order
// wins. A name shorter than kInstrumentMatch matches just a line that ends right after it, as its
// terminator is compared too.
int definition_instrument(const char *line, const std::vector<std::string> &instruments) {
  for (std::size_t i = 0; i < instruments.size(); ++i)
    if (std::strncmp(line, instruments[i].c_str(), kInstrumentMatch) == 0) return static_cast<int>(i);
  return -1;
}

std::string table_name(const char *line, const int *offset, const int *len) {
  char field[kFieldSize + 1];
  // The line may still have its newline, which must not get into the name.
  cut_field(line, std::strcspn(line, "\n"), offset[KW_DEF_NAME], len[KW_DEF_NAME], field);
  STR_truncate(field, field, " ");
  char name[KW_KEYWORD_SIZE];
  // Cut to the size of a table keyword, so an order made by these names is the order of the names
  // in the table.
  copy_field(name, field);
  return name;
}

// Needs every field but ORDER cut into f beforehand. Texts longer than their place in the record
// are shortened; of these, COMMENT alone gets a warning.
void make_definition(const DefinitionFields &f, KW_INFO *info, bool quiet) {
  copy_field(info->keyword, f.text[KW_DEF_NAME]);
  copy_field(info->comment, f.text[KW_DEF_COMMENT]);
  if (!quiet && std::strlen(f.text[KW_DEF_COMMENT]) >= sizeof info->comment) {
    MSGRPT_printf(MSGRPT_stderr, "W", "Comment of keyword %s is longer than %d characters; it is cut",
                  f.text[KW_DEF_NAME], KW_COMMENT_SIZE - 1);
  }
  copy_field(info->instrument, f.text[KW_DEF_INSTRUMENT]);
  copy_field(info->group, f.text[KW_DEF_GROUP]);
  copy_field(info->default_val, f.text[KW_DEF_DEFAULT]);
  // For example, "C08" gives 8, "CHR" gives 18, and a text that no rule takes gives
  // KW_TYPE_INTEGER.
  info->datatype = kw::store::text_type_code(f.text[KW_DEF_TYPE]);
  // Must come after the keyword copy and the type code: a comment definition gives up its name for
  // a blank.
  if (info->datatype == KW_TYPE_COMMENT) copy_field(info->keyword, " ");
  info->optional = kw::store::optional_code(f.text[KW_DEF_OPTIONAL]);
}

// ---- Layout files -------------------------------------------------------------------

void cut_layout_instrument(const char *line, std::size_t line_len, const int *offset, const int *len,
                           LayoutFields &f) {
  // Cut apart from the other fields, so that a caller can try layout_selects on it before cutting
  // the rest.
  cut_field(line, line_len, offset[KW_LAY_INSTRUMENT], len[KW_LAY_INSTRUMENT], f.instrument);
  STR_truncate(f.instrument, f.instrument, " ");
}

void cut_layout_rest(const char *line, std::size_t line_len, const int *offset, const int *len, LayoutFields &f) {
  // One scratch buffer serves three fields in turn; each is copied out before the next cut
  // overwrites it.
  char field[kFieldSize + 1];
  cut_field(line, line_len, offset[KW_LAY_HEADER], len[KW_LAY_HEADER], field);
  copy_field(f.header, STR_truncate(field, field, " "));
  cut_field(line, line_len, offset[KW_LAY_INST], len[KW_LAY_INST], field);
  copy_field(f.inst, STR_truncate(field, field, " "));
  cut_field(line, line_len, offset[KW_LAY_GROUP], len[KW_LAY_GROUP], field);
  copy_field(f.group, STR_truncate(field, field, " "));
  // ORDER is cut from the line without its newline, while the fields above are cut with it
  // counted. The test for length 0 keeps the index from going below the start.
  const std::size_t text_len = line_len > 0 && line[line_len - 1] == '\n' ? line_len - 1 : line_len;
  // The inner call fills f.order and returns its length before trim_blanks runs on it.
  trim_blanks(f.order, cut_field(line, text_len, offset[KW_LAY_ORDER], len[KW_LAY_ORDER], f.order));
}

bool layout_selects(const char *field, const char *instrument) {
  return std::strncmp(field, instrument, kInstrumentMatch) == 0;
}

// Gives the instrument code a line holds, or "" when the field is empty or has a character other
// than a letter, a digit or an underscore, as a heading or ruler line may.
std::string held_instrument(int file, const char *line, const char *instrument_field) {
  std::string code(instrument_field, strnlen(instrument_field, kInstrumentMatch));
  if (code.empty()) return "";
  for (char c : code)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
  // The loader selects definitions by the start of the line, so a code that stands elsewhere could
  // not be asked for and does not count.
  if (file == KW_DEFINITIONS_FILE && std::strncmp(line, code.c_str(), kInstrumentMatch) != 0) return "";
  return code;
}

// Adds to `out` the codes it does not have yet, in the order of the file; what was there stays.
// After a read error the result is false, but codes found until then remain in `out`.
bool held_instruments(const char *names_file, std::vector<std::string> &out) {
  DataFile data(names_file, KW_DEFINITIONS_FILE, true);
  if (!data.ok()) return false;
  DefinitionFields f;
  while (data.next()) {
    char *line = data.line();
    const std::size_t len = std::strcspn(line, "\n");
    cut_definition(line, len, data.offset(), data.len(), 1u << KW_DEF_INSTRUMENT, f);
    const std::string code = held_instrument(KW_DEFINITIONS_FILE, line, f.text[KW_DEF_INSTRUMENT]);
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return data.finish();
}

}  // namespace kw::text

namespace {

using namespace kw::text;

int read_fixed_columns(const char *names_file, int file_and_flags, const char *const *instruments, int count,
                       KW_LINE_HANDLER each, void *context) {
  const bool quiet = (file_and_flags & KW_READ_QUIET) != 0;
  // The quiet flag travels in the same int as the file kind and must be taken off before the kind
  // is compared.
  const int file = file_and_flags & ~KW_READ_QUIET;
  if (file != KW_DEFINITIONS_FILE && file != KW_LAYOUT_FILE) {
    const std::string text = kw::format("KW_read_fixed_columns: %d names no fixed-column file", file_and_flags);
    MSG_append_c("E", text.c_str());
    kw::note_error(text);
    return -1;
  }
  const std::vector<std::string> names = kw::store::instrument_names(instruments, count);
  // No list, or a count of 0 or less, selects every line that holds a valid code.
  const bool every_instrument = instruments == nullptr || count <= 0;
  DataFile data(names_file, file, quiet);
  if (!data.ok()) return -1;

  // The handler gets pointers into these locals, which the next line overwrites; it must copy what
  // it wants to keep.
  KW_LINE out;
  DefinitionFields d;
  LayoutFields l;
  KW_INFO info;
  char text[KW_LINE_SIZE];
  std::string instrument;
  std::string code;
  std::string table;
  while (data.next()) {
    // Clears what the last line left, so `definition` stays null for lines that are not selected.
    std::memset(&out, 0, sizeof out);
    out.file = file;
    out.path = data.path().c_str();
    out.number = data.number();
    out.cut = data.cut() ? 1 : 0;
    out.nul_column = data.nul_column();
    const char *line = data.line();
    // strcspn stops at a newline or a NUL, so the handler's text has neither the newline nor
    // anything after a NUL.
    const std::size_t text_len = std::strcspn(line, "\n");
    std::memcpy(text, line, text_len);
    text[text_len] = '\0';
    out.text = text;
    instrument.clear();
    if (file == KW_DEFINITIONS_FILE) {
      out.fields = KW_DEFINITION_FIELDS;
      cut_definition(text, text_len, data.offset(), data.len(), kAllFields, d);
      for (int i = 0; i < KW_DEFINITION_FIELDS; ++i) out.field[i] = d.text[i];
      code = held_instrument(file, line, d.text[KW_DEF_INSTRUMENT]);
      if (every_instrument) {
        instrument = code;
      } else if (int i = definition_instrument(line, names); i >= 0) {
        instrument = names[static_cast<std::size_t>(i)];
      }
      table = table_name(line, data.offset(), data.len());
      out.table_name = table.c_str();
      // A record is made for selected lines alone, so the warning about a long comment is not
      // given for lines the loader would pass over.
      if (!instrument.empty()) {
        std::memset(&info, 0, sizeof info);
        make_definition(d, &info, quiet);
        out.definition = &info;
      }
    } else {
      out.fields = KW_LAYOUT_FIELDS;
      // Takes the line with its newline still counted, since cut_layout_rest takes it off itself
      // for ORDER.
      cut_layout_instrument(line, data.length(), data.offset(), data.len(), l);
      cut_layout_rest(line, data.length(), data.offset(), data.len(), l);
      out.field[KW_LAY_INSTRUMENT] = l.instrument;
      out.field[KW_LAY_HEADER] = l.header;
      out.field[KW_LAY_ORDER] = l.order;
      out.field[KW_LAY_INST] = l.inst;
      out.field[KW_LAY_GROUP] = l.group;
      out.table_name = "";
      code = held_instrument(file, line, l.instrument);
      if (every_instrument) {
        instrument = code;
      } else {
        // Layout lines are selected by the INSTRUMENT field, definitions by the start of the line;
        // in both, the first match in list order gives the name.
        for (const std::string &name : names) {
          if (layout_selects(l.instrument, name.c_str())) {
            instrument = name;
            break;
          }
        }
      }
    }
    // Taken after the strings have their final contents, as an assignment may move their buffers.
    out.instrument = instrument.c_str();
    out.code = code.c_str();
    // A nonzero answer from the handler stops the reading with 0; the destructor closes the file.
    // Without a handler the file is just read through.
    if (each != nullptr && each(&out, context) != 0) return 0;
  }
  return data.finish() ? 1 : -1;
}

}  // namespace

extern "C" {

int KW_read_fixed_columns(const char *names_file, int file, const char *const *instruments, int count,
                          KW_LINE_HANDLER each, void *context) {
  // 0 means that the handler stopped the reading, so just negative results count as failures,
  // unlike the loaders, where anything but 1 does.
  return kw::Call::run(
      "KW_read_fixed_columns", -1, [](int r) { return r < 0; },
      [&] { return read_fixed_columns(names_file, file, instruments, count, each, context); });
}

}  // extern "C"
