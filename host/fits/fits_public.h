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

/* Creates `path` with an empty primary header (SIMPLE, BITPIX 8, NAXIS 0, EXTEND
   and nothing else) that the following cards fill. An existing file is replaced
   only when `overwrite` is non-zero. `path` is a plain file name: no CFITSIO
   extended file-name syntax is applied to it. */
FITS_EXPORT int FITS_create(const char *path, int overwrite, FITS_ID *fits);

/* Opens an existing file for reading and writing, at its primary header. */
FITS_EXPORT int FITS_open(const char *path, FITS_ID *fits);

/* Closes the header being written and starts a new image extension (NAXIS 0). */
FITS_EXPORT int FITS_new_image(FITS_ID fits);

/* Closes the header being written and starts a binary-table extension. Its columns
   are defined by the TTYPEn, TFORMn and TUNITn cards that follow, up to a card
   "END"; rows can be written after that card. */
FITS_EXPORT int FITS_new_table(FITS_ID fits);

/* Makes header number `hdu` (1 is the primary header) the current one. */
FITS_EXPORT int FITS_move_to(FITS_ID fits, int hdu);

/* Flushes and closes the file; the handle is free afterwards, also on failure. */
FITS_EXPORT int FITS_close(FITS_ID fits);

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

/* The code of the most recent failure (0 when none has happened). */
FITS_EXPORT int FITS_err(void);

/* A NUL-terminated description of `code`; the caller only reads it. */
FITS_EXPORT const char *FITS_errmsg(int code);

#ifdef __cplusplus
}
#endif

#endif
