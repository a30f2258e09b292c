// The FITS layer: small-int handles over CFITSIO files on disk and in memory, with
// header cards, binary-table definitions and rows, keyword deletion, the reading of
// whole files (gzip-compressed ones too), the safe placing of new files and the most
// recent failure.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "fits_public.h"

namespace {

// ---- The most recent failure ---------------------------------------------------------

int last_code = 0;
std::string last_detail;  // CFITSIO's message stack or the layer's own detail

// Set while a call works on a file, so that a CFITSIO failure marks it (see
// fail_cfitsio).
bool *current_damaged = nullptr;

int fail(int code, std::string detail) {
  last_code = code;
  last_detail = std::move(detail);
  return 0;
}

// CFITSIO's message stack as one text, each message once (CFITSIO repeats some, one per
// buffer it failed to flush), without those that `left_out` names; the stack is emptied.
std::string cfitsio_messages(bool (*left_out)(const std::string &) = nullptr) {
  std::vector<std::string> seen;
  std::string detail;
  char text[FLEN_ERRMSG];
  while (fits_read_errmsg(text) != 0) {
    std::string message = text;
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (message.empty() || (left_out != nullptr && left_out(message))) continue;
    if (std::find(seen.begin(), seen.end(), message) != seen.end()) continue;
    seen.push_back(message);
    if (!detail.empty()) detail += "; ";
    detail += message;
  }
  return detail;
}

// Takes CFITSIO's message stack as the detail of `status` and empties the stack.
// Every call starts with an empty stack, so the messages are this failure's own. A
// write that the operating system refused names its reason too (a full disk, a
// file-size limit), which CFITSIO's messages do not. The file the call works on counts
// as damaged from now on.
int fail_cfitsio(int status) {
  const int saved = errno;
  if (current_damaged != nullptr) *current_damaged = true;
  std::string detail = cfitsio_messages();
  if (status == WRITE_ERROR && (saved == ENOSPC || saved == EFBIG || saved == EDQUOT))
    detail += (detail.empty() ? "" : "; ") + std::string(std::strerror(saved));
  return fail(status, detail);
}

// A failure of the operating system on `what`, with errno's text.
int fail_errno(const std::string &what) {
  int saved = errno;
  return fail(FITS_E_FILE, what + ": " + std::strerror(saved));
}

const char *layer_text(int code) {
  switch (code) {
    case FITS_E_HANDLE: return "not an open FITS handle";
    case FITS_E_ARGUMENT: return "bad argument";
    case FITS_E_CLOSED: return "header already closed by END";
    case FITS_E_STRUCTURE: return "structural keyword does not fit the header";
    case FITS_E_NO_TABLE: return "current header is not a binary table";
    case FITS_E_COLUMNS: return "bad binary-table column definitions";
    case FITS_E_EXISTS: return "file exists";
    case FITS_E_MEMORY: return "out of memory";
    case FITS_E_FILE: return "file operation failed";
    case FITS_E_NOT_REGULAR: return "not a regular file";
    case FITS_E_INCOMPLETE: return "file not completed after an earlier failure; not kept";
    case FITS_E_DAMAGED: return "not a whole FITS file";
    case FITS_E_COMPRESSED: return "compressed file: only gzip files are read, and only read-only";
    default: return nullptr;
  }
}

// ---- Keyword names ----------------------------------------------------------------------

// The keyword of a card: columns 1 to 8 without trailing blanks.
std::string_view card_keyword(std::string_view card) {
  std::string_view name = card.substr(0, 8);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// The column number n of a keyword `prefix`n (1 to 999), or 0.
int indexed(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 3 || name.substr(0, prefix.size()) != prefix)
    return 0;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return name[prefix.size()] == '0' ? 0 : n;
}

bool is_structural(std::string_view name) {
  switch (name.size()) {  // most names are told apart by their length alone
    case 5: return name == "NAXIS";
    case 6:
      return name == "SIMPLE" || name == "BITPIX" || name == "EXTEND" || name == "PCOUNT" || name == "GCOUNT" ||
             indexed(name, "NAXIS") > 0;
    case 7: return name == "TFIELDS" || indexed(name, "NAXIS") > 0;
    case 8: return name == "XTENSION" || indexed(name, "NAXIS") > 0;
    default: return false;
  }
}

// Column keywords that the rows of a binary table depend on.
bool is_column_keyword(std::string_view name) {
  for (std::string_view prefix : {"TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL", "TDIM", "TDISP"})
    if (indexed(name, prefix) > 0) return true;
  return name == "THEAP";
}

// ---- Values -----------------------------------------------------------------------------

// The value field of a card as CFITSIO parses it (quotes kept for strings).
bool card_value(const std::string &card, std::string &value, std::string &comment) {
  char v[FLEN_VALUE] = "", c[FLEN_COMMENT] = "";
  std::string copy = card;
  int status = 0;
  if (fits_parse_value(copy.data(), v, c, &status) > 0) {
    fits_clear_errmsg();
    return false;
  }
  value = v;
  comment = c;
  return true;
}

// A quoted FITS string without its quotes, doubled quotes made single and trailing
// blanks removed; any other text unchanged but for surrounding blanks.
std::string unquote(const std::string &value) {
  if (value.empty() || value[0] != '\'') {
    std::size_t b = value.find_first_not_of(' '), e = value.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
  }
  std::string out;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\'') {
      if (i + 1 < value.size() && value[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      break;
    }
    out += value[i];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// True when two value fields mean the same: equal strings, equal numbers or equal
// logical letters.
bool same_value(const std::string &a, const std::string &b) {
  std::string ua = unquote(a), ub = unquote(b);
  if (ua == ub) return true;
  if ((!a.empty() && a[0] == '\'') || (!b.empty() && b[0] == '\'')) return false;
  char *ea = nullptr, *eb = nullptr;
  double da = std::strtod(ua.c_str(), &ea), db = std::strtod(ub.c_str(), &eb);
  return !ua.empty() && !ub.empty() && *ea == '\0' && *eb == '\0' && da == db;
}

// A whole-number value field, or false.
bool integer_value(const std::string &value, long &out) {
  std::string text = unquote(value);
  char *end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0;
}

// ---- Open files ---------------------------------------------------------------------------

// One field of a row: where it lies and the size of the numbers to byte-swap in it.
struct Field {
  long offset;
  long bytes;
  int swap;  // 1 for bytes, characters and bits
};

// How a row in the machine's byte order becomes the file's: the row is copied whole,
// then the numbers of 2, 4 and 8 bytes in it are reversed in place, each list walked
// once per row. A list holds the offset of every number of its size.
struct SwapPlan {
  std::vector<std::size_t> by2, by4, by8;
};

// The plan of `fields`; nothing to reverse where the machine's byte order is the file's
// (`swap_needed` false).
SwapPlan plan_swaps(const std::vector<Field> &fields, bool swap_needed) {
  SwapPlan plan;
  if (!swap_needed) return plan;
  for (const Field &field : fields) {
    std::vector<std::size_t> *offsets = field.swap == 2 ? &plan.by2 : field.swap == 4 ? &plan.by4
                                                                  : field.swap == 8 ? &plan.by8 : nullptr;
    if (offsets == nullptr) continue;
    for (long at = 0; at < field.bytes; at += field.swap) offsets->push_back(static_cast<std::size_t>(field.offset + at));
  }
  return plan;
}

template <class Word, Word (*reverse)(Word)>
void reverse_numbers(const std::vector<std::size_t> &offsets, unsigned char *row) {
  for (std::size_t offset : offsets) {
    Word v;
    std::memcpy(&v, row + offset, sizeof v);
    v = reverse(v);
    std::memcpy(row + offset, &v, sizeof v);
  }
}

std::uint16_t reverse16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t reverse32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t reverse64(std::uint64_t v) { return __builtin_bswap64(v); }

// Copies the `width` bytes of a row from `from` to `to` and turns its numbers to the
// file's byte order by `plan`.
void copy_swapped(const SwapPlan &plan, const unsigned char *from, unsigned char *to, std::size_t width) {
  std::memcpy(to, from, width);
  reverse_numbers<std::uint16_t, reverse16>(plan.by2, to);
  reverse_numbers<std::uint32_t, reverse32>(plan.by4, to);
  reverse_numbers<std::uint64_t, reverse64>(plan.by8, to);
}

struct PendingColumn {
  std::string ttype, tform, tunit;
};

enum class HeaderState { open, closed, pending_table };

// A temporary file that a signal handler may have to remove: nodes are linked once and
// never freed, so that FITS_remove_temporary_files can walk them at any moment; a node
// whose `active` is false is free for the next file.
struct Temporary {
  std::atomic<bool> active{false};
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";
  Temporary *next = nullptr;  // set before the node is published, never changed after
};

std::atomic<Temporary *> temporaries{nullptr};

// Publishes `name` in `dir_fd` as a temporary file to remove on a signal.
Temporary *publish_temporary(int dir_fd, const std::string &name) {
  Temporary *node = nullptr;
  for (Temporary *t = temporaries.load(); t != nullptr && node == nullptr; t = t->next)
    if (!t->active.load()) node = t;
  if (node == nullptr) {
    node = new Temporary;
    node->next = temporaries.load();
    temporaries.store(node);
  }
  node->dir_fd = dir_fd;
  std::snprintf(node->name, sizeof node->name, "%s", name.c_str());
  node->active.store(true);
  return node;
}

void withdraw_temporary(Temporary *node) {
  if (node == nullptr) return;
  node->active.store(false);
  node->dir_fd = -1;
}

enum class Kind {
  created,   // FITS_create: a temporary file that FITS_close puts in place
  opened,    // FITS_open: changed in place
  readonly,  // FITS_open_readonly: walked whole when opened, then read without CFITSIO
  memory,    // FITS_create_memory
};

// What a walk over the headers of a file finds (see FITS_count_contents).
struct Contents {
  int headers = 0;
  long cards = 0;
  long rows = 0;
};

// One header of a read-only file: where it starts and how many cards it has (as
// CFITSIO counts them); for a compressed file also its cards, which cannot be read
// again without decompressing the file once more.
struct HeaderEntry {
  long long start = 0;
  int cards = 0;
  std::string text;  // a compressed file's cards, 80 columns each, NUL bytes blanked
};

struct File {
  fitsfile *fptr = nullptr;
  Kind kind = Kind::opened;
  HeaderState state = HeaderState::open;
  std::map<int, PendingColumn> columns;  // of the pending table, by column number
  std::vector<std::string> column_cards; // its TTYPEn, TFORMn and TUNITn cards, in order
  std::vector<std::string> other_cards;  // of the pending table, in order
  bool have_fields = false;              // `swap_plan` and `row` describe the current header's rows
  bool rows_appended = false;            // rows written since the header's NAXIS2 was updated
  SwapPlan swap_plan;                    // the row's byte order, from its column formats
  long row_width = 0;
  std::vector<unsigned char> row;
  bool damaged = false;  // a CFITSIO call failed on it: a created file is not kept

  // Kind::readonly: the file, its headers as the walk at opening found them, the
  // current one, and its cards, 80 columns each, read at once by the first reading
  // call after the file was opened or moved.
  int input_fd = -1;
  bool compressed = false;
  std::vector<HeaderEntry> headers;
  Contents contents;
  std::size_t current = 0;
  std::string header_cards;
  int header_card_count = 0;
  bool have_cards = false;
  std::string path;  // the name it was opened by

  // Kind::created: the folder, the temporary file and the name it is to get.
  int dir_fd = -1;
  int temp_fd = -1;
  std::string temp_name, final_name, final_path;
  bool overwrite = false;
  Temporary *temporary = nullptr;

  // Kind::memory: the buffer CFITSIO grows with realloc.
  void *memory = nullptr;
  std::size_t memory_size = 0;

  File() = default;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    discard_temporary();
    std::free(memory);
    if (input_fd >= 0) close(input_fd);
  }

  // Removes the temporary file of a created file and lets go of its descriptors.
  void discard_temporary() {
    if (temporary != nullptr) unlinkat(dir_fd, temp_name.c_str(), 0);
    withdraw_temporary(temporary);
    temporary = nullptr;
    if (temp_fd >= 0) close(temp_fd);
    if (dir_fd >= 0) close(dir_fd);
    temp_fd = dir_fd = -1;
  }
};

std::vector<std::unique_ptr<File>> files;  // handle h is files[h - 1]

File *file_of(FITS_ID fits) {
  if (fits < 1 || static_cast<std::size_t>(fits) > files.size() || !files[fits - 1]) return nullptr;
  return files[fits - 1].get();
}

FITS_ID add_file(std::unique_ptr<File> file) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) {
      files[i] = std::move(file);
      return static_cast<FITS_ID>(i + 1);
    }
  }
  files.push_back(std::move(file));
  return static_cast<FITS_ID>(files.size());
}

