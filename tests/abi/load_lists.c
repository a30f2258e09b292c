/* The array forms of the variadic loaders, called from strict C99: for the same names
   each builds the same store as its variadic form, with the same messages; and the
   loads in one call and the reader of the fixed-column files, from C. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"

/* A failed condition is printed and counted, and the run goes on, so one run shows every mismatch.
   The condition is evaluated exactly once, which lets loads with side effects stand inside it. The
   do-while makes the macro a single statement. */
#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failed;                                                        \
    }                                                                  \
  } while (0)

/* Raised by CHECK and by main; any value but zero makes the exit status 1. */
static int failed = 0;

/* ---- A growing text, for store snapshots and recorded messages ---- */

typedef struct {
  /* Null until the first put, so a Text set to {0} is a valid empty one. Whoever declares it frees
     this pointer. */
  char *text;
  /* The terminator is not counted in len but needs room in cap, so len + 1 <= cap once text is
     allocated. */
  size_t len, cap;
} Text;

/* Appends s, growing to twice the need: an empty Text given "E " needs 3 bytes and gets 6, so
   three more characters fit without another realloc. s must not point into t's own buffer, which
   realloc may move. */
static void put(Text *t, const char *s) {
  size_t n = strlen(s);
  if (t->len + n + 1 > t->cap) {
    t->cap = (t->len + n + 1) * 2;
    t->text = realloc(t->text, t->cap);
    if (t->text == NULL) abort();
  }
  /* The n + 1 bytes include the terminator, so text is a complete C string after each put. */
  memcpy(t->text + t->len, s, n + 1);
  t->len += n;
}

/* Empties the text but keeps its buffer for the next use. */
static void reset(Text *t) {
  t->len = 0;
  if (t->text != NULL) t->text[0] = '\0';
}

/* The pointer holds only until the next put on the same Text, which may move the buffer. */
static const char *text_of(Text *t) { return t->text != NULL ? t->text : ""; }

/* Every message shown, as "S text" lines. */
static Text messages;

/* The sink main installs. It copies each message into the shared text, so the order and number of
   messages count when two recordings are compared. */
static void record(char severity, const char *text, void *context) {
  char letter[3] = {severity, ' ', '\0'};
  (void)context;
  put(&messages, letter);
  put(&messages, text);
  put(&messages, "\n");
}

/* The table, the definitions and the layouts, one line per record. */
static void snapshot(Text *t) {
  char line[400];
  int i;
  const KW_INFO *info;
  const KW_HEADERS *hdr;
  const KW_ORDER *entry;
  /* Starting from empty lets one Text take several snapshots in turn; it holds the last one only. */
  reset(t);
  snprintf(line, sizeof line, "keywords %d lines %d\n", KW_num_keywords, KW_num_lines);
  put(t, line);
  /* The null test comes before any element is read, so a store without a table gives just the line
     of counts. */
  for (i = 0; KW_array != NULL && i < KW_num_keywords; ++i) {
    snprintf(line, sizeof line, "kw %s|%s\n", KW_array[i].keyword, KW_array[i].default_val);
    put(t, line);
  }
  /* Records are written in list order, so two stores with the same definitions in a different
     order compare as different. */
  for (info = KW_get_first_info(); info != NULL; info = info->next) {
    snprintf(line, sizeof line, "def %s|%s|%s|%s|%s|%d|%d\n", info->keyword, info->instrument, info->group,
             info->default_val, info->comment, info->datatype, info->optional);
    put(t, line);
  }
  for (hdr = KW_get_header(); hdr != NULL; hdr = hdr->next) {
    snprintf(line, sizeof line, "hdr %s\n", hdr->header_name);
    put(t, line);
    for (entry = hdr->first_keyword; entry != NULL; entry = entry->next) {
      /* The index comes from the entry and the name from its definition, so a layout that points
         at another table position shows up even when the names agree. */
      snprintf(line, sizeof line, "  %d %s\n", entry->keyword_index, entry->kw_info->keyword);
      put(t, line);
    }
  }
}

/* ---- Text route: the sample definitions ---- */

