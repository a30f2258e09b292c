// Files opened to be read or changed in place: what may be opened, and the walk over
// the headers of a read-only file at its opening (by plain reads for plain images,
// through CFITSIO for the others), whose cards are then read without CFITSIO.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer.h"

namespace fitslayer {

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

const char *held_bytes(const File &f, long long offset, std::size_t bytes) {
  if (offset < 0 || static_cast<unsigned long long>(offset) + bytes > f.held.size()) return nullptr;
  return f.held.data() + offset;
}

bool read_input(const File &f, char *out, std::size_t bytes, long long offset) {
  if (const char *held = held_bytes(f, offset, bytes)) {
    std::memcpy(out, held, bytes);
    return true;
  }
  return read_at(f.input_fd, out, bytes, offset);
}

namespace {

// Whether the bytes of `f` from `offset` to its end (`size`) start a header that the
// file cuts short: SIMPLE (the first header) or XTENSION, and no END card up to the end.
bool cut_header_at(const File &f, long long offset, long long size, bool first) {
  if (size <= offset) return false;
  std::vector<char> bytes(static_cast<std::size_t>(std::min<long long>(size - offset, 1LL << 24)));
  if (!read_input(f, bytes.data(), bytes.size(), offset)) return false;
  return starts_cut_header(bytes.data(), bytes.size(), first);
}

}  // namespace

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
    if (!read_input(f, f.header_cards.data(), bytes, header.start)) {
      if (errno == 0) return fail(FITS_E_FILE, "cannot read " + f.path + ": it is shorter than when it was opened");
      return fail_errno("cannot read " + f.path);
    }
    blank_after_nul(f.header_cards.data(), bytes);
  }
  f.header_card_count = header.cards;
  f.have_cards = true;
  return 1;
}

