// Values read from a header through KW_load_fits_values and a recording FITS layer:
// what each kind of card stores, what is skipped and reported, and the failures that
// store nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/writer_fixture.h"

namespace {

using Cards = std::vector<std::string>;

// Shared fixture: a test puts card images in fits.header, calls a loader, then reads the stored
// value, raw value and quality back through the library's getters. Messages are collected in sink,
// so a test can check both what was stored and what was reported.
class FitsValuesTest : public kwtest::WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // COMMENT, HISTORY, NOEQUALS and NOEQUAL2 are in the table on purpose: when their cards are
    // skipped, the reason must be the form of the card and not an unknown name. AIRMASS, UNKNOWN
    // and "GAIN 2" must stay out of it, because tests below count on their lookups failing.
    make_table({"AMPER", "BADSTR", "BLANKS", "COMMENT", "CPLX", "DEC", "EMPTY", "EXPOSE", "EXPTIME", "FLAGGED",
                "FREE", "GAIN", "HISTORY", "LEADING", "LONGSTR", "LOWER", "NCOMBINE", "NOEQUAL2", "NOEQUALS",
                "NOSPACE", "NOWID", "NOWIDE", "NOWIDL", "NOWIDN", "OBJECT", "SLASHSTR", "UNDEF"});
    // With this type a string is stored inside its quotes, inner quotes doubled, so the same card
    // gives a different value than it does for the other keywords.
    add("PRI", "NOWID", KW_TYPE_NOWIDTH);
    add("PRI", "NOWIDE", KW_TYPE_NOWIDTH);
    add("PRI", "NOWIDL", KW_TYPE_NOWIDTH);
    add("PRI", "NOWIDN", KW_TYPE_NOWIDTH);
    add("PRI", "OBJECT", 18);
  }

  // The buffer starts as "unread", which no test expects, so a getter that writes nothing shows up
  // as a mismatch instead of passing on leftover text.
  static std::string value(const char *keyword, int group) {
    char text[KW_VALUE_SIZE] = "unread";
    KW_get_value(KW_access_kw(keyword), group, text);
    return text;
  }
  // Starts from -12345, a number no case expects, so an output left untouched cannot pass for a
  // real 0.
  static int raw(const char *keyword, int group) {
    int n = -12345;
    KW_get_raw(KW_access_kw(keyword), group, &n);
    return n;
  }
  static int quality(const char *keyword, int group) {
    int q = -12345;
    KW_get_quality(KW_access_kw(keyword), group, &q);
    return q;
  }
};

// The raw value that a values file's card of the same image gets, for comparison.
int values_file_raw(const std::string &card) {
  // The first nine columns, keyword and "=", are replaced by those of GAIN, so the value and
  // comment text stay identical while one known keyword receives the result. "EXPTIME =   30.0 /
  // ..." becomes "GAIN    =   30.0 / ...".
  std::string line = "GAIN    =" + card.substr(9) + "\n";
  // The stream reads straight from the buffer of line, which therefore has to outlive it; closing
  // comes before the return for that reason.
  FILE *f = fmemopen(line.data(), line.size(), "r");
  KW_load_keyword_values(f);
  std::fclose(f);
  // Read from group 0, while the caller's own values are in group 4, so the GAIN case is not
  // overwritten by its own comparison. The start value -1 matches no expected raw value.
  int n = -1;
  KW_get_raw(KW_access_kw("GAIN"), 0, &n);
  return n;
}

