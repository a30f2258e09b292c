// The rules that hold values against their definitions: texts against their types,
// what the card writer makes of them, values real FITS writers make, and the findings
// of a header about to be written, each with its rule's code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checks/header_verify.h"
#include "support/real_writers.h"
#include "writers/cards.h"

namespace {

namespace v = kw::checks;

const std::string kNone = "";  // expected: no problem

// Gives an empty text for no problem, so one comparison checks both whether a problem is found and
// how it is worded. A problem with an empty text would look like none here; code_of tells the two
// apart where a test calls it too.
std::string text_of(const v::MaybeProblem &p) { return p ? p->text : kNone; }
// The code of the rule, 0 for no problem.
int code_of(const v::MaybeProblem &p) { return p ? p->rule.code : 0; }

const std::string kNowidth =
    "no FITS value (a number, T or F, or a quoted string), and a C type without width writes it as it stands";

// Takes bare texts, before the card writer adds quotes. "a long value" has 12 characters against a
// width of 8 and gets rule 106. 67 x and a quote are 68 characters, within the width of 68, but
// the quote is doubled in the card, which makes 69 and gets rule 105. 1e9999 is a number, only too
// large for a double, so it gets 103 and not 102.
TEST(CardValue, TextsAgainstTheirTypes) {
  const struct {
    // One of the KW_TYPE_ constants, or a positive number for a string of that declared width.
    int datatype;
    std::string value;
    std::string problem;
    int rule;
  } cases[] = {
      {KW_TYPE_INTEGER, "42", kNone, 0},
      {KW_TYPE_INTEGER, "   -7", kNone, 0},
      {KW_TYPE_INTEGER, "+5", kNone, 0},
      {KW_TYPE_INTEGER, "3.5", "not an integer", 101},
      {KW_TYPE_INTEGER, "1e3", "not an integer", 101},
      {KW_TYPE_INTEGER, "abc", "not an integer", 101},
      {KW_TYPE_REAL4, "30.0", kNone, 0},
      {KW_TYPE_REAL4, "5", kNone, 0},
      {KW_TYPE_REAL4, "1e-3", kNone, 0},
      {KW_TYPE_REAL8, "1.5D3", kNone, 0},
      {KW_TYPE_REAL8, ".5", kNone, 0},
      {KW_TYPE_REAL8, "5.", kNone, 0},
      {KW_TYPE_REAL4, "abc", "not a number; the card gets 0.0", 102},
      {KW_TYPE_REAL8, "12abc", "not a number; the card gets 12.0", 102},
      {KW_TYPE_REAL8, "1.2.3", "not a number; the card gets 1.2.3", 102},
      {KW_TYPE_REAL8, "1e", "not a number; the card gets 1.0E", 102},
      {KW_TYPE_REAL8, "1e9999", "not a finite number; the card gets no value", 103},
      {KW_TYPE_REAL4, "nan", "not a finite number; the card gets no value", 103},
      {KW_TYPE_LOGICAL, "T", kNone, 0},
      {KW_TYPE_LOGICAL, "  F", kNone, 0},
      {KW_TYPE_LOGICAL, "yes", "not T or F", 104},
      {KW_TYPE_LOGICAL, "t", "not T or F", 104},
      {8, "NGC 891", kNone, 0},
      {8, "O'HARA", kNone, 0},
      {8, "a long value", "12 characters, more than its declared width of 8", 106},
      {68, std::string(68, 'x'), kNone, 0},
      {68, std::string(67, 'x') + "'", "cut to 68 characters in its card (it has 69 with its quotes doubled)", 105},
      {8, "tab\there", "holds the character code 9, which no FITS card may hold", 107},
      {KW_TYPE_NOWIDTH, "17", kNone, 0},
      {KW_TYPE_NOWIDTH, "1.5E3", kNone, 0},
      {KW_TYPE_NOWIDTH, "T", kNone, 0},
      {KW_TYPE_NOWIDTH, "'as it stands'", kNone, 0},
      {KW_TYPE_NOWIDTH, "'O''HARA'", kNone, 0},
      {KW_TYPE_NOWIDTH, "1.5e3", kNowidth, 108},
      {KW_TYPE_NOWIDTH, "NGC 891", kNowidth, 108},
      {KW_TYPE_NOWIDTH, "'open", kNowidth, 108},
      {KW_TYPE_NOWIDTH, "'a' b", kNowidth, 108},
      // Blank values are the business of missing_value; commentary has no value.
      {KW_TYPE_REAL4, "   ", kNone, 0},
      {KW_TYPE_LOGICAL, "", kNone, 0},
      {KW_TYPE_COMMENT, "anything at all", kNone, 0},
  };
  // EXPECT does not end the test, so one run shows all the rows that fail.
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::card_value(c.datatype, c.value)), c.problem) << c.datatype << " '" << c.value << "'";
    EXPECT_EQ(code_of(v::card_value(c.datatype, c.value)), c.rule) << c.datatype << " '" << c.value << "'";
  }
}

