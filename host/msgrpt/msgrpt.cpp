// Message reporting: level filtering before formatting, one line per message, and a
// replaceable sink.
#include "msgrpt.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
MSGRPT_EXPORT int MSGRPT_stderr = 2;
}

namespace {

constexpr int kUnset = -1;

int g_level = kUnset;  // 0 = D, 1 = I, 2 = W, 3 = E; read from MSGRPT_LEVEL on first use
int g_trailer = 0;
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

char letter_of(const char *severity) {
  return severity != nullptr && severity[0] != '\0' ? severity[0] : 'I';
}

// Unknown letters are shown like errors: a message never disappears for a typo.
bool shown(char letter) {
  int r = rank_of(letter);
  if (r < 0) r = 3;
  int threshold = level() > g_trailer ? level() : g_trailer;
  return r >= threshold;
}

void deliver(char letter, const char *text) {
  if (g_sink != nullptr) {
    g_sink(letter, text, g_context);
    return;
  }
  // One line per message, each output line led by the letter: trailing newlines are
  // dropped and one is written; a newline inside the text starts a continuation line.
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  std::string line;
  line.reserve(n + 8);
  line += letter;
  line += ' ';
  for (std::size_t i = 0; i < n; ++i) {
    line += text[i];
    if (text[i] == '\n') {
      line += letter;
      line += ' ';
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

extern "C" {

void MSGRPT_printf(int destination, const char *severity, const char *format, ...) {
  (void)destination;
  char letter = letter_of(severity);
  if (!shown(letter) || format == nullptr) return;
  char small[512];
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n >= 0 && static_cast<std::size_t>(n) >= sizeof small) {
    std::string big(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(big.data(), big.size() + 1, format, args);
    va_end(args);
    deliver(letter, big.c_str());
    return;
  }
  va_end(args);
  if (n >= 0) deliver(letter, small);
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
  std::string text = "System message: ";
  text += std::strerror(err);
  deliver(letter, text.c_str());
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
  if (level != nullptr) g_trailer = MSGRPT_trans_reporting_level(*level);
}

void MSGRPT_set_sink(MSGRPT_SINK sink, void *context) {
  g_sink = sink;
  g_context = sink != nullptr ? context : nullptr;
}

void MSGRPT_set_level(const char *severity) {
  if (severity == nullptr) return;
  int r = rank_of(severity[0]);
  if (r >= 0) g_level = r;
}

char MSGRPT_get_level(void) { return "DIWE"[level()]; }

int MSGRPT_is_shown(const char *severity) { return shown(letter_of(severity)) ? 1 : 0; }

}  // extern "C"
