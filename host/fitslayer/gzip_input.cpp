// Gzip-compressed input: the headers of a compressed file found by decompressing it
// once, in bounded memory, each header parsed by CFITSIO as it parses one on disk.
#include <fcntl.h>
#include <fitsio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "layer.h"

namespace fitslayer {

namespace {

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

  // Reads up to `bytes` bytes into `out` (into `scratch_` when `out` is null, adding
  // them to `sum` when given): how many, fewer only where the stream ends; -1 when it is
  // damaged (error() says how), a stream cut short among them (zlib hands out what it
  // holds, then ends with Z_BUF_ERROR).
  long long read(char *out, long long bytes, WordSum *sum = nullptr) {
    long long done = 0;
    while (done < bytes) {
      const long long want = std::min<long long>(bytes - done, out != nullptr ? INT_MAX : kScratch);
      if (out == nullptr && scratch_.empty()) scratch_.resize(kScratch);
      const int n = gzread(gz_, out != nullptr ? out + done : scratch_.data(), static_cast<unsigned>(want));
      if (n < 0) return -1;
      if (out == nullptr && sum != nullptr) sum->add(scratch_.data(), static_cast<std::size_t>(n));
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
ParsedHeader parse_once(std::string &bytes, bool extension) {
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

// parse_once beside the walks of other threads; a header CFITSIO refuses is parsed once
// more alone with CFITSIO, so that the messages of the failure are its own.
ParsedHeader parse_in_memory(std::string &bytes, bool extension) {
  {
    CfitsioShared shared;
    ParsedHeader parsed = parse_once(bytes, extension);
    if (parsed.status <= 0 || needs_more(parsed.status)) return parsed;
  }
  CfitsioAlone alone;
  return parse_once(bytes, extension);
}

// Whether one of the cards of `block` starts with END: only such a block can end a
// header (CFITSIO takes END followed by other text as END too).
bool may_end_header(const char *block) {
  for (std::size_t c = 0; c < kBlock; c += 80)
    if (block[c] == 'E' && block[c + 1] == 'N' && block[c + 2] == 'D') return true;
  return false;
}

}  // namespace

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
        const bool cut = starts_cut_header(bytes.data() + base, used + static_cast<std::size_t>(n), !extension);
        if (!extension) {
          const std::string text = f.path + " holds no whole FITS header: " + bytes_text(at) + " without an END card";
          return cut ? fail_truncated(at, text) : fail(FITS_E_DAMAGED, text);
        }
        return fail_damaged(f.path, hdu - 1, at - static_cast<long long>(used) - n, at,
                            used > 0 ? "no END card before the end of the file" : "", cut);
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
    HeaderEntry entry;
    entry.start = header_start;
    entry.cards = parsed.cards;
    entry.text = bytes.substr(base, static_cast<std::size_t>(parsed.cards) * 80);
    entry.data_start = at;
    entry.data_end = at + parsed.data_bytes;
    // The sums of a header that has CHECKSUM or DATASUM are taken now: its blocks and its
    // data go by once.
    entry.summed = has_sum_cards(entry.text.data(), entry.cards);
    if (entry.summed)
      header_block_sums(bytes.data() + base, bytes.size() - base, entry.header_sum, entry.zeroed_sum,
                        entry.zeroed_known);
    blank_after_nul(entry.text.data(), entry.text.size());
    kept += entry.text.size();
    counts.headers = hdu;
    counts.cards += parsed.cards;
    counts.rows += table_rows(entry.text.data(), parsed.cards);
    WordSum data_sum;
    const bool summed = entry.summed;
    found.push_back(std::move(entry));
    const long long skipped = stream.read(nullptr, parsed.data_bytes, summed ? &data_sum : nullptr);
    if (skipped < 0) return damaged_stream();
    if (summed) found.back().data_sum = data_sum.value();
    at += skipped;
    if (skipped < parsed.data_bytes) return fail_damaged(f.path, hdu, at + parsed.data_bytes - skipped, at, "");
  }
}

}  // namespace fitslayer
