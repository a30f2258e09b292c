// Filling a keyword database from the text route's files: the definitions and layout
// files found through their names files become the rows of cgg1_keyword and cgg4_order.
// Programs link the static library kw_import together with libkw.
#pragma once

#include <string>
#include <vector>

namespace kw::import {

struct Options {
  // Names file of a definitions file (fields INSTRUMENT, GROUP, ORDER, NAME, TYPE,
  // DEFAULT, COMMENT, OPTIONAL); empty: no definitions are imported.
  std::string definitions;
  // Names file of a layout file (fields INSTRUMENT, HEADER, ORDER, INST, GROUP);
  // empty: no layouts are imported.
  std::string layouts;
  // The instruments whose lines are imported: a line belongs to an instrument when
  // it begins with the instrument's first 3 characters, as on the text route. Empty:
  // every line that begins with its INSTRUMENT text, when that is an instrument code
  // (letters, digits, underscores); comment lines ("! ...") are thus skipped.
  std::vector<std::string> instruments;
  // Drop the rows of the instruments being imported before adding the new ones, so
  // that importing the same files again gives the same database. Without it the rows
  // are added to those there, but a row equal in every column to one already there
  // is skipped (and counted): appending never makes a second copy of a row.
  bool replace = true;
  // Names of the environment variables that name the database, as for the loaders.
  std::string server_env = "DSQUERY";
  std::string database_env = "QUEX_DB";
};

struct Summary {
  int keywords = 0;  // rows added to cgg1_keyword
  int layouts = 0;   // rows added to cgg4_order
  int skipped = 0;   // rows not added because they were there already (append only)
};

// Creates the SQLite file and the two tables when they are missing, then adds the
// rows in one transaction. Mapping: INSTRUMENT, GROUP, ORDER, NAME, TYPE, DEFAULT,
// COMMENT and OPTIONAL of a definitions line give instrument, file_type,
// order_index, keyword_str, keyword_typ, keyword_val, comment_str and optional;
// INSTRUMENT, HEADER, ORDER, INST and GROUP of a layout line give instrument,
// header_type, ftype_order, cgg1_instr and cgg1_ftype. Texts lose their trailing
// blanks (and a layout line its newline); ORDER must be an integer.
//
// An instrument named in `instruments` that has no line in any of the files is an
// error, reported with the instruments the files hold.
//
// Imports may run at once, in several processes. On PostgreSQL, imports of different
// instruments go on side by side, and an import waits for any other import of one of
// its instruments (into the same schema) to end; on SQLite, an import waits for the one
// that is writing the file. None fails for another's sake unless the wait outlasts the
// time limit (KW_DB_TIMEOUT, stdb.h).
//
// Returns true on success. On failure every problem has been reported at "E"
// (through the message library, naming the file and line where there is one), the
// database holds what it held before, and `summary` is left as it was.
bool import_names_files(const Options &options, Summary *summary = nullptr);

// The schema of the two tables for SQLite or PostgreSQL (STDB_SQLITE, STDB_POSTGRES).
const char *schema_sql(int engine);

}  // namespace kw::import
