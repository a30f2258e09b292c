/* Resource-file parser ("KEY = VALUE" files) and the path-expanding file opener. */
#ifndef MPARSE_H
#define MPARSE_H

#include <stddef.h>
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
   starting a comment that runs to the end of the line.

   Syntax: one "KEY = VALUE" per line; blanks around key and value are ignored;
   blank and comment-only lines are skipped; keys are compared exactly; a key given
   again keeps its last value. A value that begins with a digit, or with a sign and
   a digit, is an integer and must be a whole decimal int.

   Returns 0 on success. Otherwise it reports at "E" the file (and the line, for a
   line that is neither blank, comment nor KEY = VALUE, an integer that does not
   parse, a value longer than MPARSE_VALUE_SIZE - 1 characters or a line that holds
   a NUL byte) and returns
   non-zero; neither handle needs ending then, and errno is the system's reason
   when the file could not be read and 0 otherwise. */
MPARSE_EXPORT int MPARSE_init_c(const char *fname, const char *separator, const char *comment,
                                MPARSE *obj, MPARSE_SEARCH *context);

/* Looks up `key`. Returns 0 and its value (at most MPARSE_VALUE_SIZE - 1 characters)
   in `value` when found, non-zero otherwise. `comment` (MPARSE_COMMENT_SIZE bytes)
   receives the line's comment and `recnum` its line number. */
MPARSE_EXPORT int MPARSE_get_value_c(MPARSE *obj, const char *key, char *value, char *comment,
                                     int *recnum);

/* As MPARSE_get_value_c, with the value converted to an int in `*value`. A value
   that is not an int is reported at "E" with its file and line and gives non-zero,
   `*value` unchanged. */
MPARSE_EXPORT int MPARSE_get_i4value_c(MPARSE *obj, const char *key, int *value, char *comment,
                                       int *recnum);

/* Releases what MPARSE_init_c obtained and clears both handles. */
MPARSE_EXPORT void MPARSE_end(MPARSE *obj, MPARSE_SEARCH *context);

/* fopen(path, mode) after expanding $NAME and ${NAME} references to environment
   variables in `path` (NAME is a letter or "_" followed by letters, digits and
   "_"; a "$" not followed by a name is kept). An undefined variable fails the open
   (null, errno ENOENT) with a message naming it at "E", as does an unclosed "${"
   (errno EINVAL). Otherwise the result and errno are those of fopen. */
MPARSE_EXPORT FILE *OSFILE_stretch_fopen(const char *path, const char *mode);

/* The text of the error the last call of MPARSE_init_c, MPARSE_get_i4value_c or
   OSFILE_stretch_fopen reported, as reported; "" when that call reported none. */
MPARSE_EXPORT const char *MPARSE_last_error(void);

/* `path` with its references expanded as OSFILE_stretch_fopen expands them, written
   into `out` (`size` bytes, cut and terminated; nothing when `out` is null or `size`
   0). Returns the length of the whole expanded path, as snprintf does, or -1 (errno
   ENOENT or EINVAL) for an undefined variable or an unclosed "${", reporting nothing. */
MPARSE_EXPORT long OSFILE_expand_path(const char *path, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
