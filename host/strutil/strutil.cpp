// String utilities used by the loaders and the card writer.
#include "strutil.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

extern "C" {

// Edits C strings in buffers the caller owns, and sorts tables of line pointers. The copying and
// joining functions return `out`, a null one included, so calls can be nested. Only the bounded
// join knows the size of its buffer; for the others the caller must provide enough room. Sorting
// moves the pointers and leaves the text of the lines alone.
char *STR_truncate(char *out, const char *in, const char *chars) {
  if (out == nullptr) return out;
  if (in == nullptr) {
    out[0] = '\0';
    return out;
  }
  std::size_t n = std::strlen(in);
  const char *set = chars != nullptr ? chars : "";
  while (n > 0 && std::strchr(set, in[n - 1]) != nullptr && in[n - 1] != '\0') --n;
  // memmove allows `in` to overlap `out`. For "ab  " with the set " ", n has dropped from 4 to 2
  // and "ab" is copied.
  if (out != in) std::memmove(out, in, n);
  out[n] = '\0';
  return out;
}

char *STR_concat_c(char *out, ...) {
  if (out == nullptr) return out;
  std::size_t n = 0;
  std::va_list args;
  va_start(args, out);
  // An empty string in the middle also ends the list: "a", "", "b" gives "a".
  for (const char *s = va_arg(args, const char *); s != nullptr && s[0] != '\0';
       s = va_arg(args, const char *)) {
    std::size_t len = std::strlen(s);
    std::memmove(out + n, s, len);
    n += len;
  }
  va_end(args);
  out[n] = '\0';
  return out;
}

char *STR_concat_n(char *out, unsigned long size, ...) {
  if (out == nullptr || size == 0) return out;
  std::size_t n = 0;
  std::va_list args;
  va_start(args, size);
  for (const char *s = va_arg(args, const char *); s != nullptr && s[0] != '\0';
       s = va_arg(args, const char *)) {
    std::size_t len = std::strlen(s);
    // n never exceeds size - 1, so this cannot wrap. With size 5, "abc" leaves room for 1, and
    // "def" adds only "d".
    std::size_t room = size - 1 - n;
    if (len > room) len = room;
    std::memmove(out + n, s, len);
    n += len;
  }
  va_end(args);
  out[n] = '\0';
  return out;
}

void STR_skip_blank(char **p) {
  if (p == nullptr || *p == nullptr) return;
  while (**p == ' ' || **p == '\t') ++*p;
}

void STR_sort_table(char **table, int n, int column, int flag) {
  if (table == nullptr || n <= 1) return;
  // A negative column counts as 0, the whole line.
  std::size_t col = column > 0 ? static_cast<std::size_t>(column) : 0;
  // Each line's text from the column on is measured once, not at every comparison;
  // the stable sort of the same keys in the same first order gives the same order.
  struct Keyed {
    std::string_view tail;
    char *line;
  };
  std::vector<Keyed> keyed;
  try {
    keyed.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc &) {  // no room for the keys: measured at each comparison
    // Must yield the same key as the loop further down, so that both paths sort alike.
    auto tail = [col](const char *line) -> std::string_view {
      if (line == nullptr) return {};
      std::size_t len = std::strlen(line);
      return len > col ? std::string_view(line + col, len - col) : std::string_view();
    };
    if (flag == 1) {
      std::stable_sort(table, table + n, [&](const char *a, const char *b) { return tail(a) < tail(b); });
    } else {
      // Descending order swaps the operands instead of reversing an ascending result, which would
      // also reverse lines that compare equal.
      std::stable_sort(table, table + n, [&](const char *a, const char *b) { return tail(b) < tail(a); });
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    char *line = table[i];
    std::string_view tail;
    if (line != nullptr) {
      std::size_t len = std::strlen(line);
      // A null line, or one of exactly `col` characters, keeps the empty key: it sorts first
      // ascending and last descending.
      if (len > col) tail = std::string_view(line + col, len - col);
    }
    keyed[static_cast<std::size_t>(i)] = {tail, line};
  }
  // string_view compares bytes as unsigned char, as strcmp does.
  if (flag == 1) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.tail < b.tail; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return b.tail < a.tail; });
  }
  // The table is written only now, after sorting, since the keys were built from its original
  // order.
  for (int i = 0; i < n; ++i) table[i] = keyed[static_cast<std::size_t>(i)].line;
}

char *STR_upper_c(char *out, const char *in) {
  if (out == nullptr || in == nullptr) return out;
  std::size_t i = 0;
  // The cast is needed because toupper is undefined for negative values other than EOF, which a
  // plain char above 127 can be.
  for (; in[i] != '\0'; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
  out[i] = '\0';
  return out;
}

}  // extern "C"
