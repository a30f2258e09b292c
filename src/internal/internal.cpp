// The out-of-memory stop, the allocation gate with its test seam, fixed-width copies
// and message formatting.
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kw {

namespace detail {
long fail_countdown = 0;
}

namespace {

// The countdown reaches zero on the call that must fail and then stays there, so the seam fires
// once: set to 3, two allocations pass, the third fails and later ones go through.
bool seam_fails() {
  if (detail::fail_countdown <= 0) return false;
  return --detail::fail_countdown == 0;
}

}  // namespace

void out_of_memory() {
  static const char text[] = "QUEX: Out of memory\n";
  // Buffered output goes out first, so that it precedes the message, which bypasses stdio.
  std::fflush(stdout);
  ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  std::exit(1);
}

void fail_allocation_after(long n) { detail::fail_countdown = n > 0 ? n : 0; }

void *calloc_or_stop(std::size_t count, std::size_t size) {
  void *p = std::calloc(count, size);
  if (p == nullptr) out_of_memory();
  return p;
}

void *alloc_zeroed(std::size_t count, std::size_t size) {
  void *p = seam_fails() ? nullptr : std::calloc(count, size);
  if (p == nullptr) out_of_memory();
  return p;
}

void *realloc_or_stop(void *ptr, std::size_t bytes) {
  void *p = seam_fails() ? nullptr : std::realloc(ptr, bytes);
  if (p == nullptr) out_of_memory();
  return p;
}

std::string vformat(const char *fmt, std::va_list args) {
  char small[256];
  std::va_list copy;
  // Formatting uses up an argument list, and a long text needs a second pass over `args`.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // 255 characters still fit beside the terminator; 256 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n), '\0');
  // The extra byte is the string's own terminator, overwritten with the same null.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::string format(const char *fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out = vformat(fmt, args);
  va_end(args);
  return out;
}

}  // namespace kw
