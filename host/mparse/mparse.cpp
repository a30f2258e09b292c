// Resource-file parser for "KEY = VALUE" files and the file opener that expands
// environment references in paths.
#include "mparse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "msgrpt.h"

// An entry exists only for a line that passed every check in parse_line, so `value` is trimmed and
// never longer than MPARSE_VALUE_SIZE - 1. MPARSE_get_value_c copies it on the strength of that
// bound.
struct mparse_entry {
  std::string value;
  std::string comment;
  // Counted from 1 in physical lines, blank and comment-only ones included.
  int line = 0;
};

struct mparse_file {
  std::string name;
  std::unordered_map<std::string, mparse_entry> entries;
};

// Searches run straight on the file's table; the context only ties itself to it.
struct mparse_search {
  // Borrowed, not owned: the table belongs to the MPARSE handle, and deleting a search leaves it
  // alone.
  mparse_file *file = nullptr;
};

namespace {

// The line feed is here because getline leaves it on the line, the carriage return so that lines
// ending in CR LF parse alike.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The result is a view into the caller's characters, valid only as long as they are; text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// The text of the last error the calls reported, for MPARSE_last_error; each call that
// can fail starts without one.
std::string g_last_error;

void report(const std::string &text) {
  MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr);
  try {
    g_last_error = text;
  } catch (...) {
    g_last_error.clear();
  }
}

void report_at(const mparse_file &f, int line, const std::string &what) {
  report(f.name + ":" + std::to_string(line) + ": " + what);
}

// A value is written as an integer when it starts with a digit, or with a sign
// followed by a digit. Such a value must be a whole decimal int.
bool looks_numeric(std::string_view v) {
  // "-5" and "3.5" count as numeric, "-x" and ".5" do not. So parse_line refuses "3.5" as a bad
  // integer but stores ".5" as text.
  std::size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
  return i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]));
}

// `*out` is written only on success, so a caller's variable survives a failed conversion.
bool parse_int(const std::string &v, int *out) {
  if (v.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // strtol skips leading blanks and stops quietly at the first odd character; these tests turn
  // both into failures, so "12x" and " 12" are refused.
  if (end == v.c_str() || *end != '\0' || std::isspace(static_cast<unsigned char>(v[0]))) return false;
  // ERANGE catches what overflows long, the two comparisons what fits a long but not an int.
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  *out = static_cast<int>(n);
  return true;
}

// Parses one line into `f`. Returns false after reporting what is wrong with it.
bool parse_line(mparse_file &f, std::string_view line, int number, std::string_view sep,
                std::string_view mark) {
  std::string_view comment;
  // The comment is cut off before the separator is looked for, so a mark inside a value ends that
  // value. With "=" and "#", "A = 5 # n" gives key "A", value "5" and comment "n".
  if (!mark.empty()) {
    std::size_t c = line.find(mark);
    if (c != std::string_view::npos) {
      comment = trim(line.substr(c + mark.size()));
      line = line.substr(0, c);
    }
  }
  line = trim(line);
  if (line.empty()) return true;
  // Only the first separator splits the line: "A = B = C" gives key "A" and value "B = C".
  // Position 0 means there is no key, while an empty value is accepted.
  std::size_t s = line.find(sep);
  if (s == std::string_view::npos || s == 0) {
    report_at(f, number, "not a KEY " + std::string(sep) + " VALUE line: " + std::string(line));
    return false;
  }
  std::string key(trim(line.substr(0, s)));
  std::string value(trim(line.substr(s + sep.size())));
  if (value.size() > MPARSE_VALUE_SIZE - 1) {
    report_at(f, number, "value of " + key + " is longer than " + std::to_string(MPARSE_VALUE_SIZE - 1) +
                             " characters");
    return false;
  }
  int ignored = 0;
  if (looks_numeric(value) && !parse_int(value, &ignored)) {
    report_at(f, number, "value of " + key + " is not an integer: " + value);
    return false;
  }
  // The entry is created only after all checks, so a refused line leaves no half-filled entry
  // behind.
  mparse_entry &e = f.entries[key];  // a key given again keeps its last value
  e.value = std::move(value);
  e.comment = std::string(comment);
  e.line = number;
  return true;
}

// The file being read and getline's buffer, released on every way out.
struct Reading {
  FILE *fp = nullptr;
  char *buf = nullptr;
  std::size_t capacity = 0;
  ~Reading() {
    std::free(buf);
    if (fp != nullptr) std::fclose(fp);
  }
};

bool read_file(mparse_file &f, const char *sep, const char *mark) {
  Reading r;
  r.fp = std::fopen(f.name.c_str(), "r");
  if (r.fp == nullptr) {
    int err = errno;
    report("Unable to read " + f.name + ": " + std::strerror(err));
    errno = err;
    return false;
  }
  // Whole physical lines, whatever their length; getline gives their length, so a
  // NUL byte cannot hide where a line ends.
  int number = 0;
  bool ok = true;
  while (ok) {
    // getline returns -1 both at end of file and on failure; clearing errno first keeps an older
    // ENOMEM from being taken for its own.
    errno = 0;
    ssize_t n = getline(&r.buf, &r.capacity, r.fp);
    if (n < 0) {
      // Caught in MPARSE_init_c; `r` closes the file and frees the buffer as the exception passes.
      if (errno == ENOMEM) throw std::bad_alloc();
      break;
    }
    std::string_view line(r.buf, static_cast<std::size_t>(n));
    ++number;
    if (line.find('\0') != std::string_view::npos) {
      report_at(f, number, "the line holds a NUL byte");
      ok = false;
    } else {
      // The first bad line ends the loop, so at most one syntax error is reported per file.
      ok = parse_line(f, line, number, sep, mark);
    }
  }
  if (ok && std::ferror(r.fp) != 0) {
    int read_errno = errno;
    report("Unable to read " + f.name);
    errno = read_errno;  // the system's cause (a directory, an I/O error) for the caller
    return false;
  }
  if (!ok) errno = 0;  // a syntax error has no system message
  return ok;
}

// The pointer leads into the table and is valid until MPARSE_end deletes it.
const mparse_entry *lookup(MPARSE *obj, const char *key) {
  if (obj == nullptr || *obj == nullptr || key == nullptr) return nullptr;
  auto it = (*obj)->entries.find(key);
  return it == (*obj)->entries.end() ? nullptr : &it->second;
}

void fill_extras(const mparse_entry &e, char *comment, int *recnum) {
  if (comment != nullptr) {
    // Unlike a value, a comment has no length limit when parsed, so it is cut here: one of 100
    // characters yields its first 79 and a terminator.
    std::size_t n = e.comment.size() < MPARSE_COMMENT_SIZE - 1 ? e.comment.size() : MPARSE_COMMENT_SIZE - 1;
    std::memcpy(comment, e.comment.data(), n);
    comment[n] = '\0';
  }
  if (recnum != nullptr) *recnum = e.line;
}

bool is_name_char(char c, bool first) {
  // The casts matter because the ctype functions are undefined for negative char values, which
  // bytes above 127 can be.
  return c == '_' || std::isalpha(static_cast<unsigned char>(c)) || (!first && std::isdigit(static_cast<unsigned char>(c)));
}

// Expands $NAME and ${NAME} in `path`. A "$" not followed by a name stays as it is.
// An unclosed "${" or an undefined name fails, reported at "E" unless `quiet`.
bool expand(const char *path, std::string &out, bool quiet = false) {
  out.clear();
  for (const char *p = path; *p != '\0';) {
    if (*p != '$') {
      out += *p++;
      continue;
    }
    const char *start = p + 1;
    std::string name;
    const char *next;
    if (*start == '{') {
      const char *close = std::strchr(start + 1, '}');
      if (close == nullptr) {
        if (!quiet) report(std::string("OSFILE_stretch_fopen: unclosed ${ in path ") + path);
        errno = EINVAL;
        return false;
      }
      name.assign(start + 1, close);
      next = close + 1;
    } else {
      const char *q = start;
      while (is_name_char(*q, q == start)) ++q;
      name.assign(start, q);
      next = q;
      if (name.empty()) {
        out += *p++;
        continue;
      }
    }
    const char *value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      if (!quiet) report("OSFILE_stretch_fopen: environment variable " + name + " is not defined (path " + path + ")");
      errno = ENOENT;
      return false;
    }
    out += value;
    p = next;
  }
  return true;
}

}  // namespace