static void text_route(const char *names) {
  static const char *const both[] = {"CAM", "SPC"};
  static const char *const ended[] = {"CAM", "", "SPC"};
  static const char *const too_many[] = {"A01", "A02", "A03", "A04", "A05", "A06", "A07",
                                         "A08", "A09", "A10", "A11", "A12", "A13", "A14",
                                         "A15", "A16", "A17", "A18", "A19", "A20", "A21"};
  Text by_args = {0}, by_list = {0}, before = {0}, after = {0}, args_messages = {0};

  /* The cast matters: a bare NULL may be a plain integer, which is not a valid end mark in a
     variadic call. */
  CHECK(KW_load_kw_names(names, "CAM", "SPC", (char *)NULL) == 1);
  snapshot(&by_args);
  KW_free();
  /* The store was freed just before, so nothing left from the variadic load can pass for the
     result of this one. */
  CHECK(KW_load_kw_names_list(names, both, 2) == 1);
  snapshot(&by_list);
  CHECK(KW_num_keywords == 20); /* the blank entry and 19 names */
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);

  /* "" ends the list; a count shorter than the array leaves the rest unread. */
  KW_free();
  /* CAM alone is the reference for the next two loads: one stops at the "" in second place, the
     other at its count of 1. */
  CHECK(KW_load_kw_names(names, "CAM", (char *)NULL) == 1);
  snapshot(&by_args);
  KW_free();
  CHECK(KW_load_kw_names_list(names, ended, 3) == 1);
  snapshot(&by_list);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);
  KW_free();
  CHECK(KW_load_kw_names_list(names, both, 1) == 1);
  snapshot(&by_list);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);

  /* No names: an empty table, as with no variadic names. */
  KW_free();
  CHECK(KW_load_kw_names_list(names, NULL, 0) == 1);
  /* The one keyword left is the blank entry, which belongs to no definition. */
  CHECK(KW_num_keywords == 1 && KW_get_first_info() == NULL);

  /* A 21st name: -1, the same message, the store as it was. */
  KW_free();
  /* The store is filled first, so that a refused load which emptied or changed it would be
     noticed. */
  CHECK(KW_load_kw_names(names, "CAM", "SPC", (char *)NULL) == 1);
  snapshot(&before);
  reset(&messages);
  CHECK(KW_load_kw_names(names, too_many[0], too_many[1], too_many[2], too_many[3], too_many[4], too_many[5],
                         too_many[6], too_many[7], too_many[8], too_many[9], too_many[10], too_many[11],
                         too_many[12], too_many[13], too_many[14], too_many[15], too_many[16], too_many[17],
                         too_many[18], too_many[19], too_many[20], (char *)NULL) == -1);
  /* Copied out because the same recording is reset for the list form. */
  put(&args_messages, text_of(&messages));
  reset(&messages);
  CHECK(KW_load_kw_names_list(names, too_many, 21) == -1);
  CHECK(strstr(text_of(&messages), "E Too many instruments passed in KW_read_keywords") != NULL);
  CHECK(strcmp(text_of(&args_messages), text_of(&messages)) == 0);
  /* Taken after both refused calls, so one comparison covers the two of them. */
  snapshot(&after);
  CHECK(strcmp(text_of(&before), text_of(&after)) == 0);
  /* Exactly 20 are accepted. */
  CHECK(KW_load_kw_names_list(names, too_many, 20) == 1);

  /* A missing names file: the same messages from both. */
  reset(&messages);
  /* Still holds the messages of the 21-name calls, and put would append to them. */
  reset(&args_messages);
  CHECK(KW_load_kw_names("no-such.nam", "CAM", (char *)NULL) == -1);
  put(&args_messages, text_of(&messages));
  reset(&messages);
  CHECK(KW_load_kw_names_list("no-such.nam", both, 1) == -1);
  CHECK(strstr(text_of(&messages), "Failed to open no-such.nam") != NULL);
  CHECK(strcmp(text_of(&args_messages), text_of(&messages)) == 0);
  KW_free();

  free(by_args.text);
  free(by_list.text);
  free(before.text);
  free(after.text);
  free(args_messages.text);
}

/* ---- The text route in one call, and its reader ---- */

typedef struct {
  int lines, taken, commentary;
} Counts;

/* Called by the reader for each line, with the Counts passed through context. A line that no load
   takes, such as a comment line, comes without a definition. */
static int count_line(const KW_LINE *line, void *context) {
  Counts *c = (Counts *)context;
  ++c->lines;
  if (line->definition != NULL) {
    ++c->taken;
    if (line->definition->datatype == KW_TYPE_COMMENT) ++c->commentary;
  }
  return 0;
}

