/* Resource-file parser ("KEY = VALUE" files) and the path-expanding file opener. */
#ifndef MPARSE_H
#define MPARSE_H

#include <stdio.h>

#if defined(_WIN32)
#define MPARSE_EXPORT
#else
#define MPARSE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the value buffer MPARSE_get_value_c writes into, terminator included. */
#define MPARSE_VALUE_SIZE 4096
/* Size of the comment buffer the lookups write into, terminator included. */
#define MPARSE_COMMENT_SIZE 80

typedef struct mparse_file *MPARSE;          /* a parsed resource file */
typedef struct mparse_search *MPARSE_SEARCH; /* a search context over it */

/* Reads and parses `fname`, with `separator` between key and value and `comment`
   starting a comment. Returns 0 on success; otherwise reports the file and line
   at "E" and returns non-zero, and neither handle needs ending. */
MPARSE_EXPORT int MPARSE_init_c(const char *fname, const char *separator, const char *comment,
                                MPARSE *obj, MPARSE_SEARCH *context);

/* Looks up `key`. Returns 0 and its value (at most MPARSE_VALUE_SIZE - 1 characters)
   in `value` when found, non-zero otherwise. `comment` (MPARSE_COMMENT_SIZE bytes)
   receives the line's comment and `recnum` its line number. */
MPARSE_EXPORT int MPARSE_get_value_c(MPARSE *obj, const char *key, char *value, char *comment,
                                     int *recnum);

/* As MPARSE_get_value_c, with the value converted to an int in `*value`. */
MPARSE_EXPORT int MPARSE_get_i4value_c(MPARSE *obj, const char *key, int *value, char *comment,
                                       int *recnum);

/* Releases what MPARSE_init_c obtained and clears both handles. */
MPARSE_EXPORT void MPARSE_end(MPARSE *obj, MPARSE_SEARCH *context);

/* fopen(path, mode) after expanding $NAME and ${NAME} references to environment
   variables in `path`. An undefined variable fails the open (null, errno ENOENT)
   with a message naming it. */
MPARSE_EXPORT FILE *OSFILE_stretch_fopen(const char *path, const char *mode);

#ifdef __cplusplus
}
#endif

#endif
