/* kw: the header keywords of a pipeline's output files, behind a flat C interface. */
#ifndef KW_PUBLIC_H
#define KW_PUBLIC_H

/*
 * Conventions of the whole interface
 *
 * - Results are ints: 1 for success and -1 for failure. Lookups return an index or
 *   -1, or a record pointer or null. KW_load_keyword_values returns the highest
 *   frame number it read.
 * - The setters return nothing and silently ignore out-of-range arguments.
 * - Every text of a record is a fixed-size, NUL-terminated char array of the width
 *   named below (terminator included). Longer input is cut to fit.
 * - One thread at a time: all state is in the process-wide globals below, and no
 *   function takes a lock. Never run two loads at once.
 * - Every byte of a table slot is defined: the library's tables are zero-filled when
 *   they are made and when they grow, and the lookups read a name a word at a time,
 *   past its NUL. A caller that adds slots to KW_array itself zero-fills them too.
 * - The address of a table entry (and of its name and default) changes when the
 *   table grows; keep indexes, not entry pointers. Value records, definitions,
 *   layout entries and headers keep their addresses until they are released.
 * - Value records (KW_GROUP_STRUCT) that the library makes are cut from larger
 *   blocks it owns: only KW_reset_values and KW_free release them, never free().
 *   A record a caller allocates itself (malloc or calloc) and links into a chain
 *   is released by those two calls with free().
 * - When memory runs out, the library writes "QUEX: Out of memory\n" to standard
 *   error and ends the process with exit status 1. There is no recovery path.
 * - Diagnostics go through the message-reporting library (msgrpt.h). A call that
 *   fails also says why through KW_last_error.
 * - The loads that are all or nothing (KW_load_text, KW_load_database,
 *   KW_load_fits_file) leave the store exactly as it was when any part fails.
 */

#include <stdio.h>

#include "fits_public.h"

#if defined(_WIN32)
#define KW_EXPORT
#else
#define KW_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Widths of the record texts, terminator included. */
#define KW_KEYWORD_SIZE 15    /* keyword name, at most 14 characters */
#define KW_VALUE_SIZE 100     /* value text, at most 99 characters */
#define KW_DEFAULT_SIZE 21    /* default value text, at most 20 characters */
#define KW_COMMENT_SIZE 73    /* comment, at most 72 characters */
#define KW_INSTRUMENT_SIZE 4  /* instrument code, at most 3 characters */
#define KW_GROUP_SIZE 4       /* keyword group code, at most 3 characters */
#define KW_HEADER_SIZE 49     /* header name, at most 48 characters */
#define KW_CARD_SIZE 81       /* FITS card, at most 80 characters */
#define KW_CARD_NAME_SIZE 9   /* keyword name in a card, at most 8 characters */

#define KW_MAX_GROUPS 400     /* group numbers 0 to 399 */
#define KW_MAX_INSTRUMENTS 20 /* instruments per definitions load */
#define KW_TABLE_STEP 100     /* the table grows by this many slots */

/* Data-type codes of KW_INFO.datatype; n of 1 or more is a string of n characters. */
#define KW_TYPE_COMMENT (-1)
#define KW_TYPE_NOWIDTH 0
#define KW_TYPE_INTEGER (-3)
#define KW_TYPE_REAL4 (-4)
#define KW_TYPE_REAL8 (-5)
#define KW_TYPE_LOGICAL (-7)

/* Optional codes of KW_INFO.optional. */
#define KW_REQUIRED 0
#define KW_OPTIONAL 1
#define KW_FIXED 2

/* ---- Records ---------------------------------------------------------------- */

/* The value of one keyword for one group number. */
typedef struct KW_GROUP_STR {
  int group_number;
  char value_string[KW_VALUE_SIZE]; /* empty when no value was set */
  int quality;                      /* 0 when not set */
  int raw_value;                    /* 0 when not set */
  struct KW_GROUP_STR *next;        /* next record of the same keyword, in creation order */
} KW_GROUP_STRUCT;

/* One entry of KW_array. Entry 0 is the blank entry (name " ", default " "). */
typedef struct {
  char keyword[KW_KEYWORD_SIZE];
  KW_GROUP_STRUCT *group_vals; /* first value record; null when there is none */
  char default_val[KW_DEFAULT_SIZE];
} KW_ENTRY;

/* One keyword definition. */
typedef struct KW_INFO_STR {
  char keyword[KW_KEYWORD_SIZE]; /* " " for a commentary line of a definitions file */
  char instrument[KW_INSTRUMENT_SIZE];
  char group[KW_GROUP_SIZE];
  char default_val[KW_DEFAULT_SIZE];
  char comment[KW_COMMENT_SIZE];
  int datatype; /* KW_TYPE_* or a string width */
  int optional; /* KW_REQUIRED, KW_OPTIONAL or KW_FIXED */
  struct KW_INFO_STR *next;
} KW_INFO;

/* One entry of a header layout. */
typedef struct KW_ORDER_STRUCT {
  int keyword_index;           /* table index of the keyword; -1 when not in the table */
  struct KW_INFO_STR *kw_info; /* the definition, owned by the definition list */
  struct KW_ORDER_STRUCT *next;
} KW_ORDER;

/* One header layout. */
typedef struct KW_HEADERS_STRUCT {
  char header_name[KW_HEADER_SIZE];
  int hdr_type; /* always 0 */
  KW_ORDER *first_keyword;
  struct KW_HEADERS_STRUCT *next;
} KW_HEADERS;

/* ---- The library -------------------------------------------------------------- */

/* The version of this libkw, "MAJOR.MINOR.PATCH". A static text: never freed, never
   changed. */
KW_EXPORT const char *KW_version(void);

/* ---- Why a call failed ------------------------------------------------------------ */

/* The text of the first error of the last call of the library that failed (returned
   -1, null, or read short), as that call reported it: an "E" message of the library,
   with the host library's reason after ": " where one failed (the system's text after
   a failed open or read); or, when the database client failed first, the client's own
   text (stdb_last_error). "" when no call has failed. The text stays until the next
   call that fails; a call that succeeds leaves it. Every error is still reported
   through the message library as well. */
KW_EXPORT const char *KW_last_error(void);

/* "FITS error: %d: %s" of the FITS layer's most recent failure (FITS_err and
   FITS_errmsg): the text the library's own reports of FITS failures carry. It stays
   until the next call of KW_fits_error. */
