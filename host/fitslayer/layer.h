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
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "fits_public.h"

namespace fitslayer {

// ---- The most recent failure (handles.cpp) -------------------------------------------

extern int last_code;
extern std::string last_detail;  // CFITSIO's message stack or the layer's own detail

// Set while a call works on a file, so that a CFITSIO failure marks it (see
// fail_cfitsio).
extern bool *current_damaged;

// Records `code` and `detail` as the most recent failure; returns 0, the failed result.
int fail(int code, std::string detail);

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

// ---- Values (header_cards.cpp) --------------------------------------------------------

// The value of a card whose value field is a plain quoted string right after "= " (a
// quote in column 11, printable characters and no doubled quote up to the closing one,
// then blanks and perhaps a comment), without its quotes and trailing blanks: what
// unquote(card_value(...)) gives for such a card, without CFITSIO's parse. False for
// any other card, which is left to card_value.
inline bool plain_quoted_value(std::string_view card, std::string &value) {
  if (card.size() < 12 || card[8] != '=' || card[9] != ' ' || card[10] != '\'') return false;
  std::size_t close = 11;
  while (close < card.size() && card[close] != '\'') {
    if (card[close] < ' ' || card[close] > '~') return false;
    ++close;
  }
  if (close >= card.size()) return false;
  std::size_t after = close + 1;
  if (after < card.size() && card[after] == '\'') return false;  // a doubled quote
  while (after < card.size() && card[after] == ' ') ++after;
  if (after < card.size() && card[after] != '/') return false;
  std::size_t end = close;
  while (end > 11 && card[end - 1] == ' ') --end;
  value.assign(card.data() + 11, end - 11);
  return true;
}


// The value field of a card as CFITSIO parses it (quotes kept for strings).
bool card_value(const std::string &card, std::string &value, std::string &comment);

// A quoted FITS string without its quotes, doubled quotes made single and trailing
// blanks removed; any other text unchanged but for surrounding blanks.
std::string unquote(const std::string &value);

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

extern std::vector<std::unique_ptr<File>> files;  // handle h is files[h - 1]

inline File *file_of(FITS_ID fits) {
  if (fits < 1 || static_cast<std::size_t>(fits) > files.size() || !files[fits - 1]) return nullptr;
  return files[fits - 1].get();
}

// The handle of `file`, now open: the first free one.
FITS_ID add_file(std::unique_ptr<File> file);

// ---- The guard of every exported call ------------------------------------------------------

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
// being there (input_files.cpp).
int fail_damaged(const std::string &path, int last, long long end, long long size, const std::string &why);

// The rows of a header whose cards (80 columns each) are `cards`: the NAXIS2 of a
// header whose first card is XTENSION= 'BINTABLE', else 0 (input_files.cpp).
long table_rows(const char *cards, int count);

// Walks the headers of a gzip-compressed file, decompressing it once from start to end
// in bounded memory (gzip_input.cpp).
int walk_gzip(File &f);

}  // namespace fitslayer

#endif  // FITSLAYER_LAYER_H
