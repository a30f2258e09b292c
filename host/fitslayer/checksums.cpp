// The CHECKSUM and DATASUM cards of the FITS checksum convention: the sums of a read-only
// file's headers and data held against them, and the cards written into every header of
// a file the layer writes, by CFITSIO's own routines.
#include <fitsio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "layer.h"

namespace fitslayer {

void WordSum::add(const char *bytes, std::size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  // Bytes left from a piece whose length was not a multiple of 4 start the next word.
  while (carried_ > 0 && carried_ < 4 && n > 0) {
    carry_[carried_++] = *p++;
    --n;
  }
  if (carried_ == 4) {
    hi_ += static_cast<std::uint64_t>(carry_[0]) << 8 | carry_[1];
    lo_ += static_cast<std::uint64_t>(carry_[2]) << 8 | carry_[3];
    carried_ = 0;
  }
  const std::size_t words = n / 4;
  // The halves of the words are added apart, each into 64 bits, and their carries folded
  // in at the end: 2^48 words before either can overflow.
  std::uint64_t hi = hi_, lo = lo_;
  for (std::size_t i = 0; i < words; ++i, p += 4) {
    hi += static_cast<std::uint64_t>(p[0]) << 8 | p[1];
    lo += static_cast<std::uint64_t>(p[2]) << 8 | p[3];
  }
  hi_ = hi;
  lo_ = lo;
  for (std::size_t i = words * 4; i < n; ++i) carry_[carried_++] = *p++;
}

std::uint32_t WordSum::value() const {
  std::uint64_t hi = hi_, lo = lo_;
  if (carried_ > 0) {
    unsigned char last[4] = {};
    std::memcpy(last, carry_, carried_);
    hi += static_cast<std::uint64_t>(last[0]) << 8 | last[1];
    lo += static_cast<std::uint64_t>(last[2]) << 8 | last[3];
  }
  // Ones' complement: the carry out of each half goes into the other, until none is left.
  while ((hi >> 16) != 0 || (lo >> 16) != 0) {
    const std::uint64_t hi_carry = hi >> 16, lo_carry = lo >> 16;
    hi = (hi & 0xffff) + lo_carry;
    lo = (lo & 0xffff) + hi_carry;
  }
  return static_cast<std::uint32_t>(hi << 16 | lo);
}

namespace {

// Adds two sums as the convention adds them (ones' complement).
std::uint32_t add_sums(std::uint32_t a, std::uint32_t b) {
  WordSum sum;
  const unsigned char bytes[8] = {static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                                  static_cast<unsigned char>(a >> 8),  static_cast<unsigned char>(a),
                                  static_cast<unsigned char>(b >> 24), static_cast<unsigned char>(b >> 16),
                                  static_cast<unsigned char>(b >> 8),  static_cast<unsigned char>(b)};
  sum.add(reinterpret_cast<const char *>(bytes), sizeof bytes);
  return sum.value();
}

// Whether `card` is named `name` (up to 8 characters, then blanks to column 8) and has
// "= " in columns 9 and 10.
bool named(const char *card, const char *name) {
  const std::size_t n = std::strlen(name);
  if (std::memcmp(card, name, n) != 0) return false;
  for (std::size_t i = n; i < 8; ++i)
    if (card[i] != ' ') return false;
  return card[8] == '=' && card[9] == ' ';
}

// The first card named `name` with a value among the `count` cards at `cards`, or null.
const char *card_named(const char *cards, int count, const char *name) {
  for (int i = 0; i < count; ++i) {
    const char *card = cards + static_cast<std::size_t>(i) * 80;
    if (named(card, name)) return card;
  }
  return nullptr;
}

// The value of a card as CFITSIO's key reading takes a string: a string's text, anything
// else as it stands, without the blanks around it.
std::string card_text(const char *card) {
  FITS_CARD_PARTS parts;
  split_card(std::string_view(card, 80), parts);
  return value_text(std::string_view(card, 80), parts);
}

}  // namespace

bool has_sum_cards(const char *cards, int count) {
  return card_named(cards, count, "CHECKSUM") != nullptr || card_named(cards, count, "DATASUM") != nullptr;
}

void header_block_sums(const char *blocks, std::size_t bytes, std::uint32_t &sum, std::uint32_t &zeroed,
                       bool &zeroed_known) {
  // CFITSIO writes the CHECKSUM card's value as 16 characters in quotes from column 11
  // on, and sums the header with those characters made zeros before it encodes the card.
  std::size_t at = bytes;  // where that card starts; `bytes` for none
  for (std::size_t c = 0; c + 80 <= bytes; c += 80) {
    const char *card = blocks + c;
    if (std::memcmp(card, "END     ", 8) == 0) break;
    if (!named(card, "CHECKSUM")) continue;
    if (card[10] == '\'' && card[27] == '\'') at = c;
    break;
  }
  WordSum head;
  head.add(blocks, at == bytes ? bytes : at + 11);
  zeroed_known = at != bytes;
  if (!zeroed_known) {
    sum = zeroed = head.value();
    return;
  }
  // The rest of the blocks once as they stand and once with the card's 16 characters
  // as zeros, both after the same first part.
  WordSum all = head, with_zeros = head;
  all.add(blocks + at + 11, bytes - at - 11);
  with_zeros.add("0000000000000000", 16);
  with_zeros.add(blocks + at + 27, bytes - at - 27);
  sum = all.value();
  zeroed = with_zeros.value();
}

namespace {

// The sums of the current header of a read-only file: its blocks as they stand and with
// the CHECKSUM card's characters made zeros, and its data.
int current_sums(File &f, std::uint32_t &header_sum, std::uint32_t &zeroed, bool &zeroed_known,
                 std::uint32_t &data_sum) {
  const HeaderEntry &h = f.headers[f.current];
  if (f.compressed) {
    if (!h.summed) return fail(FITS_E_ARGUMENT, "no sums kept for a header without CHECKSUM or DATASUM");
    header_sum = h.header_sum;
    zeroed = h.zeroed_sum;
    zeroed_known = h.zeroed_known;
    data_sum = h.data_sum;
    return 1;
  }
  // A file held whole is summed where its bytes are held.
  const std::size_t header_bytes = static_cast<std::size_t>(h.data_start - h.start);
  std::string blocks;
  const char *header = held_bytes(f, h.start, header_bytes);
  if (header == nullptr) {
    blocks.resize(header_bytes);
    if (!read_input(f, blocks.data(), blocks.size(), h.start)) {
      if (errno == 0) return fail(FITS_E_FILE, "cannot read " + f.path + ": it is shorter than when it was opened");
      return fail_errno("cannot read " + f.path);
    }
    header = blocks.data();
  }
  header_block_sums(header, header_bytes, header_sum, zeroed, zeroed_known);
  WordSum data;
  const std::size_t data_bytes = static_cast<std::size_t>(h.data_end - h.data_start);
  if (const char *held = held_bytes(f, h.data_start, data_bytes)) {
    data.add(held, data_bytes);
    data_sum = data.value();
    return 1;
  }
  std::vector<char> chunk(std::min<long long>(h.data_end - h.data_start, 1LL << 20));
  for (long long at = h.data_start; at < h.data_end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(h.data_end - at, static_cast<long long>(chunk.size())));
    if (!read_input(f, chunk.data(), n, at)) {
      if (errno == 0) return fail(FITS_E_FILE, "cannot read " + f.path + ": it is shorter than when it was opened");
      return fail_errno("cannot read " + f.path);
    }
    data.add(chunk.data(), n);
    at += static_cast<long long>(n);
  }
  data_sum = data.value();
  return 1;
}

}  // namespace

}  // namespace fitslayer