KW_EXPORT const char *KW_fits_error(void);

/* ---- Globals: all state of the store ----------------------------------------- */

KW_EXPORT extern KW_ENTRY *KW_array;       /* the table, KW_num_alloc slots */
KW_EXPORT extern int KW_num_keywords;      /* used entries, the blank entry included */
KW_EXPORT extern int KW_num_alloc;         /* allocated slots */
KW_EXPORT extern int KW_num_lines;         /* lines kept by the last definitions-file load */
KW_EXPORT extern KW_INFO *KW_first_info;   /* head of the definition list */
KW_EXPORT extern KW_HEADERS *KW_first_header; /* head of the header layout list */
KW_EXPORT extern char KW_err_msg_level[2]; /* severity of recoverable lookup errors: "E" or "W" */

/* ---- Keyword table ------------------------------------------------------------ */

/* Releases an existing table with both lists (KW_free), then makes a table of 100
   slots holding only the blank entry. */
KW_EXPORT void KW_init_empty(void);
/* On a table with no used entries, writes the blank entry; otherwise does nothing. */
KW_EXPORT void KW_init_blank(void);
/* Appends `keyname` (its first 14 characters) with an empty default and an empty
   record for `groupnum`. `keytype` has no effect. Needs a table. */
KW_EXPORT void KW_add_kw(const char *keyname, const int keytype, const int groupnum);
/* Index of the keyword named `keywd` (binary search, then the trailing "t_" names),
   or -1. */
KW_EXPORT int KW_access_kw(const char *keywd);
/* The record of keyword `index` for group number `group`, created if missing; null
   when `index` is not a used entry. */
KW_EXPORT KW_GROUP_STRUCT *KW_get_group(const int index, const int group);
/* KW_num_keywords. */
KW_EXPORT int KW_get_num(void);
/* Blanks every value record (empty text, quality 0, raw value 0), keeping them. */
KW_EXPORT void KW_clear(void);
/* Releases every value record; reads then give the defaults. */
KW_EXPORT void KW_reset_values(void);
/* Releases the header list, the definition list and the table. */
KW_EXPORT void KW_free(void);

/* ---- Group values -------------------------------------------------------------- */
/* Getters take an index from 0, setters from 1, to KW_num_keywords - 1; both refuse
   group numbers above 399 and accept negative ones. `value` buffers hold at least
   KW_VALUE_SIZE characters, `name` buffers KW_KEYWORD_SIZE. */

/* The value text, or the default when the group has no record. -1 (and the empty
   text) when out of range. */
KW_EXPORT int KW_get_value(const int index, const int group, char *value);
/* The value (or default) converted with atof; -1 and 0.0 when out of range. */
KW_EXPORT int KW_get_double(const int index, const int group, double *db_val);
/* As KW_get_double, narrowed to float. */
KW_EXPORT int KW_get_float(const int index, const int group, float *f_val);
/* The quality flag; -1 when out of range (unwritten) or without a record (0). */
KW_EXPORT int KW_get_quality(const int index, const int group, int *quality);
/* The raw value; -1 and `*value` unwritten when out of range or without a record. */
KW_EXPORT int KW_get_raw(const int index, const int group, int *value);
/* The name and the value text (as KW_get_value); 1 whenever `index` is in range. */
KW_EXPORT int KW_get_kw(const int index, const int group, char *name, char *value);
/* The highest group number holding a non-empty value, from 0; -1 for an index that
   is not a used entry. */
KW_EXPORT int KW_get_ngroups(const int index);
/* Stores `value`, cut to 99 characters with a warning. */
KW_EXPORT void KW_set_value(const int index, const int group, const char *value);
/* Stores `db_val` as "%lf" text ("%.6E" when that would not fit 99 characters). */
KW_EXPORT void KW_set_double(const int index, const int group, const double db_val);
/* Stores `f_val` as "%20.6f" text ("%.6E" when that would not fit 99 characters). */
KW_EXPORT void KW_set_float(const int index, const int group, const float f_val);
KW_EXPORT void KW_set_raw(const int index, const int group, const int value);
/* Sets the quality of entry `index` and of entries of the same name near it. */
KW_EXPORT void KW_set_quality(const int index, const int group, const int quality);
/* KW_set_value by name; a missing "t_" name is added first. Any other missing name
   is reported and empties `value`. */
KW_EXPORT void KW_set_value_safe(const char *keyname, const int group, char *value);
/* Copies every keyword's value and quality of `src_group` onto `dst_group`. */
KW_EXPORT int KW_copy_group(const int src_group, const int dst_group);
/* Sets KW_err_msg_level from the first letter of `err_msg_level` ("E" or "W"). */
KW_EXPORT void KW_set_err_msg_level(const char *err_msg_level);

/* ---- Definitions and header layouts ------------------------------------------- */

KW_EXPORT KW_HEADERS *KW_get_header(void);  /* KW_first_header */
KW_EXPORT KW_INFO *KW_get_first_info(void); /* KW_first_info */
/* Appends a layout entry for `info` under the header text `hdr_type` (cut to 48).
   `count` is the number of entries this load saved before; 0 starts a new list and
   releases the list it replaces. Returns 1. */
KW_EXPORT int KW_save_order(const char *hdr_type, int count, KW_INFO *info);
/* The first header named `header_name`, or null after an "E" report. */
KW_EXPORT KW_HEADERS *KW_find_header(const char *header_name);
/* The definition that the headers written from the loaded layouts give keyword `name`
   (its name exactly, as the table holds it): the first layout entry of that name, in
   the order of the layouts and of their entries; for a name that no layout holds, its
   first definition in the definition list. Null when there is none (a temporary
   keyword, an unknown name) or for commentary. The address is valid until the lists
   are released (a load, KW_free). An index of the names is kept between calls and
   renewed whenever the library changes the lists (loads, KW_save_order, KW_free); a
   caller that links records into the lists itself is seen after its next KW_save_order
   or load. */
KW_EXPORT const KW_INFO *KW_keyword_definition(const char *name);
/* The value text that the header card of keyword `name` gets for group number `group`
   (0 to 399) by the definition KW_keyword_definition gives it: the definition's default
   for a fixed keyword, whatever the group holds; otherwise KW_get_value's text (the
   group's value, or the table's default when the group has none). Into `value`
   (KW_VALUE_SIZE bytes, when not null), and the definition into `*definition` (when not
   null; null for a temporary keyword). Returns the table index, or -1 (with "" and a
   null definition) when `name` is not a keyword of the table or `group` is out of
   range; it reports nothing but the lookup's "D" messages. */
