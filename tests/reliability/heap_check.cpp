// Heap accounting through mallinfo2 and LeakSanitizer's on-demand check.
#include "heap_check.h"

#include <malloc.h>

#include <algorithm>
#include <vector>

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
  // Bytes in use move by a few bytes for reasons that are no leak (the allocator's own
  // bookkeeping, a block that alternates between two sizes, a buffer that grows once,
  // texts whose length follows a path). A leak is growth that goes on: every pair of
  // cycles takes the heap to a new high.
  constexpr int kPairs = 4;
  std::vector<long long> in_use;
  in_use.reserve(2 * kPairs + 1);  // the figures themselves must not move the heap
  in_use.push_back(heap_in_use());
  for (int i = 0; i < 2 * kPairs; ++i) {
    cycle();
    in_use.push_back(heap_in_use());
  }
  long long high = in_use[0];
  for (int pair = 0; pair < kPairs; ++pair) {
    long long pair_high = std::max(in_use[2 * pair + 1], in_use[2 * pair + 2]);
    if (pair_high <= high) return "";
    high = pair_high;
  }
  std::string figures;
  for (long long bytes : in_use) figures += (figures.empty() ? "" : ", ") + std::to_string(bytes);
  return "heap in use kept growing over " + std::to_string(2 * kPairs) + " cycles: " + figures + " bytes";
}

}  // namespace kwtest
