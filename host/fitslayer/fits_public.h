/* FITS layer: small-int handles over CFITSIO files, cards, table rows and errors. */
#ifndef FITS_PUBLIC_H
#define FITS_PUBLIC_H

#if defined(_WIN32)
#define FITS_EXPORT
#else
#define FITS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of an open FITS file: a small int. A bad or closed handle makes every
   call fail (result 0) with FITS_err() giving the reason.

   Threads: any thread may open, read and close files, each handle used by one thread at
   a time. Files from FITS_open_readonly are read by many threads at once: their walk at
   opening goes through CFITSIO beside the walks of other threads, and their reading
   calls use no CFITSIO at all. Every other file is worked on through CFITSIO one call at
   a time, whatever thread makes it. FITS_err and FITS_errmsg tell each thread of its own
   calls. */
typedef int FITS_ID;

/* Every int result is 1 on success and 0 on failure. After a failure, FITS_err()
   gives the CFITSIO status (or one of the layer's own codes below) and
   FITS_errmsg() its text. */

/* The layer's own failure codes, above every CFITSIO status. */
#define FITS_E_HANDLE 1001     /* not the handle of an open file */
#define FITS_E_ARGUMENT 1002   /* null pointer, empty text or a card over 80 characters */
#define FITS_E_CLOSED 1003     /* the header was closed by its "END" card */
#define FITS_E_STRUCTURE 1004  /* a structural keyword that does not fit the header */
#define FITS_E_NO_TABLE 1005   /* a row for a header that is not a binary table */
#define FITS_E_COLUMNS 1006    /* column definitions that make no binary table */
#define FITS_E_EXISTS 1007     /* the file exists and overwriting was not asked for */
#define FITS_E_MEMORY 1008     /* out of memory */
#define FITS_E_FILE 1009       /* the operating system refused a file operation */
#define FITS_E_NOT_REGULAR 1010 /* an output or input that exists and is no regular file */
#define FITS_E_INCOMPLETE 1011 /* an earlier failure left the file incomplete */
#define FITS_E_DAMAGED 1012    /* an input that is not whole: bytes after its last readable
                                  header, data cut short, a broken gzip stream */
#define FITS_E_COMPRESSED 1013 /* a compressed input that is not gzip, or one opened to be
                                  changed */

/* A card as the reading calls hand it out: 80 characters and a terminator. */
#define FITS_CARD_SIZE 81

/* Creates `path` with an empty primary header (SIMPLE, BITPIX 8, NAXIS 0, EXTEND
   and nothing else) that the following cards fill. An existing file is replaced
   only when `overwrite` is non-zero. `path` is a plain file name: no CFITSIO
   extended file-name syntax is applied to it.

   Nothing is written under `path` itself until FITS_close: the file is built in a
   temporary file beside it (same directory, a unique name starting with "." and
   ending in ".tmp", created exclusively), which FITS_close renames over `path` once
   the file is complete and on disk. Until then, and whenever the file is not
   completed, a file that was at `path` stays exactly as it was.

   Refused before anything is written: an existing `path` that is not a regular file
   (a directory, FIFO, device or socket) and a `path` that is a symbolic link, even a
   dangling one, both with FITS_E_NOT_REGULAR whatever `overwrite` says (kw writes
   only where it was told to, never where a link points); an existing regular file
   without `overwrite` (FITS_E_EXISTS); a folder where no file can be created
   (FITS_E_FILE). FITS_create writes the primary header's block to the temporary
   file at once, so a full disk already fails here.

   A file that replaces another gets the permission bits of the file it replaces
   (without set-user-ID, set-group-ID and sticky bits); a new file gets those the
   umask gives. A write beyond a file-size limit (RLIMIT_FSIZE) fails as a write to a
   full disk does only where SIGXFSZ is ignored: at its default the signal ends the
   process, and the temporary file stays. */
FITS_EXPORT int FITS_create(const char *path, int overwrite, FITS_ID *fits);

/* Creates a FITS file in memory, with the same empty primary header as FITS_create.
   It is written and read with the same calls as a file on disk; FITS_close (or
   FITS_abandon) frees it, and nothing of it is ever stored. */
FITS_EXPORT int FITS_create_memory(FITS_ID *fits);

/* Opens an existing file for reading and writing, at its primary header. Changes
   are made in the file itself. `path` is a plain file name, as for FITS_create.
   Refused before the file is read: a `path` that is no regular file (a FIFO, which
   would wait for a writer, a device, a directory, a socket: FITS_E_NOT_REGULAR), a
   compressed file (FITS_E_COMPRESSED); a file that cannot be opened fails with
   FILE_NOT_OPENED. */