KW_EXPORT int KW_header_value(const char *name, const int group, char *value, const KW_INFO **definition);
/* Print every layout with defaults and values, or with definitions, at "D". */
KW_EXPORT void KW_dump_values(void);
KW_EXPORT void KW_dump_definitions(void);

/* ---- Text files ------------------------------------------------------------------ */

/* Reads the names file `fname`, fills offset[i] and len[i] for each of the
   null-terminated `fields`, and opens its FILENAME for reading; null on failure. */
KW_EXPORT FILE *KW_open_names(const char *fname, char **fields, int *offset, int *len);
/* Replaces the store with the table and definitions of the instruments named after
   `filename` (up to 20, ended by a null pointer or ""). 1, or -1 with the store
   unchanged. */
KW_EXPORT int KW_load_kw_names(const char *filename, ...);
/* KW_load_kw_names with the names in an array: the first `count` of `instruments`,
   ended early by a null pointer or "" (a null array is an empty list). More than 20
   names fail as there, with the same message. */
KW_EXPORT int KW_load_kw_names_list(const char *filename, const char *const *instruments, int count);
/* Builds the header layouts of `instrument` from a layout file. 1, or -1 with the
   header list (and what KW_save_order keeps) as it was. */
KW_EXPORT int KW_load_headers(const char *filename, const char *instrument);
/* Reads a keyword values file to its end; returns the highest frame number. On a read
   error it reports "Failed to read the keyword values file after frame %d" and the
   system's message at "E" and returns the highest frame number read before the error:
   the values stored up to there stay, ferror(fptr) is set and KW_last_error says why.
   A null stream is reported at "E" and gives 0. */
KW_EXPORT int KW_load_keyword_values(FILE *fptr);
/* Reads the current header of the open FITS file `fits` into group number `group`,
   as a values file's cards are stored: for every card whose keyword is in the table,
   KW_set_value with the value text FITS means, KW_set_raw with the hexadecimal token
   before the card's last "x" (0 without one) and KW_set_quality (1 for a non-empty
   text, else 0). The value text: a string without its quotes, doubled quotes made
   single and trailing blanks removed, a long string joined over its CONTINUE cards;
   T or F; a number as written, blanks trimmed; the empty text for an undefined value.
   A string of a keyword that a loaded definition gives data type 0 keeps its quotes
   (its own quotes doubled), so that it is written as a string again. COMMENT,
   HISTORY, blank-name and other cards without "= " in columns 9 and 10 are skipped,
   and so are names not in the table (reported at "D"). A long string's "&" marks
   its continuation and is dropped, the last part's too; a string of one card keeps
   it. An opening quote without its closing one is no string: its text up to the
   first "/", the quote included, is kept as it stands, reported at "W", as is a long
   string that stops at a CONTINUE card without a string. Texts over 99 characters
   are cut with the setter's warning.
   Returns the number of values stored, or -1 after an "E" report when `fits` is not
   an open file, a card cannot be read or `group` is above 399; then nothing is
   stored. The current header stays the current one. */
KW_EXPORT int KW_load_fits_values(FITS_ID fits, const int group);

/* ---- Fixed-column files: the one reader of the loaders ---------------------------- */

/* The two fixed-column files. Each has its field list: the names of its names-file keys
   (NAME.OFFSET, NAME.SIZE) and the positions of the fields in KW_LINE.field. */
#define KW_DEFINITIONS_FILE 1 /* INSTRUMENT GROUP ORDER NAME TYPE DEFAULT COMMENT OPTIONAL */
#define KW_LAYOUT_FILE 2      /* INSTRUMENT HEADER ORDER INST GROUP */
/* Added to the file of KW_read_fixed_columns: no warnings about the lines, for a
   reading beside a load of the same file, which gives them. */
#define KW_READ_QUIET 0x100

#define KW_DEF_INSTRUMENT 0
#define KW_DEF_GROUP 1
#define KW_DEF_ORDER 2
#define KW_DEF_NAME 3
#define KW_DEF_TYPE 4
#define KW_DEF_DEFAULT 5
#define KW_DEF_COMMENT 6
#define KW_DEF_OPTIONAL 7
#define KW_DEFINITION_FIELDS 8

#define KW_LAY_INSTRUMENT 0
#define KW_LAY_HEADER 1
#define KW_LAY_ORDER 2
#define KW_LAY_INST 3
#define KW_LAY_GROUP 4
#define KW_LAYOUT_FIELDS 5

/* A line of a fixed-column file is read as fgets reads it with this size: its first
   131 characters, the newline included when it fits. The rest of a longer line is
   dropped (never read as a line of its own), with a "W" when it holds text. */
#define KW_LINE_SIZE 132

/* One line of a fixed-column file as the loaders see it. Its texts belong to the
   reader and stay valid until the handler returns. */
typedef struct KW_LINE_STR {
  int file;               /* KW_DEFINITIONS_FILE or KW_LAYOUT_FILE */
  const char *path;       /* the data file, as its names file writes it (FILENAME) */
  long number;            /* the line's number in the data file, from 1 */
  const char *text;       /* what the loaders read of it: at most 131 characters, up to
                             its first NUL byte, without its newline */
  int cut;                /* 1 when text past the 131st character was dropped */
  int nul_column;         /* column (from 1) of a NUL byte that ends the text; 0 for none */
  const char *instrument; /* the instrument a load takes the line for: one of those asked
                             for, or (when none were) `code`; "" for a line no load takes */
  const char *code;       /* the instrument code the line belongs to: its INSTRUMENT text
                             cut to 3 characters, when that is letters, digits and
                             underscores and, in a definitions file, begins the line;
                             "" otherwise (headings, comments) */
  int fields;             /* KW_DEFINITION_FIELDS or KW_LAYOUT_FIELDS */
  /* The fields as the loaders cut them (KW_open_names gives their columns): the
     characters from the field's column, fewer when the line ends first, without
     trailing blanks. A definitions line is cut without its newline and keeps TYPE and
     OPTIONAL as extracted (blanks count); a layout line keeps its newline in a field
     that reaches it (which so matches no definition), but for ORDER, which no loader
     reads, and INST and GROUP are cut to 11 characters. */
  const char *field[KW_DEFINITION_FIELDS];
  /* A definitions line a load takes: the definition it makes of the line (texts cut to
     the record widths, `datatype` and `optional` by the text route's rules, `keyword`
     " " for commentary, `next` null); null otherwise. */
  const KW_INFO *definition;
  /* A definitions line: the name the keyword table takes from it (NAME cut to 14
     characters, also for commentary); "" for a layout line. */
  const char *table_name;
} KW_LINE;

