// The record behind KW_last_error, and the one text of a FITS layer failure.
#include "internal/errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"

namespace kw {
namespace {

// The library runs one call at a time (kw_public.h), so plain globals serve.
int g_depth = 0;
std::string g_first;         // the first error of the call in progress
bool g_have_first = false;
bool g_first_is_last = false;  // no error was noted after the first: a reason belongs to it
bool g_reason_added = false;
std::string g_last;          // of the last call that failed

std::string without_final_newlines(const char *text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Takes `text` as the call's first error unless it has one.
void note_first(const char *text) noexcept {
  if (g_have_first) {
    g_first_is_last = false;
    return;
  }
  try {
    g_first = without_final_newlines(text);
    g_have_first = true;
    g_first_is_last = true;
  } catch (...) {
  }
}

}  // namespace

Call::Call(const char *name) noexcept : name_(name), outermost_(g_depth == 0) {
  ++g_depth;
  if (outermost_) {
    g_have_first = false;
    g_first_is_last = false;
    g_reason_added = false;
    g_first.clear();
  }
}

Call::~Call() { --g_depth; }

void Call::failed() noexcept {
  if (!outermost_) return;
  try {
    g_last = g_have_first ? g_first : std::string(name_) + " failed";
  } catch (...) {
    g_last.clear();  // no room for the text: the call still failed
  }
}

void note_error(const char *text) noexcept {
  if (text == nullptr || text[0] == '\0') return;
  const int err = errno;  // a system message reported after this still names its cause
  note_first(text);
  errno = err;
}

void note_error(const std::string &text) noexcept { note_error(text.c_str()); }

void fail_call(const char *name, const char *fmt, ...) noexcept {
  Call call(name);
  try {
    std::va_list args;
    va_start(args, fmt);
    const std::string text = vformat(fmt, args);
    va_end(args);
    note_error(text);
  } catch (...) {
  }
  call.failed();
}

void note_reason(const char *reason) noexcept {
  if (!g_have_first || !g_first_is_last || g_reason_added || reason == nullptr || reason[0] == '\0') return;
  const int err = errno;
  try {
    g_first += ": ";
    g_first += without_final_newlines(reason);
    g_reason_added = true;
  } catch (...) {
  }
  errno = err;
}

void note_system_reason() noexcept {
  const int err = errno;
  if (err != 0) note_reason(std::strerror(err));
  errno = err;
}

std::string first_error_of_call() { return g_have_first ? g_first : std::string(); }

const char *last_error() noexcept { return g_last.c_str(); }

void report_error(const std::string &text) {
  MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr);
  note_error(text);
}

void report_step_failure(const std::string &what) {
  const std::string why = first_error_of_call();
  report_error(why.empty() ? what : what + ": " + why);
}

std::string joined_names(const std::vector<std::string> &names, const char *none) {
  if (names.empty()) return none;
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

void report_instruments_missing(const std::vector<std::string> &missing, const std::string &where,
                                const std::vector<std::string> &held) {
  const std::string text = "No definition of instrument" + std::string(missing.size() == 1 ? " " : "s ") +
                           joined_names(missing, "") + " in " + where + "; it holds " +
                           joined_names(held, "no instrument");
  report_error(text);
}

void report_internal_error(const char *what) noexcept {
  MSGRPT_printf(MSGRPT_stderr, "E", "kw: internal error: %s", what);
  try {
    note_error(std::string("kw: internal error: ") + what);
  } catch (...) {
  }
}

std::string fits_error_text() {
  const int code = FITS_err();
  const char *text = FITS_errmsg(code);
  return format("FITS error: %d: %s", code, text != nullptr ? text : "");
}

}  // namespace kw

extern "C" {

const char *KW_last_error(void) { return kw::last_error(); }

const char *KW_fits_error(void) {
  static std::string text;
  return kw::guard<const char *>("", [] {
    text = kw::fits_error_text();
    return text.c_str();
  });
}

}  // extern "C"
