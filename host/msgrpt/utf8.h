// Which bytes of a text are valid UTF-8: the one rule of the message lines, shared with
// the writers of the tools that show texts of unknown origin (never installed).
#pragma once

#include <cstddef>

namespace msgrpt {

// The length of the valid UTF-8 character that starts at `s[0]` (of `n` bytes left),
// or 0 when no valid one starts there: the shortest form only, no surrogate, nothing
// above U+10FFFF.
inline std::size_t utf8_length(const unsigned char *s, std::size_t n) {
  if (n == 0) return 0;
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  std::size_t len;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (b >= 0xc2 && b <= 0xdf) {
    len = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3;
    if (b == 0xe0) low = 0xa0;   // overlong below
    if (b == 0xed) high = 0x9f;  // the surrogates above
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4;
    if (b == 0xf0) low = 0x90;   // overlong below
    if (b == 0xf4) high = 0x8f;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  if (n < len || s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if ((s[i] & 0xc0) != 0x80) return 0;
  return len;
}

// True for a C1 control, U+0080 to U+009F (0xc2 0x80 to 0xc2 0x9f), of a valid
// character of `len` bytes at `s`: terminals act on some of them as on ESC sequences.
inline bool is_c1_control(const unsigned char *s, std::size_t len) { return len == 2 && s[0] == 0xc2 && s[1] < 0xa0; }

}  // namespace msgrpt
