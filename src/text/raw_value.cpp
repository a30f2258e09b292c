// The raw value of a card image: the hexadecimal token before the card's last "x".
#include <cstdint>
#include <cstring>

#include "strutil.h"
#include "text/text.h"

namespace kw::text {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a hexadecimal number as "%lx" does: white space skipped, an optional sign,
// an optional "0x", digits; a value too large for 64 bits saturates. False when no
// digit can be read.
bool read_hex(const char *p, unsigned long long *out) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
  if (hex_digit(*p) < 0) return false;
  unsigned long long n = 0;
  bool overflow = false;
  for (int d; (d = hex_digit(*p)) >= 0; ++p) {
    if (n > (~0ULL >> 4)) overflow = true;
    n = (n << 4) | static_cast<unsigned>(d);
  }
  *out = overflow ? ~0ULL : negative ? 0ULL - n : n;
  return true;
}

}  // namespace

int raw_value(char *line) {
  STR_truncate(line, line, " ");
  char *x = std::strrchr(line, 'x');
  if (x == nullptr) return 0;
  *x = '\0';
  char *blank = static_cast<char *>(memrchr(line, ' ', static_cast<std::size_t>(x - line)));
  if (blank == nullptr) return 0;
  unsigned long long n = 0;
  if (!read_hex(blank, &n)) return 0;
  return static_cast<int>(static_cast<std::uint32_t>(n));
}

}  // namespace kw::text
