/* A FITS layer whose FITS_num_cards fails when a test asks, for a process that loads
   this library first (LD_PRELOAD): call number KW_TEST_FAILING_NUM_CARDS (from 1)
   fails as the layer fails for a handle that is not open; every other call, and every
   call without that variable, goes to the layer itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include "fits_public.h"

typedef int (*num_cards_call)(FITS_ID, int *);

static num_cards_call layer_num_cards(void) {
  static num_cards_call layer = NULL;
  if (layer == NULL) layer = (num_cards_call)dlsym(RTLD_NEXT, "FITS_num_cards");
  if (layer == NULL) {
    /* The layer came in with a module loaded with RTLD_LOCAL: found by its name. */
    void *library = dlopen("libfitslayer.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library != NULL) layer = (num_cards_call)dlsym(library, "FITS_num_cards");
  }
  if (layer == NULL) abort();
  return layer;
}

int FITS_num_cards(FITS_ID fits, int *count) {
  static int calls = 0;
  const char *failing = getenv("KW_TEST_FAILING_NUM_CARDS");
  if (failing != NULL && ++calls == atoi(failing)) return layer_num_cards()(0, count);
  return layer_num_cards()(fits, count);
}
