/* A small pipeline task: loads the example keyword definitions, header layouts and
   values, and writes a primary header and one header per frame into a FITS file. */
#define _POSIX_C_SOURCE 200112L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"

#ifndef KW_EXAMPLES_DIR
#define KW_EXAMPLES_DIR "."
#endif

#define PATH_SIZE 4096

/* `dir`/`name` into `out`; 0 when it does not fit. */
static int join(char *out, const char *dir, const char *name) {
  int n = snprintf(out, PATH_SIZE, "%s/%s", dir, name);
  return n > 0 && n < PATH_SIZE;
}

static int fits_failed(const char *what) {
  int code = FITS_err();
  fprintf(stderr, "kw_example_task: %s: FITS error %d: %s\n", what, code, FITS_errmsg(code));
  return 1;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "kw_example.fits";
  char defs[PATH_SIZE], layouts[PATH_SIZE], values[PATH_SIZE];
  const char *dir;
  FILE *fp;
  FITS_ID fits;
  int frames, frame, index;
  char value[KW_VALUE_SIZE];

  MSGRPT_set_level("I");
  /* The names files name their data files relative to KW_EXAMPLES. */
  setenv("KW_EXAMPLES", KW_EXAMPLES_DIR, 0);
  dir = getenv("KW_EXAMPLES");
  if (!join(defs, dir, "keywords.nam") || !join(layouts, dir, "layouts.nam") || !join(values, dir, "values.txt")) {
    fprintf(stderr, "kw_example_task: KW_EXAMPLES is too long\n");
    return 1;
  }

  if (KW_load_kw_names(defs, "CAM", "SPC", NULL) != 1) return 1;
  if (KW_load_headers(layouts, "CAM") != 1) return 1;

  fp = fopen(values, "r");
  if (fp == NULL) {
    perror(values);
    return 1;
  }
  frames = KW_load_keyword_values(fp);
  fclose(fp);
  printf("%d keywords, %d definition lines, %d frames\n", KW_get_num() - 1, KW_num_lines, frames);

  index = KW_access_kw("EXPTIME");
  for (frame = 1; frame <= frames; ++frame) {
    int raw = 0;
    KW_get_value(index, frame - 1, value);
    KW_get_raw(index, frame - 1, &raw);
    printf("frame %d: EXPTIME %s (raw %d)\n", frame, value, raw);
  }

  /* The primary header holds the values of the first frame; each frame follows as
     an image extension of its own. The file takes the place of an earlier one only
     at FITS_close; FITS_abandon on a failure leaves the earlier one as it was. */
  if (!FITS_create(output, 1, &fits)) return fits_failed(output);
  if (KW_write_keywords(fits, "PRIMARY", 0) != 1) {
    FITS_abandon(fits);
    return 1;
  }
  for (frame = 1; frame <= frames; ++frame) {
    if (!FITS_new_image(fits)) {
      fits_failed("new image");
      FITS_abandon(fits);
      return 1;
    }
    if (KW_write_keywords(fits, "FRAME", frame - 1) != 1) {
      FITS_abandon(fits);
      return 1;
    }
  }
  if (!FITS_close(fits)) return fits_failed(output);
  printf("wrote %s: the primary header and %d frame headers\n", output, frames);

  KW_free();
  return 0;
}