namespace {

// Opens `path` as f.input_fd, refusing whatever is no regular file before anything is
// read from it: a FIFO would wait for a writer, a device or socket is no file to read.
// The name is checked first, so that nothing else is even opened, and the open file
// again, so that a name changed in between is refused too; `*opened`, when given, gets
// what fstat says of the open file.
int open_input(File &f, const std::string &path, struct stat *opened = nullptr) {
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
  if (opened != nullptr) *opened = st;
  return 1;
}

enum class Compression { none, gzip, other };

// How the file starts: with the magic bytes of gzip, of another compressor whose files
// CFITSIO would decompress whole into memory (named in `*name`), or of neither.
Compression compression_of(const File &f, const char **name) {
  unsigned char magic[2] = {};
  if (!read_input(f, reinterpret_cast<char *>(magic), sizeof magic, 0)) return Compression::none;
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

}  // namespace

// Fails with FITS_E_DAMAGED for the file at `path` of `size` bytes (-1 when not known)
// whose headers could be read up to header `last`, whose data end at `end` (padded to a
// whole block); `why` says what is wrong with the bytes after it, when more than their
// being there. A file whose last header's data go on beyond its end, or whose bytes
// after it are the start of a header cut short (XTENSION, then no END card before the
// end of the file: `cut_header`), is one that ends too early (FITS_truncated_at).
int fail_damaged(const std::string &path, int last, long long end, long long size, const std::string &why,
                 bool cut_header) {
  if (size >= 0 && end > size)
    return fail_truncated(size, path + " ends inside the data of header " + std::to_string(last) + ": it has " +
                                    bytes_text(size) + " where its headers and data need " + std::to_string(end));
  const std::string bytes = size >= 0 ? "the " + bytes_text(size - end) : std::string("the bytes");
  std::string text = path + ": " + bytes + " after header " + std::to_string(last) + " and its data are no FITS header";
  if (!why.empty()) text += ": " + why;
  if (cut_header && size >= 0) return fail_truncated(size, text);
  return fail(FITS_E_DAMAGED, text);
}

bool starts_cut_header(const char *bytes, std::size_t n, bool first) {
  const char *start = first ? "SIMPLE  =" : "XTENSION=";
  if (n < 9 || std::memcmp(bytes, start, 9) != 0) return false;
  for (std::size_t c = 0; c + 80 <= n; c += 80) {
    // A header whose END card is there ends with the block that holds it.
    if (std::memcmp(bytes + c, "END     ", 8) == 0) return (c / kBlock + 1) * kBlock > n;
  }
  return true;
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

namespace {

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

// Whether the value of a card is a well-formed string (its name's 8 columns, "= ", then
// a string and at most a comment).
bool string_card(const char *card) {
  FITS_CARD_PARTS parts;
  split_card(std::string_view(card, 80), parts);
  return parts.kind == FITS_CARD_VALUE && parts.value == FITS_VALUE_STRING;
}

// The width in bytes of a binary-table column of TFORM `form` (the text of its string),
// when it is a repeat count and one of the letters of fixed-width columns, nothing else;
// false for any other form (variable-length arrays among them), which CFITSIO judges.
bool column_width(std::string_view form, long long &width) {
  while (!form.empty() && form.back() == ' ') form.remove_suffix(1);
  std::size_t i = 0;
  long long repeat = 0;
  while (i < form.size() && form[i] >= '0' && form[i] <= '9' && repeat < (1LL << 40)) repeat = repeat * 10 + (form[i++] - '0');
  if (i == 0) repeat = 1;
  if (i + 1 != form.size()) return false;
  int code = 0;  // the CFITSIO type of the letter, whose width column_field knows
  switch (form[i]) {
    case 'L': code = TLOGICAL; break;
    case 'X': code = TBIT; break;
    case 'B': code = TBYTE; break;
    case 'A': code = TSTRING; break;
    case 'I': code = TSHORT; break;
    case 'J': code = TLONG; break;
    case 'K': code = TLONGLONG; break;
    case 'E': code = TFLOAT; break;
    case 'D': code = TDOUBLE; break;
    case 'C': code = TCOMPLEX; break;
    case 'M': code = TDBLCOMPLEX; break;
    default: return false;
  }
  width = column_field(code, static_cast<long>(repeat)).bytes;
  return true;
}

// The size in bytes of the data of a binary-table extension whose cards start at `cards`,
// when the header is one that CFITSIO takes without a doubt: its structural keywords in
// the standard order with plain values (BITPIX 8, NAXIS 2, PCOUNT 0, GCOUNT 1), a TFORMn
// of a fixed-width column for each of its TFIELDS columns and none beyond, their widths
// adding up to NAXIS1, TTYPEn and TUNITn strings, and none of the keywords that scale,
// shape or null a column or place a heap (TSCALn, TZEROn, TNULLn, TDIMn, TDISPn, THEAP),
// nor a compressed image (ZIMAGE). False for any other header, which CFITSIO walks.
bool plain_table_data(const char *cards, int count, long long &bytes) {
  auto card = [&](int n) { return cards + static_cast<std::size_t>(n - 1) * 80; };
  if (count < 8 || std::memcmp(card(1), "XTENSION= 'BINTABLE'", 20) != 0) return false;
  int i = 20;
  while (i < 80 && card(1)[i] == ' ') ++i;
  if (i < 80 && card(1)[i] != '/') return false;
  long long bitpix = 0, naxis = 0, naxis1 = 0, naxis2 = 0, pcount = -1, gcount = -1, tfields = -1;
  if (!integer_card(card(2), "BITPIX  ", bitpix) || !integer_card(card(3), "NAXIS   ", naxis) ||
      !integer_card(card(4), "NAXIS1  ", naxis1) || !integer_card(card(5), "NAXIS2  ", naxis2) ||
      !integer_card(card(6), "PCOUNT  ", pcount) || !integer_card(card(7), "GCOUNT  ", gcount) ||
      !integer_card(card(8), "TFIELDS ", tfields))
    return false;
  if (bitpix != 8 || naxis != 2 || naxis1 < 0 || naxis2 < 0 || pcount != 0 || gcount != 1 || tfields < 0 ||
      tfields > 999 || (naxis1 > 0 && naxis2 > LLONG_MAX / 16 / naxis1))
    return false;
  std::vector<long long> widths(static_cast<std::size_t>(tfields), -1);
  for (int n = 9; n <= count; ++n) {
    const std::string_view name = card_keyword(std::string_view(card(n), 80));
    if (name == "THEAP" || name == "ZIMAGE" || is_structural(name)) return false;
    for (const char *root : {"TSCAL", "TZERO", "TNULL", "TDIM", "TDISP"})
      if (name.substr(0, std::strlen(root)) == root) return false;
    int column = indexed(name, "TFORM");
    if (column > 0) {
      if (column > tfields || widths[static_cast<std::size_t>(column - 1)] >= 0) return false;
      FITS_CARD_PARTS parts;
      split_card(std::string_view(card(n), 80), parts);
      if (parts.kind != FITS_CARD_VALUE || parts.value != FITS_VALUE_STRING) return false;
      long long width = 0;
      if (parts.doubled != 0 || !column_width(std::string_view(card(n) + parts.text_begin,
                                                               static_cast<std::size_t>(parts.text_end - parts.text_begin)),
                                              width))
        return false;
      widths[static_cast<std::size_t>(column - 1)] = width;
      continue;
    }
    for (const char *root : {"TTYPE", "TUNIT"}) {
      column = indexed(name, root);
      if (column > 0 && (column > tfields || !string_card(card(n)))) return false;
    }
  }
  long long total = 0;
  for (long long w : widths) {
    if (w < 0) return false;  // a column without TFORMn: CFITSIO says so
    total += w;
  }
  if (total != naxis1) return false;
  bytes = naxis1 * naxis2;
  return true;
}

// Walks the headers of the file `fd` of `file_size` bytes with plain reads, as CFITSIO
// would find them: a header ends at its first card whose 8 columns of name are END, its
// cards are the ones before it less the blank cards just before it (CFITSIO counts those
// as free space), and the next header starts at the block after its data. False, with
// nothing said, whenever the file holds anything this walk does not follow exactly as
// CFITSIO does: a header other than a plain primary header, image extension or binary
// table (plain_table_data), a NUL byte in a header, a card that starts with END but is not named END alone, a header
// without END, data past the end of the file or bytes after the last header.
bool walk_plain_file(const File &f, long long file_size, std::vector<HeaderEntry> &entries, Contents &out) {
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
      if (!read_input(f, block, kBlock, at + static_cast<long long>(used))) return false;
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
    if (!plain_image_data(header.data(), cards, found.headers == 0, data) &&
        (found.headers == 0 || !plain_table_data(header.data(), cards, data)))
      return false;
    found.rows += table_rows(header.data(), cards);
    const long long data_blocks = (data + static_cast<long long>(kBlock) - 1) / static_cast<long long>(kBlock);
    HeaderEntry entry;
    entry.start = at;
    entry.cards = cards;
    entry.data_start = at + static_cast<long long>(used);
    entry.data_end = entry.data_start + data_blocks * static_cast<long long>(kBlock);
    at = entry.data_end;
    found_entries.push_back(std::move(entry));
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
// with CFITSIO's own status. `name` is the name CFITSIO opens the file by.
int walk_cfitsio_once(File &f, long long file_size, const std::string &name) {
  auto cfitsio_failed = [&](int status) {  // CFITSIO's messages name the file as `name`
    fail_cfitsio(status);
    last_detail = with_path(last_detail, name, f.path);
    return 0;
  };
  fitsfile *fptr = nullptr;
  int status = 0;
  if (fits_open_diskfile(&fptr, name.c_str(), READONLY, &status) > 0) {
    cfitsio_failed(status);
    if (cut_header_at(f, 0, file_size, true)) last_truncated_at = file_size;
    return 0;
  }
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
      return fail_damaged(f.path, hdu - 1, end, file_size, why, cut_header_at(f, end, file_size, false));
    }
    int nkeys = 0, more = 0;
    LONGLONG headstart = 0, datastart = 0, dataend = 0;
    if (fits_get_hdrspace(fptr, &nkeys, &more, &status) > 0 ||
        fits_get_hduaddrll(fptr, &headstart, &datastart, &dataend, &status) > 0)
      return cfitsio_failed(status);
    // A binary table's rows, by its cards (CFITSIO shows a tile-compressed image, a
    // binary table in the file, as an image).
    char first[20];
    if (nkeys > 0 && read_input(f, first, sizeof first, headstart) &&
        std::memcmp(first, "XTENSION= 'BINTABLE'", sizeof first) == 0) {
      cards.resize(static_cast<std::size_t>(nkeys) * 80);
      if (!read_input(f, cards.data(), cards.size(), headstart)) return fail_errno("cannot read " + f.path);
      counts.rows += table_rows(cards.data(), nkeys);
    }
    HeaderEntry entry;
    entry.start = headstart;
    entry.cards = nkeys;
    entry.data_start = datastart;
    entry.data_end = dataend;
    found.push_back(std::move(entry));
    counts.headers = hdu;
    counts.cards += nkeys;
    end = dataend;
  }
  f.headers = std::move(found);
  f.contents = counts;
  return 1;
}

// The walk through CFITSIO beside the walks of other threads; one that fails walks again
// alone with CFITSIO, so that the messages of its failure are its own. A file that
// CFITSIO opens by its path rather than by its descriptor (which another thread may have
// opened too, and CFITSIO would then share) is walked alone.
int walk_with_cfitsio(File &f, long long file_size) {
  const std::string name = cfitsio_name(f);
  if (name != f.path) {
    CfitsioShared shared;
    if (walk_cfitsio_once(f, file_size, name)) return 1;
  }
  CfitsioAlone alone;
  return walk_cfitsio_once(f, file_size, name);
}

// Opens the file at `path` for FITS_open_readonly and walks its headers once: a plain
// file by reading its blocks when it holds only plain images, else through CFITSIO; a
// gzip-compressed file by decompressing it on the way.
int open_for_reading(File &f, const std::string &path) {
  struct stat st;
  if (!open_input(f, path, &st)) return 0;
  // A small file is read whole at once; its walk and its cards then come from memory.
  constexpr long long kHeldWhole = 1LL << 20;
  if (st.st_size > 0 && st.st_size <= kHeldWhole) {
    f.held.resize(static_cast<std::size_t>(st.st_size));
    if (!read_at(f.input_fd, f.held.data(), f.held.size(), 0)) f.held.clear();  // read as it comes
  }
  const char *compressor = nullptr;
  switch (compression_of(f, &compressor)) {
    case Compression::gzip: f.held.clear(); return walk_gzip(f);
    case Compression::other:
      return fail(FITS_E_COMPRESSED, path + " is compressed with " + compressor +
                                         "; of compressed files only those of gzip are read");
    case Compression::none: break;
  }
  if (walk_plain_file(f, st.st_size, f.headers, f.contents)) return 1;
  return walk_with_cfitsio(f, st.st_size);
}

}  // namespace

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_open(const char *path, FITS_ID *fits) {
  return guarded([&] {
    if (path == nullptr || *path == '\0' || fits == nullptr) return fail(FITS_E_ARGUMENT, "no path");
    auto file = std::make_unique<File>();
    if (!open_input(*file, path)) return 0;
    const char *compressor = "gzip";
    if (compression_of(*file, &compressor) != Compression::none)
      return fail(FITS_E_COMPRESSED, std::string(path) + " is compressed with " + compressor +
                                         "; a compressed file cannot be changed in place");
    // CFITSIO opens the file by its name, which its messages then give as it is.
    close(file->input_fd);
    file->input_fd = -1;
    CfitsioAlone alone;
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

}  // extern "C"