// ---- Cards in an open header ------------------------------------------------------------

// CFITSIO counts the rows appended to a binary table in NAXIS2 only when it rewrites
// the header, which it does on leaving it. A call that reads the header, or compares a
// card with it, has it rewritten first: once after any number of rows.
int update_row_count(File &f) {
  if (!f.rows_appended) return 1;
  f.rows_appended = false;
  int status = 0;
  if (fits_set_hdustruc(f.fptr, &status) > 0) return fail_cfitsio(status);
  return 1;
}

// A structural card for a header that exists in CFITSIO: replaced in place when its
// value agrees with the header (or may change freely), the image resized for a new
// BITPIX, NAXIS or NAXISn, refused otherwise.
int write_structural(File &f, const std::string &name, const std::string &card) {
  if (!update_row_count(f)) return 0;
  int status = 0;
  char old_card[FLEN_CARD];
  if (fits_read_card(f.fptr, name.c_str(), old_card, &status) > 0) {
    fits_clear_errmsg();
    return fail(FITS_E_STRUCTURE, name + " is not a keyword of this header");
  }
  std::string old_value, new_value, ignored;
  if (!card_value(old_card, old_value, ignored) || !card_value(card, new_value, ignored))
    return fail(FITS_E_STRUCTURE, "cannot read the value of " + name);
  if (!same_value(old_value, new_value) && name != "EXTEND") {
    int hdu_type = 0;
    fits_get_hdu_type(f.fptr, &hdu_type, &status);
    int axis = indexed(name, "NAXIS");
    long number = 0;
    if (hdu_type != IMAGE_HDU || !(name == "BITPIX" || name == "NAXIS" || axis > 0) ||
        !integer_value(new_value, number))
      return fail(FITS_E_STRUCTURE, name + " = " + new_value + " would change the structure of the header");
    int bitpix = 0, naxis = 0;
    long naxes[999] = {};
    if (fits_get_img_param(f.fptr, 999, &bitpix, &naxis, naxes, &status) > 0) return fail_cfitsio(status);
    if (name == "BITPIX") {
      if (number != 8 && number != 16 && number != 32 && number != 64 && number != -32 && number != -64)
        return fail(FITS_E_STRUCTURE, "BITPIX = " + new_value + " is no FITS data type");
      bitpix = static_cast<int>(number);
    } else if (name == "NAXIS") {
      if (number < 0 || number > 999) return fail(FITS_E_STRUCTURE, "NAXIS = " + new_value + " is out of range");
      for (long i = naxis; i < number; ++i) naxes[i] = 0;
      naxis = static_cast<int>(number);
    } else {
      if (number < 0) return fail(FITS_E_STRUCTURE, name + " = " + new_value + " is negative");
      naxes[axis - 1] = number;
    }
    if (fits_resize_img(f.fptr, bitpix, naxis, naxes, &status) > 0) return fail_cfitsio(status);
  }
  if (fits_update_card(f.fptr, name.c_str(), card.c_str(), &status) > 0) return fail_cfitsio(status);
  return 1;
}

// Writes a card other than END into the open header; `name` is its card_keyword.
int write_to_header(File &f, const char *card, std::string_view name) {
  if (is_structural(name)) return write_structural(f, std::string(name), card);
  int status = 0;
  if (fits_write_record(f.fptr, card, &status) > 0) return fail_cfitsio(status);
  return 1;
}

// ---- Binary tables ------------------------------------------------------------------------

// The width of a column of CFITSIO type `code` and `repeat` in a row, and the size of
// the numbers to byte-swap in it (offset 0).
Field column_field(int code, long repeat) {
  Field field{0, 0, 1};
  switch (code) {
    case TBIT: field.bytes = (repeat + 7) / 8; break;
    case TSTRING: field.bytes = repeat; break;
    case TSHORT: field.bytes = 2 * repeat; field.swap = 2; break;
    case TLONG: case TFLOAT: field.bytes = 4 * repeat; field.swap = 4; break;
    case TLONGLONG: case TDOUBLE: field.bytes = 8 * repeat; field.swap = 8; break;
    case TCOMPLEX: field.bytes = 8 * repeat; field.swap = 4; break;
    case TDBLCOMPLEX: field.bytes = 16 * repeat; field.swap = 8; break;
    default: field.bytes = repeat; break;  // TBYTE, TLOGICAL
  }
  return field;
}

