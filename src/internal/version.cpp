// KW_version: the version the library was built as, the project's own.
#include "kw_public.h"

extern "C" const char *KW_version(void) { return KW_VERSION_TEXT; }