TEST(ColumnValue, RealColumnsHoldWhatTheTextScansAs) {
  const struct {
    int datatype;
    const char *value;
    std::string problem;
  } cases[] = {
      {KW_TYPE_REAL4, "30.0", kNone},
      {KW_TYPE_REAL8, " -1.25e2 ", kNone},
      {KW_TYPE_REAL8, "nan", kNone},  // NaN is what the column is to hold
      {KW_TYPE_REAL4, "abc", "not a number; its column holds NaN"},
      {KW_TYPE_REAL8, "", "not a number; its column holds NaN"},
      {KW_TYPE_REAL8, "1.5D3", "only '1.5' of it is a number; its column holds 1.5"},
      {KW_TYPE_INTEGER, "abc", kNone},  // the raw value, not the text
      {KW_TYPE_LOGICAL, "yes", kNone},
      {12, "", kNone},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::column_value(c.datatype, c.value)), c.problem) << c.datatype << " '" << c.value << "'";
  }
}

// The optional flag picks the first half of the message, and the type picks what the card gets
// instead, such as 0, F or a blank string. Two spaces count as missing, a single tab does not. An
// optional keyword may stay blank.
TEST(MissingValue, BlankValuesOfKeywordsThatAreNotOptional) {
  const struct {
    int datatype;
    int optional;
    const char *value;
    std::string problem;
  } cases[] = {
      {KW_TYPE_INTEGER, KW_REQUIRED, "", "required, but has neither a value nor a default; the card gets 0"},
      {KW_TYPE_REAL4, KW_REQUIRED, "  ", "required, but has neither a value nor a default; the card gets 0.000000"},
      {KW_TYPE_REAL8, KW_FIXED, "", "fixed, but its default is blank; the card gets 0.000000000000E+00"},
      {KW_TYPE_LOGICAL, KW_REQUIRED, "", "required, but has neither a value nor a default; the card gets F"},
      {20, KW_REQUIRED, "", "required, but has neither a value nor a default; the card gets a blank string"},
      {KW_TYPE_NOWIDTH, KW_REQUIRED, "", "required, but has neither a value nor a default; the card gets no value"},
      {KW_TYPE_INTEGER, KW_OPTIONAL, "", kNone},
      {KW_TYPE_COMMENT, KW_REQUIRED, "", kNone},
      {KW_TYPE_INTEGER, KW_REQUIRED, "5", kNone},
      {KW_TYPE_INTEGER, KW_REQUIRED, "\t", kNone},  // a tab is a value to the writer
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::missing_value(c.datatype, c.optional, c.value)), c.problem)
        << c.datatype << "/" << c.optional << " '" << c.value << "'";
  }
}

// Eight characters are the limit, so "12345678" still passes. "LONGKEYWORD1" keeps its first 8, so
// two long names that agree in these would end up as the same card name.
TEST(CardName, NamesLongerThanACardHolds) {
  EXPECT_EQ(text_of(v::card_name("EXPTIME")), kNone);
  EXPECT_EQ(text_of(v::card_name("12345678")), kNone);
  EXPECT_EQ(text_of(v::card_name("LONGKEYWORD1")), "a name of 12 characters; its card cuts it to LONGKEYW");
}

