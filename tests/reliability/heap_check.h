// Heap accounting for the leak tests: bytes in use from the C library's allocator, and
// LeakSanitizer's verdict in a sanitized build.
#pragma once

#include <functional>
#include <string>

namespace kwtest {

// True in a build with AddressSanitizer (whose allocator hides the C library's
// counters, and whose LeakSanitizer can be asked instead).
bool sanitized_build();

// Bytes of heap in use now; meaningful only outside a sanitized build.
long long heap_in_use();

// Runs LeakSanitizer now when the build has it; true when it found a leak (its report
// goes to standard error). Always false in a build without it.
bool leak_found();

// Runs `cycle` twice to settle what the first use of anything keeps for good, then
// several more times, and returns "" unless the heap grew over every one of those
// cycles (a leak; a one-off rise or fall of a few bytes is none) or LeakSanitizer,
// where present, found unreachable memory; otherwise what went wrong.
std::string cycle_leaks(const std::function<void()> &cycle);

}  // namespace kwtest
