/* Message reporting: severities, destinations, sinks and the trailer report level. */
#ifndef MSGRPT_H
#define MSGRPT_H

#include <stddef.h>

#if defined(_WIN32)
#define MSGRPT_EXPORT
#else
#define MSGRPT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A severity is a one-letter string: "D" (debug), "I" (information), "W" (warning)
 * or "E" (error). The default sink writes each message to standard error as one line
 * "<letter> <text>" ending in one newline (a text that already ends in a newline gets
 * no second one), its text shown as MSGRPT_shown_text shows it: a byte that a terminal
 * would act on, a newline inside the text among them, is written escaped, so that no
 * text can move the cursor, recolour the terminal or split one message into lines that
 * read as two. Newlines that begin the text are the blank lines before it: each gives
 * a line of its own that holds the letter only. Every line of the output begins with
 * a severity letter. A sink receives the text exactly as it was reported.
 *
 * Messages below the lowest shown severity are dropped before any formatting. That
 * level comes from the environment variable MSGRPT_LEVEL (D, I, W or E; default I),
 * read at the first message, or from MSGRPT_set_level.
 *
 * The trailer report level is an int from 0 to 3 (0 = D, 1 = I, 2 = W, 3 = E) that
 * raises the lowest shown severity while it is set: a message is shown only when its
 * severity reaches both MSGRPT_LEVEL and the trailer level. It starts at 0, so it
 * has no effect until a caller sets it; a caller that raises it around a noisy loop
 * keeps the old value from MSGRPT_get_trl_report_level and hands it back afterwards.
 *
 * Nothing here ever ends the process, and no result needs testing. Reporting never
 * changes errno, whatever a sink does: a system message reported after other
 * messages still names the cause of the failure that set it.
 */

/* Destination of the process's standard error; its address goes to the _c calls. */
MSGRPT_EXPORT extern int MSGRPT_stderr;

/* printf-style report of one message at `severity` to `destination`. */
MSGRPT_EXPORT void MSGRPT_printf(int destination, const char *severity, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Reports a finished text at `severity` to `*destination` (null means MSGRPT_stderr). */
MSGRPT_EXPORT void MSGRPT_report_c(const char *severity, const char *text, const int *destination);

/* Reports the operating system's text for errno when errno is set; otherwise nothing. */
MSGRPT_EXPORT void MSGRPT_add_and_rpt_sysmsg_c(const char *severity, const int *destination);

/* Reports a finished text at `severity` to standard error. */
MSGRPT_EXPORT void MSG_append_c(const char *severity, const char *text);

/* The trailer report level (0 to 3, see above). */
MSGRPT_EXPORT int MSGRPT_get_trl_report_level(void);
/* Translates an outside level to a trailer report level: clamps it to 0..3. */
MSGRPT_EXPORT int MSGRPT_trans_reporting_level(int level);
/* Sets the trailer report level from `*level`; a null pointer is ignored. */
MSGRPT_EXPORT void MSGRPT_set_trl_report_level(const int *level);

/* A sink receives every message that is shown: its severity letter and its text
   (formatted, without any newline added). `context` is what was given with it. */
typedef void (*MSGRPT_SINK)(char severity, const char *text, void *context);

/* Routes shown messages to `sink`; a null sink restores standard error. */
MSGRPT_EXPORT void MSGRPT_set_sink(MSGRPT_SINK sink, void *context);

/* The sink and context that MSGRPT_set_sink set last, into `*sink` and `*context`
   (each when not null): a null sink while messages go to standard error. A library
   that routes messages elsewhere keeps the sink it finds and hands every message on
   to it, so that a sink set before it goes on receiving them. */
MSGRPT_EXPORT void MSGRPT_get_sink(MSGRPT_SINK *sink, void **context);

/* Writes one message to standard error as the default sink does: one line led by the
   severity letter, trailing newlines dropped and one written, each leading newline a
   line of the letter alone before it, everything between shown as MSGRPT_shown_text
   shows it. For sinks that keep the default output and add to it. */
MSGRPT_EXPORT void MSGRPT_write_line(char severity, const char *text);

/* The `length` bytes at `text` as the lines of messages show them, into `out`:
   printable ASCII and the printable characters of valid UTF-8 (U+00A0 and above) as
   they are; TAB, newline and carriage return as \t, \n and \r; every other byte as \x
   and two lower-case hex digits: the other control bytes (NUL to 0x1f, DEL, and the
   bytes of the C1 controls U+0080 to U+009F) and each byte that is no part of a valid
   UTF-8 character (an overlong form, a surrogate, a sequence cut short). A backslash
   stays as it is. Writes at most `size` bytes into `out`, its terminating NUL included
   (nothing when `size` is 0), and returns the length of the whole shown text without
   the NUL, as snprintf does: a result of `size` or more means `out` holds only its
   beginning, cut between two characters or escapes, never inside one. A null `text`
   shows as "". For programs that write texts of unknown origin to a terminal beside
   the messages. */
MSGRPT_EXPORT size_t MSGRPT_shown_text(const char *text, size_t length, char *out, size_t size);

/* The length in bytes of the valid UTF-8 character that starts at `text` (of
   `length` bytes), or 0 when none starts there: the shortest form only, no surrogate,
   nothing above U+10FFFF (the characters MSGRPT_shown_text shows as they are, C1
   controls aside). 0 for a null `text`. */
MSGRPT_EXPORT size_t MSGRPT_utf8_length(const char *text, size_t length);

/* Sets the lowest shown severity from the first letter of `severity` (D, I, W or E);
   anything else is ignored. Overrides MSGRPT_LEVEL. */
MSGRPT_EXPORT void MSGRPT_set_level(const char *severity);

/* The lowest shown severity as a letter ('D', 'I', 'W' or 'E'). */
MSGRPT_EXPORT char MSGRPT_get_level(void);

/* 1 when a message at `severity` would be shown now, 0 when it would be dropped. */
MSGRPT_EXPORT int MSGRPT_is_shown(const char *severity);

#ifdef __cplusplus
}
#endif

#endif