static void one_call(const char *examples) {
  static const char *const both[] = {"CAM", "SPC"};
  static const char *const unknown[] = {"CAM", "XYZ"};
  char defs[4200], layouts[4200];
  Text two = {0}, one = {0};
  Counts counts = {0, 0, 0};
  snprintf(defs, sizeof defs, "%s/keywords.nam", examples);
  snprintf(layouts, sizeof layouts, "%s/layouts.nam", examples);

  /* The definitions go first, since the entries of a layout point to them; && skips the layouts if
     that load fails. */
  CHECK(KW_load_kw_names_list(defs, both, 2) == 1 && KW_load_headers(layouts, "CAM") == 1);
  snapshot(&two);
  /* No KW_free comes before this call: equal snapshots show that it replaces the filled store
     instead of adding to it, and that its layouts are those of CAM, the first name. */
  CHECK(KW_load_text(defs, layouts, both, 2) == 1);
  snapshot(&one);
  CHECK(strcmp(text_of(&two), text_of(&one)) == 0);

  /* Refused, the store kept, and why. */
  CHECK(KW_load_text(defs, layouts, unknown, 2) == -1);
  snapshot(&one);
  CHECK(strcmp(text_of(&two), text_of(&one)) == 0);
  /* 59 is the length of the literal, so only this beginning is compared and what follows it is
     left open. */
  CHECK(strncmp(KW_last_error(), "No definition of instrument XYZ in the definitions file of ", 59) == 0);

  /* Every line of the file, those of the two instruments taken as a load takes them. */
  CHECK(KW_read_fixed_columns(defs, KW_DEFINITIONS_FILE, both, 2, count_line, &counts) == 1);
  /* KW_num_lines still comes from the last successful load, as the refused one kept the store. */
  CHECK(counts.taken == KW_num_lines);
  CHECK(counts.lines > counts.taken); /* the file's comment lines */
  KW_free();
  free(two.text);
  free(one.text);
}

/* ---- Database route: a small SQLite keyword database ---- */