FITS_EXPORT int FITS_open(const char *path, FITS_ID *fits);

/* Opens an existing file for reading only, at its primary header; the file needs
   only read permission. `path` is a plain file name, as for FITS_create. Every call
   that would change the file fails with CFITSIO's READONLY_FILE and leaves it as it
   was.

   The file's headers are walked once, here, as CFITSIO reads them, and the file must
   be whole: headers and their data up to its last byte. Refused, with nothing of it
   handed out: a `path` that is no regular file (FITS_E_NOT_REGULAR, before anything
   is read: a FIFO would wait for a writer); a file that cannot be opened
   (FILE_NOT_OPENED); a first header that CFITSIO cannot read (CFITSIO's status); a
   header that CFITSIO cannot read after the first, bytes after the last header's data
   (a block of NUL bytes among them) or data that the file cuts short (FITS_E_DAMAGED,
   its text saying where). A gzip-compressed file is read as the file it holds:
   decompressed once from start to end, its headers kept and its data dropped on the
   way, so that memory holds its headers only (at most 256 MB of them); a damaged
   gzip stream fails with FITS_E_DAMAGED. Files of other compressors (zip, pack,
   compress, LZH, bzip2), which CFITSIO would decompress whole into memory, fail with
   FITS_E_COMPRESSED. */
FITS_EXPORT int FITS_open_readonly(const char *path, FITS_ID *fits);

/* Closes the header being written and starts a new image extension (NAXIS 0). */
FITS_EXPORT int FITS_new_image(FITS_ID fits);

/* Closes the header being written and starts a binary-table extension. Its columns
   are defined by the TTYPEn, TFORMn and TUNITn cards that follow, up to a card
   "END"; rows can be written after that card. */
FITS_EXPORT int FITS_new_table(FITS_ID fits);

/* Makes header number `hdu` (1 is the primary header) the current one. A number
   beyond the last header fails with END_OF_FILE and leaves the current header as it
   was. A file from FITS_open_readonly moves among the headers its opening found,
   without reading the file. */
FITS_EXPORT int FITS_move_to(FITS_ID fits, int hdu);

/* Flushes and closes the file; the handle is free afterwards, also on failure.

   For a file from FITS_create, FITS_close finishes the header being written, lets
   CFITSIO complete the file, flushes it to disk (fsync), and only when every one of
   these steps succeeded renames it over the path that FITS_create was given (with
   overwrite), or puts it there only if still no file has that name (without
   overwrite; FITS_E_EXISTS when one appeared meanwhile). When a step fails, or when
   an earlier call on the handle failed inside CFITSIO (a write error, a full disk:
   FITS_E_INCOMPLETE if nothing else failed at close), the temporary file is removed,
   the result is 0 and a file that was at the path is untouched. The layer's own
   refusals (FITS_E_ARGUMENT, FITS_E_CLOSED, FITS_E_STRUCTURE, FITS_E_COLUMNS,
   FITS_E_NO_TABLE) leave the file sound and do not keep it from its place. */
FITS_EXPORT int FITS_close(FITS_ID fits);

/* Closes the file without completing it: for a file from FITS_create the temporary
   file is removed and a file that was at the path stays as it was; a file in memory
   is freed; a file from FITS_open or FITS_open_readonly is closed as FITS_close
   closes it (changes already made stay). The handle is free afterwards. */
FITS_EXPORT int FITS_abandon(FITS_ID fits);

/* Removes the temporary file of every file from FITS_create not yet closed, for a
   signal handler that is about to end the process (SIGINT, SIGTERM): it calls
   nothing but unlinkat and is async-signal-safe. The handles stay open; FITS_close
   on one of them fails afterwards, FITS_abandon frees it. */
FITS_EXPORT void FITS_remove_temporary_files(void);

/* Adds the card `card` (1 to 80 characters) to the header being written. The card
   "END" closes the header (the file gets its real END record from CFITSIO); later
   cards are refused until FITS_move_to opens a header again.

   Structural keywords (FITS_is_structural) are never written twice: a card for one
   the header already has
   replaces it in place. In an image header a new BITPIX, NAXIS or NAXISn value
   resizes the image (new axes start at length 0, so there is still no data); EXTEND
   may change freely; any other change of a structural value, a structural keyword
   the header does not have (SIMPLE in an extension, NAXIS3 beside NAXIS = 2), or a
   value of another type than its keyword's (an integer for BITPIX, NAXIS, NAXISn,
   PCOUNT, GCOUNT and TFIELDS, T or F for SIMPLE and EXTEND, a string for XTENSION:
   NAXIS1 = 10.0 and BITPIX = '16' among them) fails with FITS_E_STRUCTURE and leaves
   the header as it was. Values are compared as FITS_same_value compares them.

   Between FITS_new_table and its "END" the cards TTYPEn, TFORMn and TUNITn define
   the columns; the other cards are kept and written after them when "END" creates
   the table. */
