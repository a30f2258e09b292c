/* String utilities: trimming, joining, blank skipping, line sorting and upper-casing. */
#ifndef STRUTIL_H
#define STRUTIL_H

#if defined(_WIN32)
#define STRUTIL_EXPORT
#else
#define STRUTIL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `in` to `out` without its trailing characters from the set `chars`
   (a text of those characters only gives the empty text). `out` may be `in`.
   Returns `out`. */
STRUTIL_EXPORT char *STR_truncate(char *out, const char *in, const char *chars);

/* Joins the strings that follow `out`, up to an empty string "" that ends the list
   (a pointer to an empty text, not a null pointer; a null pointer also ends it),
   into `out`, NUL-terminated. Returns `out`. The caller sizes `out` for the whole
   result. */
STRUTIL_EXPORT char *STR_concat_c(char *out, ...);

/* As STR_concat_c, but writes at most `size` bytes, the terminator included, cutting
   the result. Returns `out`. */
STRUTIL_EXPORT char *STR_concat_n(char *out, unsigned long size, ...);

/* Moves `*p` past the blanks (and tabs) it points at. */
STRUTIL_EXPORT void STR_skip_blank(char **p);

/* Sorts `n` line pointers by the bytes of each line from `column` (0-based) onward;
   a line shorter than `column` compares as the empty text. `flag` 1 sorts in
   ascending order, any other value in descending order. Lines that compare equal
   keep their relative order. */
STRUTIL_EXPORT void STR_sort_table(char **table, int n, int column, int flag);

/* Copies `in` to `out` with letters turned to upper case; `out` may be `in`.
   Returns `out`. */
STRUTIL_EXPORT char *STR_upper_c(char *out, const char *in);

#ifdef __cplusplus
}
#endif

#endif