extern "C" {

int MPARSE_init_c(const char *fname, const char *separator, const char *comment, MPARSE *obj,
                  MPARSE_SEARCH *context) {
  g_last_error.clear();
  if (obj != nullptr) *obj = nullptr;
  if (context != nullptr) *context = nullptr;
  if (fname == nullptr || separator == nullptr || separator[0] == '\0' || obj == nullptr || context == nullptr) {
    report("MPARSE_init_c: missing file name, separator or handle");
    errno = EINVAL;
    return 1;
  }
  try {
    auto f = std::make_unique<mparse_file>();
    f->name = fname;
    if (!read_file(*f, separator, comment != nullptr ? comment : "")) return 1;
    auto search = std::make_unique<mparse_search>(mparse_search{f.get()});
    *obj = f.release();
    *context = search.release();
    return 0;
  } catch (const std::bad_alloc &) {
    report(std::string("MPARSE_init_c: out of memory reading ") + fname);
    errno = ENOMEM;
    return 1;
  }
}

// A missing key returns 1 without a report and leaves every output untouched. Each output pointer
// may be null.
int MPARSE_get_value_c(MPARSE *obj, const char *key, char *value, char *comment, int *recnum) {
  const mparse_entry *e = lookup(obj, key);
  if (e == nullptr) return 1;
  if (value != nullptr) {
    std::memcpy(value, e->value.data(), e->value.size());  // at most MPARSE_VALUE_SIZE - 1
    value[e->value.size()] = '\0';
  }
  fill_extras(*e, comment, recnum);
  return 0;
}

int MPARSE_get_i4value_c(MPARSE *obj, const char *key, int *value, char *comment, int *recnum) {
  g_last_error.clear();
  const mparse_entry *e = lookup(obj, key);
  if (e == nullptr) return 1;
  int n = 0;
  if (!parse_int(e->value, &n)) {
    report_at(**obj, e->line, std::string("value of ") + key + " is not an integer: " + e->value);
    return 2;
  }
  if (value != nullptr) *value = n;
  fill_extras(*e, comment, recnum);
  return 0;
}

void MPARSE_end(MPARSE *obj, MPARSE_SEARCH *context) {
  if (context != nullptr) {
    delete *context;
    *context = nullptr;
  }
  if (obj != nullptr) {
    delete *obj;
    *obj = nullptr;
  }
}

FILE *OSFILE_stretch_fopen(const char *path, const char *mode) {
  g_last_error.clear();
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    std::string full;
    if (!expand(path, full)) return nullptr;
    return std::fopen(full.c_str(), mode);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
}

const char *MPARSE_last_error(void) { return g_last_error.c_str(); }

long OSFILE_expand_path(const char *path, char *out, size_t size) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  try {
    std::string full;
    if (!expand(path, full, true)) return -1;
    if (out != nullptr && size > 0) {
      const std::size_t n = full.size() < size - 1 ? full.size() : size - 1;
      std::memcpy(out, full.data(), n);
      out[n] = '\0';
    }
    return static_cast<long>(full.size());
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

}  // extern "C"
