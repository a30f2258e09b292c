// Comparing a keyword name with the names of table entries eight bytes at a time: the
// same order and the same equality as strcmp, without reading past an entry's
// KW_KEYWORD_SIZE bytes or past the end of the name looked for.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "kw_public.h"

namespace kw::store {

// The first eight bytes at `p`.
inline std::uint64_t load8(const char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Byte-swapped, so that comparing two such integers compares their bytes in memory
// order, as unsigned char, as strcmp does.
inline std::uint64_t in_order(std::uint64_t v) { return __builtin_bswap64(v); }

// The high bit of every NUL byte of `v`, and maybe of bytes after the first NUL: the
// lowest bit set always marks the first NUL byte (memory order); 0 when there is none.
inline std::uint64_t nul_bytes(std::uint64_t v) {
  static_assert(std::endian::native == std::endian::little, "word masks are built for little-endian bytes");
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  return (v - ones) & ~v & highs;
}

// The mask of the bytes before the byte that `flags` (from nul_bytes) marks first;
// all eight when it marks none.
inline std::uint64_t before_first(std::uint64_t flags) { return ((flags & (0 - flags)) >> 7) - 1; }

// The mask of the bytes of `v` up to and including its first NUL byte; 0 when it has
// none.
inline std::uint64_t through_nul(std::uint64_t v) {
  std::uint64_t flags = nul_bytes(v);
  if (flags == 0) return 0;
  std::uint64_t first = (flags & (0 - flags)) >> 7;  // 0x01 in the first NUL byte
  return (first - 1) | (first * 0xff);
}

// A name to look for, with its first eight bytes ready for word comparisons.
class SearchKey {
 public:
  // `name` may be shorter than eight bytes: only its own bytes are read.
  explicit SearchKey(const char *name) {
    std::uint64_t v = 0;
    for (std::size_t n = 0; n < 8 && name[n] != '\0'; ++n)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[n])) << (8 * n);
    set(v);
  }

  // The first eight bytes `head` of a name, its bytes after the NUL cleared, and the
  // mask of its bytes through the NUL (0 when there is none in the eight).
  SearchKey(std::uint64_t head, std::uint64_t through) {
    const std::uint64_t kept = through != 0 ? through : ~std::uint64_t{0};
    word_ = in_order(head);
    mask_ = in_order(kept);
  }

  // The first eight bytes of the name through its NUL, in order (in_order), and the
  // mask of the bytes that count: through the NUL, or all eight when the name is
  // longer. Comparing (in_order(load8(entry)) & mask()) with word() compares the
  // name with a table entry's keyword as strcmp does over those bytes; when they are
  // equal and the name's eighth byte is not its NUL (the low byte of word() is not
  // 0), the rest of both decides.
  std::uint64_t word() const { return word_; }
  std::uint64_t mask() const { return mask_; }

 private:
  void set(std::uint64_t v) {
    std::uint64_t through = through_nul(v);
    std::uint64_t kept = through != 0 ? through : ~std::uint64_t{0};
    word_ = in_order(v & kept);
    mask_ = in_order(kept);
  }

  std::uint64_t word_;  // the first eight bytes through the NUL, in order
  std::uint64_t mask_;  // the bytes of word_ that count: through the NUL, or all eight
};

// The name of a table entry (its first KW_KEYWORD_SIZE - 1 characters), tested for
// equality with the names of other entries as strcmp tests it: bytes 0 to its length,
// its NUL included, compared as two words under masks (bytes 0 to 7 and 7 to 14).
class EntryName {
 public:
  explicit EntryName(const char *keyword) {
    w0_ = load8(keyword);
    m0_ = through_nul(w0_);
    if (m0_ != 0) {
      m1_ = 0;
      w1_ = 0;
      return;
    }
    m0_ = ~std::uint64_t{0};
    // Bytes 7 to 14; byte 14 counts as the NUL of a name cut to 14 characters.
    w1_ = load8(keyword + 7) & 0x00ffffffffffffffULL;
    m1_ = through_nul(w1_);
  }

  // False when the entry's name differs within its first eight bytes; true leaves
  // equals() to decide.
  bool first_word_equals(const char *entry) const { return ((load8(entry) ^ w0_) & m0_) == 0; }

  // True when strcmp(entry, name) is 0.
  bool equals(const char *entry) const {
    return ((load8(entry) ^ w0_) & m0_) == 0 && ((load8(entry + 7) ^ w1_) & m1_) == 0;
  }

 private:
  std::uint64_t w0_, w1_, m0_, m1_;
};

}  // namespace kw::store
