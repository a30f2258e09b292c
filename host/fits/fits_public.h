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

/* Creates `path` with an empty primary header (SIMPLE, BITPIX 8, NAXIS 0, EXTEND)
   that the following cards fill. An existing file is replaced only when
   `overwrite` is non-zero. */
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
   "END" closes the header. A structural keyword the header already has is updated
   in place instead of being written twice. */
FITS_EXPORT int FITS_write_keyword(FITS_ID fits, const char *card);

/* Appends one row to the current binary table from `row`, whose fields are packed
   in column order in the machine's byte order; the row width comes from the
   column formats. */
FITS_EXPORT int FITS_write_row(FITS_ID fits, void *row);

/* Deletes the non-structural keywords of the current header and stores their
   number in `*count`. */
FITS_EXPORT int FITS_delete_keywords(FITS_ID fits, int *count);

/* The code of the most recent failure (0 when none has happened). */
FITS_EXPORT int FITS_err(void);

/* A NUL-terminated description of `code`; the caller only reads it. */
FITS_EXPORT const char *FITS_errmsg(int code);

#ifdef __cplusplus
}
#endif

#endif