/* Called with each line in file order; a result other than 0 stops the reading. */
typedef int (*KW_LINE_HANDLER)(const KW_LINE *line, void *context);

/* Reads the data file of the names file `names_file` as the loader of `file` reads
   it, and hands every line to `each` with `context`. `instruments`: the first `count`
   names (ended early by a null pointer or ""), each by its first three characters, as
   the loaders take lines for them (a definitions line when it begins with the name, a
   layout line when its INSTRUMENT text does); a null list or a `count` of 0: every
   instrument a line belongs to (KW_LINE.code).
   The loaders' warnings come with the lines (unless KW_READ_QUIET is added to `file`):
   a line longer than 131 characters whose rest holds text, a NUL byte, a comment
   longer than 72 characters. Returns 1 when the
   file was read to its end, 0 when `each` stopped it, -1 when the names file or the
   data file cannot be used or a read fails, after the loaders' messages ("Failed to
   open " or "Failed to read the data file of " and `names_file` at "E", then the
   system's message). */
KW_EXPORT int KW_read_fixed_columns(const char *names_file, int file, const char *const *instruments, int count,
                                    KW_LINE_HANDLER each, void *context);

/* The routes' rules of a type text. */
#define KW_TEXT_ROUTE 1     /* a TYPE field: COM, CHR, R4 and R8 as prefixes, blanks counting */
#define KW_DATABASE_ROUTE 2 /* a keyword_typ text: its first 3 characters (what the layout
                               query reads), COM, CHR, R4 and R8 whole */
/* Width, terminator included, of the type texts the database route reads. */
#define KW_TYPE_TEXT_SIZE 4

/* The data-type code the `route` makes of the type text `type`: COM -1, CHR 18, C and
   digits their number (one leading 0 skipped; 0 without digits), R4 -4, R8 -5, a
   first L -7, anything else -3. */
KW_EXPORT int KW_type_code(const char *type, int route);
/* The optional code of an optional text, by its first letter: Y 1, C 2, else 0. */
KW_EXPORT int KW_optional_code(const char *optional);
/* The keyword_typ text under which the database route reads the data type that the
   text route reads from the TYPE field `type`: `type` without trailing blanks when the
   two routes read it alike, otherwise the plain text of that type (COM, I4, R4, R8, L,
   C or C and the width), when the database route reads that so (a width above 99 has
   none and keeps its text). Written into `text` (`size` bytes, cut and terminated);
   returns the text route's data-type code. */
KW_EXPORT int KW_database_type_text(const char *type, char *text, int size);

/* ---- Values files: the card rule --------------------------------------------------- */

/* A values file is read with fgets and this size: at most 255 characters of a line. */
#define KW_VALUES_LINE_SIZE 256

/* One line of a values file as KW_load_keyword_values reads it. */
typedef struct KW_VALUES_CARD_STR {
  int frame_line;  /* 1 when the line holds ", frame" */
  int frame_read;  /* 1 when a number follows it (blanks skipped) */
  int frame;       /* that number, numbers above 400 as 400: the frame the line sets */
  int card;        /* 1 when the line holds "=": a card, stored under the frame then set */
  int parsed;      /* 1 for a card whose value could be taken; 0 when its " / " stands
                      before column 11 ("Failed to parse line: %s" to the loader) */
  char keyword[KW_KEYWORD_SIZE]; /* columns 1 to 8 up to the first blank */
  char value[KW_VALUES_LINE_SIZE]; /* from column 11: up to the first " / ", else up to a
                                      last "/" that only slashes and blanks follow, else
                                      columns 11 to 30; trailing blanks removed (column 11
                                      never), the line's end not part of it */
  int quality;     /* 1 for a value that is not empty */
  int raw_value;   /* the hexadecimal token before the line's last "x" (low 32 bits), 0
                      without one */
  int fixed_width; /* 1 when no "/" ended the value: it is columns 11 to 30 */
  int cut_at_30;   /* 1 when, so, text other than blanks follows column 30 */
} KW_VALUES_CARD;

/* Parses one line of a values file (`length` characters at `line`, of which at most
   255 are read, as the loader reads them; its newline included when it has one) as
   KW_load_keyword_values does, into `card`. Returns 1 for a card that is parsed, 0 for
   a line that is no card (a frame line among them), -1 for a card that cannot be
   parsed. Stores nothing and reports nothing. */
KW_EXPORT int KW_parse_values_line(const char *line, int length, KW_VALUES_CARD *card);

/* ---- Loads that are all or nothing --------------------------------------------------- */

/* The text route in one call: KW_load_kw_names with the first `count` of `instruments`
   (ended early by a null pointer or "", at most 20), then, when `layouts` is neither
   null nor "", KW_load_headers with the first of them. An instrument that no line of
   the definitions file belongs to is refused: "No definition of instrument %s in the
   definitions file of %s; it holds %s" at "E" (every such name, then the instrument
   codes the file holds). When any part fails the call reports which ("Cannot load
   keyword definitions through %s" or "Cannot load header layouts through %s", and
   ": " and the first error) at "E", and the store is exactly as it was: table, values,
   definitions, layouts, KW_num_lines. 1 or -1. */
KW_EXPORT int KW_load_text(const char *definitions, const char *layouts, const char *const *instruments,
                           int count);

/* Reads the headers of the FITS file `path` into the values: header n (from 1, the
   primary header first) into group number n - 1, as KW_load_fits_values stores them,
   up to the 400th header (a file of more is reported at "W" and the rest left). The
   number of values each header gave goes into `counts[n - 1]` when `counts` is not null
   (room for 400). Returns the number of headers read, or -1 after an "E" report
   naming the file and the header ("Cannot open FITS file %s: ", "Cannot read FITS file
   %s: " or "Cannot read header %d of %s: " and the FITS error, or "Cannot read the
   values of header %d of %s"): then the values are exactly as they were. */
