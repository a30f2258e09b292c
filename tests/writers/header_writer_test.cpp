// The header card writer through the keyword store and a recording FITS layer: which
// cards are handed over, in which order, and what is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/writer_fixture.h"

namespace {

using kwtest::card80;
using Cards = std::vector<std::string>;

// Each test adds layout entries with add, stores values per group with set, calls the library,
// then compares the cards and handles recorded in fits and the messages collected in sink.
class HeaderWriterTest : public kwtest::WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // The names stand in byte order, which puts lowercase end last. MISSING is absent, and
    // EntryOutsideTheTableUsesItsDefinition relies on that.
    make_table({"DATE", "EXPTIME", "FIXED", "NAXIS", "OBJECT", "OPTNUM", "end"});
  }
};

// The blank name gives a card of one space and the entry "end" gives END. The real 30 gains a
// decimal part, and the string m31 is padded to eight characters inside its quotes.
TEST_F(HeaderWriterTest, WritesEveryEntryInLayoutOrder) {
  add("PRI", "NAXIS", KW_TYPE_INTEGER, KW_REQUIRED, "", "number of axes");
  add("PRI", "OBJECT", 8, KW_REQUIRED, "", "target");
  add("PRI", " ", KW_TYPE_COMMENT, KW_REQUIRED, "", "");
  add("PRI", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "seconds");
  add("PRI", "end", KW_TYPE_COMMENT, KW_REQUIRED, "", "");
  set("NAXIS", 2, "0");
  set("OBJECT", 2, "m31");
  set("EXPTIME", 2, "30");
  // 7 is the FITS handle expected with each of the five cards; 2 is the group the values were
  // stored under.
  EXPECT_EQ(KW_write_keywords(7, "PRI", 2), 1);
  EXPECT_EQ(fits.cards, (Cards{card80("NAXIS   =                    0 / number of axes"),
                               card80("OBJECT  = 'm31     '           / target"), " ",
                               card80("EXPTIME =                 30.0 / seconds"), "END"}))
      << sink.dump();
  EXPECT_EQ(fits.handles, std::vector<FITS_ID>(5, 7));
}

// A KW_FIXED entry takes its value from the definition, so the text stored for group 0 must not
// reach the card.
TEST_F(HeaderWriterTest, FixedShowsTheDefinitionsDefault) {
  add("PRI", "FIXED", 8, KW_FIXED, "CONST", "fixed");
  set("FIXED", 0, "own value");
  EXPECT_EQ(KW_write_keywords(1, "PRI", 0), 1);
  EXPECT_EQ(fits.cards, (Cards{card80("FIXED   = 'CONST   '           / fixed")}));
}

// Three spaces count as blank and drop the optional integer's card. A tab does not: DATE is
// written as the tab plus nine spaces, filling its declared width of 10.
TEST_F(HeaderWriterTest, OptionalBlankValuesWriteNoCard) {
  add("PRI", "OPTNUM", KW_TYPE_INTEGER, KW_OPTIONAL, "", "optional");
  add("PRI", "DATE", 10, KW_OPTIONAL, "", "date");
  set("OPTNUM", 1, "   ");
  set("DATE", 1, "\t");
  EXPECT_EQ(KW_write_keywords(1, "PRI", 1), 1);
  EXPECT_EQ(fits.cards, (Cards{card80("DATE    = '\t         '         / date")}));
  // The recording layer accumulates cards across calls, so the first call's card has to go before
  // counting again.
  fits.cards.clear();
  // Without a value record, the table's default ("d_OPTNUM") is the value.
  EXPECT_EQ(KW_write_keywords(1, "PRI", 5), 1);
  EXPECT_EQ(fits.cards.size(), 2u);
  EXPECT_EQ(fits.cards[0], card80("OPTNUM  =             d_OPTNUM / optional"));
}

// Group 400 is reported as an error, yet the call still returns 1. The required integer falls back
// to 0 rather than to group 0's 3, the optional one gets no card, and the fixed one keeps T.
TEST_F(HeaderWriterTest, GroupAbove399BlanksAllButFixed) {
  add("PRI", "NAXIS", KW_TYPE_INTEGER, KW_REQUIRED, "", "n");
  add("PRI", "OPTNUM", KW_TYPE_INTEGER, KW_OPTIONAL, "", "o");
  add("PRI", "FIXED", KW_TYPE_LOGICAL, KW_FIXED, "T", "f");
  set("NAXIS", 0, "3");
  EXPECT_EQ(KW_write_keywords(1, "PRI", 400), 1);
  EXPECT_EQ(fits.cards, (Cards{card80("NAXIS   =                    0 / n"),
                               card80("FIXED   =                    T / f")}));
  EXPECT_TRUE(sink.has('E', "out of range")) << sink.dump();
}

TEST_F(HeaderWriterTest, EntryOutsideTheTableUsesItsDefinition) {
  add("PRI", "MISSING", KW_TYPE_INTEGER, KW_REQUIRED, "17", "not in the table");
  // EXPTIME is in the table, so its index is pushed past the end by hand to reach the same
  // fallback as the -1 of MISSING.
  add("PRI", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "2", "beyond the table")->keyword_index = KW_num_keywords + 5;
  ASSERT_EQ(KW_find_header("PRI")->first_keyword->keyword_index, -1);
  EXPECT_EQ(KW_write_keywords(1, "PRI", 0), 1);
  EXPECT_EQ(fits.cards, (Cards{card80("MISSING =                   17 / not in the table"),
                               card80("EXPTIME =                  2.0 / beyond the table")}));
}