// Takes the value field as it stands in a card, so a string must bring its quotes: 42 under a
// width of 8 is no string. The width counts what is between the quotes, 12 for 'a long value' and
// not 14. Blanks before a number or after a closing quote do no harm. Of a character in UTF-8 the
// first byte is reported, here 0xC3, which is 195.
TEST(FitsValue, CardValueFieldsAgainstTheirTypes) {
  const struct {
    int datatype;
    const char *field;
    std::string problem;
    int rule;
  } cases[] = {
      {KW_TYPE_INTEGER, "                  42", kNone, 0},
      {KW_TYPE_INTEGER, "42.0", "not an integer", 204},
      {KW_TYPE_REAL4, "30.0", kNone, 0},
      {KW_TYPE_REAL8, "-0.16011853650000000D+07", kNone, 0},
      {KW_TYPE_REAL8, "42", kNone, 0},
      {KW_TYPE_REAL8, "abc", "not a number", 205},
      {KW_TYPE_REAL4, "'30.0'", "a string where real (R4) is asked for", 207},
      {KW_TYPE_LOGICAL, "T", kNone, 0},
      {KW_TYPE_LOGICAL, "'T'", "a string where logical is asked for", 207},
      {KW_TYPE_LOGICAL, "1", "not T or F", 206},
      {8, "'NGC 891 '", kNone, 0},
      {8, "'O''HARA'", kNone, 0},
      {8, "'a long value'", "12 characters, more than its declared width of 8", 210},
      {8, "'padded  '          ", kNone, 0},
      {8, "42", "not a string, where string of 8 characters is asked for", 208},
      {8, "'unclosed", "not a well-formed string", 209},
      {8, "'tab\there'", "holds the character code 9, which no FITS card may hold", 211},
      {KW_TYPE_NOWIDTH, "'caf\xc3\xa9'", "holds the character code 195, which no FITS card may hold", 211},
      {KW_TYPE_NOWIDTH, "17", kNone, 0},
      {KW_TYPE_NOWIDTH, "'text'", kNone, 0},
      {KW_TYPE_NOWIDTH, "text", "no FITS value (a number, T or F, or a quoted string)", 212},
      {KW_TYPE_REAL4, "", kNone, 0},  // an undefined value
      {KW_TYPE_COMMENT, "'x'", kNone, 0},
  };
  // Brackets mark the ends of the field in the message, because a field may have quotes of its
  // own.
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::fits_value(c.datatype, c.field)), c.problem) << c.datatype << " [" << c.field << "]";
    EXPECT_EQ(code_of(v::fits_value(c.datatype, c.field)), c.rule) << c.datatype << " [" << c.field << "]";
  }
}

// The name is put in upper case, without the blanks before it, and cut to 18 characters: of the 25
// in "A_VERY_LONG_COLUMN_NAME_1" the part up to COLUMN is left. An empty comment gives an empty
// name.
TEST(ColumnName, FirstWordOfTheCommentAsItsTtypeCardHoldsIt) {
  EXPECT_EQ(v::column_name("EXPTIME s exposure time"), "EXPTIME");
  EXPECT_EQ(v::column_name("  mjd d modified Julian date"), "MJD");
  EXPECT_EQ(v::column_name("A_VERY_LONG_COLUMN_NAME_1 _ x"), "A_VERY_LONG_COLUMN");
  EXPECT_EQ(v::column_name(""), "");
}