KW_EXPORT int KW_load_fits_file(const char *path, int *counts);

/* Stores the values of one header held in memory, as KW_load_fits_values stores those of
   the current header of a file: `count` cards of 80 columns each at `cards` (as
   astropy's Header.tostring() gives them, up to an END card when one comes first), into
   group number `group` (0 to 399). Returns the number of values stored, or -1 after an
   "E" report when `cards` is null, `count` negative or `group` out of range; then
   nothing is stored. */
KW_EXPORT int KW_load_card_values(const char *cards, int count, const int group);
/* The headers of a product held in memory, as KW_load_fits_file reads those of a file:
   header n (from 0, the primary header first; `counts[n]` cards of 80 columns at
   `headers[n]`) into group number n, up to the 400th header (more are reported at "W"
   and left). The number of values each header gave goes into `stored[n]` when `stored`
   is not null (room for 400). Returns the number of headers read, or -1 after an "E"
   report ("Cannot read the values of header %d of %s", `source` naming the product, or
   "headers in memory" for null): then the values are exactly as they were. */
KW_EXPORT int KW_load_product_values(const char *const *headers, const int *counts, int count, const char *source,
                                     int *stored);

/* ---- Keyword database -------------------------------------------------------------- */

/* 1 when DB_TYPE is exactly "MSSQL", else 0. */
KW_EXPORT int isMSSQL(void);
/* Builds a new table from cgg1_keyword for `num_instruments` (at most 20) names,
   replacing the table loaded before; the definitions and layouts are kept. 1 when the
   rows came to their end and added a keyword. -1 after an "E" message when none was
   added, or when the database failed before the rows ended (a lost connection, no
   answer within KW_DB_TIMEOUT): the rows taken are dropped, and the table loaded
   before, if any, stays with its values (otherwise the table holds only the blank
   entry). */
KW_EXPORT int KW_load_cgg1(int num_instruments, ...);
/* KW_load_cgg1 with the names in an array: the first `count` (at most 20) of
   `instruments`, with the same messages and results. A null entry (or a null array
   with a `count` above 0) is reported as a missing argument is there, and the load
   goes on with the names before it; "" ends the list silently. */
KW_EXPORT int KW_load_cgg1_list(const char *const *instruments, int count);
/* Builds the definitions and header layouts of `instrument` from cgg4_order joined
   with cgg1_keyword, replacing (and releasing) the lists loaded before. 1 when the rows
   came to their end and there was one at least. -1 after an "E" message when there was
   none, or when the database failed before the rows ended: the records made are
   released, and both list heads, with what KW_save_order keeps, stay as they were. */
KW_EXPORT int KW_load_cgg4(const char *instrument);
/* The database route in one call: KW_load_cgg1 with the first `count` (at most 20) of
   `instruments` (ended early by a null pointer or ""), then KW_load_cgg4 with the
   first of them, on the database that DSQUERY and QUEX_DB name. An instrument without
   a row in cgg1_keyword is refused before anything is loaded: "No definition of
   instrument %s in cgg1_keyword of database %s; it holds %s" at "E" (every such name,
   QUEX_DB, then the instruments the table holds). When a load fails the call reports
   which ("Cannot load the keyword list from database %s" or "Cannot load the header
   layouts of %s from database %s", and ": " and the first error) at "E", and the store
   is exactly as it was. 1 or -1. */
KW_EXPORT int KW_load_database(const char *const *instruments, int count);

/* The tables of KW_database_instruments: the keyword list (cgg1_keyword) and the header
   layouts (cgg4_order). */
#define KW_DB_KEYWORD_ROWS 1
#define KW_DB_LAYOUT_ROWS 2

/* The instruments that have rows in the tables `tables` names (KW_DB_KEYWORD_ROWS,
   KW_DB_LAYOUT_ROWS or both: in either) of the database that DSQUERY and QUEX_DB name,
   in byte order, each once: `each(instrument, context)` is called for each. Returns
   their count, or -1 after the database client's report (KW_last_error says why). The
   store is not touched. */
typedef void (*KW_INSTRUMENT_HANDLER)(const char *instrument, void *context);
KW_EXPORT int KW_database_instruments(int tables, KW_INSTRUMENT_HANDLER each, void *context);

/* ---- Findings ------------------------------------------------------------------------ */

/* What a check found: one rule that a value, a layout, a source line or a FITS header
   breaks. Every rule has a code that is stable: a code is never renumbered or given to
   another rule (the README lists them). The ranges: 100-199 values held against their
   definitions before a header or table is written; 200-299 FITS headers and products
   held against their layouts; 300-399 definitions and layouts, from files or the
   database; 400-499 values files. */
#define KW_RULES_VALUES 100
#define KW_RULES_FILES 200
#define KW_RULES_SOURCES 300
#define KW_RULES_VALUES_FILES 400

/* One finding. The texts belong to the list that holds it and stay valid until the
   list is cleared or freed; a text that does not apply is "" (never null). */
typedef struct KW_FINDING_STR {
  int rule;            /* the rule's code */
  char severity[2];    /* "W": written other than meant; "E": what readers refuse or lose */
  int header;          /* header of a FITS file, from 0 for the primary; -1 for none */
  int frame;           /* frame of the values (group number + 1); 0 for none */
  long line;           /* line of a text file, from 1; 0 for none */
  const char *source;  /* the file or database row the finding is about */
  const char *layout;  /* the header layout */
  const char *extname; /* EXTNAME of the FITS header */
  const char *keyword; /* the keyword, as its card names it */
  const char *value;   /* the value, as the finding shows it */
  const char *text;    /* what is wrong, in words */
} KW_FINDING;

/* A list of findings, in the order the checks found them. */
typedef struct KW_FINDINGS_STR KW_FINDINGS;

/* A new empty list; the out-of-memory stop when there is no room. */
KW_EXPORT KW_FINDINGS *KW_findings_new(void);
/* Releases the list and its texts; null is ignored. */
KW_EXPORT void KW_findings_free(KW_FINDINGS *list);
/* Empties the list, keeping it for reuse. */
KW_EXPORT void KW_findings_clear(KW_FINDINGS *list);
/* The number of findings in `list` (0 for null). */
KW_EXPORT int KW_findings_count(const KW_FINDINGS *list);
/* Finding `i` (from 0) of `list`, or null when there is none. The address stays valid
   until the list changes. */