FITS_EXPORT int FITS_write_keyword(FITS_ID fits, const char *card);

/* Appends one row to the current binary table from `row`, whose fields are packed
   in column order in the machine's byte order with no gaps; the row width comes
   from the column formats (NAXIS1), and every number is turned to the file's
   big-endian order. Variable-length columns (P, Q) are not supported. */
FITS_EXPORT int FITS_write_row(FITS_ID fits, void *row);

/* Deletes the non-structural keywords of the current header and stores their
   number in `*count`. Kept are the structural keywords listed at
   FITS_write_keyword and, in a binary table, the column keywords the rows depend
   on (TTYPEn, TFORMn, TUNITn, TSCALn, TZEROn, TNULLn, TDIMn, TDISPn, THEAP).
   Everything else goes, EXTNAME and every COMMENT, HISTORY and blank card
   included. */
FITS_EXPORT int FITS_delete_keywords(FITS_ID fits, int *count);

/* Reading. These calls work on every handle, a file being written included; a binary
   table still collecting its column cards (FITS_new_table without its "END") is
   created first, as FITS_move_to does, and the NAXIS2 of a table being written counts
   the rows written so far. */

/* Stores in `*count` the number of headers of the file (1 for the primary header
   alone). */
FITS_EXPORT int FITS_num_headers(FITS_ID fits, int *count);

/* Stores in `*count` the number of cards of the current header, its END card not
   counted. */
FITS_EXPORT int FITS_num_cards(FITS_ID fits, int *count);

/* Copies card `n` (1 to FITS_num_cards) of the current header into `card`, which
   holds FITS_CARD_SIZE characters: the 80 columns of the card exactly as the file
   holds them (blanks up to column 80) and a terminator. A long string's CONTINUE
   cards, COMMENT, HISTORY and blank cards are cards of their own. A number outside
   1 to FITS_num_cards fails with KEY_OUT_BOUNDS (FITS_E_ARGUMENT for one below 1)
   and leaves `card` untouched. */
FITS_EXPORT int FITS_read_card(FITS_ID fits, int n, char *card);

/* For a file from FITS_open_readonly: stores the number of its headers in
   `*headers`, the number of their cards (each counted as FITS_num_cards counts it) in
   `*cards` and the rows of its binary tables (the NAXIS2 of each header whose first
   card is XTENSION= 'BINTABLE') in `*rows`, as the walk of FITS_open_readonly found
   them: the figures that FITS_move_to to every header in turn, FITS_num_cards and
   FITS_read_card give. That walk reads a file of plain primary and image headers by
   its blocks, without CFITSIO parsing its cards, and any other file through CFITSIO.
   The current header stays the one it was. A handle not from FITS_open_readonly fails
   with FITS_E_ARGUMENT. */
FITS_EXPORT int FITS_count_contents(FITS_ID fits, int *headers, long *cards, long *rows);

/* For a file from FITS_create or FITS_create_memory: stores the figures that
   FITS_count_contents gives for the file once FITS_close has put it in place: its
   headers, their cards (END not counted, nor blank cards right before it) and the rows
   of its binary tables, as the file stands now. The layer keeps them as the file is
   written, without reading it back, and the call changes nothing. Fails with
   FITS_E_ARGUMENT for any other handle and while a table collected since
   FITS_new_table is still to be created. */
FITS_EXPORT int FITS_written_contents(FITS_ID fits, int *headers, long *cards, long *rows);

/* Finds the first card named `name` (1 to 8 characters, as columns 1 to 8 hold it
   without trailing blanks) in the current header: its number (1 to FITS_num_cards) in
   `*n` and, when `card` is not null, the card into `card` (FITS_CARD_SIZE characters,
   as FITS_read_card copies it). KEY_NO_EXIST when the header has no such card. */
FITS_EXPORT int FITS_find_card(FITS_ID fits, const char *name, int *n, char *card);

