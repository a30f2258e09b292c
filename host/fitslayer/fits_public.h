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
   call fail (result 0) with FITS_err() giving the reason. */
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

   Structural keywords (SIMPLE, BITPIX, NAXIS, NAXISn, EXTEND, XTENSION, PCOUNT,
   GCOUNT, TFIELDS) are never written twice: a card for one the header already has
   replaces it in place. In an image header a new BITPIX, NAXIS or NAXISn value
   resizes the image (new axes start at length 0, so there is still no data); EXTEND
   may change freely; any other change of a structural value, or a structural keyword
   the header does not have (SIMPLE in an extension, NAXIS3 beside NAXIS = 2), fails
   with FITS_E_STRUCTURE and leaves the header as it was.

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

/* Every call that works through CFITSIO starts by emptying CFITSIO's message stack
   and takes the messages of its own failure off it: the text of a failure holds that
   failure's messages only, each once, and none of a failure the program's own CFITSIO
   calls left behind. (A file from FITS_open_readonly is read through CFITSIO only by
   the walk of its opening; the cards of its current header are read at once by the
   first reading call after FITS_open_readonly or FITS_move_to, and FITS_read_card
   hands them out without any call to the operating system.) */

/* The code of the most recent failure (0 when none has happened). */
FITS_EXPORT int FITS_err(void);

/* A NUL-terminated description of `code`; the caller only reads it. */
FITS_EXPORT const char *FITS_errmsg(int code);

#ifdef __cplusplus
}
#endif

#endif