// A quoted string has 68 columns: 80 less 10 for the name and "= ", less 2 quotes. DATE fits its
// width of 4 until its apostrophe is doubled, making 5. Long strings are reported at severity D,
// while numbers that cannot be written give warnings and an empty value field.
TEST_F(HeaderWriterTest, ReportsLongStringsAndNumbersWrittenUndefined) {
  const std::string v69(69, 'v');
  add("PRI", "OBJECT", 20, KW_REQUIRED, "", "o");
  add("PRI", "DATE", 4, KW_REQUIRED, "", "d");
  add("PRI", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "", "e");
  add("PRI", "FIXED", KW_TYPE_REAL8, KW_REQUIRED, "", "f");
  add("PRI", "NAXIS", KW_TYPE_REAL8, KW_REQUIRED, "", "n");
  set("OBJECT", 0, v69.c_str());
  set("DATE", 0, "it's");
  set("EXPTIME", 0, "inf");
  set("FIXED", 0, "1e9999");
  // "%lf" of 1e80: 81 digits and six decimals, too long for any card.
  KW_set_double(KW_access_kw("NAXIS"), 0, 1e80);
  char stored[KW_VALUE_SIZE];
  // 1e80 has no exact double, so its trailing digits are not zeros; the stored text is fetched to
  // build the expected warning.
  ASSERT_EQ(KW_get_value(KW_access_kw("NAXIS"), 0, stored), 1);
  ASSERT_EQ(std::string(stored).size(), 88u) << stored;
  EXPECT_EQ(KW_write_keywords(1, "PRI", 0), 1);
  EXPECT_EQ(fits.cards.size(), 5u);
  EXPECT_TRUE(sink.has_exact('D', "KW_write_keywords: OBJECT value " + v69 + " length = 69 > 68")) << sink.dump();
  EXPECT_TRUE(sink.has_exact('D', "KW_write_keywords: DATE value it''s length = 5 > 4")) << sink.dump();
  EXPECT_EQ(sink.texts('W'),
            (std::vector<std::string>{
                "KW_write_keywords: EXPTIME value inf is not a finite number; written undefined",
                "KW_write_keywords: FIXED value 1e9999 is not a finite number; written undefined",
                "KW_write_keywords: NAXIS value " + std::string(stored) +
                    " has 88 characters, more than the 70 of a card; written undefined"}))
      << sink.dump();
  EXPECT_EQ(fits.cards[2], card80("EXPTIME =                      / e"));
  EXPECT_EQ(fits.cards[3], card80("FIXED   =                      / f"));
  EXPECT_EQ(fits.cards[4], card80("NAXIS   =                      / n"));
}

TEST_F(HeaderWriterTest, FailingWritesAreReportedAndTheRestStillHandedOver) {
  add("PRI", "NAXIS", KW_TYPE_INTEGER, KW_REQUIRED, "", "n");
  add("PRI", "DATE", KW_TYPE_INTEGER, KW_REQUIRED, "", "d");
  add("PRI", "EXPTIME", KW_TYPE_INTEGER, KW_REQUIRED, "", "e");
  // The second card fails but is still recorded, so three cards arrive and the result is -1.
  fits.fail_on_call(2);
  EXPECT_EQ(KW_write_keywords(1, "PRI", 0), -1);
  EXPECT_EQ(fits.cards.size(), 3u);
  EXPECT_EQ(sink.texts('E'), (std::vector<std::string>{"FITS error: 108: recorded failure",
                                                       "Error writing " + fits.cards[1]}));
}

TEST_F(HeaderWriterTest, UnknownOrEmptyHeaders) {
  EXPECT_EQ(KW_write_keywords(1, "NONE", 0), -1);
  EXPECT_TRUE(sink.has_exact('E', "Unknown header id = NONE"));
  auto *empty = kw::new_record<KW_HEADERS>();
  kw::copy_field(empty->header_name, "EMPTY");
  // The header has no entries, and the header writer adds no END of its own, so nothing reaches
  // the FITS layer.
  KW_first_header = empty;
  EXPECT_EQ(KW_write_keywords(1, "EMPTY", 0), 1);
  EXPECT_EQ(fits.calls, 0);
}

TEST_F(HeaderWriterTest, DeleteKeywordsReportsTheCount) {
  const struct {
    int count;
    bool fails;
    int result;
    char severity;
    const char *text;
  } cases[] = {{0, false, 1, 'D', "deleted 0 keywords\n"},
               {12, false, 1, 'D', "deleted 12 keywords\n"},
               {3, true, -1, 'E', "Error deleting keywords: FITS error: 108: recorded failure\n"}};
  for (const auto &c : cases) {
    sink.clear();
    fits.delete_count = c.count;
    // The count starts when the failure is armed, so 1 means the next call even after two earlier
    // deletions.
    if (c.fails) fits.fail_on_call(1);
    EXPECT_EQ(KW_delete_keywords(4), c.result) << c.text;
    EXPECT_TRUE(sink.has_exact(c.severity, c.text)) << sink.dump();
  }
  EXPECT_EQ(fits.handles, std::vector<FITS_ID>(3, 4));
}

}  // namespace