using namespace fitslayer;

extern "C" {

int FITS_check_sums(FITS_ID fits, FITS_SUMS *sums) {
  return with_file(fits, Access::read, [&](File &f) {
    if (sums == nullptr) return fail(FITS_E_ARGUMENT, "no sums");
    if (f.kind != Kind::readonly) return fail(FITS_E_ARGUMENT, "checks the sums of a file opened read-only");
    if (!read_header_cards(f)) return 0;
    FITS_SUMS out{};
    const char *checksum = card_named(f.header_cards.data(), f.header_card_count, "CHECKSUM");
    const char *datasum = card_named(f.header_cards.data(), f.header_card_count, "DATASUM");
    // A blank CHECKSUM is no sum, as CFITSIO reads it.
    const std::string checksum_text = checksum != nullptr ? card_text(checksum) : std::string();
    if (checksum_text.empty() && datasum == nullptr) {
      *sums = out;
      return 1;
    }
    std::uint32_t header_sum = 0, zeroed = 0, data_sum = 0;
    bool zeroed_known = false;
    if (!current_sums(f, header_sum, zeroed, zeroed_known, data_sum)) return 0;
    out.data = data_sum;
    if (datasum != nullptr) {
      const std::string text = card_text(datasum);
      char *end = nullptr;
      errno = 0;
      const unsigned long long held = std::strtoull(text.c_str(), &end, 10);
      const bool number = !text.empty() && text[0] != '-' && *end == '\0' && errno == 0;
      out.datasum = number && held == data_sum ? FITS_SUM_GOOD : FITS_SUM_BAD;
    }
    if (!checksum_text.empty()) {
      // The header's blocks and the data sum to all ones (or, as CFITSIO also takes it,
      // to zero) when the card fits them.
      const std::uint32_t hdu = add_sums(header_sum, data_sum);
      out.checksum = hdu == 0xffffffffu || hdu == 0 ? FITS_SUM_GOOD : FITS_SUM_BAD;
      if (zeroed_known) fits_encode_chksum(add_sums(zeroed, data_sum), 1, out.expected);
    }
    *sums = out;
    return 1;
  });
}

int FITS_write_checksums(FITS_ID fits) {
  return with_file(fits, Access::write, [&](File &f) {
    if (f.kind != Kind::created && f.kind != Kind::memory)
      return fail(FITS_E_ARGUMENT, "writes the sums of a file it writes");
    if (!finish_header(f) || !update_row_count(f)) return 0;
    int status = 0, headers = 0, type = 0;
    if (fits_get_num_hdus(f.fptr, &headers, &status) > 0) return fail_cfitsio(status);
    for (int hdu = 1; hdu <= headers; ++hdu) {
      if (!note_current_header(f)) return 0;
      if (fits_movabs_hdu(f.fptr, hdu, &type, &status) > 0) return fail_cfitsio(status);
      if (fits_write_chksum(f.fptr, &status) > 0) return fail_cfitsio(status);
    }
    if (!note_current_header(f)) return 0;
    // The sums hold the file as it is now: the last header takes no more cards.
    f.state = HeaderState::closed;
    f.have_fields = false;
    f.rows_appended = false;
    return 1;
  });
}

}  // extern "C"