// Reads the column formats of the current binary table into f.swap_plan.
int load_fields(File &f) {
  int status = 0, hdu_type = 0;
  fits_get_hdu_type(f.fptr, &hdu_type, &status);
  if (hdu_type != BINARY_TBL) return fail(FITS_E_NO_TABLE, "");
  long ncols = 0, width = 0;
  char comment[FLEN_COMMENT];
  if (fits_read_key_lng(f.fptr, "TFIELDS", &ncols, comment, &status) > 0 ||
      fits_read_key_lng(f.fptr, "NAXIS1", &width, comment, &status) > 0)
    return fail_cfitsio(status);
  std::vector<Field> fields;
  long offset = 0;
  for (long n = 1; n <= ncols; ++n) {
    // The type and repeat CFITSIO parsed from TFORMn when it read the header, as
    // fits_binary_tform gives them; the header is searched for the text only to name a
    // refused column.
    int code = 0;
    long repeat = 0, elem = 0;
    if (fits_get_coltype(f.fptr, static_cast<int>(n), &code, &repeat, &elem, &status) > 0)
      return fail_cfitsio(status);
    if (code < 0) {
      char key[FLEN_KEYWORD], tform[FLEN_VALUE];
      std::snprintf(key, sizeof key, "TFORM%ld", n);
      if (fits_read_key_str(f.fptr, key, tform, comment, &status) > 0) return fail_cfitsio(status);
      return fail(FITS_E_COLUMNS, std::string("variable-length column ") + key + " = " + tform);
    }
    Field field = column_field(code, repeat);
    field.offset = offset;
    offset += field.bytes;
    fields.push_back(field);
  }
  if (offset != width) return fail(FITS_E_COLUMNS, "column formats do not add up to NAXIS1");
  f.swap_plan = plan_swaps(fields, std::endian::native != std::endian::big);
  f.row_width = width;
  f.row.assign(static_cast<std::size_t>(width), 0);
  f.have_fields = true;
  return 1;
}

// The row width of columns of formats `tform` (none variable-length), as
// fits_create_tbl computes NAXIS1; false when CFITSIO refuses one of the formats.
bool formats_width(const std::vector<char *> &tform, long &width) {
  width = 0;
  for (char *text : tform) {
    int code = 0, status = 0;
    long repeat = 0, elem = 0;
    if (fits_binary_tform(text, &code, &repeat, &elem, &status) > 0) {
      fits_clear_errmsg();
      return false;
    }
    width += column_field(code, repeat).bytes;
  }
  return true;
}

// Completes a table whose column cards are written: CFITSIO reads the header's
// structure, the other cards follow, the header is closed and its rows described.
int finish_table(File &f, const std::vector<std::string> &other) {
  int status = 0;
  if (fits_set_hdustruc(f.fptr, &status) > 0) return fail_cfitsio(status);
  for (const std::string &card : other)
    if (!write_to_header(f, card.c_str(), card_keyword(card))) return 0;
  f.state = HeaderState::closed;
  return load_fields(f);
}

// Creates the binary table collected since FITS_new_table, then writes the column
// cards as handed over and the other cards after them.
int create_table(File &f) {
  std::vector<std::string> other = std::move(f.other_cards);
  std::map<int, PendingColumn> columns = std::move(f.columns);
  std::vector<std::string> column_cards = std::move(f.column_cards);
  f.other_cards.clear();
  f.columns.clear();
  f.column_cards.clear();
  f.state = HeaderState::open;
  int ncols = columns.empty() ? 0 : columns.rbegin()->first;
  if (static_cast<std::size_t>(ncols) != columns.size())
    return fail(FITS_E_COLUMNS, "column numbers do not run from 1 to " + std::to_string(ncols));
  std::vector<char *> ttype, tform, tunit;
  for (auto &[n, col] : columns) {
    if (col.tform.empty()) return fail(FITS_E_COLUMNS, "no TFORM" + std::to_string(n));
    if (col.tform.find_first_of("PQpq") != std::string::npos)
      return fail(FITS_E_COLUMNS, "variable-length column TFORM" + std::to_string(n) + " = " + col.tform);
    ttype.push_back(col.ttype.data());
    tform.push_back(col.tform.data());
    tunit.push_back(col.tunit.data());
  }
  int status = 0;
  if (long width = 0; formats_width(tform, width)) {
    // The table's structural cards as fits_create_tbl writes them for these columns
    // (those of a table without columns, NAXIS1 and TFIELDS set), then the cards as
    // handed over, in their order, right after TFIELDS.
    if (fits_create_tbl(f.fptr, BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, nullptr, &status) > 0 ||
        fits_update_key_lng(f.fptr, "NAXIS1", width, nullptr, &status) > 0 ||
        fits_update_key_lng(f.fptr, "TFIELDS", ncols, nullptr, &status) > 0)
      return fail_cfitsio(status);
    for (const std::string &card : column_cards)
      if (fits_write_record(f.fptr, card.c_str(), &status) > 0) return fail_cfitsio(status);
    return finish_table(f, other);
  }
  // A format CFITSIO refuses: fits_create_tbl reports it.
  if (fits_create_tbl(f.fptr, BINARY_TBL, 0, ncols, ttype.data(), tform.data(), tunit.data(), nullptr, &status) > 0)
    return fail_cfitsio(status);
  // CFITSIO's own column cards give way to the cards as handed over, in their order,
  // right after TFIELDS.
  int nkeys = 0, more = 0;
  if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
  for (int k = nkeys; k >= 1; --k) {
    char card[FLEN_CARD];
    if (fits_read_record(f.fptr, k, card, &status) > 0) return fail_cfitsio(status);
    std::string_view name = card_keyword(card);
    if ((indexed(name, "TTYPE") > 0 || indexed(name, "TFORM") > 0 || indexed(name, "TUNIT") > 0) &&
        fits_delete_record(f.fptr, k, &status) > 0)
      return fail_cfitsio(status);
  }
  char found[FLEN_CARD];
  if (fits_read_card(f.fptr, "TFIELDS", found, &status) > 0) return fail_cfitsio(status);
  for (const std::string &card : column_cards)
    if (fits_insert_card(f.fptr, card.c_str(), &status) > 0) return fail_cfitsio(status);
  return finish_table(f, other);
}

int collect_table_card(File &f, const std::string &card) {
  std::string_view name = card_keyword(card);
  int n = 0;
  std::string PendingColumn::*part = nullptr;
  if ((n = indexed(name, "TTYPE")) > 0) part = &PendingColumn::ttype;
  else if ((n = indexed(name, "TFORM")) > 0) part = &PendingColumn::tform;
  else if ((n = indexed(name, "TUNIT")) > 0) part = &PendingColumn::tunit;
  if (part == nullptr) {
    f.other_cards.push_back(card);
    return 1;
  }
  std::string value, comment;
  if (!card_value(card, value, comment)) return fail(FITS_E_COLUMNS, "cannot read the value of " + std::string(name));
  PendingColumn &col = f.columns[n];
  col.*part = unquote(value);
  f.column_cards.push_back(card);
  return 1;
}

// Ends what the current header still has pending: a table not yet created is created.
int finish_header(File &f) {
  if (f.state == HeaderState::pending_table) return create_table(f);
  return 1;
}

// Makes the empty primary header of a new file: SIMPLE, BITPIX 8, NAXIS 0 and EXTEND,
// without the COMMENT cards CFITSIO adds, so that the header holds its structural
// keywords only.
int make_primary(fitsfile *fptr) {
  int status = 0, nkeys = 0, more = 0;
  if (fits_create_img(fptr, BYTE_IMG, 0, nullptr, &status) > 0) return fail_cfitsio(status);
  if (fits_get_hdrspace(fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
  for (int k = nkeys; k >= 1; --k) {
    char card[FLEN_CARD];
    if (fits_read_record(fptr, k, card, &status) > 0) return fail_cfitsio(status);
    if (card_keyword(card) == "COMMENT" && fits_delete_record(fptr, k, &status) > 0) return fail_cfitsio(status);
  }
  return 1;
}

// The bytes of a file that holds only the empty primary header, as CFITSIO writes it.
int primary_block(std::string &block) {
  static std::string cached;
  if (cached.empty()) {
    void *memory = nullptr;
    std::size_t size = 0;
    fitsfile *fptr = nullptr;
    int status = 0;
    if (fits_create_memfile(&fptr, &memory, &size, 0, std::realloc, &status) > 0) return fail_cfitsio(status);
    int made = make_primary(fptr);
    fits_close_file(fptr, &status);
    if (made && status <= 0) cached.assign(static_cast<const char *>(memory), size);
    std::free(memory);
    if (status > 0 && made) return fail_cfitsio(status);
    if (!made) {
      fits_clear_errmsg();
      return 0;
    }
  }
  block = cached;
  return 1;
}

// ---- New files: checks, the temporary file and its place ----------------------------------

const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

// Refuses an output path that exists and is no regular file, is a symbolic link, or
// is a regular file that may not be replaced.
int check_output(const std::string &path, bool overwrite) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 1;
    return fail_errno(path);
  }
  if (!S_ISREG(st.st_mode)) return fail(FITS_E_NOT_REGULAR, path + " is " + kind_of(st.st_mode));
  if (!overwrite) return fail(FITS_E_EXISTS, path);
  return 1;
}

