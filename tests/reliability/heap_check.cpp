// Heap accounting through mallinfo2 and LeakSanitizer's on-demand check.
#include "heap_check.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_HAVE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KW_HAVE_ASAN 1
#endif

#ifdef KW_HAVE_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace kwtest {

bool sanitized_build() {
#ifdef KW_HAVE_ASAN
  return true;
#else
  return false;
#endif
}

long long heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<long long>(m.uordblks) + static_cast<long long>(m.hblkhd);
}

bool leak_found() {
#ifdef KW_HAVE_ASAN
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

std::string cycle_leaks(const std::function<void()> &cycle) {
  cycle();
  cycle();
  if (sanitized_build()) {
    for (int i = 0; i < 3; ++i) cycle();
    return leak_found() ? "LeakSanitizer found unreachable memory (report on standard error)" : "";
  }
  long long before = heap_in_use();
  for (int i = 0; i < 3; ++i) cycle();
  long long after = heap_in_use();
  if (after != before) {
    return "heap in use went from " + std::to_string(before) + " to " + std::to_string(after) +
           " bytes over three cycles";
  }
  return "";
}

}  // namespace kwtest