TEST_F(FitsValuesTest, EachKindOfCardStoresTheValueFitsMeans) {
  struct Case {
    std::string card;
    const char *keyword;
    const char *value;
    int raw;
    int quality;
  };
  // The raw value comes from the comment, as hexadecimal digits before an "x": "7530x" gives
  // 0x7530 = 30000, and the "e" of "exposure" gives 14 when no later "x" follows. Quality is 0
  // where the stored value is empty and 1 otherwise; a quoted '' of data type 0 is not empty, so
  // it gets 1.
  const Case cases[] = {
      {"OBJECT  = 'O''Hara  field  '   / a quote and blanks", "OBJECT", "O'Hara  field", 0, 1},
      {"GAIN    = 2.260000000000000E+02 / a real of 21 characters", "GAIN", "2.260000000000000E+02", 0, 1},
      {"DEC     = -0.16011853650000000D+07 / Fortran D24.17", "DEC", "-0.16011853650000000D+07", 0, 1},
      {"FLAGGED =                    T / a logical", "FLAGGED", "T", 0, 1},
      {"NCOMBINE=                   42 / an integer", "NCOMBINE", "42", 0, 1},
      {"UNDEF   =                      / an undefined value", "UNDEF", "", 0, 0},
      {"EMPTY   = ''                   / the empty string", "EMPTY", "", 0, 0},
      {"BLANKS  = '        '", "BLANKS", "", 0, 0},
      {"LEADING = '   leading blanks stay'", "LEADING", "   leading blanks stay", 0, 1},
      {"EXPTIME =                 30.0 / exposure time [s], raw in ms  7530x", "EXPTIME", "30.0", 0x7530, 1},
      {"EXPOSE  =                    3 / exposure time", "EXPOSE", "3", 14, 1},
      {"SLASHSTR= 'a / b'              / a slash inside the string", "SLASHSTR", "a / b", 0, 1},
      {"CPLX    = (1.5, -2.0)          / a complex pair", "CPLX", "(1.5, -2.0)", 0xc, 1},  // "comple" x
      {"FREE    = 42 / free format", "FREE", "42", 0, 1},
      {"NOSPACE =                    7/no blanks around the slash", "NOSPACE", "7", 0, 1},
      {"LOWER   = 1.5e3", "LOWER", "1.5e3", 0, 1},
      // Data type 0 is written as it stands: a string keeps its quotes, a number is as
      // any other.
      {"NOWID   = 'O''Hara  '         / kept quoted", "NOWID", "'O''Hara'", 0, 1},
      {"NOWIDE  = ''", "NOWIDE", "''", 0, 1},
      {"NOWIDN  =                  1.5", "NOWIDN", "1.5", 0, 1},
  };
  // Values are not reset between cases, so each case needs a keyword of its own; a repeated one
  // could pass on what an earlier case stored.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.card);
    fits.header = {c.card};
    EXPECT_EQ(KW_load_fits_values(3, 4), 1) << sink.dump();
    EXPECT_EQ(value(c.keyword, 4), c.value);
    EXPECT_EQ(raw(c.keyword, 4), c.raw);
    EXPECT_EQ(quality(c.keyword, 4), c.quality);
    EXPECT_EQ(raw(c.keyword, 4), values_file_raw(c.card)) << "the values file's raw-value rule";
  }
  // Each one-card header takes two calls of the FITS layer, one to count the cards and one to read
  // the card, and both must carry the handle 3 given to the loader. The values file comparison
  // adds no calls.
  EXPECT_EQ(fits.handles, std::vector<FITS_ID>(2 * std::size(cases), 3));
}

