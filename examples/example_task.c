/* A small pipeline task: a table of a few keywords, values for three frames, a dump. */
#include <stdio.h>
#include <string.h>

#include "kw_public.h"
#include "msgrpt.h"

int main(void) {
  static const char *names[] = {"t_exptime", "t_filter", "t_object"};
  static const char *objects[] = {"M31", "NGC 891", "Vega"};
  char value[KW_VALUE_SIZE];
  int frame;
  size_t i;

  MSGRPT_set_level("I");
  KW_init_empty();
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) KW_add_kw(names[i], -2, 0);

  for (frame = 0; frame < 3; ++frame) {
    strcpy(value, objects[frame]);
    KW_set_value_safe("t_object", frame, value);
    strcpy(value, frame == 1 ? "R" : "V");
    KW_set_value_safe("t_filter", frame, value);
    KW_set_double(KW_access_kw("t_exptime"), frame, 30.0 * (frame + 1));
    KW_set_quality(KW_access_kw("t_exptime"), frame, 1);
  }

  printf("%-10s %-8s %-10s %s\n", "keyword", "group", "value", "quality");
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
    int index = KW_access_kw(names[i]);
    for (frame = 0; frame < 3; ++frame) {
      int quality = 0;
      KW_get_value(index, frame, value);
      KW_get_quality(index, frame, &quality);
      printf("%-10s %-8d %-10s %d\n", names[i], frame, value, quality);
    }
  }
  KW_free();
  return 0;
}
