// Internal helpers of libkw: the out-of-memory stop, the allocation gate, fixed-width
// copies, message formatting and the guard that keeps exceptions inside the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace kw {

// Writes "QUEX: Out of memory\n" to standard error and ends the process with status 1.
[[noreturn]] void out_of_memory();

// The allocation gate for every record a caller can see. Each call either returns
// usable memory or takes the out-of-memory stop; none returns null.
void *alloc_zeroed(std::size_t count, std::size_t size);  // calloc
void *realloc_or_stop(void *ptr, std::size_t bytes);      // realloc, contents kept

template <class T>
T *new_record() {
  return static_cast<T *>(alloc_zeroed(1, sizeof(T)));
}

// Test seam: the allocation gate fails on its `n`-th call from now (1 = the next);
// 0 turns the seam off.
void fail_allocation_after(long n);

namespace detail {
extern long fail_countdown;  // the test seam: 0 when off
}

// One pass through the allocation gate for a record that comes out of a larger block
// (the block itself is taken with calloc_or_stop): takes the out-of-memory stop when
// the test seam fails this allocation, so that the stop comes at the same record as
// when every record was an allocation of its own.
inline void pass_allocation_gate() {
  if (detail::fail_countdown > 0 && --detail::fail_countdown == 0) out_of_memory();
}

// calloc without the test seam; the out-of-memory stop on failure.
void *calloc_or_stop(std::size_t count, std::size_t size);

// Copies at most `len` characters of `src` (stopping at its end) into `dst` of
// `size` bytes, cut to size - 1 characters and always terminated. Inline: the loaders
// copy several fields of every row and line.
inline void copy_field(char *dst, std::size_t size, const char *src, std::size_t len) {
  if (size == 0) return;
  std::size_t n = 0;
  if (src != nullptr) {
    n = strnlen(src, len < size - 1 ? len : size - 1);
    std::memmove(dst, src, n);
  }
  dst[n] = '\0';
}

template <std::size_t N>
void copy_field(char (&dst)[N], const char *src) {
  copy_field(dst, N, src, static_cast<std::size_t>(-1));
}

template <std::size_t N>
void copy_field(char (&dst)[N], const char *src, std::size_t len) {
  copy_field(dst, N, src, len);
}

// printf into a std::string, whole, whatever the length of the arguments.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char *fmt, std::va_list args);

// Runs `body` and turns any escaping exception into the out-of-memory stop
// (std::bad_alloc) or an "E" report and `fallback` (anything else), so that no
// exception ever crosses the C interface. The report (errors.cpp) is also noted as an
// error of the call.
void report_internal_error(const char *what) noexcept;

template <class R, class F>
R guard(R fallback, F &&body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    out_of_memory();
  } catch (const std::exception &e) {
    report_internal_error(e.what());
  } catch (...) {
    report_internal_error("unknown exception");
  }
  return fallback;
}

template <class F>
void guard_void(F &&body) noexcept {
  try {
    body();
  } catch (const std::bad_alloc &) {
    out_of_memory();
  } catch (const std::exception &e) {
    report_internal_error(e.what());
  } catch (...) {
    report_internal_error("unknown exception");
  }
}

}  // namespace kw