// An ampersand at the end of a string is a continuation mark only if a CONTINUE card with a string
// follows. Once parts have been joined, the mark on the last part is dropped too, unless the next
// card is a CONTINUE card without a usable string.
TEST_F(FitsValuesTest, LongStringsJoinTheirContinueCards) {
  struct Case {
    const char *what;
    Cards header;
    const char *keyword;
    const char *value;
    // Counts keywords and not cards: a string joined from three cards adds 1, and a FREE card in
    // the same header adds another.
    int stored;
    std::string warning;  // the one warning the read gives, or none
  };
  // The warning ends with the offending card as card80 gives it, so the expected text is this
  // prefix, that card and a newline.
  const std::string stops =
      "KW_load_fits_values: AMPER is a long string whose next CONTINUE card holds no string; it ends before that card: ";
  // Blanks before an ampersand matter between parts but not at the end: 'part one &' and 'part two
  // &' give "part one part two", with the inner blank kept and the last one gone. For data type 0
  // the parts are joined first and quoted afterwards, so 'it''s &' and 'long&' become 'it''s long'
  // in a single pair of quotes.
  const Case cases[] = {
      {"three parts, as CFITSIO writes them",
       {"LONGSTR = 'a string continued over CO&'", "CONTINUE  'NTINUE cards, an ampersand ending &'",
        "CONTINUE  'every part but the last'  / long"},
       "LONGSTR", "a string continued over CONTINUE cards, an ampersand ending every part but the last",
       1, ""},
      {"a long comment, as astropy writes it",
       {"LONGSTR = 'value &'", "CONTINUE  'part&'", "CONTINUE  '&' / a long", "CONTINUE  '' / comment"},
       "LONGSTR", "value part", 1, ""},
      {"a blank before the ampersand stays", {"LONGSTR = 'word &'", "CONTINUE  'next'"}, "LONGSTR", "word next", 1, ""},
      {"the last part's ampersand goes", {"LONGSTR = 'part one &'", "CONTINUE  'part two &'", "FREE    = 1"},
       "LONGSTR", "part one part two", 2, ""},
      {"so it does at the header's end", {"LONGSTR = 'part one &'", "CONTINUE  'part two &'"}, "LONGSTR",
       "part one part two", 1, ""},
      {"an ampersand without a CONTINUE card stays", {"AMPER   = 'ends in &'", "FREE    = 1"}, "AMPER", "ends in &", 2,
       ""},
      {"so it does at the header's end", {"FREE    = 1", "AMPER   = 'ends in &'"}, "AMPER", "ends in &", 2, ""},
      {"a CONTINUE card without a string stops it", {"AMPER   = 'ends in &'", "CONTINUE  42"}, "AMPER", "ends in &", 1,
       stops + kwtest::card80("CONTINUE  42") + "\n"},
      {"so does one with an unclosed string",
       {"AMPER   = 'begins &'", "CONTINUE  'goes on &'", "CONTINUE  'unclosed"}, "AMPER", "begins goes on &", 1,
       stops + kwtest::card80("CONTINUE  'unclosed") + "\n"},
      {"a string that does not end in an ampersand takes no CONTINUE card",
       {"AMPER   = 'whole'", "CONTINUE  'lone'"}, "AMPER", "whole", 1, ""},
      {"data type 0: the joined string in quotes",
       {"NOWIDL  = 'it''s &'", "CONTINUE  'long&'"}, "NOWIDL", "'it''s long'", 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases use the same keyword, so without the reset a value from the case before could
    // hide a failed load.
    KW_reset_values();
    sink.clear();
    fits.header = c.header;
    EXPECT_EQ(KW_load_fits_values(1, 0), c.stored) << sink.dump();
    EXPECT_EQ(value(c.keyword, 0), c.value);
    // Compares the complete list of warnings, so an extra or repeated one fails as well; an empty
    // expected text means that there must be none.
    EXPECT_EQ(sink.texts('W'), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << sink.dump();
    EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
  }
}

// An opening quote without its closing one makes no FITS string: the value is kept as
// it stands up to the first "/", the quote included, as astropy reads such a card
// once it has fixed it, and a warning says so.
TEST_F(FitsValuesTest, AnOpeningQuoteWithoutItsClosingOneIsKeptAsItStands) {
  struct Case {
    const char *card;
    const char *keyword;
    const char *value;
    const char *shown;  // the value as the warning shows it
  };
  // Doubled quotes stay doubled here, because the text is not decoded as a string: 'it''s open
  // keeps both, and only its trailing blanks go. For data type 0 the kept text is written as a
  // string again: the stray quote of 'open is doubled and a pair is put around it, which gives
  // '''open'. The warning still shows the text before that step.
  const Case cases[] = {
      {"BADSTR  = 'no closing quote", "BADSTR", "'no closing quote", "'no closing quote"},
      {"BADSTR  =   'no closing / a comment", "BADSTR", "'no closing", "'no closing"},
      {"BADSTR  = 'it''s open   ", "BADSTR", "'it''s open", "'it''s open"},
      {"BADSTR  = '", "BADSTR", "'", "'"},
      {"NOWIDE  = 'open / written as a string again", "NOWIDE", "'''open'", "'open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.card);
    KW_reset_values();
    sink.clear();
    // The second card shows that a broken string does not end the read: both values are stored and
    // counted.
    fits.header = {c.card, "FREE    = 5"};
    EXPECT_EQ(KW_load_fits_values(1, 0), 2) << sink.dump();
    EXPECT_EQ(value(c.keyword, 0), c.value);
    EXPECT_EQ(quality(c.keyword, 0), 1);
    EXPECT_EQ(value("FREE", 0), "5");
    EXPECT_EQ(sink.texts('W'), std::vector<std::string>{"KW_load_fits_values: " + std::string(c.keyword) +
                                                        " has a string without its closing quote; its value is kept "
                                                        "as it stands: " + c.shown + "\n"})
        << sink.dump();
    EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
  }
}

TEST_F(FitsValuesTest, CommentaryCardsAndUnknownNamesAreSkipped) {
  // NOEQUAL2=1 has its "=" in column 9 but no blank in column 10, so it is no value card. The
  // COMMENT card has both and its name is in the table, yet it is skipped as commentary. The GAIN
  // card after END is still read, since this loader goes by the number of cards the FITS layer
  // reports.
  fits.header = {"COMMENT = 'not a value: COMMENT is commentary'",
                 "HISTORY written by CFITSIO",
                 "        a blank-name card",
                 "CONTINUE  'a lone continuation'",
                 "HIERARCH ESO DET GAIN = 1.5",
                 "NOEQUALS  1 / no value indicator in columns 9 and 10",
                 "NOEQUAL2=1",
                 "AIRMASS =                 1.23 / not in the table",
                 "END",
                 "GAIN    =                  1.5",
                 "GAIN 2  =                  9.9 / a blank inside: no name of the table"};
  EXPECT_EQ(KW_load_fits_values(1, 2), 1) << sink.dump();
  EXPECT_EQ(value("GAIN", 2), "1.5");
  // A keyword without a record reads back as its table default, "d_" and its name, so this tells a
  // skipped card from one stored with an empty value.
  for (const char *keyword : {"COMMENT", "HISTORY", "NOEQUALS", "NOEQUAL2"}) {
    EXPECT_EQ(value(keyword, 2), std::string("d_") + keyword) << keyword << ": no record was made";
  }
  EXPECT_TRUE(sink.has_exact('D', "No such keyword: AIRMASS\n")) << sink.dump();
  EXPECT_TRUE(sink.has_exact('D', "No such keyword: GAIN 2\n")) << sink.dump();
  // The two are AIRMASS and GAIN 2; a higher count would mean that commentary or cards without a
  // value indicator had reached the keyword lookup.
  EXPECT_EQ(sink.count('D', "No such keyword"), 2) << "commentary cards are no lookups\n" << sink.dump();
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
  EXPECT_EQ(sink.texts('W'), std::vector<std::string>{}) << sink.dump();
}

// Two parts of 66 characters, each short enough for one card, join to 132; the value is cut to 99
// with a warning, still counts as stored, and the next card is read as usual.
TEST_F(FitsValuesTest, LongValuesAreReported) {
  const std::string long_part(70, 'x');
  fits.header = {"LONGSTR = '" + long_part.substr(0, 66) + "&'",
                 "CONTINUE  '" + long_part.substr(0, 66) + "'",
                 "FREE    = 5"};
  EXPECT_EQ(KW_load_fits_values(1, 0), 2) << sink.dump();
  EXPECT_EQ(value("LONGSTR", 0), std::string(99, 'x'));
  EXPECT_TRUE(sink.has('W', "KW_set_value: Maximum keyword length exceeded")) << sink.dump();
  EXPECT_EQ(value("FREE", 0), "5");
}

// Groups run up to 399, so 400 is the first number refused at the upper end.
TEST_F(FitsValuesTest, GroupNumbersAsTheSettersTakeThem) {
  fits.header = {"FREE    = 5"};
  EXPECT_EQ(KW_load_fits_values(1, 399), 1);
  EXPECT_EQ(value("FREE", 399), "5");
  EXPECT_EQ(KW_load_fits_values(1, -2), 1) << "negative group numbers are stored as the setters store them";
  EXPECT_EQ(value("FREE", -2), "5");
  // Clears the count left by the two successful loads, so that the check below sees the refused
  // call alone.
  fits.calls = 0;
  EXPECT_EQ(KW_load_fits_values(1, 400), -1);
  EXPECT_TRUE(sink.has('E', "KW_load_fits_values: group 400 is out of range")) << sink.dump();
  EXPECT_EQ(fits.calls, 0) << "nothing is read for a group that cannot be stored";
}

TEST_F(FitsValuesTest, FailedReadsStoreNothing) {
  struct Case {
    const char *what;
    // Calls are counted from 1: the first counts the cards and call n + 1 reads card n, so a
    // failure at card 3 is call 4.
    int failing_call;
    const char *message;
  };
  const Case cases[] = {
      {"counting the cards", 1, "Error counting the cards of the current header: FITS error: 108: recorded failure"},
      {"reading the third card", 4, "Error reading card 3 of the current header: FITS error: 108: recorded failure"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set("FREE", 0, "before", 7);
    sink.clear();
    // In the second case FREE and GAIN have been read without error before the third card fails.
    // That FREE keeps "before" and GAIN its default shows that storing starts only after the whole
    // header has been read.
    fits.header = {"FREE    = 5", "GAIN    = 1.5", "DEC     = 2.5"};
    fits.fail_on_call(c.failing_call);
    EXPECT_EQ(KW_load_fits_values(1, 0), -1);
    EXPECT_TRUE(sink.has('E', c.message)) << sink.dump();
    EXPECT_EQ(value("FREE", 0), "before");
    EXPECT_EQ(raw("FREE", 0), 7);
    EXPECT_EQ(value("GAIN", 0), "d_GAIN");
  }
}

}  // namespace

namespace {

// Headers held in memory give the values the same cards give through the FITS layer,
// and a product's headers load all or nothing.
class CardValuesTest : public FitsValuesTest {
 protected:
  // Cards lie end to end with no separator, so the loader finds them by their fixed length and
  // takes their number as an argument. Keep the returned string in a variable while its data()
  // pointer is in use.
  static std::string memory(const Cards &cards) {
    std::string text;
    for (const std::string &card : cards) text += kwtest::card80(card);
    return text;
  }
};

TEST_F(CardValuesTest, CardsInMemoryStoreWhatAFilesCardsStore) {
  const Cards header = {"OBJECT  = 'O''Hara  field  '   / a quote and blanks",
                        "LONGSTR = 'first part &'",
                        "CONTINUE  'second'",
                        "EXPTIME =                 30.0 / exposure time [s], raw in ms  7530x",
                        "NOWID   = 'raw.fits'",
                        "COMMENT   OBJECT  = 'a comment card'",
                        "UNKNOWN =                    1",
                        "END",
                        "GAIN    =                  2.0 / after END: not read"};
  // The file side gets the first seven cards only, because the FITS loader does not stop at END
  // and would store GAIN. Four values result: OBJECT, LONGSTR with its CONTINUE card, EXPTIME and
  // NOWID; the comment and the unknown name add none.
  fits.header = Cards(header.begin(), header.begin() + 7);
  ASSERT_EQ(KW_load_fits_values(1, 2), 4) << sink.dump();
  const char *names[] = {"OBJECT", "LONGSTR", "EXPTIME", "NOWID", "GAIN"};
  std::vector<std::string> from_file;
  for (const char *name : names) from_file.push_back(value(name, 2) + "/" + std::to_string(raw(name, 2)));
  // Both loads go to group 2, so the first one's values must be gone before the second can prove
  // anything.
  KW_reset_values();
  const std::string text = memory(header);
  // All nine cards are passed, including those from END on; the count must still be 4, as END
  // stops the read here.
  EXPECT_EQ(KW_load_card_values(text.data(), static_cast<int>(header.size()), 2), 4) << sink.dump();
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(value(names[i], 2) + "/" + std::to_string(raw(names[i], 2)), from_file[i]) << names[i];
  EXPECT_EQ(value("LONGSTR", 2), "first part second");
  EXPECT_EQ(value("GAIN", 2), "d_GAIN");
}

TEST_F(CardValuesTest, RefusedArgumentsStoreNothing) {
  const std::string text = memory({"FREE    = 5"});
  set("FREE", 0, "before", 7);
  EXPECT_EQ(KW_load_card_values(text.data(), 1, 400), -1);
  EXPECT_TRUE(sink.has('E', "KW_load_card_values: group 400 is out of range")) << sink.dump();
  EXPECT_STREQ(KW_last_error(), "KW_load_card_values: group 400 is out of range");
  // A negative group is refused here, unlike in KW_load_fits_values, which accepts -2.
  EXPECT_EQ(KW_load_card_values(text.data(), 1, -1), -1);
  EXPECT_EQ(KW_load_card_values(nullptr, 1, 0), -1);
  EXPECT_EQ(KW_load_card_values(text.data(), -1, 0), -1);
  EXPECT_EQ(value("FREE", 0), "before");
  // A count of 0 is a valid empty header and returns 0, not the -1 of a refusal.
  EXPECT_EQ(KW_load_card_values(text.data(), 0, 0), 0) << "no card, no value";
}

TEST_F(CardValuesTest, AProductLoadsEveryHeaderOrNone) {
  const std::string primary = memory({"FREE    = 1", "GAIN    = 1.5"});
  const std::string image = memory({"FREE    = 2"});
  // The third entry is null and comes into play only when three headers are announced, which makes
  // one array serve both the good and the failing load.
  const char *headers[] = {primary.data(), image.data(), nullptr};
  const int counts[] = {2, 1, 0};
  int stored[KW_MAX_GROUPS] = {};
  // Returns the number of headers, while stored[i] receives the number of values from header i.
  // Header i fills group i, so FREE is "2" in group 1.
  EXPECT_EQ(KW_load_product_values(headers, counts, 2, "p.fits", stored), 2);
  EXPECT_EQ(stored[0], 2);
  EXPECT_EQ(stored[1], 1);
  EXPECT_EQ(value("FREE", 1), "2");

  set("FREE", 0, "before", 7);
  sink.clear();
  // Headers 0 and 1 are good and would set FREE to "1" in group 0; the null header 2 fails the
  // whole load, and both value and raw value must be the ones set just before.
  EXPECT_EQ(KW_load_product_values(headers, counts, 3, "p.fits", stored), -1);
  EXPECT_TRUE(sink.has('E', "Cannot read the values of header 2 of p.fits")) << sink.dump();
  EXPECT_EQ(value("FREE", 0), "before") << "the values are as they were";
  EXPECT_EQ(raw("FREE", 0), 7);
  // Without a file name the message speaks of "headers in memory" instead.
  EXPECT_EQ(KW_load_product_values(nullptr, counts, 1, nullptr, stored), -1);
  EXPECT_TRUE(sink.has('E', "Cannot read the values of headers in memory: no headers given")) << sink.dump();

  // More than 400 headers: the first 400, with a warning.
  std::vector<const char *> many(KW_MAX_GROUPS + 2, image.data());
  std::vector<int> ones(many.size(), 1);
  sink.clear();
  // The array for the stored counts is optional: null is accepted. The return value is the 400
  // headers used, not the 402 given.
  EXPECT_EQ(KW_load_product_values(many.data(), ones.data(), static_cast<int>(many.size()), "big.fits", nullptr),
            KW_MAX_GROUPS);
  EXPECT_TRUE(sink.has('W', "big.fits has 402 headers; values are read from the first 400 only")) << sink.dump();
  // Group 399 is the last one there is, so its value shows that the limit does not cut off one
  // header too many.
  EXPECT_EQ(value("FREE", 399), "2");
}

}  // namespace