KW_EXPORT const KW_FINDING *KW_findings_at(const KW_FINDINGS *list, int i);
/* The short name of rule `rule` ("value-not-integer"), or null for a code that names
   no rule. */
KW_EXPORT const char *KW_rule_name(int rule);
/* The code of the rule named `name` ("value-not-integer" gives 101), or -1. */
KW_EXPORT int KW_rule_code(const char *name);

/* ---- Checks of values before they are written ---------------------------------------- */
/* What the writers will make of the values in the store, as findings of the rules
   100-199: values held against their definitions' types (a text that is no integer, a
   real that is no number, a logical that is not T or F, a string longer than its
   width or a card), required keywords without value or default, names a card cuts,
   keywords missing from the table, real columns that get NaN, columns of one name.
   Each call appends to `out` (a null `out` only counts) and returns the number of
   findings it made, or -1 after an "E" report when the layout does not exist
   (KW_find_header's report). The value of a finding is the value text as the card
   gets it, a number without the blanks that right-justify it. */

/* The findings of a value text of a keyword of `datatype` and optional code
   `optional`, as the header card writer puts it into its card. */
KW_EXPORT int KW_check_value(int datatype, int optional, const char *value, KW_FINDINGS *out);
/* KW_check_value for a keyword named `keyword` (as its card names it, letter case
   aside), with the rules its name brings: a date keyword (DATE, DATE-OBS, DATE-BEG,
   DATE-AVG, DATE-END, and the other names of up to 8 characters that begin with DATE)
   whose value is a string (a string of declared width, or a quoted text of type C) holds
   a date of the FITS standard's forms YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...] (rule
   116; the deprecated DD/MM/YY form is a finding too). */
KW_EXPORT int KW_check_keyword(const char *keyword, int datatype, int optional, const char *value,
                               KW_FINDINGS *out);
/* The finding of a keyword name longer than a card holds (rule 111), or none. */
KW_EXPORT int KW_check_name(const char *name, KW_FINDINGS *out);
/* The findings of writing header layout `header_name` as header cards for group
   number `group` (their frame is group + 1), with the name, value and default that
   KW_write_keywords takes for each entry. */
KW_EXPORT int KW_check_header(const char *header_name, int group, KW_FINDINGS *out);
/* The findings of writing layout `header_name` as the columns of a binary table
   (KW_tform_keywords; frame 0). */
KW_EXPORT int KW_check_columns(const char *header_name, KW_FINDINGS *out);
/* The findings of writing layout `header_name` as the table row of group number
   `group` (KW_tform_row). */
KW_EXPORT int KW_check_row(const char *header_name, int group, KW_FINDINGS *out);

/* The text of the type a data-type code asks for, as findings name it ("integer",
   "real (R4)", "string of 8 characters", "text as it stands (C)"), into `out` of
   `size` bytes, cut to fit and terminated (nothing when `size` is 0). Returns the
   length of the whole text. */
KW_EXPORT size_t KW_type_text(int datatype, char *out, size_t size);
/* The name of the column that a table layout entry of comment `comment` gets (its
   first word, as its TTYPE card holds it), in upper case as FITS readers compare
   column names; into `out` as KW_type_text writes. "" for a comment without a word. */
KW_EXPORT size_t KW_column_name(const char *comment, char *out, size_t size);

/* The offset of the first of the `length` bytes at `text` that no FITS card may hold
   (anything outside printable ASCII: a control character, NUL among them, DEL, any byte
   of a character beyond ASCII), the rule of KW_check_value's finding 107; -1 when there
   is none or `text` is null. */
KW_EXPORT long KW_unprintable_at(const char *text, size_t length);

/* The string value of the first of the `count` 80-column cards at `cards` (one run of
   80 * count bytes, as a header holds them) as FITS readers take a long string: while
   its text ends in "&", that "&" goes and the string of the CONTINUE card right after
   is appended (each part's doubled quotes made one); the text of a string joined so
   loses its trailing blanks. A string of one card keeps its "&", and so does one whose
   next CONTINUE card holds no string (`*stopped_short` 1). The text goes into `out` as
   KW_type_text writes (`size` bytes, NUL-terminated, cut to fit); the call returns its
   whole length, and `*continue_cards` the CONTINUE cards it took (either pointer may be
   null). -1 when the first card holds no closed string. The one reading of long strings
   that the values reader and verify use. */
KW_EXPORT long KW_long_string(const char *cards, int count, char *out, size_t size, int *continue_cards,
                              int *stopped_short);

/* A finding as one line, into `out` as KW_type_text writes: a finding of a header
   about to be written (`header` -1) as kwtool write reports it, "header H, frame F,
   keyword K, value 'V': text" ("header H, keyword K: text" for frame 0), the value's
   newlines and tabs shown as \n and \t; a finding of a header of a file as kwtool
   verify prints it, "SOURCE[n EXTNAME]: KEYWORD: text" (" EXTNAME" left out when the
   header has none), and one of a file as a whole (header -1), "SOURCE: text". Returns
   the length of the whole line. */
KW_EXPORT size_t KW_finding_line(const KW_FINDING *finding, char *out, size_t size);
/* Reports the findings of `list` at "W" as kwtool write does: each as its line, but at
   most `per_keyword` of them for any one keyword and layout, then for each keyword that
   had more one line "header H, keyword K: N more findings" (in the order of keyword and
   layout). Returns the number of findings in `list`. */
KW_EXPORT int KW_report_findings(const KW_FINDINGS *list, int per_keyword);

/* ---- The plan of a product ------------------------------------------------------------ */
/* Which header of a file holds which layout and group number, as kwtool write and the
   Python package write them: the primary header (group number 0; without a primary
   layout it holds no keyword of its own), then for each frame from 1 one image
   extension for each extension layout in their order (group number frame - 1), then
   the binary table with one row for each frame. A plan also holds what the writers make
   of its layouts, copied from the store when it is made: verifying files by it reads
   nothing else of the library, takes no lock and may run in many threads at once, each
   with findings lists of its own (KW_verify_file opens a read-only handle of its own,
   which the FITS layer reads in many threads at once; KW_verify_headers needs no file). */
typedef struct KW_PLAN_STR KW_PLAN;

/* What a header of a product holds. */
#define KW_PLACE_PRIMARY 1
#define KW_PLACE_IMAGE 2
#define KW_PLACE_TABLE 3

