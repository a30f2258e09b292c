/* A program that defines the message-reporting calls itself is served by its own
   definitions: libkw binds its host libraries at run time, not inside itself. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kw_public.h"
#include "msgrpt.h"

static int probes = 0;
static int reports = 0;

void MSGRPT_printf(int destination, const char *severity, const char *format, ...) {
  (void)destination;
  (void)format;
  if (strcmp(severity, "D") == 0) ++probes;
}

void MSGRPT_report_c(const char *severity, const char *text, const int *destination) {
  (void)severity;
  (void)destination;
  if (strstr(text, "Unknown header id = none") != NULL) ++reports;
}

int main(void) {
  KW_init_empty();
  KW_add_kw("t_own", -2, 0);
  KW_access_kw("t_own");
  KW_find_header("none");
  KW_free();
  if (probes == 0 || reports != 1) {
    fprintf(stderr, "own definitions not used: %d probes, %d reports\n", probes, reports);
    return 1;
  }
  puts("interpose: 1 passed, 0 failed");
  return 0;
}