// Every value CFITSIO, astropy and Fortran programs write is valid for the type it is
// loaded under, as a value text and as the value field of the card kw writes from it.
TEST(RealWriters, TheirValuesPassAsTextsAndAsWrittenCards) {
  std::vector<kwtest::WrittenValue> values = kwtest::cfitsio_values();
  for (auto &a : kwtest::astropy_values(KW_PYTHON)) values.push_back(a);
  values.push_back({"FORTRAN", KW_TYPE_REAL8, kwtest::fortran_d(-1601185.365, 17), true, -1601185.365, "Fortran"});
  // The loop below would pass on an empty list, so the test stops here if the helpers give too few
  // values. One value is the Fortran one, so at least ten must come from the two libraries.
  ASSERT_GT(values.size(), 10u);
  for (const auto &w : values) {
    EXPECT_EQ(text_of(v::card_value(w.datatype, w.text)), kNone) << w.source << ": " << w.text;
    kw::fits::Card card;
    kw::fits::build_card({1, w.key.c_str(), w.text.c_str(), "comment", w.datatype, KW_REQUIRED}, card);
    // Skips the eight columns of the name and the "= " after it, so the field starts where a FITS
    // value does.
    std::string field(card.text + 10);
    // Cuts the comment off at the first " / ", so this suits only values without that sequence
    // inside. With no match the whole rest of the card stays. Blanks left before the slash do not
    // matter to fits_value.
    field = field.substr(0, field.find(" / "));
    EXPECT_EQ(text_of(v::fits_value(w.datatype, field)), kNone) << w.source << ": " << card.text;
  }
}

