// What the files of the FITS layer share: the open files behind the handles, the most
// recent failure, the guard every exported call runs in, and the helpers that more than
// one part of the layer uses.
#ifndef FITSLAYER_LAYER_H
#define FITSLAYER_LAYER_H

#include <fitsio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fits_public.h"

namespace fitslayer {

// ---- The most recent failure (handles.cpp) -------------------------------------------
// Each thread has its own: FITS_err and FITS_errmsg tell a thread of its own calls.

extern thread_local int last_code;
extern thread_local std::string last_detail;  // CFITSIO's message stack or the layer's own detail
// The length of a read-only file that ends before its headers and data do, when the
// most recent failure was that; -1 otherwise (FITS_truncated_at).
extern thread_local long long last_truncated_at;

// Set while a call works on a file, so that a CFITSIO failure marks it (see
// fail_cfitsio).
extern thread_local bool *current_damaged;

// Records `code` and `detail` as the most recent failure; returns 0, the failed result.
int fail(int code, std::string detail);

// Records a FITS_E_DAMAGED failure of a file of `size` bytes that ends before its
// headers and data do; returns 0.
int fail_truncated(long long size, std::string detail);

// ---- CFITSIO's message stack ------------------------------------------------------------
// CFITSIO keeps one message stack for the whole process, and a call that fails inside
// CFITSIO takes its messages off it. A call that works through CFITSIO does so as the
// only one (CfitsioAlone, which empties the stack first), so that the messages it takes
// are its own; the walks of read-only files, which read nothing of the stack unless they
// fail, run side by side (CfitsioShared) and walk once more alone when they fail. Calls
// on read-only files use no CFITSIO and run without either.
extern std::shared_mutex cfitsio_use;

class CfitsioAlone {
 public:
  CfitsioAlone() : lock_(cfitsio_use) { fits_clear_errmsg(); }

 private:
  std::unique_lock<std::shared_mutex> lock_;
};

class CfitsioShared {
 public:
  CfitsioShared() : lock_(cfitsio_use) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// CFITSIO's message stack as one text, each message once, without those that
// `left_out` names; the stack is emptied.
std::string cfitsio_messages(bool (*left_out)(const std::string &) = nullptr);

// Takes CFITSIO's message stack as the detail of `status`; the file the call works on
// counts as damaged from now on.
int fail_cfitsio(int status);

// A failure of the operating system on `what`, with errno's text.
int fail_errno(const std::string &what);

// What a file of mode `mode` is, for a text that refuses it ("a directory", ...).
const char *kind_of(mode_t mode);

// ---- Keyword names --------------------------------------------------------------------

// The keyword of a card: columns 1 to 8 without trailing blanks.
inline std::string_view card_keyword(std::string_view card) {
  std::string_view name = card.substr(0, 8);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

// The column number n of a keyword `prefix`n (1 to 999), or 0.
inline int indexed(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 3 || name.substr(0, prefix.size()) != prefix)
    return 0;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return name[prefix.size()] == '0' ? 0 : n;
}

// ---- Cards (card_parts.cpp) ------------------------------------------------------------

// FITS_split_card, FITS_split_value, FITS_value_type, FITS_string_text,
// FITS_same_value and FITS_is_structural on views.
void split_card(std::string_view card, FITS_CARD_PARTS &parts);
void split_value(std::string_view field, FITS_CARD_PARTS &parts);
int value_type(std::string_view field);
std::size_t string_text(std::string_view chars, char *out, std::size_t size);
bool same_value(std::string_view a, std::string_view b);
bool is_structural(std::string_view name);

// The value field of a split card, and the value's text: a string's text (doubled
// quotes made one, trailing blanks removed), anything else as the field stands.
inline std::string_view value_field(std::string_view card, const FITS_CARD_PARTS &p) {
  return card.substr(static_cast<std::size_t>(p.field_begin),
                     static_cast<std::size_t>(p.field_end - p.field_begin));
}
inline std::string value_text(std::string_view card, const FITS_CARD_PARTS &p) {
  const std::string_view chars =
      card.substr(static_cast<std::size_t>(p.text_begin), static_cast<std::size_t>(p.text_end - p.text_begin));
  if (p.value != FITS_VALUE_STRING) return std::string(chars);
  std::string text(chars.size() + 1, '\0');  // the text is never longer than its characters
  text.resize(string_text(chars, text.data(), text.size()));
  return text;
}

// ---- Open files ---------------------------------------------------------------------------

// One field of a row: where it lies and the size of the numbers to byte-swap in it.
struct Field {
  long offset;
  long bytes;
  int swap;  // 1 for bytes, characters and bits
};

// The width of a column of CFITSIO type `code` and `repeat` in a row, and the size of
// the numbers to byte-swap in it (offset 0) (binary_tables.cpp).
Field column_field(int code, long repeat);

// How a row in the machine's byte order becomes the file's: the row is copied whole,
// then the numbers of 2, 4 and 8 bytes in it are reversed in place, each list walked
// once per row. A list holds the offset of every number of its size.
struct SwapPlan {
  std::vector<std::size_t> by2, by4, by8;
};

struct PendingColumn {
  std::string ttype, tform, tunit;
};

enum class HeaderState { open, closed, pending_table };

// A temporary file that a signal handler may have to remove (output_files.cpp).
struct Temporary;

// Lets go of the temporary file `node` (null for none): a signal no longer removes it.
void withdraw_temporary(Temporary *node);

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
  long long data_start = 0;  // where the header's blocks end and its data begin
  long long data_end = 0;    // the end of its data, padded to a whole block
  // A compressed file's sums, taken on the way when the header has a CHECKSUM or DATASUM
  // card (its bytes cannot be read again without decompressing the file once more).
  bool summed = false;
  std::uint32_t header_sum = 0, zeroed_sum = 0, data_sum = 0;
  bool zeroed_known = false;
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
  std::string held;  // the file's bytes from its start, read at opening (a small file whole)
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