// A name for the temporary file of `final_name`: "." + the name + "." + six random
// characters + ".tmp", the final name shortened when the whole would exceed NAME_MAX.
std::string temporary_name(const std::string &final_name) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    unsigned long mix = static_cast<unsigned long>(getpid()) * 2654435761UL + ++counter * 40503UL +
                        static_cast<unsigned long>(time(nullptr));
    for (unsigned char &c : random) {
      c = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
  std::string suffix = ".";
  for (unsigned char c : random) suffix += letters[c % (sizeof letters - 1)];
  suffix += ".tmp";
  std::string base = final_name.substr(0, NAME_MAX - 1 - suffix.size());
  return "." + base + suffix;
}

// Creates the temporary file of `path` for `f` exclusively (O_EXCL: never an existing
// file or link) beside it and publishes it for the signal handler.
int create_temporary(File &f, const std::string &path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  f.final_name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (f.final_name.empty()) return fail(FITS_E_ARGUMENT, path + " names no file");
  f.dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_fd < 0) f.dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_fd < 0) return fail_errno("cannot create " + path + ": " + dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(f.final_name);
    int fd = openat(f.dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      f.temp_fd = fd;
      f.temp_name = name;
      f.temporary = publish_temporary(f.dir_fd, name);
      return 1;
    }
    if (errno != EEXIST) return fail_errno("cannot create a file beside " + path);
  }
  return fail(FITS_E_FILE, "cannot create a file beside " + path + ": no free temporary name");
}

// Writes all of `bytes` to `fd`.
bool write_whole(int fd, const std::string &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the temporary file of `f` the permission bits of the regular file it is to
// replace, if there is one: it was created with those the umask gives, which may be
// wider (a 0600 file would become 0644). Set-user-ID, set-group-ID and sticky bits are
// not taken over.
int keep_mode(File &f) {
  struct stat replaced, made;
  if (fstatat(f.dir_fd, f.final_name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode))
    return 1;
  if (fstat(f.temp_fd, &made) != 0) return fail_errno("cannot write " + f.final_path);
  const mode_t wanted = replaced.st_mode & 0777;
  if ((made.st_mode & 07777) != wanted && fchmod(f.temp_fd, wanted) != 0)
    return fail_errno("cannot give " + f.final_path + " the mode of the file it replaces");
  return 1;
}

// Gives the finished temporary file of `f` its place: on disk first (fsync), then
// renamed over the final name, or without overwrite linked to it only if that name is
// still free. The temporary file is removed when any step fails.
int place_file(File &f) {
  if (f.overwrite && !keep_mode(f)) return 0;
  if (fsync(f.temp_fd) != 0) return fail_errno("cannot write " + f.final_path);
  int fd = f.temp_fd;
  f.temp_fd = -1;
  if (close(fd) != 0) return fail_errno("cannot write " + f.final_path);
  const char *from = f.temp_name.c_str(), *to = f.final_name.c_str();
  if (f.overwrite) {
    if (renameat(f.dir_fd, from, f.dir_fd, to) != 0) return fail_errno("cannot replace " + f.final_path);
  } else if (renameat2(f.dir_fd, from, f.dir_fd, to, RENAME_NOREPLACE) != 0) {
    // File systems without RENAME_NOREPLACE: a hard link fails just as surely when the
    // name is taken.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      if (errno == EEXIST) return fail(FITS_E_EXISTS, f.final_path + " appeared while it was written");
      return fail_errno("cannot create " + f.final_path);
    }
    if (linkat(f.dir_fd, from, f.dir_fd, to, 0) != 0) {
      if (errno == EEXIST) return fail(FITS_E_EXISTS, f.final_path + " appeared while it was written");
      return fail_errno("cannot create " + f.final_path);
    }
    unlinkat(f.dir_fd, from, 0);
  }
  withdraw_temporary(f.temporary);
  f.temporary = nullptr;
  fsync(f.dir_fd);  // the new name on disk too; not every file system syncs a folder
  f.discard_temporary();
  return 1;
}

// Runs the body of an exported call: no exception leaves it, and CFITSIO's message
// stack starts empty, so that a failure reports its own messages only (the layer
// leaves none behind: a failure takes them off, and the failures it handles itself
// clear them). errno starts at 0, so that a failed write's reason is this call's own,
// and is given back as the caller left it when the call set none.
template <class Body>
int guarded(Body &&body) noexcept {
  int result = 0;
  const int caller_errno = errno;
  errno = 0;
  fits_clear_errmsg();
  try {
    result = body();
  } catch (const std::bad_alloc &) {
    result = fail(FITS_E_MEMORY, "");
  } catch (const std::exception &e) {
    try {
      result = fail(FITS_E_ARGUMENT, e.what());
    } catch (...) {
      result = 0;
    }
  } catch (...) {
    result = 0;
  }
  current_damaged = nullptr;
  if (errno == 0) errno = caller_errno;
  return result;
}

enum class Access { read, write };