typedef struct KW_PLACE_STR {
  int kind;           /* KW_PLACE_PRIMARY, KW_PLACE_IMAGE or KW_PLACE_TABLE */
  const char *layout; /* the layout written there, "" for a primary header without one;
                         the plan's text, valid while the plan is */
  int group;          /* the group number of its values: 0 for the primary header, frame
                         - 1 for an image extension; -1 for the table, whose rows hold
                         groups 0 to frames - 1 */
  int frame;          /* the frame, from 1, of an image extension; 0 otherwise */
} KW_PLACE;

/* A plan of `primary` (null or "" for none), the `count` layouts of `extensions` (null
   for none; a name may come more than once) and `table` (null or "" for none). Null
   after an "E" report when a named layout does not exist (KW_find_header's report).
   The plan keeps its own copies of the names and of what it needs of the layouts. Its
   files hold the cards of the layouts and nothing else (KW_plan_new_flags with 0). */
KW_EXPORT KW_PLAN *KW_plan_new(const char *primary, const char *const *extensions, int count, const char *table);

/* What a product holds beyond its layouts' cards. */
#define KW_PLAN_EXTVER 1   /* an image extension whose EXTNAME another image extension of the
                              product has too gets EXTVER = its frame right after EXTNAME,
                              unless its layout names EXTVER itself (so that readers can tell
                              ('SCI', 2) from ('SCI', 1)); verify expects it there */
#define KW_PLAN_CHECKSUM 2 /* every header gets CHECKSUM and DATASUM, after everything else
                              (FITS_write_checksums) */

/* KW_plan_new with `flags` (KW_PLAN_*; other bits are ignored). */
KW_EXPORT KW_PLAN *KW_plan_new_flags(const char *primary, const char *const *extensions, int count,
                                     const char *table, int flags);
/* The flags of a plan (0 for null). */
KW_EXPORT int KW_plan_flags(const KW_PLAN *plan);
/* Releases a plan; null is ignored. */
KW_EXPORT void KW_plan_free(KW_PLAN *plan);
/* The number of headers of a product of `frames` (1 to 400) frames, or -1. */
KW_EXPORT int KW_plan_headers(const KW_PLAN *plan, int frames);
/* What header `header` (from 0) of a product of `frames` frames holds: 1, or -1 (and
   `place` untouched) when the product has no such header or `frames` is not 1 to 400. */
KW_EXPORT int KW_plan_place(const KW_PLAN *plan, int frames, int header, KW_PLACE *place);

/* Writes a product of `frames` (1 to 400) frames by `plan` into `fits`, a file just
   created (FITS_create or FITS_create_memory) whose primary header is the current one:
   KW_write_keywords for the primary layout, FITS_new_image and KW_write_keywords for
   each image extension, FITS_new_table, KW_tform_keywords and KW_tform_row for the
   table, with the values now in the store; with the plan's KW_PLAN_EXTVER, EXTVER after
   the EXTNAME of image extensions that share one (FITS_find_card, FITS_insert_card, going
   back to the first of a name when the second shows that it repeats); with
   KW_PLAN_CHECKSUM, FITS_write_checksums last. 1; or -1 at the first step that fails, after
   the messages of that step and one "E" line naming it and the file by `name` ("Cannot
   start an image extension in NAME: FITS error: ...", "Cannot write header H of frame
   F to NAME", "Cannot write row F of table T to NAME", ...). Nothing is undone: the
   caller abandons the file (FITS_abandon). */
KW_EXPORT int KW_write_product(FITS_ID fits, const KW_PLAN *plan, int frames, const char *name);
/* The findings of writing a product of `frames` frames by `plan` with the values now in
   the store, in the order the headers are written: KW_check_header for the primary
   header and each image extension, KW_check_columns and KW_check_row for each row of
   the table. The number of findings it made, or -1 after an "E" report. */
KW_EXPORT int KW_check_product(const KW_PLAN *plan, int frames, KW_FINDINGS *out);

/* ---- Verifying FITS files against a plan ---------------------------------------------- */
/* Holds the headers of a file against the layouts the plan places in them, as kwtool
   verify does, and appends the findings of the rules 200-299: required and fixed
   keywords missing, fixed values other than the default, values not of their type or
   strings longer than declared, keywords the layout does not name (structural ones,
   COMMENT, HISTORY and blank cards aside) or names fewer times, table columns other
   than the layout's, headers of the wrong kind, too few or too many headers, a table
   of no rows or more than 400; with KW_VERIFY_ORDER also keywords out of the layout's
   order; and date keywords whose string is no FITS date (rule 116, as before writing).
   CHECKSUM and DATASUM may stand in every header, and a file's are held against its
   blocks (234, 235). EXTVER may stand in every image extension: where write puts it (an
   EXTNAME that other image extensions have too) it must be the frame (237), and with
   the plan's KW_PLAN_EXTVER it must be there (236). The frames are the table's rows, or
   else the image extensions after the primary header. Each finding has its header
   number (from 0), the header's EXTNAME, the layout it was held against, the file's
   name `source` (null for ""), and for a value the value field as the text shows it.
   Findings are in header order, within a header in the order of its cards. */
#define KW_VERIFY_ORDER 1

/* Verifies the open file `fits` (its current header changes; the sums of a read-only
   handle's headers are checked). The number of its headers; or -1 when a header cannot
   be read (FITS_err() says why), the findings made before it kept. */
KW_EXPORT int KW_verify_product(const KW_PLAN *plan, FITS_ID fits, const char *source, int flags, KW_FINDINGS *out);
/* Verifies a product in memory: `count` headers, header n being `counts[n]` cards of
   80 columns each at `headers[n]` (up to an END card, when one comes first); without the
   data, CHECKSUM and DATASUM are allowed but not checked. The number of headers, or -1
   for a null plan or arrays. */
KW_EXPORT int KW_verify_headers(const KW_PLAN *plan, const char *const *headers, const int *counts, int count,
                                const char *source, int flags, KW_FINDINGS *out);
/* What a verify allows beyond the layouts and which rules it leaves out, for
   KW_verify_file. Made and filled before files are verified; afterwards only read, by
   any number of threads. */
typedef struct KW_VERIFY_RULES_STR KW_VERIFY_RULES;

/* New rules with `flags` (KW_VERIFY_ORDER), allowing CHECKSUM and DATASUM only; the
   out-of-memory stop when there is no room. */
