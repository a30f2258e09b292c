/* The library's public headers as a strict C99 program sees them, and the records'
   layout that callers walk. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kw_public.h"
#include "msgrpt.h"
#include "strutil.h"

/* Works only inside a function returning int: the first condition that fails is printed with its
   place and text, and the function returns 1, so later checks do not run. The condition is
   evaluated once, which lets the checks make calls that change the store. The do/while form makes
   it one statement, usable under an if without braces. */
#define CHECK(cond)                                             \
  do {                                                          \
    if (!(cond)) {                                              \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                 \
    }                                                           \
  } while (0)

/* The sections share the library's global store and run in order: each one that calls
   KW_init_empty ends with KW_free, and the checks of KW_array against NULL rely on that. */
int main(void) {
  char value[KW_VALUE_SIZE];
  KW_GROUP_STRUCT *rec;
  /* One name more than the 20 the array forms accept, for the refusals checked at the end. */
  const char *instruments[21] = {"A01", "A02", "A03", "A04", "A05", "A06", "A07", "A08", "A09", "A10", "A11",
                                 "A12", "A13", "A14", "A15", "A16", "A17", "A18", "A19", "A20", "A21"};
  /* Assigning the functions to pointers with spelled-out types makes the compiler compare the
     prototypes: a changed parameter or a lost const is diagnosed when this is built. */
  int (*load_names)(const char *, const char *const *, int) = KW_load_kw_names_list;
  int (*load_cgg1)(const char *const *, int) = KW_load_cgg1_list;
  int (*load_fits)(FITS_ID, const int) = KW_load_fits_values;
  FITS_ID fits;

  /* The library's version is the project's. */
  CHECK(strcmp(KW_version(), KW_PROJECT_VERSION) == 0);

  /* Field order and widths of the records. */
  CHECK(sizeof(((KW_ENTRY *)0)->keyword) == 15);
  /* sizeof does not evaluate its operand, so the null pointer is never followed. 21 bytes are 20
     characters and a NUL. */
  CHECK(sizeof(((KW_ENTRY *)0)->default_val) == 21);
  /* Only the order of these fields is held, not their exact offsets, which depend on the
     platform's padding. */
  CHECK(offsetof(KW_ENTRY, keyword) < offsetof(KW_ENTRY, group_vals));
  CHECK(offsetof(KW_ENTRY, group_vals) < offsetof(KW_ENTRY, default_val));
  CHECK(sizeof(((KW_GROUP_STRUCT *)0)->value_string) == 100);
  CHECK(offsetof(KW_GROUP_STRUCT, group_number) == 0);
  CHECK(offsetof(KW_GROUP_STRUCT, value_string) < offsetof(KW_GROUP_STRUCT, quality));
  CHECK(offsetof(KW_GROUP_STRUCT, raw_value) < offsetof(KW_GROUP_STRUCT, next));
  CHECK(sizeof(((KW_INFO *)0)->comment) == 73);
  CHECK(offsetof(KW_INFO, instrument) < offsetof(KW_INFO, group));
  CHECK(offsetof(KW_INFO, optional) < offsetof(KW_INFO, next));
  CHECK(sizeof(((KW_HEADERS *)0)->header_name) == 49);
  CHECK(offsetof(KW_ORDER, keyword_index) == 0);

  /* A short walk through the store from C. */
  CHECK(KW_array == NULL && KW_num_keywords == 0);
  KW_init_empty();
  /* An empty store already counts one keyword: index 0 is the blank entry. */
  CHECK(KW_num_alloc == 100 && KW_num_keywords == 1);
  KW_add_kw("t_c", -2, 0);
  /* strcpy returns its destination, so the buffer is filled and passed in one expression. */
  KW_set_value_safe("t_c", 3, strcpy(value, "from C"));
  CHECK(KW_get_value(KW_access_kw("t_c"), 3, value) == 1 && strcmp(value, "from C") == 0);
  rec = KW_get_group(KW_access_kw("t_c"), 3);
  CHECK(rec != NULL && rec->group_number == 3);
  CHECK(strcmp(KW_err_msg_level, "E") == 0);
  {
    MSGRPT_SINK sink = NULL;
    void *context = NULL;
    MSGRPT_get_sink(&sink, &context);
    CHECK(sink == NULL && context == NULL);
  }
  KW_free();
  CHECK(KW_array == NULL);

  /* Values from a header of a FITS file in memory. */
  KW_init_empty();
  KW_add_kw("EXPTIME", 0, 0);
  CHECK(FITS_create_memory(&fits) == 1);
  CHECK(FITS_write_keyword(fits, "EXPTIME =                 30.5 / seconds") == 1);
  CHECK(FITS_write_keyword(fits, "HISTORY from C") == 1);
  CHECK(load_fits(fits, 2) == 1);
  CHECK(KW_get_value(KW_access_kw("EXPTIME"), 2, value) == 1 && strcmp(value, "30.5") == 0);
  CHECK(FITS_close(fits) == 1);
  /* The id is passed by value, so `fits` still holds the closed file's id; loading from it has to
     fail with -1. */
  CHECK(load_fits(fits, 2) == -1);
  /* The same from cards in memory, and the value a card gets. */
  {
    char cards[2 * 80 + 1];
    const char *headers[1];
    int counts[1] = {2};
    /* Starts at a zeroed KW_INFO, not at NULL, so that finding NULL below proves KW_header_value
       stored it. */
    const KW_INFO *info = &(KW_INFO){0};
    /* Each text is padded to 80 columns, so END starts at byte 80 with no separator; the 160
       characters and the NUL fill the array exactly. */
    sprintf(cards, "%-80s%-80s", "EXPTIME =                 12.5 / seconds", "END");
    headers[0] = cards;
    CHECK(KW_load_card_values(cards, 2, 3) == 1);
    CHECK(KW_header_value("EXPTIME", 3, value, &info) == 1 && strcmp(value, "12.5") == 0 && info == NULL);
    CHECK(KW_keyword_definition("EXPTIME") == NULL);
    CHECK(KW_load_product_values(headers, counts, 1, "memory", NULL) == 1);
    CHECK(KW_unprintable_at("ab\tc", 4) == 2 && KW_unprintable_at("abc", 3) == -1);
    {
      char card[81], text[16];
      int taken = -1;
      memset(card, ' ', 80);
      /* Copies the 20 characters without their NUL, so the blanks set above still fill the card to
         column 80. */
      memcpy(card, "NOTE    = 'a string'", 20);
      card[80] = '\0';
      CHECK(KW_long_string(card, 1, text, sizeof text, &taken, NULL) == 8 && strcmp(text, "a string") == 0 && taken == 0);
    }
  }
  KW_free();

  /* The checks from C: a finding, its line, a plan; the FITS layer's card parser. */
  {
    KW_FINDINGS *found = KW_findings_new();
    const KW_FINDING *f;
    char line[KW_CARD_SIZE];
    FITS_CARD_PARTS parts;
    const char *card = "SHUTTER = 'yes'   / a string";
    CHECK(KW_check_value(KW_TYPE_LOGICAL, KW_REQUIRED, "yes", found) == 1);
    f = KW_findings_at(found, 0);
    CHECK(f != NULL && f->rule == 104 && strcmp(f->severity, "E") == 0 && strcmp(KW_rule_name(104), "value-not-logical") == 0);
    /* The header and keyword names are empty in the line because KW_check_value is given neither.
       The returned length leaves out the NUL. */
    CHECK(KW_finding_line(f, line, sizeof line) == strlen(line) && strcmp(line, "header , keyword : not T or F") == 0);
    KW_findings_free(found);
    CHECK(KW_plan_new("NO SUCH LAYOUT", NULL, 0, NULL) == NULL);
    CHECK(FITS_split_card(card, (int)strlen(card), &parts) == 1);
    CHECK(parts.kind == FITS_CARD_VALUE && parts.name_length == 7 && parts.value == FITS_VALUE_STRING);
    /* The text range excludes the quotes and its end is one past the last character: 11 to 14
       here, so 3 characters. */
    CHECK(parts.text_end - parts.text_begin == 3 && strncmp(card + parts.text_begin, "yes", 3) == 0);
    CHECK(FITS_is_structural("NAXIS2", 6) == 1 && FITS_is_structural("NAXIS0", 6) == 0);
  }

  /* Dates, what a verify allows, a file verified by name, sums of a file in memory. */
  {
    KW_FINDINGS *found = KW_findings_new();
    KW_VERIFY_RULES *rules = KW_verify_rules_new(KW_VERIFY_ORDER);
    FITS_SUMS sums;
    int n = 0;
    /* Well formed, but no day of the calendar. The 20 is a string's declared width, given in place
       of a type code. */
    CHECK(KW_check_keyword("DATE-OBS", 20, KW_REQUIRED, "2026-02-30", found) == 1);
    CHECK(KW_findings_at(found, 0)->rule == 116 && KW_rule_code("value-not-date") == 116);
    CHECK(KW_verify_rules_allow(rules, "EXT*") == 1 && KW_verify_rules_ignore(rules, "keyword-not-in-layout") == 1);
    /* The file that cannot be verified adds no finding: the one counted is the date's, from above. */
    CHECK(KW_verify_file(NULL, rules, "none.fits", found) == -1 && KW_findings_count(found) == 1);
    CHECK(KW_plan_flags(NULL) == 0 && KW_plan_new_flags("NO SUCH LAYOUT", NULL, 0, NULL, KW_PLAN_EXTVER) == NULL);
    KW_verify_rules_free(rules);
    KW_findings_free(found);
    CHECK(FITS_create_memory(&fits) == 1 && FITS_new_image(fits) == 1);
    /* The 7 of the next insertion follows from this 6; if a new image began with more or fewer
       cards, both would change. */
    CHECK(FITS_write_keyword(fits, "EXTNAME = 'SCI'") == 1 && FITS_find_card(fits, "EXTNAME", &n, NULL) == 1 && n == 6);
    CHECK(FITS_insert_card(fits, 7, "EXTVER  =                    1") == 1 && FITS_write_checksums(fits) == 1);
    /* The operands run from left to right, so FITS_err is read straight after the call whose error
       it tells. */
    CHECK(FITS_check_sums(fits, &sums) == 0 && FITS_err() == FITS_E_ARGUMENT && FITS_truncated_at() == -1);
    CHECK(FITS_abandon(fits) == 1);
  }

  /* The instruments of a database, through a plain C callback (none here: no database). */
  CHECK(KW_DB_KEYWORD_ROWS == 1 && KW_DB_LAYOUT_ROWS == 2);
  {
    KW_INSTRUMENT_HANDLER each = NULL;
    (void)each;
  }

  /* The array forms take a plain array of names; more than 20 fail before any work. */
  CHECK(load_names("unused.nam", instruments, 21) == -1);
  /* Both refusals come before the store is touched, so KW_array is still NULL after the last
     KW_free. */
  CHECK(load_cgg1(instruments, 21) == -1);
  CHECK(KW_array == NULL);
  puts("abi_c99: 1 passed, 0 failed");
  return 0;
}
