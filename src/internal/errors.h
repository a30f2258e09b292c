// What KW_last_error gives: the first error of the last call of the library that
// failed. Every exported call that can fail runs in a Call; the library notes each
// error it reports (and the host library's reason beside it) while one runs.
#pragma once

#include <string>
#include <vector>

namespace kw {

// One exported call. Calls made inside another (a load that looks a keyword up) belong
// to the outermost one: only it starts a new record and only its failure counts.
class Call {
 public:
  explicit Call(const char *name) noexcept;
  ~Call();
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  // The call fails: its first error becomes the text of KW_last_error ("NAME failed"
  // when it noted none).
  void failed() noexcept;

  // Runs `body` guarded (see guard); a result for which `is_failure` holds fails the call.
  template <class R, class F, class Failure>
  static R run(const char *name, R fallback, Failure &&is_failure, F &&body) noexcept;

 private:
  const char *name_;
  bool outermost_;
};

// An error the library reports at "E", as reported (its final newlines aside), or one
// a host library reported itself (stdb_last_error): the call's first error unless it
// has one. An empty text is no error.
void note_error(const std::string &text) noexcept;
void note_error(const char *text) noexcept;

// A call named `name` fails for the reason printf(`fmt`, ...) (an error it has
// reported): noted, and the failure of the call when it is not made inside another.
void fail_call(const char *name, const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

// The host library's reason for the error noted last, when that error was the call's
// first: appended to it after ": " (once). An empty reason adds nothing.
void note_reason(const char *reason) noexcept;

// note_reason with the system's text for errno, when errno is set: what the message
// library reports after MSGRPT_add_and_rpt_sysmsg_c.
void note_system_reason() noexcept;

// The first error noted in the call in progress ("" when none), for a report that
// names a failed step and why.
std::string first_error_of_call();

// The text KW_last_error gives.
const char *last_error() noexcept;

// Reports `text` at "E" and notes it as an error of the call.
void report_error(const std::string &text);

// Reports at "E" that the step `what` of a load failed, followed by ": " and the
// first error of the call when there is one.
void report_step_failure(const std::string &what);

// "a, b, c", or `none` for no name.
std::string joined_names(const std::vector<std::string> &names, const char *none);

// Reports at "E": "No definition of instrument(s) MISSING in WHERE; it holds HELD" (or
// "no instrument" for none held).
void report_instruments_missing(const std::vector<std::string> &missing, const std::string &where,
                                const std::vector<std::string> &held);

// "FITS error: %d: %s" of the FITS layer's most recent failure (FITS_err, FITS_errmsg):
// the one place that text is built.
std::string fits_error_text();

}  // namespace kw

#include "internal/internal.h"

namespace kw {

template <class R, class F, class Failure>
R Call::run(const char *name, R fallback, Failure &&is_failure, F &&body) noexcept {
  Call call(name);
  R result = guard(fallback, body);
  if (is_failure(result)) call.failed();
  return result;
}

}  // namespace kw