KW_EXPORT KW_VERIFY_RULES *KW_verify_rules_new(int flags);
/* Releases rules; null is ignored. */
KW_EXPORT void KW_verify_rules_free(KW_VERIFY_RULES *rules);
/* Allows in every header the keywords whose names match `pattern`, beside those the
   layout names: * matches any run of characters, ? one, [...] one of a set ([A-Z] a
   range, [!...] none of it), letter case aside, as astropy's fitsdiff takes the
   keywords of its -k option (fnmatch). "@FILE" reads the patterns of FILE, one a line
   (blanks around them, blank lines and lines that begin with # are none). 1; or -1 after
   an "E" report for an empty pattern, a null argument or a FILE that cannot be read
   (the rules stay as they were). */
KW_EXPORT int KW_verify_rules_allow(KW_VERIFY_RULES *rules, const char *pattern);
/* Leaves out the findings of the rule with code or name `rule` ("213",
   "keyword-not-in-layout"). 1; or -1 after an "E" report for a text that names no rule. */
KW_EXPORT int KW_verify_rules_ignore(KW_VERIFY_RULES *rules, const char *rule);

/* Verifies the file at `path` (a plain file name, gzip-compressed or not) by `plan` and
   `rules` (null: KW_verify_rules_new(0)), as KW_verify_product does, on a read-only
   handle of its own: any number of threads may call it at once, each with lists of its
   own. The number of the file's headers; or -1 when the file cannot be verified, its
   finding appended as the list's last, of no header, keyword or value: 230 a file that
   cannot be opened or read (missing, no regular file, a directory among them), 231 one
   that is no FITS file ("not a FITS file"), 232 one that ends before its headers and
   data do ("truncated at byte N"), 233 one with bytes after its last header's data that
   are no header or a damaged gzip stream; the findings of the headers read before a
   read failed are kept. -1 without a finding for a null plan or path. */
KW_EXPORT int KW_verify_file(const KW_PLAN *plan, const KW_VERIFY_RULES *rules, const char *path, KW_FINDINGS *out);

/* Holds one header, `count` cards of 80 columns at `cards` (up to an END card), as
   header number `header` of a file against layout `layout` of the plan in the place
   `kind` (KW_PLACE_*; `layout` null or "" only for a primary header that gets no
   layout's keywords). The number of findings it made, or -1 when the plan has no such
   layout or an argument is null. */
KW_EXPORT int KW_verify_header(const KW_PLAN *plan, int kind, const char *layout, const char *cards, int count,
                               int header, int flags, KW_FINDINGS *out);

/* ---- Checks of sources and values files ----------------------------------------------- */

/* What the checks of sources and values files are told. Zero-filled, it checks without
   tables and without the raw-value words. Defaults and values are always held against
   their types by the library's own rule of values (KW_check_value's). */
typedef struct KW_CHECK_OPTIONS_STR {
  const char *const *tables;  /* layouts written as binary tables: their columns' names */
  int table_count;            /* must differ (letter case aside) */
  int raw_words;              /* values files: also report raw values read from a word of
                                 the comment rather than a hexadecimal token */
} KW_CHECK_OPTIONS;

/* Checks a text-route source and loads it: the definitions file of the names file
   `definitions` (every line: its length and NUL bytes; the lines of the first `count`
   of `instruments`: field widths, type texts that load as integer, one name with
   different defaults, defaults against their types), then KW_load_text of the
   definitions (refusing instruments without one), the layout file of `layouts` (when
   neither null nor "": lines of the first instrument that match no definition,
   keywords missing from the table, a header that comes back after others), then
   KW_load_headers, then the loaded layouts (names longer than a card holds, two table
   columns of one name). Findings (rules 300-399; `line` and `source`, the data file,
   set) are added to `findings` in that order. Returns 1 when the source was read and
   loaded, -1 after the messages of what failed (the findings found before it kept). The
   store then holds what the source loads. */
KW_EXPORT int KW_check_text_source(const char *definitions, const char *layouts, const char *const *instruments,
                                   int count, const KW_CHECK_OPTIONS *options, KW_FINDINGS *findings);

/* The same for the keyword database that DSQUERY and QUEX_DB name: KW_load_database,
   then the rows of cgg1_keyword of each instrument and the cgg4_order rows of the first
   (with the definitions each pulls in), checked as the lines of the files are. A
   finding's `source` names the row: "DATABASE:cgg1_keyword:INS/GRP/ORD" or
   "DATABASE:cgg4_order:INS/HEADER/ORD", DATABASE being QUEX_DB. 1 or -1. */
KW_EXPORT int KW_check_database_source(const char *const *instruments, int count, const KW_CHECK_OPTIONS *options,
                                       KW_FINDINGS *findings);

/* Checks the values file `fp` (read to its end, as KW_load_keyword_values reads it,
   without storing anything) against the store: lines longer than 255 characters,
   frame lines without a number, card lines that hold ", frame", cards that cannot be
   parsed or end before column 11, names not in the table, values cut at column 30,
   values in FITS quotes of strings of declared width, values against their types
   (for the data types of the layouts that name the keyword, each of them;
   without, one of its definitions), and with `raw_words` raw values read from a word.
   Findings (rules 400-499) name `name` as their source. 1, or -1 after "Failed to read
   the keyword values file %s" and the system's message at "E". */
KW_EXPORT int KW_check_values_file(FILE *fp, const char *name, const KW_CHECK_OPTIONS *options,
                                   KW_FINDINGS *findings);

/* ---- FITS output --------------------------------------------------------------------- */

/* Writes the cards of header `hdr_name` with the values of `group`. 1, or -1 when the
   header does not exist or a card could not be written. */
KW_EXPORT int KW_write_keywords(FITS_ID fits, const char *hdr_name, const int group);
/* Deletes the header keywords of the current header; 1 or -1. */
KW_EXPORT int KW_delete_keywords(FITS_ID fits);
/* Writes the table column definitions of `header_name`, then "END"; 1 or -1. */
KW_EXPORT int KW_tform_keywords(FITS_ID fits_id, const char *header_name);
/* Writes one table row of `header_name` with the values of `group`; 1 or -1. */
KW_EXPORT int KW_tform_row(FITS_ID fits_id, const int group, const char *header_name);

#ifdef __cplusplus
}
#endif

#endif
