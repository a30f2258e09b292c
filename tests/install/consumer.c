/* A small task built against the installed library: a table, a value, a lookup. */
#include <stdio.h>
#include <string.h>

#include "kw_public.h"
#include "msgrpt.h"

int main(void) {
  char value[KW_VALUE_SIZE];
  KW_init_empty();
  KW_add_kw("t_airmass", -2, 0);
  KW_set_double(KW_access_kw("t_airmass"), 4, 1.25);
  if (KW_get_value(KW_access_kw("t_airmass"), 4, value) != 1 || strcmp(value, "1.250000") != 0) {
    MSGRPT_report_c("E", "unexpected value", &MSGRPT_stderr);
    return 1;
  }
  KW_free();
  return 0;
}