static int run_sql(const char *sql) {
  int ok;
  /* Setup, text, execution and close follow in this order on the same query number. The close also
     runs after a failed execution, which leaves the number free for the next statement. */
  qstdb_query_setup(8, "load_lists", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_query(8, sql);
  ok = stdb_execute(8) == 0;
  stdb_close_query(8);
  return ok;
}

/* Returns 1 on success and 0 at the first step that fails; the && chain runs no insert after a
   failed schema. */
static int make_database(const char *path, const char *schema_file) {
  char buffer[8192];
  size_t n;
  FILE *f = fopen(schema_file, "r");
  if (f == NULL) return 0;
  /* One byte is kept for the terminator, so the schema must fit in 8191 bytes. */
  n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = '\0';
  /* These come before the open, which gets the names of the variables and not their values. The
     last argument overwrites settings of the caller, so the test stays on its own database. */
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", path, 1);
  if (stdb_open_database("DSQUERY", "QUEX_DB", 1, quex_stdb_error_handler) != 0) return 0;
  /* The rows are chosen for the counts checked later: TELESCOP is in both instruments but makes
     one keyword, and QUALITY, of type QRA, makes none. That leaves five names and the blank entry
     for both, or three and the blank for CAM alone. */
  return run_sql(buffer) &&
         run_sql("insert into cgg1_keyword values "
                 "('CAM','ID',1,'TELESCOP','CHR','Example 1m','telescope','C'),"
                 "('CAM','ID',2,'OBJECT','C20','unknown','target name',''),"
                 "('CAM','EXP',1,'EXPTIME','R4','0.0','exposure time [s]',''),"
                 "('CAM','QRA',1,'QUALITY','I4','0','excluded file type',''),"
                 "('SPC','ID',1,'TELESCOP','CHR','Example 1m','telescope','C'),"
                 "('SPC','SPE',1,'GRATING','C08','G1','grating',''),"
                 "('SPC','SPE',2,'CENWAVE','R8','5500.0','central wavelength','')") &&
         run_sql("insert into cgg4_order values ('CAM','PRIMARY',1,'CAM','ID'),('CAM','PRIMARY',2,'CAM','EXP')");
}

static void database_route(void) {
  static const char *const both[] = {"CAM", "SPC"};
  static const char *const missing[] = {"CAM", NULL, "SPC"};
  static const char *const ended[] = {"SPC", "", "CAM"};
  Text by_args = {0}, by_list = {0}, args_messages = {0};

  CHECK(KW_load_cgg1(2, "CAM", "SPC") == 1 && KW_load_cgg4("CAM") == 1);
  snapshot(&by_args);
  KW_free();
  CHECK(KW_load_cgg1_list(both, 2) == 1 && KW_load_cgg4("CAM") == 1);
  snapshot(&by_list);
  CHECK(KW_num_keywords == 6); /* blank, CENWAVE, EXPTIME, GRATING, OBJECT, TELESCOP */
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);
  /* Both loads in one call. */
  CHECK(KW_load_database(both, 2) == 1);
  /* Compared with the snapshot of the variadic load above, again without a KW_free before the
     load. */
  snapshot(&by_list);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);
  KW_free();

  /* A null name: reported, and the load goes on with the names before it. */
  reset(&messages);
  /* The count is 3 but the second name is null, so only CAM is loaded and the call still returns
     1. */
  CHECK(KW_load_cgg1(3, "CAM", (char *)NULL, "SPC") == 1);
  snapshot(&by_args);
  put(&args_messages, text_of(&messages));
  KW_free();
  reset(&messages);
  CHECK(KW_load_cgg1_list(missing, 3) == 1);
  snapshot(&by_list);
  CHECK(strstr(text_of(&messages), "E Too few arguments supplied to KW_load_cgg1") != NULL);
  CHECK(strcmp(text_of(&args_messages), text_of(&messages)) == 0);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);
  CHECK(KW_num_keywords == 4); /* blank, EXPTIME, OBJECT, TELESCOP */
  KW_free();

  /* "" ends the list silently. */
  CHECK(KW_load_cgg1(3, "SPC", "", "CAM") == 1);
  snapshot(&by_args);
  KW_free();
  /* The count is 3, but the "" in second place leaves CAM unread, so the store holds SPC alone. */
  CHECK(KW_load_cgg1_list(ended, 3) == 1);
  snapshot(&by_list);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);

  /* Too many: nothing done, the same message. */
  reset(&messages);
  reset(&args_messages);
  /* Only one name follows the count of 21, and the list call below passes an array of two, so the
     count must be refused before any name is read. */
  CHECK(KW_load_cgg1(21, "CAM") == -1);
  put(&args_messages, text_of(&messages));
  reset(&messages);
  CHECK(KW_load_cgg1_list(both, 21) == -1);
  /* The whole recording is compared, so a second message would fail here. */
  CHECK(strcmp(text_of(&messages), "E Too many instruments passed in KW_load_cgg1\n") == 0);
  CHECK(strcmp(text_of(&args_messages), text_of(&messages)) == 0);
  /* The store should still be the SPC one loaded before the two refusals, which by_args describes. */
  snapshot(&by_list);
  CHECK(strcmp(text_of(&by_args), text_of(&by_list)) == 0);
  KW_free();

  free(by_args.text);
  free(by_list.text);
  free(args_messages.text);
}

int main(int argc, char **argv) {
  char names[4096], db[4200], dir[4096];
  const char *tmp = getenv("TMPDIR");
  if (argc != 3) {
    fprintf(stderr, "usage: %s EXAMPLES_DIR SQLITE_SCHEMA\n", argv[0]);
    return 2;
  }
  /* Installed before the first load, since the checks read the messages from the recording. */
  MSGRPT_set_sink(record, NULL);
  MSGRPT_set_level("I");
  setenv("KW_EXAMPLES", argv[1], 1);
  snprintf(names, sizeof names, "%s/keywords.nam", argv[1]);
  text_route(names);
  one_call(argv[1]);

  snprintf(dir, sizeof dir, "%s/kw-load-lists.XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
  /* mkdtemp writes the final name into dir itself, so the database path can be built only
     afterwards. */
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  snprintf(db, sizeof db, "%s/kw.db", dir);
  if (make_database(db, argv[2])) {
    database_route();
  } else {
    fprintf(stderr, "cannot make the database %s:\n%s", db, text_of(&messages));
    ++failed;
  }
  /* The connections close before the file is removed, and the file goes before rmdir, which takes
     only an empty directory. */
  stdb_disconnect_all();
  unlink(db);
  rmdir(dir);
  /* The sink is removed before the recording is freed, so that no later message is appended to
     released memory. */
  MSGRPT_set_sink(NULL, NULL);
  if (failed != 0) fprintf(stderr, "messages of the run:\n%s", text_of(&messages));
  free(messages.text);
  /* The whole run counts as one test, however many conditions failed. */
  printf("load_lists: %d passed, %d failed\n", failed == 0 ? 1 : 0, failed == 0 ? 0 : 1);
  return failed == 0 ? 0 : 1;
}
