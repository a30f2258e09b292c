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

/* Engines, as stdb_engine tells them. */
#define STDB_SQLITE 1
#define STDB_POSTGRES 2

/* Called by the client after a database error has been recorded. */
typedef void (*STDB_ERROR_HANDLER)(void);

/*
 * Life of one query: qstdb_query_setup; the bindings and parameters; the statement
 * text, piece by piece; qstdb_get_exec until it returns non-zero (or stdb_execute
 * once); stdb_close_query. Only a result of 1 means that every row was delivered.
 *
 * The engine is chosen by the value of the server variable: unset, empty or "sqlite"
 * is SQLite, with the database variable naming the database file (which must exist);
 * anything else is a PostgreSQL connection string or URI, with the database variable,
 * when set and not empty, naming the database. One connection per engine, server and
 * database is opened at the first statement that needs it and kept for the life of
 * the process.
 *
 * A kept connection is never replaced while a query runs: a connection lost in the
 * middle of a statement fails that statement. When a later query is set up on it, a
 * lost connection is opened again, with a warning ("W"); one lost inside a
 * transaction first fails the next statement, so that statements after the lost ones
 * cannot commit without them. Settings made on the lost connection (SET, temporary
 * tables) are gone with it.
 *
 * Waits are bounded by a time limit of KW_DB_TIMEOUT seconds (read when a connection
 * is opened; default 60; 0 sets no limit). SQLite waits that long for a database file
 * that another connection is writing, then fails the statement ("database is
 * locked"). For PostgreSQL it is the server's statement_timeout, unless the connection
 * string's options (or PGOPTIONS) set their own, and the longest the client waits for
 * any answer of the server, which also catches a server that cannot run its own
 * timeout (a stopped process, a lost network). A statement that runs out of time is
 * cancelled, fails, and its connection is closed. The connection asks for TCP
 * keepalives, and gives a connection attempt 10 seconds; connect_timeout and
 * keepalives* in the connection string override both.
 *
 * Parameters are written "@name" in the statement (outside quoted literals and
 * comments) and bound by the engine: their values never become statement text. A
 * marker without a value is an error.
 *
 * Every failure (no connection, a refused statement, a marker without a value, a
 * slot not set up) is recorded, then the slot's error handler is called;
 * stdb_last_error gives the recorded text. No text ever holds a password or the
 * connection string.
 */

/* Prepares `slot` for one query named `query_name` on the server and database named
   by the environment variables `server_env` and `database_env` (read now). A slot
   still open is closed first; a kept connection for them that was lost is opened
   again (see above). `mode` and `flags` are kept for callers that pass them and have
   no effect. Returns 0 on success, -1 for a slot number out of range. */
STDB_EXPORT int qstdb_query_setup(int slot, const char *query_name, int mode, int flags,
                                  const char *server_env, const char *database_env,
                                  STDB_ERROR_HANDLER handler);

/* Binds the result column `column` (letter case ignored) to `buffer`, which receives
   each fetched row's value as text, NUL-terminated, cut to `size` bytes with the
   terminator (0 or less means no limit). A NULL value gives the empty text. A column
   the statement does not select is no error: the buffer is left alone. */
STDB_EXPORT int stdb_bind_string(int slot, const char *column, char *buffer, int size);

/* Binds the result column `column` to `*value` (0 for NULL or a text that is not a
   number). */
STDB_EXPORT int stdb_bind_int(int slot, const char *column, int *value);

/* Binds the parameter @`name` of the statement to the text `value` (a null pointer is
   SQL NULL), read when the statement runs. The name is copied at the call; binding a
   name again replaces its value. */
STDB_EXPORT int stdb_string_param(int slot, const char *name, const char *value);

/* Appends `text` to the statement, as a line of its own. */
STDB_EXPORT int stdb_query(int slot, const char *text);

/* Runs the statement on the first call; each call delivers the next row into the
   bound buffers and returns 0, returns 1 when no row is left, or returns a negative
   number when the statement could not run or a fetch failed (a lost connection, no
   answer in time): the error handler has then been called, once, and every later
   call for the query returns a negative number too. Rows delivered before a failure
   are not the whole result. */
STDB_EXPORT int qstdb_get_exec(int slot);

/* Runs the statement to its end without delivering rows: for statements that change
   the database. Without parameters the text may hold several statements separated by
   semicolons. Returns 0 on success, non-zero after the error handler was called. */
STDB_EXPORT int stdb_execute(int slot);

/* Runs the statement, one statement that changes the database, once for each of
   `rows` rows of parameter values: row r binds the parameter @`names[i]` to
   values[r * count + i] (a null pointer is SQL NULL), for i from 0 to count - 1;
   parameters bound with stdb_string_param and not among `names` keep one value for
   every row. The values are bound as stdb_string_param binds them, never made
   statement text, and are read during the call only. The rows run in order without a
   round trip each (PostgreSQL sends them in a pipeline, SQLite steps one prepared
   statement). All or nothing: after a failure none of the rows' changes stay, and
   inside a PostgreSQL transaction the transaction has failed, as after any failed
   statement; the first failure is recorded and the error handler called once. With
   no rows nothing runs. Returns 0 when every row ran, non-zero after the error
   handler was called. */
STDB_EXPORT int stdb_execute_rows(int slot, int count, const char *const *names, int rows,
                                  const char *const *values);

/* Ends the query (a statement still delivering rows is stopped); the slot is free
   again and nothing is written into its buffers afterwards. */
STDB_EXPORT int stdb_close_query(int slot);

/* The client's error handler: reports the most recent database error at "E". */
STDB_EXPORT void quex_stdb_error_handler(void);

/* For programs and tests. */

/* STDB_SQLITE or STDB_POSTGRES: the engine the server variable `server_env` selects. */
STDB_EXPORT int stdb_engine(const char *server_env);

/* Opens (and keeps) the connection for the two variables now, creating a missing
   SQLite database file when `create` is non-zero; a PostgreSQL database must exist.
   Returns 0 on success; otherwise records the error, calls `handler` (when not null)
   and returns -1. */
STDB_EXPORT int stdb_open_database(const char *server_env, const char *database_env, int create,
                                   STDB_ERROR_HANDLER handler);

/* Closes every kept connection; the next statement opens them again. */
STDB_EXPORT void stdb_disconnect_all(void);

/* The text of the most recent recorded error ("" when there was none). */
STDB_EXPORT const char *stdb_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