// A value that plainly passes is one the full checks find nothing in, under every type;
// and the common texts of each type, those of real writers included, do pass plainly.
TEST(PlainlyPasses, OnlyWhatTheFullChecksPass) {
  // The plain numbers are string widths. 70 is more than one card can hold: 80 columns less 10 for
  // the name and "= " and 2 for the quotes leave 68.
  const int types[] = {KW_TYPE_INTEGER, KW_TYPE_REAL4, KW_TYPE_REAL8, KW_TYPE_LOGICAL, KW_TYPE_NOWIDTH, 1, 8, 20, 68, 70};
  // False need not mean that a value is wrong, only that it needs the full checks: "5" is a valid
  // real, and O'HARA fits a width of 8. The text of a real may have 200 characters, blanks
  // included: 199 digits and a point pass, one digit more does not, and 194 blanks before the 7
  // characters of 1.5E+02 make 201. A string of 69 is turned down even under a width of 70.
  const struct {
    int datatype;
    std::string value;
    bool plain;  // expected of plainly_passes
  } cases[] = {
      {KW_TYPE_INTEGER, "               19421", true},
      {KW_TYPE_INTEGER, "-7", true},
      {KW_TYPE_INTEGER, "+5  ", true},
      {KW_TYPE_INTEGER, "4 2", false},
      {KW_TYPE_INTEGER, "+", false},
      {KW_TYPE_INTEGER, "3.5", false},
      {KW_TYPE_REAL8, "  2.439830000000E+02", true},
      {KW_TYPE_REAL8, "-1.5D-3", true},
      {KW_TYPE_REAL4, "  -0.5   ", true},
      {KW_TYPE_REAL8, ".5", true},
      {KW_TYPE_REAL8, "5.", true},
      {KW_TYPE_REAL8, "1.E05", true},
      {KW_TYPE_REAL8, "5", false},
      {KW_TYPE_REAL8, ".", false},
      {KW_TYPE_REAL8, "1.5e3", false},
      {KW_TYPE_REAL8, "1.5E", false},
      {KW_TYPE_REAL8, "1.5E999", false},
      {KW_TYPE_REAL8, "1.5E+-2", false},
      {KW_TYPE_REAL8, "1.5E2 ", false},
      {KW_TYPE_REAL8, "1.5 E2", false},
      {KW_TYPE_REAL8, "+-1.5", false},
      {KW_TYPE_REAL8, "1.2.3", false},
      {KW_TYPE_REAL8, std::string(199, '1') + ".", true},
      {KW_TYPE_REAL8, std::string(200, '1') + ".", false},
      {KW_TYPE_REAL8, std::string(150, ' ') + "1.5E+02", true},
      {KW_TYPE_REAL8, std::string(194, ' ') + "1.5E+02", false},
      {KW_TYPE_LOGICAL, " T ", true},
      {KW_TYPE_LOGICAL, "F", true},
      {KW_TYPE_LOGICAL, "TF", false},
      {KW_TYPE_LOGICAL, "t", false},
      {8, "NGC 891", true},
      {8, "  flat", true},
      {8, "12345678", true},
      {8, "123456789", false},
      {8, "O'HARA", false},
      {8, "tab\there", false},
      {8, "caf\xc3\xa9", false},
      {68, std::string(68, 'x'), true},
      {70, std::string(69, 'x'), false},
      {KW_TYPE_NOWIDTH, "1", false},
      {8, "   ", false},
      {KW_TYPE_INTEGER, "", false},
  };
  std::vector<std::string> values;
  for (const auto &c : cases) {
    EXPECT_EQ(v::plainly_passes(c.datatype, c.value), c.plain) << c.datatype << " [" << c.value << "]";
    values.push_back(c.value);
  }
  std::vector<kwtest::WrittenValue> written = kwtest::cfitsio_values();
  for (auto &a : kwtest::astropy_values(KW_PYTHON)) written.push_back(a);
  for (const auto &w : written) {
    // Reals with a point and an exponent of at most two digits, and integers.
    const std::size_t letter = w.text.find_first_of("ED");
    // The difference counts from the exponent letter to the end: "E+02" is 4 characters, "E+100"
    // is 5. Reals without a point are left out, since plainly_passes turns them down. A value
    // outside this form may pass plainly or not; nothing is expected of it here.
    const bool plain_form = w.datatype == KW_TYPE_INTEGER ||
                            ((w.datatype == KW_TYPE_REAL4 || w.datatype == KW_TYPE_REAL8) &&
                             w.text.find('.') != std::string::npos &&
                             (letter == std::string::npos || w.text.size() - letter <= 4));
    if (plain_form) {
      EXPECT_TRUE(v::plainly_passes(w.datatype, w.text)) << w.source << ": " << w.text;
    }
    values.push_back(w.text);
  }
  // Tries each text under all ten types, also those it was not written for: "12345678" is a string
  // in its row, but is tried as an integer and as a string of width 1 too.
  for (const std::string &value : values) {
    for (int datatype : types) {
      if (!v::plainly_passes(datatype, value)) continue;
      // A blank text that passed plainly would be caught here, since missing_value reports it for
      // required and fixed keywords. That is why the blank rows above expect false.
      for (int optional : {KW_REQUIRED, KW_OPTIONAL, KW_FIXED})
        EXPECT_EQ(text_of(v::missing_value(datatype, optional, value)), kNone) << datatype << " [" << value << "]";
      EXPECT_EQ(text_of(v::card_value(datatype, value)), kNone) << datatype << " [" << value << "]";
    }
  }
}

}  // namespace

