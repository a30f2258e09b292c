// Message reporting: level filtering before formatting, one line per message with the
// bytes a terminal would act on escaped, and a replaceable sink.
#include "msgrpt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utf8.h"

extern "C" {
MSGRPT_EXPORT int MSGRPT_stderr = 2;
}

namespace {

constexpr int kUnset = -1;

int g_level = kUnset;  // 0 = D, 1 = I, 2 = W, 3 = E; read from MSGRPT_LEVEL on first use
int g_trailer = 0;
int g_threshold = kUnset;  // the higher of the two, kept ready for the hot path
MSGRPT_SINK g_sink = nullptr;
void *g_context = nullptr;

int rank_of(char letter) {
  switch (letter) {
    case 'D': return 0;
    case 'I': return 1;
    case 'W': return 2;
    case 'E': return 3;
    default: return -1;
  }
}

int level() {
  if (g_level == kUnset) {
    const char *env = std::getenv("MSGRPT_LEVEL");
    int r = env != nullptr ? rank_of(env[0]) : -1;
    g_level = r >= 0 ? r : 1;
  }
  return g_level;
}

int update_threshold() {
  g_threshold = level() > g_trailer ? level() : g_trailer;
  return g_threshold;
}

inline int threshold() { return g_threshold >= 0 ? g_threshold : update_threshold(); }

char letter_of(const char *severity) {
  return severity != nullptr && severity[0] != '\0' ? severity[0] : 'I';
}

// Unknown letters are shown like errors: a message never disappears for a typo.
bool shown(char letter) {
  int r = rank_of(letter);
  if (r < 0) r = 3;
  return r >= threshold();
}

// Keeps errno as it was for the life of the scope: reporting one message must not
// change the cause that a later system message names, whatever a sink calls.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno &) = delete;
  KeepErrno &operator=(const KeepErrno &) = delete;

 private:
  int saved_;
};

void deliver(char letter, const char *text) {
  KeepErrno keep;
  if (g_sink != nullptr) {
    g_sink(letter, text, g_context);
    return;
  }
  MSGRPT_write_line(letter, text);
}

// Formats a shown message, whole whatever its length, and hands it to the sink. Kept
// out of line so that a dropped message pays for none of its stack.
__attribute__((noinline)) void format_and_deliver(char letter, const char *format, std::va_list args) {
  KeepErrno keep;
  char small[512];
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    deliver(letter, small);
    return;
  }
  std::string big;
  try {
    big.assign(static_cast<std::size_t>(n), '\0');
  } catch (...) {
    return;  // no memory for the text: the message is lost, the caller goes on
  }
  std::vsnprintf(big.data(), big.size() + 1, format, args);
  deliver(letter, big.c_str());
}

// Appends the shown form of the character or byte at `s[i]` (of `n` bytes) to `out`
// and returns the position after it (see MSGRPT_shown_text).
std::size_t append_one(const unsigned char *s, std::size_t n, std::size_t i, std::string &out) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char b = s[i];
  if (b >= 0x20 && b < 0x7f) {
    out += static_cast<char>(b);
    return i + 1;
  }
  if (b >= 0x80) {
    const std::size_t len = msgrpt::utf8_length(s + i, n - i);
    if (len > 0 && !msgrpt::is_c1_control(s + i, len)) {
      out.append(reinterpret_cast<const char *>(s + i), len);
      return i + len;
    }
  }
  out += '\\';
  switch (b) {
    case '\t': out += 't'; break;
    case '\n': out += 'n'; break;
    case '\r': out += 'r'; break;
    default:
      out += 'x';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
  }
  return i + 1;
}

// Appends the shown form of the `n` bytes at `text` to `out`.
void append_shown(const char *text, std::size_t n, std::string &out) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  for (std::size_t i = 0; i < n;) i = append_one(s, n, i, out);
}

}  // namespace