/* Inserts `card` (1 to 80 characters) as card `n` (1 to FITS_num_cards + 1) of the
   current header of a file being written, the cards from `n` on moving one down; a
   header closed by its "END" card takes it too. A structural keyword or END is refused
   with FITS_E_STRUCTURE, a place outside the header with KEY_OUT_BOUNDS. */
FITS_EXPORT int FITS_insert_card(FITS_ID fits, int n, const char *card);

/* ---- Checksums: the CHECKSUM and DATASUM cards ----------------------------------------
   DATASUM holds the 32-bit ones' complement sum of a header's data blocks as a decimal
   string; CHECKSUM, 16 characters that make the header's blocks and its data sum to all
   ones (the FITS checksum convention, as CFITSIO's fits_write_chksum writes them). */

/* For a file from FITS_create or FITS_create_memory: writes CHECKSUM and DATASUM into
   every header, after everything else (CFITSIO's fits_write_chksum, header by header),
   so that readers that check them (fitsverify, astropy) confirm them. Call it once the
   file holds all it is to hold: the last header takes no further cards, and a change of
   any header afterwards makes its sums wrong. */
FITS_EXPORT int FITS_write_checksums(FITS_ID fits);

/* What FITS_check_sums found of a card. */
#define FITS_SUM_NONE 0  /* the header has no such card (or a blank CHECKSUM) */
#define FITS_SUM_GOOD 1  /* the card fits the header and data as they are */
#define FITS_SUM_BAD -1  /* it does not: they changed after it was written, or it is malformed */

typedef struct FITS_SUMS_STR {
  int datasum;           /* FITS_SUM_*: the DATASUM card against the data */
  int checksum;          /* FITS_SUM_*: the CHECKSUM card against the header and data */
  unsigned long data;    /* the sum of the data, as DATASUM holds it (0 without data) */
  char expected[17];     /* the CHECKSUM that CFITSIO would write for the header and data
                            as they are (its encoding); "" without a CHECKSUM card of 16
                            characters in quotes */
} FITS_SUMS;

/* For a file from FITS_open_readonly: holds the CHECKSUM and DATASUM cards of the
   current header (the first of each name) against its blocks and data, read from the
   file (a compressed file's sums are taken by the walk at opening), as CFITSIO's
   fits_verify_chksum holds them. A header without either card costs no reading. Fails
   with FITS_E_ARGUMENT for any other handle. */
FITS_EXPORT int FITS_check_sums(FITS_ID fits, FITS_SUMS *sums);

/* Every call that works through CFITSIO starts by emptying CFITSIO's message stack
   and takes the messages of its own failure off it: the text of a failure holds that
   failure's messages only, each once, and none of a failure the program's own CFITSIO
   calls left behind (CFITSIO calls the program makes in other threads at the same time
   aside). (A file from FITS_open_readonly is read through CFITSIO only by the walk of
   its opening; the cards of its current header are read at once by the first reading
   call after FITS_open_readonly or FITS_move_to, and FITS_read_card hands them out
   without any call to the operating system.) */

/* The code of the most recent failure of the calling thread (0 when none has
   happened). */
FITS_EXPORT int FITS_err(void);

/* A NUL-terminated description of `code`, with the detail of the calling thread's most
   recent failure when `code` is its code; the caller only reads it, until its next call
   of FITS_errmsg. */
FITS_EXPORT const char *FITS_errmsg(int code);

/* After a failure of FITS_open_readonly (FITS_E_DAMAGED) on a file that ends before its
   headers and data do (a copy or a write cut short: data that go on beyond its end, or
   a header that starts and has no END card, or not its whole last block, before it):
   the number of bytes the file has. -1 when the calling thread's most recent failure
   was another. */
FITS_EXPORT long long FITS_truncated_at(void);

/* ---- Header cards as FITS readers read them ---------------------------------------

   The one reading of a card's text that the layer, libkw and its tools share. These
   calls are pure: they open nothing, keep no state and leave FITS_err() as it was, so
   that any thread may call them at any time. A card is the `length` characters at
   `card` (at most 80 of them count; a NUL among them is a character like any other);
   columns count from 1, offsets into the card from 0. */

/* What a card is. */
#define FITS_CARD_VALUE 1      /* a keyword with "= " in columns 9 and 10 */
#define FITS_CARD_NO_VALUE 2   /* a keyword without "= " in columns 9 and 10 (HIERARCH too) */
#define FITS_CARD_COMMENTARY 3 /* COMMENT, HISTORY or a blank name: the rest is text */
#define FITS_CARD_CONTINUE 4   /* CONTINUE: the next part of a long string */
#define FITS_CARD_END 5        /* END */