namespace {

// Dates of the FITS standard's forms and texts that are none, as rule 116 holds them.
TEST(DateValue, TheStandardsFormsAndTheirFields) {
  // A text of the wrong shape gets just this. One of the right shape with a field out of range
  // gets a colon and the field at fault added, and a time zone gets its own addition.
  const std::string forms = "not a date of the FITS standard's forms YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...]";
  // The day is held against its month and year: 1900 is divisible by 100 but not by 400 and has no
  // February 29, while 2000 has one. A year of five digits needs a sign, so "+12026-01-01" passes
  // and "12026-01-01" does not.
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"2026-12-20", kNone},
      {"2026-12-20T20:01:12", kNone},
      {"2026-12-20T20:01:12.5", kNone},
      {"2026-12-20T20:01:12.123456789", kNone},
      {"2024-02-29", kNone},                 // a leap year
      {"2000-02-29", kNone},                 // divisible by 400
      {"2016-12-31T23:59:60", kNone},        // a leap second
      {"+12026-01-01", kNone},               // a sign and five digits
      {"-0044-03-15", kNone},
      {"", kNone},                           // no value: the other rules say what it gets
      {"2023-02-29", forms + ": month 2 of 2023 has no day 29"},
      {"1900-02-29", forms + ": month 2 of 1900 has no day 29"},
      {"2026-13-01", forms + ": there is no month 13"},
      {"2026-00-10", forms + ": there is no month 0"},
      {"2026-04-31", forms + ": month 4 of 2026 has no day 31"},
      {"2026-12-20T24:00:00", forms + ": there is no time 24:00:00"},
      {"2026-12-20T20:61:00", forms + ": there is no time 20:61:00"},
      {"2026-12-20T20:01:12Z", forms + ": a time zone is no part of a FITS date (its times are those of TIMESYS, "
                                       "UTC by default)"},
      {"2026-12-20T20:01:12+01:00", forms + ": a time zone is no part of a FITS date (its times are those of "
                                            "TIMESYS, UTC by default)"},
      {"2026-12-20T20:01", forms},
      {"2026-12-20 20:01:12", forms},
      {"2026-12-20T20:01:12.", forms},
      {"26-12-20", forms},
      {"12026-01-01", forms},  // five digits without a sign
      {" 2026-12-20", forms},  // a leading blank is part of a FITS string
      {"2026/12/20", forms},
      {"today", forms},
      {"20/12/26", "the DD/MM/YY form, which the FITS standard deprecates (it names years 1900 to 1999 only); "
                   "write YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...]"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::date_text(c.text)), c.problem) << "'" << c.text << "'";
    // The rows have no code of their own: where a problem is expected the code must be 116,
    // otherwise 0.
    EXPECT_EQ(code_of(v::date_text(c.text)), c.problem.empty() ? 0 : 116) << c.text;
  }
}

// Which keywords hold dates, and their values as the card writer writes them: a string
// of declared width without its trailing blanks, a C type only as a quoted string.
TEST(DateValue, KeywordsAndTheirTypes) {
  // In the rows that expect true the name starts with DATE, has at most 8 characters, and the type
  // is a string or has no width. UPDATE only ends in DATE, and DATE-OBS as a real holds a number.
  const struct {
    std::string name;
    int datatype;
    bool date;
  } names[] = {
      {"DATE", 20, true},       {"DATE-OBS", 19, true}, {"DATE-BEG", KW_TYPE_NOWIDTH, true},
      {"DATE-AVG", 30, true},   {"DATE-END", 30, true}, {"DATEREF", 20, true},
      {"DATE-OBS", KW_TYPE_REAL8, false},  {"DATE", KW_TYPE_INTEGER, false}, {"MJD-OBS", 20, false},
      {"UPDATE", 20, false},    {"DAT", 20, false},    {"DATEOBSXX", 20, false},  // 9 characters: no card name
  };
  for (const auto &n : names) EXPECT_EQ(v::is_date_keyword(n.name, n.datatype), n.date) << n.name << " " << n.datatype;
  // This asks a narrower question than is_date_keyword: DATEREF counts as a date keyword above,
  // but not as a standard date.
  EXPECT_TRUE(v::is_standard_date("DATE-AVG"));
  EXPECT_FALSE(v::is_standard_date("DATEREF"));
  // The three blanks after the date are dropped before it is judged. A blank in front is kept, and
  // date_text turns that down.
  EXPECT_EQ(code_of(v::date_value(20, "2026-12-20   ")), 0);
  EXPECT_EQ(code_of(v::date_value(20, "2026-12-32")), 116);
  // The quotes must come off before the date is judged, otherwise the valid date on the next line
  // would fail as well.
  EXPECT_EQ(code_of(v::date_value(KW_TYPE_NOWIDTH, "'2026-12-32'")), 116);
  EXPECT_EQ(code_of(v::date_value(KW_TYPE_NOWIDTH, "'2026-12-20T01:02:03'")), 0);
  EXPECT_EQ(code_of(v::date_value(KW_TYPE_NOWIDTH, "2026")), 0);  // no string: the C type's own rule
}

}  // namespace