extern "C" {

void MSGRPT_printf(int destination, const char *severity, const char *format, ...) {
  (void)destination;
  // Every name lookup reports each probe at "D": drop those before anything else.
  if (severity != nullptr && severity[0] == 'D' && threshold() > 0) return;
  char letter = letter_of(severity);
  if (!shown(letter) || format == nullptr) return;
  std::va_list args;
  va_start(args, format);
  format_and_deliver(letter, format, args);
  va_end(args);
}

void MSGRPT_report_c(const char *severity, const char *text, const int *destination) {
  (void)destination;
  char letter = letter_of(severity);
  if (!shown(letter)) return;
  deliver(letter, text != nullptr ? text : "");
}

void MSGRPT_add_and_rpt_sysmsg_c(const char *severity, const int *destination) {
  (void)destination;
  int err = errno;
  if (err == 0) return;
  char letter = letter_of(severity);
  if (!shown(letter)) return;
  char text[512];
  std::snprintf(text, sizeof text, "System message: %s", std::strerror(err));
  deliver(letter, text);
}

void MSG_append_c(const char *severity, const char *text) {
  MSGRPT_report_c(severity, text, &MSGRPT_stderr);
}

int MSGRPT_get_trl_report_level(void) { return g_trailer; }

int MSGRPT_trans_reporting_level(int level) {
  if (level < 0) return 0;
  if (level > 3) return 3;
  return level;
}

void MSGRPT_set_trl_report_level(const int *level) {
  if (level == nullptr) return;
  g_trailer = MSGRPT_trans_reporting_level(*level);
  update_threshold();
}

void MSGRPT_write_line(char severity, const char *text) {
  // One line per message, each output line led by the severity: trailing newlines are
  // dropped and one is written, leading ones give lines of the letter alone, and what
  // lies between is shown escaped, newlines included.
  if (text == nullptr) text = "";
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  std::size_t lead = 0;
  while (lead < n && text[lead] == '\n') ++lead;
  try {
    std::string line;
    line.reserve(3 * lead + n + 8);
    for (std::size_t i = 0; i < lead; ++i) {
      line += severity;
      line += " \n";
    }
    line += severity;
    line += ' ';
    append_shown(text + lead, n - lead, line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // No memory for the line: the message is lost, the caller goes on.
  }
}

std::size_t MSGRPT_utf8_length(const char *text, std::size_t length) {
  if (text == nullptr) return 0;
  return msgrpt::utf8_length(reinterpret_cast<const unsigned char *>(text), length);
}

std::size_t MSGRPT_shown_text(const char *text, std::size_t length, char *out, std::size_t size) {
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  const std::size_t n = text != nullptr ? length : 0;
  std::size_t total = 0, kept = 0;
  std::string one;
  for (std::size_t i = 0; i < n;) {
    one.clear();
    i = append_one(s, n, i, one);
    // Cut between two shown characters: never inside an escape or a UTF-8 character.
    if (size > 0 && kept == total && kept + one.size() < size) {
      std::memcpy(out + kept, one.data(), one.size());
      kept += one.size();
    }
    total += one.size();
  }
  if (size > 0) out[kept] = '\0';
  return total;
}

void MSGRPT_set_sink(MSGRPT_SINK sink, void *context) {
  g_sink = sink;
  g_context = sink != nullptr ? context : nullptr;
}

void MSGRPT_get_sink(MSGRPT_SINK *sink, void **context) {
  if (sink != nullptr) *sink = g_sink;
  if (context != nullptr) *context = g_context;
}

void MSGRPT_set_level(const char *severity) {
  if (severity == nullptr) return;
  int r = rank_of(severity[0]);
  if (r < 0) return;
  g_level = r;
  update_threshold();
}

char MSGRPT_get_level(void) { return "DIWE"[level()]; }

int MSGRPT_is_shown(const char *severity) { return shown(letter_of(severity)) ? 1 : 0; }

}  // extern "C"