  // Kind::created and Kind::memory: what each header held when it was last left (its
  // cards less the blank ones right before END, and a table's rows), by header number
  // from 1; -1 for one not counted yet (FITS_written_contents). (CFITSIO refuses every
  // card other than END itself that a reader would take for END, such as "END= 1".)
  std::vector<std::pair<long, long>> written;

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

// The open file of handle `fits`, or null. It takes no lock: any thread may look up its
// handles while others open and close theirs (a handle is used by one thread at a time).
File *file_of(FITS_ID fits);

// The handle of `file`, now open: the first free one.
FITS_ID add_file(std::unique_ptr<File> file);

// Takes the open file of handle `fits` out of the table (null when there is none); the
// handle is free afterwards.
std::unique_ptr<File> take_file(FITS_ID fits);

// ---- The guard of every exported call ------------------------------------------------------

// Runs the body of an exported call: no exception leaves it. errno starts at 0, so that
// a failed write's reason is this call's own, and is given back as the caller left it
// when the call set none. (A body that works through CFITSIO holds CfitsioAlone, whose
// stack starts empty, so that a failure reports its own messages only: the layer leaves
// none behind, a failure takes them off and the failures it handles itself clear them.)
template <class Body>
int guarded(Body &&body) noexcept {
  int result = 0;
  const int caller_errno = errno;
  errno = 0;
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
// a change of a read-only file with READONLY_FILE. A read-only file is read without
// CFITSIO, so by any number of threads at once, each with files of its own; every other
// file is worked on through CFITSIO, by one call at a time.
template <class Body>
int with_file(FITS_ID fits, Access access, Body &&body) {
  return guarded([&] {
    File *f = file_of(fits);
    if (f == nullptr) return fail(FITS_E_HANDLE, std::to_string(fits));
    if (access == Access::write && f->kind == Kind::readonly) return fail(READONLY_FILE, "opened read-only");
    if (f->kind == Kind::readonly) return body(*f);
    CfitsioAlone alone;
    current_damaged = &f->damaged;
    return body(*f);
  });
}

// ---- Shared by the parts of the layer -----------------------------------------------------

// Writes a card other than END into the open header; `name` is its card_keyword
// (header_cards.cpp).
int write_to_header(File &f, const char *card, std::string_view name);

// Creates the binary table collected since FITS_new_table, then writes the column
// cards as handed over and the other cards after them (binary_tables.cpp).
int create_table(File &f);

// Keeps a card of a table not yet created: a column's TTYPEn, TFORMn or TUNITn for its
// definition, any other card to write after the column cards (binary_tables.cpp).
int collect_table_card(File &f, const std::string &card);

// Ends what the current header still has pending: a table not yet created is created
// (binary_tables.cpp).
int finish_header(File &f);

// For a file the layer writes: notes what the current header holds, before the layer
// leaves it or counts the file (header_cards.cpp).
int note_current_header(File &f);

// Has CFITSIO count the rows appended to the current binary table in its NAXIS2
// (header_cards.cpp).
int update_row_count(File &f);

// The bytes of a file that holds only the empty primary header, as CFITSIO writes it
// (output_files.cpp).
int primary_block(std::string &block);

constexpr std::size_t kBlock = 2880;

// Blanks each card of `cards` (whole cards, `bytes` long) from its first NUL byte on: a
// NUL ends the text of its card, as CFITSIO's record reading takes it.
inline void blank_after_nul(char *cards, std::size_t bytes) {
  char *const end = cards + bytes;
  for (char *nul = cards; (nul = static_cast<char *>(std::memchr(nul, '\0', static_cast<std::size_t>(end - nul))));) {
    char *card_end = cards + ((nul - cards) / 80 + 1) * 80;
    std::memset(nul, ' ', static_cast<std::size_t>(card_end - nul));
    nul = card_end;
  }
}

// Reads the cards of the current header of a read-only file into f.header_cards in one
// run of bytes, NUL bytes blanked; a compressed file's cards are those its walk kept
// (input_files.cpp).
int read_header_cards(File &f);

// Copies card `n` (1 to the count) of f.header_cards into `card` with its terminator.
inline void copy_header_card(const File &f, int n, char *card) {
  std::memcpy(card, f.header_cards.data() + static_cast<std::size_t>(n - 1) * 80, 80);
  card[80] = '\0';
}

// "1 byte", "N bytes".
inline std::string bytes_text(long long n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Fails with FITS_E_DAMAGED for the file at `path` of `size` bytes (-1 when not known)
// whose headers could be read up to header `last`, whose data end at `end` (padded to a
// whole block); `why` says what is wrong with the bytes after it, when more than their
// being there; `cut_header` when those bytes start a header that the file cuts short
// (input_files.cpp).
int fail_damaged(const std::string &path, int last, long long end, long long size, const std::string &why,
                 bool cut_header = false);

// Whether the `n` bytes at `bytes` start a header that ends without an END card: the
// first header of a file (SIMPLE) or an extension (XTENSION).
bool starts_cut_header(const char *bytes, std::size_t n, bool first);

// Reads `bytes` bytes at `offset` of `fd` into `out`. False when the read fails (errno
// says why) or the file ends first (errno 0).
bool read_at(int fd, char *out, std::size_t bytes, long long offset);

// The same for the read-only file `f`: from the bytes it holds since its opening when
// they cover the range, else from its descriptor.
bool read_input(const File &f, char *out, std::size_t bytes, long long offset);

// The `bytes` bytes at `offset` among those `f` holds since its opening, or null when it
// does not hold them all.
const char *held_bytes(const File &f, long long offset, std::size_t bytes);

// The rows of a header whose cards (80 columns each) are `cards`: the NAXIS2 of a
// header whose first card is XTENSION= 'BINTABLE', else 0 (input_files.cpp).
long table_rows(const char *cards, int count);

// Walks the headers of a gzip-compressed file, decompressing it once from start to end
// in bounded memory (gzip_input.cpp).
int walk_gzip(File &f);

// ---- Checksums (checksums.cpp) -------------------------------------------------------

// The 32-bit ones' complement sum of the FITS checksum convention over a run of bytes
// taken as big-endian 32-bit words, fed in pieces of any length.
class WordSum {
 public:
  void add(const char *bytes, std::size_t n);
  // The sum of the bytes fed so far (a run not a multiple of 4 long is padded with zeros).
  std::uint32_t value() const;

 private:
  std::uint64_t hi_ = 0, lo_ = 0;
  unsigned char carry_[4] = {};
  std::size_t carried_ = 0;
};

// Whether the cards (80 columns each) of `cards` hold a CHECKSUM or DATASUM card.
bool has_sum_cards(const char *cards, int count);

// The sums of a header's blocks (`bytes` long, its END card and fill included): as they
// stand, and with the 16 characters of the CHECKSUM card's value made zeros as CFITSIO
// makes them before it computes the card (`zeroed_known` false when there is no such
// card of that form).
void header_block_sums(const char *blocks, std::size_t bytes, std::uint32_t &sum, std::uint32_t &zeroed,
                       bool &zeroed_known);

}  // namespace fitslayer

#endif  // FITSLAYER_LAYER_H
