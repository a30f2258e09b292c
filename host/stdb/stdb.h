/* Database client: numbered query slots over SQLite (embedded) or a PostgreSQL server. */
#ifndef STDB_H
#define STDB_H

#if defined(_WIN32)
#define STDB_EXPORT
#else
#define STDB_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A query slot is a small int (1 to STDB_MAX_SLOTS). */
#define STDB_MAX_SLOTS 8

/* Called by the client after a database error has been recorded. */
typedef void (*STDB_ERROR_HANDLER)(void);

/* Prepares `slot` for one query named `query_name` on the server and database named
   by the environment variables `server_env` and `database_env`. The server variable
   unset, empty or "sqlite" selects SQLite with the database variable as the file;
   any other value is a PostgreSQL connection string or URI, with the database
   variable as the database name. `mode` and `flags` are kept for callers that pass
   them and have no effect. Returns 0 on success. */
STDB_EXPORT int qstdb_query_setup(int slot, const char *query_name, int mode, int flags,
                                  const char *server_env, const char *database_env,
                                  STDB_ERROR_HANDLER handler);

/* Binds the result column `column` to `buffer`, which receives each fetched row's
   value as text, NUL-terminated, cut to `size` bytes with the terminator (0 means no
   limit). A NULL value gives the empty text. */
STDB_EXPORT int stdb_bind_string(int slot, const char *column, char *buffer, int size);

/* Binds the result column `column` to `*value` (0 for NULL). */
STDB_EXPORT int stdb_bind_int(int slot, const char *column, int *value);

/* Binds the parameter @`name` of the statement to the text `value`, read when the
   statement runs. The name is copied at the call. */
STDB_EXPORT int stdb_string_param(int slot, const char *name, const char *value);

/* Appends `text` to the statement, as a line of its own. */
STDB_EXPORT int stdb_query(int slot, const char *text);

/* Runs the statement on the first call; each call delivers the next row into the
   bound buffers and returns 0, or returns non-zero when no row is left or the
   statement failed (after the error handler was called). */
STDB_EXPORT int qstdb_get_exec(int slot);

/* Ends the query; the slot is free again. */
STDB_EXPORT int stdb_close_query(int slot);

/* The client's error handler: reports the most recent database error at "E". */
STDB_EXPORT void quex_stdb_error_handler(void);

#ifdef __cplusplus
}
#endif

#endif