/* What the value field holds. */
#define FITS_VALUE_UNDEFINED 0 /* nothing but blanks before the comment, or no value field */
#define FITS_VALUE_TEXT 1      /* T, F, a number or a complex pair, as written */
#define FITS_VALUE_STRING 2    /* a string in single quotes */
#define FITS_VALUE_UNCLOSED 3  /* an opening quote without its closing one: no string */

/* The parts of one card. The name is columns 1 to 8 without the blanks after it (a
   blank inside it stays: "DATE OBS" is no name of a FITS keyword, and no other name
   either). The value field is read from column 11 on in a FITS_CARD_VALUE card and in
   a CONTINUE card whose columns 9 and 10 are blank; every other card has none
   (FITS_VALUE_UNDEFINED, offsets 0). */
typedef struct FITS_CARD_PARTS_STR {
  int kind;        /* FITS_CARD_* */
  int name_length; /* the name: the first name_length characters */
  int value;       /* FITS_VALUE_* */
  int field_begin; /* the value field, without the blanks around it: a string from its  */
  int field_end;   /*   opening to its closing quote (what follows up to "/" is no part of it),
                        anything else up to the first "/" or the card's end; for an
                        unclosed string, its quote included */
  int text_begin;  /* the value's characters: a string's between its quotes, blanks after  */
  int text_end;    /*   them removed and doubled quotes still doubled; otherwise the field */
  int doubled;     /* 1 when the string holds doubled quotes ('' for each quote of its text) */
} FITS_CARD_PARTS;

/* Splits the card into its parts. 1, or 0 (and `parts` untouched) for a null card or
   parts or a negative length. */
FITS_EXPORT int FITS_split_card(const char *card, int length, FITS_CARD_PARTS *parts);

/* Splits `field` as the value field of a card, as if it stood from column 11 on (all
   of it counts: a long string joined over its CONTINUE cards is one field): `parts` as
   FITS_split_card gives them for a FITS_CARD_VALUE card, with name_length 0 and the
   offsets into `field`. 1, or 0 (and
   `parts` untouched) for a null field or parts or a negative length. */
FITS_EXPORT int FITS_split_value(const char *field, int length, FITS_CARD_PARTS *parts);

/* What a value field (as it stands in its card, blanks around it ignored) holds. */
#define FITS_TYPE_NONE 0      /* no value FITS readers take (a complex pair is not told apart) */
#define FITS_TYPE_UNDEFINED 1 /* nothing: an undefined value */
#define FITS_TYPE_STRING 2    /* one string: quotes at both ends, those inside doubled */
#define FITS_TYPE_LOGICAL 3   /* T or F */
#define FITS_TYPE_INTEGER 4   /* [+-] digits */
#define FITS_TYPE_REAL 5      /* [+-] digits with a point or an E or D exponent (1.5, .5, 5.,
                                 1E5, -2.5D-3); letters in upper case */
FITS_EXPORT int FITS_value_type(const char *field, int length);

/* The text of a string's characters (text_begin to text_end of a split card, or any
   run of them): each doubled quote made one. Writes at most `size` - 1 characters and a
   terminator into `out` (nothing when `size` is 0) and returns the length of the whole
   text, which is more than was written when `out` is too small: a run of 80 characters
   never gives more than 80. -1 for a null `chars` or a negative length. */
FITS_EXPORT int FITS_string_text(const char *chars, int length, char *out, int size);

/* 1 when the value fields `a` and `b` (each as it stands in its card, blanks around it
   ignored) give one value as FITS readers take it, else 0: two strings by their text
   (trailing blanks are no part of a FITS string), two integers by their number, two
   numbers in any form (30 and 30.0, 1.5D3 and 1500.0) by their value, anything else
   as written. A string and anything else never give one value. */
FITS_EXPORT int FITS_same_value(const char *a, int a_length, const char *b, int b_length);

/* 1 for the name of a structural keyword, which gives a header its structure: SIMPLE,
   BITPIX, NAXIS, NAXIS1 to NAXIS999, EXTEND, XTENSION, PCOUNT, GCOUNT and TFIELDS;
   0 for any other name (NAXIS0, NAXIS01 among them). */
FITS_EXPORT int FITS_is_structural(const char *name, int length);

/* The number n of an indexed keyword named `root` followed by n (TTYPE3, NAXIS12),
   from 1 to 999 and written without a leading zero; 0 for any other name. */
FITS_EXPORT int FITS_keyword_index(const char *name, int length, const char *root);

#ifdef __cplusplus
}
#endif

#endif