// Runs `body` on the open file of handle `fits`: a bad handle fails with FITS_E_HANDLE,
// a change of a read-only file with READONLY_FILE.
template <class Body>
int with_file(FITS_ID fits, Access access, Body &&body) {
  return guarded([&] {
    File *f = file_of(fits);
    if (f == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    if (access == Access::write && f->kind == Kind::readonly) return fail(READONLY_FILE, "opened read-only");
    current_damaged = &f->damaged;
    return body(*f);
  });
}

// ---- Read-only files: what may be read, the walk over the headers, their cards ----------

// Blanks each card of `cards` (whole cards, `bytes` long) from its first NUL byte on: a
// NUL ends the text of its card, as CFITSIO's record reading takes it.
void blank_after_nul(char *cards, std::size_t bytes) {
  char *const end = cards + bytes;
  for (char *nul = cards; (nul = static_cast<char *>(std::memchr(nul, '\0', static_cast<std::size_t>(end - nul))));) {
    char *card_end = cards + ((nul - cards) / 80 + 1) * 80;
    std::memset(nul, ' ', static_cast<std::size_t>(card_end - nul));
    nul = card_end;
  }
}

// Reads `bytes` bytes at `offset` of `fd` into `out`. False when the read fails (errno
// says why) or the file ends first (errno 0).
bool read_at(int fd, char *out, std::size_t bytes, long long offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = pread(fd, out + done, bytes - done, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the cards of the current header of a read-only file into f.header_cards in one
// run of bytes, as the file holds them, up to its END card, NUL bytes blanked; a
// compressed file's cards are those its walk kept.
int read_header_cards(File &f) {
  if (f.have_cards) return 1;
  const HeaderEntry &header = f.headers[f.current];
  const std::size_t bytes = static_cast<std::size_t>(header.cards) * 80;
  if (f.compressed) {
    f.header_cards = header.text;
  } else {
    f.header_cards.resize(bytes);
    if (!read_at(f.input_fd, f.header_cards.data(), bytes, header.start)) {
      if (errno == 0) return fail(FITS_E_FILE, "cannot read " + f.path + ": it is shorter than when it was opened");
      return fail_errno("cannot read " + f.path);
    }
    blank_after_nul(f.header_cards.data(), bytes);
  }
  f.header_card_count = header.cards;
  f.have_cards = true;
  return 1;
}

// Copies card `n` (1 to the count) of f.header_cards into `card` with its terminator.
void copy_header_card(const File &f, int n, char *card) {
  std::memcpy(card, f.header_cards.data() + static_cast<std::size_t>(n - 1) * 80, 80);
  card[80] = '\0';
}

// Opens `path` as f.input_fd, refusing whatever is no regular file before anything is
// read from it: a FIFO would wait for a writer, a device or socket is no file to read.
// The name is checked first, so that nothing else is even opened, and the open file
// again, so that a name changed in between is refused too.
int open_input(File &f, const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int saved = errno;
    return fail(FILE_NOT_OPENED, path + ": " + std::strerror(saved));
  }
  auto refuse = [&](mode_t mode) {
    return fail(FITS_E_NOT_REGULAR, path + " is " + kind_of(mode) + "; only a regular file is read");
  };
  if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int saved = errno;
    return fail(FILE_NOT_OPENED, path + ": " + std::strerror(saved));
  }
  f.input_fd = fd;
  f.path = path;
  if (fstat(fd, &st) != 0) return fail_errno(path);
  if (!S_ISREG(st.st_mode)) return refuse(st.st_mode);
  return 1;
}

enum class Compression { none, gzip, other };

// How the file starts: with the magic bytes of gzip, of another compressor whose files
// CFITSIO would decompress whole into memory (named in `*name`), or of neither.
Compression compression_of(int fd, const char **name) {
  unsigned char magic[2] = {};
  if (!read_at(fd, reinterpret_cast<char *>(magic), sizeof magic, 0)) return Compression::none;
  if (magic[0] == 0x1f && magic[1] == 0x8b) return Compression::gzip;
  static const struct {
    unsigned char bytes[2];
    const char *name;
  } others[] = {{{'P', 'K'}, "zip"}, {{0x1f, 0x1e}, "pack"}, {{0x1f, 0x9d}, "compress"},
                {{0x1f, 0xa0}, "LZH"}, {{'B', 'Z'}, "bzip2"}};
  for (const auto &other : others) {
    if (std::memcmp(magic, other.bytes, 2) == 0) {
      *name = other.name;
      return Compression::other;
    }
  }
  return Compression::none;
}

// The name under which CFITSIO opens f.input_fd: the descriptor's own in /proc, so that
// CFITSIO reads the very file that was checked, or the path where /proc does not show
// that file.
std::string cfitsio_name(const File &f) {
  const std::string name = "/proc/self/fd/" + std::to_string(f.input_fd);
  struct stat by_name, by_fd;
  if (stat(name.c_str(), &by_name) == 0 && fstat(f.input_fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
      by_name.st_ino == by_fd.st_ino)
    return name;
  return f.path;
}

// `text` with the name `alias` that CFITSIO knew the file by given as `path`.
std::string with_path(std::string text, const std::string &alias, const std::string &path) {
  if (alias == path) return text;
  for (std::size_t at = 0; (at = text.find(alias, at)) != std::string::npos;) {
    const std::size_t after = at + alias.size();
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
      at = after;
      continue;
    }
    text.replace(at, alias.size(), path);
    at += path.size();
  }
  return text;
}

std::string bytes_text(long long n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Fails with FITS_E_DAMAGED for the file at `path` of `size` bytes (-1 when not known)
// whose headers could be read up to header `last`, whose data end at `end` (padded to a
// whole block); `why` says what is wrong with the bytes after it, when more than their
// being there.
int fail_damaged(const std::string &path, int last, long long end, long long size, const std::string &why) {
  if (size >= 0 && end > size)
    return fail(FITS_E_DAMAGED, path + " ends inside the data of header " + std::to_string(last) + ": it has " +
                                    bytes_text(size) + " where its headers and data need " + std::to_string(end));
  const std::string bytes = size >= 0 ? "the " + bytes_text(size - end) : std::string("the bytes");
  std::string text = path + ": " + bytes + " after header " + std::to_string(last) + " and its data are no FITS header";
  if (!why.empty()) text += ": " + why;
  return fail(FITS_E_DAMAGED, text);
}

// The rows of a header whose cards (80 columns each) are `cards`: the NAXIS2 of a
// header whose first card is XTENSION= 'BINTABLE', else 0.
long table_rows(const char *cards, int count) {
  if (count < 1 || std::strncmp(cards, "XTENSION= 'BINTABLE'", 20) != 0) return 0;
  for (int n = 1; n <= count; ++n) {
    const char *card = cards + static_cast<std::size_t>(n - 1) * 80;
    if (std::strncmp(card, "NAXIS2  =", 9) == 0) return std::strtol(std::string(card + 10, 70).c_str(), nullptr, 10);
  }
  return 0;
}

constexpr std::size_t kBlock = 2880;

// The integer value of a fixed-format card named `name` (8 columns, then "= "): blanks,
// an optional sign and digits, then blanks or a comment. False for anything else.
bool integer_card(const char *card, const char *name, long long &value) {
  if (std::memcmp(card, name, 8) != 0 || card[8] != '=' || card[9] != ' ') return false;
  int i = 10;
  while (i < 80 && card[i] == ' ') ++i;
  bool negative = false;
  if (i < 80 && (card[i] == '+' || card[i] == '-')) negative = card[i++] == '-';
  const int first = i;
  long long v = 0;
  for (; i < 80 && card[i] >= '0' && card[i] <= '9'; ++i) {
    if (v > (LLONG_MAX - 9) / 10) return false;
    v = v * 10 + (card[i] - '0');
  }
  if (i == first) return false;
  while (i < 80 && card[i] == ' ') ++i;
  if (i < 80 && card[i] != '/') return false;
  value = negative ? -v : v;
  return true;
}

bool blank_columns(const char *card, int from, int to) {
  for (int i = from; i < to; ++i)
    if (card[i] != ' ') return false;
  return true;
}

// Columns 31 to 80 of a fixed-format logical card: blanks, or blanks and a comment.
bool blank_card_tail(const char *card) {
  int i = 30;
  while (i < 80 && card[i] == ' ') ++i;
  return i == 80 || card[i] == '/';
}

bool blank_card(const char *card) { return blank_columns(card, 0, 80); }

// Whether the card's name (its first 8 columns) is END.
bool card_named_end(const char *card) {
  std::uint64_t name;
  std::memcpy(&name, card, sizeof name);
  std::uint64_t end;
  std::memcpy(&end, "END     ", sizeof end);
  return name == end;
}

// The size in bytes of the data of a header whose cards start at `cards`, from its
// structural keywords, when the header is a plain primary header (no random groups)
// as the first header, or an image extension after it, with its keywords in the
// standard order. False for any other header: a table, a header of some other kind,
// a keyword out of place or a value that is not a plain integer.
bool plain_image_data(const char *cards, int count, bool first, long long &bytes) {
  auto card = [&](int n) { return cards + static_cast<std::size_t>(n - 1) * 80; };
  if (count < 3) return false;
  const bool extension = !first;
  if (extension ? std::memcmp(card(1), "XTENSION= 'IMAGE   '", 20) != 0
                : std::memcmp(card(1), "SIMPLE  =", 9) != 0 || !blank_columns(card(1), 9, 29) ||
                      card(1)[29] != 'T' || !blank_card_tail(card(1)))
    return false;
  long long bitpix = 0, naxis = 0;
  if (!integer_card(card(2), "BITPIX  ", bitpix) || !integer_card(card(3), "NAXIS   ", naxis)) return false;
  if (bitpix != 8 && bitpix != 16 && bitpix != 32 && bitpix != 64 && bitpix != -32 && bitpix != -64) return false;
  if (naxis < 0 || naxis > 999 || count < 3 + naxis + (extension ? 2 : 0)) return false;
  long long size = naxis > 0 ? 1 : 0;
  for (int axis = 1; axis <= naxis; ++axis) {
    char name[9];
    std::snprintf(name, sizeof name, "%-8s", ("NAXIS" + std::to_string(axis)).c_str());
    long long length = 0;
    if (!integer_card(card(3 + axis), name, length) || length < 0) return false;
    if (axis == 1 && length == 0 && !extension) return false;  // perhaps random groups
    if (length != 0 && size > LLONG_MAX / 16 / length) return false;
    size *= length;
  }
  if (extension) {
    long long pcount = -1, gcount = -1;
    const int at = 4 + static_cast<int>(naxis);
    if (!integer_card(card(at), "PCOUNT  ", pcount) || !integer_card(card(at + 1), "GCOUNT  ", gcount) ||
        pcount != 0 || gcount != 1)
      return false;
  }
  bytes = size * (bitpix < 0 ? -bitpix : bitpix) / 8;
  return true;
}

// Walks the headers of the file `fd` of `file_size` bytes with plain reads, as CFITSIO
// would find them: a header ends at its first card whose 8 columns of name are END, its
// cards are the ones before it less the blank cards just before it (CFITSIO counts those
// as free space), and the next header starts at the block after its data. False, with
// nothing said, whenever the file holds anything this walk does not follow exactly as
// CFITSIO does: a header other than a plain primary header or image extension, a NUL
// byte in a header, a card that starts with END but is not named END alone, a header
// without END, data past the end of the file or bytes after the last header.
bool walk_plain_file(int fd, long long file_size, std::vector<HeaderEntry> &entries, Contents &out) {
  std::vector<char> header;  // grows as a longer header needs it, never shrinks
  std::vector<HeaderEntry> found_entries;
  Contents found;
  long long at = 0;
  while (at < file_size) {
    std::size_t used = 0;  // bytes of this header read into `header`
    int end_card = 0;      // 1-based, among the cards read so far
    while (end_card == 0) {
      if (at + static_cast<long long>(used + kBlock) > file_size) return false;
      if (header.size() < used + kBlock) header.resize(std::max(2 * header.size(), used + kBlock));
      char *const block = header.data() + used;
      if (!read_at(fd, block, kBlock, at + static_cast<long long>(used))) return false;
      if (std::memchr(block, '\0', kBlock) != nullptr) return false;
      for (std::size_t c = 0; c < kBlock; c += 80) {
        const char *const card = block + c;
        if (card_named_end(card)) {
          end_card = static_cast<int>((used + c) / 80) + 1;
          break;
        }
        // CFITSIO takes END= or END followed by other text as END too.
        if (card[0] == 'E' && card[1] == 'N' && card[2] == 'D' && (card[3] == ' ' || card[3] == '=')) return false;
      }
      used += kBlock;
    }
    int cards = end_card - 1;
    while (cards > 0 && blank_card(header.data() + static_cast<std::size_t>(cards - 1) * 80)) --cards;
    long long data = 0;
    if (!plain_image_data(header.data(), cards, found.headers == 0, data)) return false;
    found_entries.push_back({at, cards, {}});
    const long long data_blocks = (data + static_cast<long long>(kBlock) - 1) / static_cast<long long>(kBlock);
    at += static_cast<long long>(used) + data_blocks * static_cast<long long>(kBlock);
    if (at > file_size) return false;
    ++found.headers;
    found.cards += cards;
  }
  if (found.headers == 0) return false;
  entries = std::move(found_entries);
  out = found;
  return true;
}

// The same walk through CFITSIO, for the files the plain walk leaves: every header
// CFITSIO moves to, with its cards as CFITSIO counts them and a binary table's rows as
// its NAXIS2. The headers must take the whole file: a header that CFITSIO cannot read
// after the last one it read, bytes after the last header's data and data that the file
// cuts short fail with FITS_E_DAMAGED; a first header that CFITSIO cannot read fails
// with CFITSIO's own status.
int walk_with_cfitsio(File &f, long long file_size) {
  const std::string name = cfitsio_name(f);
  auto cfitsio_failed = [&](int status) {  // CFITSIO's messages name the file as `name`
    fail_cfitsio(status);
    last_detail = with_path(last_detail, name, f.path);
    return 0;
  };
  fitsfile *fptr = nullptr;
  int status = 0;
  if (fits_open_diskfile(&fptr, name.c_str(), READONLY, &status) > 0) return cfitsio_failed(status);
  struct Closer {
    fitsfile *fptr;
    ~Closer() {
      int ignored = 0;
      fits_close_file(fptr, &ignored);
      fits_clear_errmsg();
    }
  } closer{fptr};
  std::vector<HeaderEntry> found;
  Contents counts;
  std::string cards;
  long long end = 0;  // where the data of the last header read end, padded to a block
  for (int hdu = 1;; ++hdu) {
    int type = 0;
    if (fits_movabs_hdu(fptr, hdu, &type, &status) > 0) {
      if (hdu == 1) return cfitsio_failed(status);
      if (status == END_OF_FILE && end == file_size) {
        fits_clear_errmsg();
        break;
      }
      const std::string why = status == END_OF_FILE ? "" : with_path(cfitsio_messages(), name, f.path);
      return fail_damaged(f.path, hdu - 1, end, file_size, why);
    }
    int nkeys = 0, more = 0;
    LONGLONG headstart = 0, datastart = 0, dataend = 0;
    if (fits_get_hdrspace(fptr, &nkeys, &more, &status) > 0 ||
        fits_get_hduaddrll(fptr, &headstart, &datastart, &dataend, &status) > 0)
      return cfitsio_failed(status);
    // A binary table's rows, by its cards (CFITSIO shows a tile-compressed image, a
    // binary table in the file, as an image).
    char first[20];
    if (nkeys > 0 && read_at(f.input_fd, first, sizeof first, headstart) &&
        std::memcmp(first, "XTENSION= 'BINTABLE'", sizeof first) == 0) {
      cards.resize(static_cast<std::size_t>(nkeys) * 80);
      if (!read_at(f.input_fd, cards.data(), cards.size(), headstart)) return fail_errno("cannot read " + f.path);
      counts.rows += table_rows(cards.data(), nkeys);
    }
    found.push_back({headstart, nkeys, {}});
    counts.headers = hdu;
    counts.cards += nkeys;
    end = dataend;
  }
  f.headers = std::move(found);
  f.contents = counts;
  return 1;
}

// ---- Compressed files -----------------------------------------------------------------------

// The most the headers of a compressed file may take, kept whole in memory: a header
// without END would otherwise grow with what the stream holds.
constexpr std::size_t kMaxCompressedHeaders = std::size_t{256} << 20;

// A gzip stream read in order. What a read hands out is the caller's to keep or drop:
// nothing of the decompressed file is held here.
class GzipStream {
 public:
  // Takes `fd` (a descriptor of its own, closed with the stream).
  explicit GzipStream(int fd) : gz_(gzdopen(fd, "rb")) {
    if (gz_ == nullptr) {
      close(fd);
      return;
    }
    gzbuffer(gz_, 1 << 17);
  }
  ~GzipStream() {
    if (gz_ != nullptr) gzclose_r(gz_);
  }
  GzipStream(const GzipStream &) = delete;
  GzipStream &operator=(const GzipStream &) = delete;

  bool open() const { return gz_ != nullptr; }

  // Reads up to `bytes` bytes into `out` (into `scratch_` when `out` is null): how many,
  // fewer only where the stream ends; -1 when it is damaged (error() says how), a
  // stream cut short among them (zlib hands out what it holds, then ends with
  // Z_BUF_ERROR).
  long long read(char *out, long long bytes) {
    long long done = 0;
    while (done < bytes) {
      const long long want = std::min<long long>(bytes - done, out != nullptr ? INT_MAX : kScratch);
      if (out == nullptr && scratch_.empty()) scratch_.resize(kScratch);
      const int n = gzread(gz_, out != nullptr ? out + done : scratch_.data(), static_cast<unsigned>(want));
      if (n < 0) return -1;
      if (n == 0) {
        int code = Z_OK;
        gzerror(gz_, &code);
        if (code != Z_OK) return -1;
        break;
      }
      done += n;
    }
    return done;
  }

  // zlib's text of the failure, without the "<fd:N>: " that names the descriptor.
  std::string error() const {
    int code = 0;
    const char *text = gzerror(gz_, &code);
    std::string message = text != nullptr && *text != '\0' ? text : "unreadable";
    if (message.rfind("<fd:", 0) == 0 && message.find(">: ") != std::string::npos)
      message.erase(0, message.find(">: ") + 3);
    return message;
  }

 private:
  static constexpr long long kScratch = 1 << 20;
  gzFile gz_;
  std::vector<char> scratch_;  // where skipped data goes
};

// What CFITSIO makes of a header in memory.
struct ParsedHeader {
  int status = 0;
  int cards = 0;
  long long header_bytes = 0;  // the header's blocks
  long long data_bytes = 0;    // its data, padded to whole blocks
  std::string why;             // CFITSIO's messages of a failure
};

// Statuses of a header that goes on beyond the blocks CFITSIO was given.
bool needs_more(int status) { return status == END_OF_FILE || status == READ_ERROR || status == NO_END; }

// CFITSIO's messages of a header in memory that say nothing of the header itself.
bool about_the_memory_file(const std::string &message) {
  return message.rfind("Failed to move to HDU number", 0) == 0 || message.rfind("ffomem could not", 0) == 0 ||
         message == "compressed input";
}

// Lets CFITSIO read the header whose blocks `bytes` holds, as it reads a header of a file
// on disk: the first header of a file alone, an extension after the empty primary header
// that `bytes` starts with.
ParsedHeader parse_in_memory(std::string &bytes, bool extension) {
  ParsedHeader parsed;
  void *memory = bytes.data();
  std::size_t size = bytes.size();
  fitsfile *fptr = nullptr;
  int status = 0, type = 0, more = 0;
  LONGLONG headstart = 0, datastart = 0, dataend = 0;
  fits_open_memfile(&fptr, "compressed input", READONLY, &memory, &size, 0, nullptr, &status);
  if (status == 0 && extension) fits_movabs_hdu(fptr, 2, &type, &status);
  if (status == 0) {
    fits_get_hdrspace(fptr, &parsed.cards, &more, &status);
    fits_get_hduaddrll(fptr, &headstart, &datastart, &dataend, &status);
  }
  parsed.status = status;
  if (status > 0 && !needs_more(status)) parsed.why = cfitsio_messages(about_the_memory_file);
  if (fptr != nullptr) {
    int ignored = 0;
    fits_close_file(fptr, &ignored);
  }
  fits_clear_errmsg();
  parsed.header_bytes = datastart - headstart;
  parsed.data_bytes = dataend - datastart;
  return parsed;
}

// Whether one of the cards of `block` starts with END: only such a block can end a
// header (CFITSIO takes END followed by other text as END too).
bool may_end_header(const char *block) {
  for (std::size_t c = 0; c < kBlock; c += 80)
    if (block[c] == 'E' && block[c + 1] == 'N' && block[c + 2] == 'D') return true;
  return false;
}

// Walks the headers of a gzip-compressed file, decompressing it once from start to end
// in bounded memory: each header's blocks are read by CFITSIO as it reads those of a file
// on disk (the first after its first block, then after each block that may hold its
// END), its cards are kept, and its data is decompressed and dropped on the way to the
// next header. The file must end where the last header's data end, as a file on disk
// must; a damaged gzip stream fails too, with FITS_E_DAMAGED.
int walk_gzip(File &f) {
  const int fd = fcntl(f.input_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_errno("cannot read " + f.path);
  GzipStream stream(fd);
  if (!stream.open()) return fail(FITS_E_MEMORY, "");
  std::string primary;  // an extension is read after it
  if (!primary_block(primary)) return 0;
  std::vector<HeaderEntry> found;
  Contents counts;
  std::size_t kept = 0;  // bytes of cards kept
  std::string bytes;
  long long at = 0;  // the decompressed bytes read
  auto damaged_stream = [&] {
    return fail(FITS_E_DAMAGED, f.path + ": the gzip stream is damaged" +
                                    (found.empty() ? std::string() : " after header " + std::to_string(found.size())) +
                                    ": " + stream.error());
  };
  for (int hdu = 1;; ++hdu) {
    const bool extension = hdu > 1;
    bytes.assign(extension ? primary : std::string());
    const std::size_t base = bytes.size();
    ParsedHeader parsed;
    parsed.status = END_OF_FILE;
    while (needs_more(parsed.status)) {
      const std::size_t used = bytes.size() - base;
      if (kept + used + kBlock > kMaxCompressedHeaders)
        return fail(FITS_E_DAMAGED, f.path + ": header " + std::to_string(hdu) + " goes beyond the " +
                                        std::to_string(kMaxCompressedHeaders >> 20) +
                                        " MB that the headers of a compressed file may take");
      bytes.resize(base + used + kBlock);
      const long long n = stream.read(bytes.data() + base + used, kBlock);
      if (n < 0) return damaged_stream();
      at += n;
      if (n == 0 && used == 0 && extension) {  // the end of the file, after the data of a header
        f.compressed = true;
        f.headers = std::move(found);
        f.contents = counts;
        return 1;
      }
      if (n < static_cast<long long>(kBlock)) {
        if (!extension)
          return fail(FITS_E_DAMAGED,
                      f.path + " holds no whole FITS header: " + bytes_text(at) + " without an END card");
        return fail_damaged(f.path, hdu - 1, at - static_cast<long long>(used) - n, at,
                            used > 0 ? "no END card before the end of the file" : "");
      }
      if (used == 0 || may_end_header(bytes.data() + base + used)) parsed = parse_in_memory(bytes, extension);
    }
    if (parsed.status > 0) {
      if (!extension) return fail(parsed.status, f.path + ": " + parsed.why);
      return fail_damaged(f.path, hdu - 1, 0, -1, parsed.why);
    }
    // CFITSIO found the END in the last block read, as no earlier block let it parse
    // the header: the blocks read are the header's, the data follow.
    const long long header_start = at - static_cast<long long>(bytes.size() - base);
    if (parsed.header_bytes != static_cast<long long>(bytes.size() - base))
      return fail(FITS_E_DAMAGED, f.path + ": header " + std::to_string(hdu) + " cannot be followed");
    HeaderEntry entry{header_start, parsed.cards, bytes.substr(base, static_cast<std::size_t>(parsed.cards) * 80)};
    blank_after_nul(entry.text.data(), entry.text.size());
    kept += entry.text.size();
    counts.headers = hdu;
    counts.cards += parsed.cards;
    counts.rows += table_rows(entry.text.data(), parsed.cards);
    found.push_back(std::move(entry));
    const long long skipped = stream.read(nullptr, parsed.data_bytes);
    if (skipped < 0) return damaged_stream();
    at += skipped;
    if (skipped < parsed.data_bytes) return fail_damaged(f.path, hdu, at + parsed.data_bytes - skipped, at, "");
  }
}

// Opens the file at `path` for FITS_open_readonly and walks its headers once: a plain
// file by reading its blocks when it holds only plain images, else through CFITSIO; a
// gzip-compressed file by decompressing it on the way.
int open_for_reading(File &f, const std::string &path) {
  if (!open_input(f, path)) return 0;
  const char *compressor = nullptr;
  switch (compression_of(f.input_fd, &compressor)) {
    case Compression::gzip: return walk_gzip(f);
    case Compression::other:
      return fail(FITS_E_COMPRESSED, path + " is compressed with " + compressor +
                                         "; of compressed files only those of gzip are read");
    case Compression::none: break;
  }
  struct stat st;
  if (fstat(f.input_fd, &st) != 0) return fail_errno(path);
  if (walk_plain_file(f.input_fd, st.st_size, f.headers, f.contents)) return 1;
  return walk_with_cfitsio(f, st.st_size);
}

// Ends the header being written of `f` and closes its CFITSIO file (a read-only file
// has none open).
int finish_and_close(File &f) {
  if (f.fptr == nullptr) return 1;
  current_damaged = &f.damaged;
  int result = finish_header(f);
  int status = 0;
  fits_close_file(f.fptr, &status);
  f.fptr = nullptr;
  if (status > 0) return fail_cfitsio(status);
  return result;
}

}  // namespace

extern "C" {

int FITS_create(const char *path, int overwrite, FITS_ID *fits) {
  return guarded([&] {
    if (path == nullptr || *path == '\0' || fits == nullptr) return fail(FITS_E_ARGUMENT, "no path");
    if (!check_output(path, overwrite != 0)) return 0;
    std::string block;
    if (!primary_block(block)) return 0;
    auto file = std::make_unique<File>();
    file->kind = Kind::created;
    file->final_path = path;
    file->overwrite = overwrite != 0;
    if (!create_temporary(*file, path)) return 0;
    std::size_t slash = file->final_path.rfind('/');
    std::string temp_path = slash == std::string::npos
                                ? file->temp_name
                                : file->final_path.substr(0, slash + 1) + file->temp_name;
    if (!write_whole(file->temp_fd, block)) return fail_errno("cannot write " + std::string(path));
    int status = 0;
    if (fits_open_diskfile(&file->fptr, temp_path.c_str(), READWRITE, &status) > 0) return fail_cfitsio(status);
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_create_memory(FITS_ID *fits) {
  return guarded([&] {
    if (fits == nullptr) return fail(FITS_E_ARGUMENT, "no handle");
    auto file = std::make_unique<File>();
    file->kind = Kind::memory;
    int status = 0;
    if (fits_create_memfile(&file->fptr, &file->memory, &file->memory_size, 0, std::realloc, &status) > 0)
      return fail_cfitsio(status);
    if (!make_primary(file->fptr)) {
      fits_close_file(file->fptr, &status);
      fits_clear_errmsg();
      return 0;
    }
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_open(const char *path, FITS_ID *fits) {
  return guarded([&] {
    if (path == nullptr || *path == '\0' || fits == nullptr) return fail(FITS_E_ARGUMENT, "no path");
    auto file = std::make_unique<File>();
    if (!open_input(*file, path)) return 0;
    const char *compressor = "gzip";
    if (compression_of(file->input_fd, &compressor) != Compression::none)
      return fail(FITS_E_COMPRESSED, std::string(path) + " is compressed with " + compressor +
                                         "; a compressed file cannot be changed in place");
    // CFITSIO opens the file by its name, which its messages then give as it is.
    close(file->input_fd);
    file->input_fd = -1;
    int status = 0;
    if (fits_open_diskfile(&file->fptr, path, READWRITE, &status) > 0) return fail_cfitsio(status);
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_open_readonly(const char *path, FITS_ID *fits) {
  return guarded([&] {
    if (path == nullptr || *path == '\0' || fits == nullptr) return fail(FITS_E_ARGUMENT, "no path");
    auto file = std::make_unique<File>();
    file->kind = Kind::readonly;
    if (!open_for_reading(*file, path)) return 0;
    *fits = add_file(std::move(file));
    return 1;
  });
}

int FITS_new_image(FITS_ID fits) {
  return with_file(fits, Access::write, [&](File &f) {
    if (!finish_header(f)) return 0;
    int status = 0;
    if (fits_create_img(f.fptr, BYTE_IMG, 0, nullptr, &status) > 0) return fail_cfitsio(status);
    f.state = HeaderState::open;
    f.have_fields = false;
    f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_new_table(FITS_ID fits) {
  return with_file(fits, Access::write, [&](File &f) {
    if (!finish_header(f)) return 0;
    f.state = HeaderState::pending_table;
    f.have_fields = false;
    f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_move_to(FITS_ID fits, int hdu) {
  return with_file(fits, Access::read, [&](File &f) {
    if (!finish_header(f)) return 0;
    if (hdu < 1) return fail(FITS_E_ARGUMENT, "header numbers start at 1");
    if (f.kind == Kind::readonly) {
      // The walk at opening found every header; the current one stays after a failure.
      if (static_cast<std::size_t>(hdu) > f.headers.size())
        return fail(END_OF_FILE, "no header " + std::to_string(hdu) + " in " + f.path + ", which has " +
                                     std::to_string(f.headers.size()));
      f.current = static_cast<std::size_t>(hdu - 1);
      f.have_cards = false;
      return 1;
    }
    f.have_cards = false;
    bool damaged = f.damaged;
    int status = 0, type = 0, before = 1;
    fits_get_hdu_num(f.fptr, &before);
    if (fits_movabs_hdu(f.fptr, hdu, &type, &status) > 0) {
      int code = fail_cfitsio(status);
      // Asking for a header beyond the last one harms nothing; the current header
      // stays the one it was.
      if (status == END_OF_FILE) {
        f.damaged = damaged;
        status = 0;
        fits_movabs_hdu(f.fptr, before, &type, &status);
        fits_clear_errmsg();
      }
      return code;
    }
    f.state = HeaderState::open;
    f.have_fields = false;
    if (hdu != before) f.rows_appended = false;  // CFITSIO updated the header it left
    return 1;
  });
}

int FITS_close(FITS_ID fits) {
  return guarded([&] {
    File *f = file_of(fits);
    if (f == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    std::unique_ptr<File> owned = std::move(files[fits - 1]);
    int result = finish_and_close(*owned);
    if (owned->kind != Kind::created) return result;
    if (result && owned->damaged) result = fail(FITS_E_INCOMPLETE, owned->final_path);
    if (result) result = place_file(*owned);
    return result;  // the File's end removes a temporary file not put in place
  });
}

int FITS_abandon(FITS_ID fits) {
  return guarded([&] {
    File *f = file_of(fits);
    if (f == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    std::unique_ptr<File> owned = std::move(files[fits - 1]);
    if (owned->kind == Kind::created || owned->kind == Kind::memory) {
      // Nothing of the file is kept, so nothing of its pending table is made.
      int status = 0;
      fits_close_file(owned->fptr, &status);
      fits_clear_errmsg();
      owned->fptr = nullptr;
      return 1;
    }
    return finish_and_close(*owned);
  });
}

void FITS_remove_temporary_files(void) {
  for (Temporary *t = temporaries.load(); t != nullptr; t = t->next)
    if (t->active.load()) unlinkat(t->dir_fd, t->name, 0);
}

int FITS_write_keyword(FITS_ID fits, const char *card) {
  return with_file(fits, Access::write, [&](File &f) {
    std::size_t len = card == nullptr ? 0 : std::strlen(card);
    if (len == 0 || len > 80) return fail(FITS_E_ARGUMENT, "a card has 1 to 80 characters");
    if (f.state == HeaderState::closed) return fail(FITS_E_CLOSED, card);
    const std::string_view name = card_keyword(card);
    if (name == "END") {
      if (f.state == HeaderState::pending_table) return create_table(f);
      f.state = HeaderState::closed;
      return 1;
    }
    if (f.state == HeaderState::pending_table) return collect_table_card(f, card);
    return write_to_header(f, card, name);
  });
}

int FITS_write_row(FITS_ID fits, void *row) {
  return with_file(fits, Access::write, [&](File &f) {
    if (row == nullptr) return fail(FITS_E_ARGUMENT, "no row");
    if (f.state == HeaderState::pending_table) return fail(FITS_E_NO_TABLE, "the table is defined by its END card");
    if (!f.have_fields && !load_fields(f)) return 0;
    int status = 0;
    long nrows = 0;
    if (fits_get_num_rows(f.fptr, &nrows, &status) > 0) return fail_cfitsio(status);
    if (f.row_width == 0) {
      // CFITSIO writes no zero-length rows: only the row count grows.
      if (fits_update_key_lng(f.fptr, "NAXIS2", nrows + 1, nullptr, &status) > 0 ||
          fits_set_hdustruc(f.fptr, &status) > 0)
        return fail_cfitsio(status);
      return 1;
    }
    copy_swapped(f.swap_plan, static_cast<const unsigned char *>(row), f.row.data(), f.row.size());
    if (fits_write_tblbytes(f.fptr, nrows + 1, 1, f.row_width, f.row.data(), &status) > 0)
      return fail_cfitsio(status);
    f.rows_appended = true;
    return 1;
  });
}

int FITS_delete_keywords(FITS_ID fits, int *count) {
  return with_file(fits, Access::write, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    int deleted = 0;
    if (f.state == HeaderState::pending_table) {
      deleted = static_cast<int>(f.other_cards.size());
      f.other_cards.clear();
      *count = deleted;
      return 1;
    }
    int status = 0, nkeys = 0, more = 0, hdu_type = 0;
    fits_get_hdu_type(f.fptr, &hdu_type, &status);
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    for (int k = nkeys; k >= 1; --k) {
      char card[FLEN_CARD];
      if (fits_read_record(f.fptr, k, card, &status) > 0) return fail_cfitsio(status);
      std::string_view name = card_keyword(card);
      if (is_structural(name) || (hdu_type == BINARY_TBL && is_column_keyword(name))) continue;
      if (fits_delete_record(f.fptr, k, &status) > 0) return fail_cfitsio(status);
      ++deleted;
      *count = deleted;
    }
    *count = deleted;
    return 1;
  });
}

int FITS_num_headers(FITS_ID fits, int *count) {
  return with_file(fits, Access::read, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind == Kind::readonly) {
      *count = static_cast<int>(f.headers.size());
      return 1;
    }
    if (!finish_header(f)) return 0;
    int status = 0, n = 0;
    if (fits_get_num_hdus(f.fptr, &n, &status) > 0) return fail_cfitsio(status);
    *count = n;
    return 1;
  });
}

int FITS_num_cards(FITS_ID fits, int *count) {
  return with_file(fits, Access::read, [&](File &f) {
    if (count == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind == Kind::readonly) {
      if (!read_header_cards(f)) return 0;
      *count = f.header_card_count;
      return 1;
    }
    if (!finish_header(f) || !update_row_count(f)) return 0;
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    *count = nkeys;
    return 1;
  });
}

int FITS_read_card(FITS_ID fits, int n, char *card) {
  // A card of a read-only file's header read before costs no CFITSIO call.
  if (File *f = file_of(fits); f != nullptr && f->have_cards && card != nullptr && n >= 1 &&
                               n <= f->header_card_count) {
    copy_header_card(*f, n, card);
    return 1;
  }
  return with_file(fits, Access::read, [&](File &f) {
    if (card == nullptr) return fail(FITS_E_ARGUMENT, "no card");
    if (n < 1) return fail(FITS_E_ARGUMENT, "card numbers start at 1");
    if (f.kind == Kind::readonly) {
      if (!read_header_cards(f)) return 0;
      if (n > f.header_card_count)
        return fail(KEY_OUT_BOUNDS,
                    "no card " + std::to_string(n) + " in a header of " + std::to_string(f.header_card_count));
      copy_header_card(f, n, card);
      return 1;
    }
    if (!finish_header(f) || !update_row_count(f)) return 0;
    // CFITSIO hands out the END card as the card after the last: the count decides.
    int status = 0, nkeys = 0, more = 0;
    if (fits_get_hdrspace(f.fptr, &nkeys, &more, &status) > 0) return fail_cfitsio(status);
    if (n > nkeys)
      return fail(KEY_OUT_BOUNDS, "no card " + std::to_string(n) + " in a header of " + std::to_string(nkeys));
    char text[FLEN_CARD];
    if (fits_read_record(f.fptr, n, text, &status) > 0) return fail_cfitsio(status);
    // CFITSIO drops the trailing blanks; the card gets its 80 columns back.
    std::size_t len = std::strlen(text);
    std::memcpy(card, text, len);
    std::memset(card + len, ' ', 80 - len);
    card[80] = '\0';
    return 1;
  });
}

int FITS_count_contents(FITS_ID fits, int *headers, long *cards, long *rows) {
  return with_file(fits, Access::read, [&](File &f) {
    if (headers == nullptr || cards == nullptr || rows == nullptr) return fail(FITS_E_ARGUMENT, "no count");
    if (f.kind != Kind::readonly) return fail(FITS_E_ARGUMENT, "counts only a file opened read-only");
    *headers = f.contents.headers;
    *cards = f.contents.cards;
    *rows = f.contents.rows;
    return 1;
  });
}

int FITS_err(void) { return last_code; }

const char *FITS_errmsg(int code) {
  static std::string text;
  try {
    const char *own = layer_text(code);
    if (own != nullptr) {
      text = own;
    } else {
      char status_text[FLEN_STATUS] = "";
      fits_get_errstatus(code, status_text);
      text = status_text;
    }
    if (code == last_code && !last_detail.empty()) text += " (" + last_detail + ")";
    return text.c_str();
  } catch (...) {
    return "FITS layer error";
  }
}

}  // extern "C"
