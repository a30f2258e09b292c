// The value checks of kwtool: texts against their types, what the card writer makes
// of them, values real FITS writers make, and the findings of a header about to be
// written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/real_writers.h"
#include "support/writer_fixture.h"
#include "validate.h"
#include "writers/cards.h"

namespace {

namespace v = kwtool::validate;
using Problem = std::optional<std::string>;

const std::string kNone = "";  // expected: no problem

// Turns "no problem" into an empty string, so a table row can hold its expected result as one
// plain string and a failed comparison prints both texts. A check that returned a problem with an
// empty text would therefore look the same as a pass.
std::string text_of(const Problem &p) { return p ? *p : kNone; }

// The text card_value gives for a value without width. fits_value words the same fault without the
// part after the comma, so the two expectations can't share this constant.
const std::string kNowidth =
    "no FITS value (a number, T or F, or a quoted string), and a C type without width writes it as it stands";

// Widthless values are held to a stricter form than typed ones, because they reach the card as
// they stand: "1e-3" passes as a real, while "1.5e3" with its small e fails without a type. The
// typed reals that fail show how the writer salvages them: "12abc" becomes 12.0, and "1.2.3" goes
// through unchanged.
TEST(CardValue, TextsAgainstTheirTypes) {
  const struct {
    // Either a KW_TYPE_ constant or, for a string, its declared width as a plain number, so 8
    // means a string of up to 8 characters.
    int datatype;
    // Two limits apply to strings: the declared width counts the characters of the text, while the
    // card's room of 68 counts quotes doubled. The text of 67 x and one quote has 68 characters
    // and meets its width of 68, but doubling the quote makes 69, so it is cut.
    std::string value;
    // Compared in full, wording included, so a reworded message in the checks has to be changed
    // here as well.
    std::string problem;
  } cases[] = {
      {KW_TYPE_INTEGER, "42", kNone},
      {KW_TYPE_INTEGER, "   -7", kNone},
      {KW_TYPE_INTEGER, "+5", kNone},
      {KW_TYPE_INTEGER, "3.5", "not an integer"},
      {KW_TYPE_INTEGER, "1e3", "not an integer"},
      {KW_TYPE_INTEGER, "abc", "not an integer"},
      {KW_TYPE_REAL4, "30.0", kNone},
      {KW_TYPE_REAL4, "5", kNone},
      {KW_TYPE_REAL4, "1e-3", kNone},
      {KW_TYPE_REAL8, "1.5D3", kNone},
      {KW_TYPE_REAL8, ".5", kNone},
      {KW_TYPE_REAL8, "5.", kNone},
      {KW_TYPE_REAL4, "abc", "not a number; the card gets 0.0"},
      {KW_TYPE_REAL8, "12abc", "not a number; the card gets 12.0"},
      {KW_TYPE_REAL8, "1.2.3", "not a number; the card gets 1.2.3"},
      {KW_TYPE_REAL8, "1e", "not a number; the card gets 1.0E"},
      {KW_TYPE_REAL8, "1e9999", "not a finite number; the card gets no value"},
      {KW_TYPE_REAL4, "nan", "not a finite number; the card gets no value"},
      {KW_TYPE_LOGICAL, "T", kNone},
      {KW_TYPE_LOGICAL, "  F", kNone},
      {KW_TYPE_LOGICAL, "yes", "not T or F"},
      {KW_TYPE_LOGICAL, "t", "not T or F"},
      {8, "NGC 891", kNone},
      {8, "O'HARA", kNone},
      {8, "a long value", "12 characters, more than its declared width of 8"},
      {68, std::string(68, 'x'), kNone},
      {68, std::string(67, 'x') + "'", "cut to 68 characters in its card (it has 69 with its quotes doubled)"},
      {8, "tab\there", "holds the character code 9, which no FITS card may hold"},
      {KW_TYPE_NOWIDTH, "17", kNone},
      {KW_TYPE_NOWIDTH, "1.5E3", kNone},
      {KW_TYPE_NOWIDTH, "T", kNone},
      {KW_TYPE_NOWIDTH, "'as it stands'", kNone},
      {KW_TYPE_NOWIDTH, "'O''HARA'", kNone},
      {KW_TYPE_NOWIDTH, "1.5e3", kNowidth},
      {KW_TYPE_NOWIDTH, "NGC 891", kNowidth},
      {KW_TYPE_NOWIDTH, "'open", kNowidth},
      {KW_TYPE_NOWIDTH, "'a' b", kNowidth},
      // Blank values are the business of missing_value; commentary has no value.
      {KW_TYPE_REAL4, "   ", kNone},
      {KW_TYPE_LOGICAL, "", kNone},
      {KW_TYPE_COMMENT, "anything at all", kNone},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::card_value(c.datatype, c.value)), c.problem) << c.datatype << " '" << c.value << "'";
  }
}

// A column is filled by scanning the text as a number, so its verdicts differ from those of
// card_value. "1.5D3" is fine for a card, but the scan stops at the D and the column would hold
// 1.5 instead of 1500. "nan" is refused for a card and accepted here. A blank real is reported
// here, where card_value leaves it to missing_value.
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

// The message names what the writer puts in place of the absent value, which depends on the type:
// the two real types differ in their zero, 0.000000 against 0.000000000000E+00. A fixed keyword
// gets its own wording because its value can only come from its default. Blank means empty or
// spaces; a tab doesn't count as blank.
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

// The limit is 8 characters: "12345678" still passes, and "LONGKEYWORD1" with 12 keeps its first
// 8, LONGKEYW.
TEST(CardName, NamesLongerThanACardHolds) {
  EXPECT_EQ(text_of(v::card_name("EXPTIME")), kNone);
  EXPECT_EQ(text_of(v::card_name("12345678")), kNone);
  EXPECT_EQ(text_of(v::card_name("LONGKEYWORD1")), "a name of 12 characters; its card cuts it to LONGKEYW");
}

// Here the input is the value field of a card, so quotes decide the kind before the content is
// looked at: 'T' in quotes is a string and fails as a logical, and 42 without quotes fails as a
// string. The width is measured inside the quotes, with a doubled quote standing for one
// character. An integer is accepted for a real, but 42.0 is not accepted for an integer.
TEST(FitsValue, CardValueFieldsAgainstTheirTypes) {
  const struct {
    int datatype;
    // The field as it stands in the card, with its padding and quotes, unlike the bare text that
    // card_value takes.
    const char *field;
    std::string problem;
  } cases[] = {
      {KW_TYPE_INTEGER, "                  42", kNone},
      {KW_TYPE_INTEGER, "42.0", "not an integer"},
      {KW_TYPE_REAL4, "30.0", kNone},
      {KW_TYPE_REAL8, "-0.16011853650000000D+07", kNone},
      {KW_TYPE_REAL8, "42", kNone},
      {KW_TYPE_REAL8, "abc", "not a number"},
      {KW_TYPE_REAL4, "'30.0'", "a string where real (R4) is asked for"},
      {KW_TYPE_LOGICAL, "T", kNone},
      {KW_TYPE_LOGICAL, "'T'", "a string where logical is asked for"},
      {KW_TYPE_LOGICAL, "1", "not T or F"},
      {8, "'NGC 891 '", kNone},
      {8, "'O''HARA'", kNone},
      {8, "'a long value'", "12 characters, more than its declared width of 8"},
      {8, "'padded  '          ", kNone},
      {8, "42", "not a string, where string of 8 characters is asked for"},
      {8, "'unclosed", "not a well-formed string"},
      {KW_TYPE_NOWIDTH, "17", kNone},
      {KW_TYPE_NOWIDTH, "'text'", kNone},
      {KW_TYPE_NOWIDTH, "text", "no FITS value (a number, T or F, or a quoted string)"},
      {KW_TYPE_REAL4, "", kNone},  // an undefined value
      {KW_TYPE_COMMENT, "'x'", kNone},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_of(v::fits_value(c.datatype, c.field)), c.problem) << c.datatype << " [" << c.field << "]";
  }
}

// The name is the first word after any leading blanks, put in capitals and cut after 18
// characters: A_VERY_LONG_COLUMN_NAME_1 loses its last seven. An empty comment gives an empty name
// instead of a failure.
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
  // Keeps the loop from passing on a list that came back almost empty; being an ASSERT, it ends
  // the test before the loop starts.
  ASSERT_GT(values.size(), 10u);
  for (const auto &w : values) {
    EXPECT_EQ(text_of(v::card_value(w.datatype, w.text)), kNone) << w.source << ": " << w.text;
    kw::fits::Card card;
    kw::fits::build_card({1, w.key.c_str(), w.text.c_str(), "comment", w.datatype, KW_REQUIRED}, card);
    // The value field begins after the eight characters of the name and the "= " that follows
    // them, hence offset 10.
    std::string field(card.text + 10);
    // Drops the comment from the first " / " on. Without that separator find returns npos and the
    // whole rest is kept. A sample value that itself held " / " would be cut short here, so such a
    // value needs another way of splitting.
    field = field.substr(0, field.find(" / "));
    EXPECT_EQ(text_of(v::fits_value(w.datatype, field)), kNone) << w.source << ": " << card.text;
  }
}

class HeaderFindings : public kwtest::LayoutTest {};

// Findings come in the order in which the keywords were added to the header, not in table order,
// and for one keyword the name is judged before the value. LONGKEYWORD1 therefore gives two
// findings in a row. GAIN gives none, since a fixed keyword is judged by its default of 1.5 and
// the text set for it is ignored.
TEST_F(HeaderFindings, NameValueAndDefaultAsTheWriterTakesThem) {
  make_table({"EXPTIME", "FILTER", "GAIN", "LONGKEYWORD1", "NOTE", "OBSERVER", "SHUTTER"});
  add("SCI", "EXPTIME", KW_TYPE_REAL4);
  add("SCI", "SHUTTER", KW_TYPE_LOGICAL);
  add("SCI", "GAIN", KW_TYPE_REAL8, KW_FIXED, "1.5");
  add("SCI", "OBSERVER", 12, KW_OPTIONAL);
  add("SCI", "FILTER", 8);
  // The default "1" given here would pass as an integer; the keyword still fails because the
  // table's own default takes precedence over that of the definition.
  add("SCI", "LONGKEYWORD1", KW_TYPE_INTEGER, KW_REQUIRED, "1");
  add("SCI", "NOTE", KW_TYPE_COMMENT, KW_REQUIRED, "", "a commentary card: never held against a type");
  add("SCI", "MISSING", KW_TYPE_INTEGER, KW_REQUIRED, "7");  // not in the table: index -1
  set("EXPTIME", 1, "abc");
  set("SHUTTER", 1, "yes");
  set("GAIN", 1, "not used: the keyword is fixed");
  set("FILTER", 1, "F555W");
  set("OBSERVER", 1, "");

  std::vector<v::Finding> found;
  // Groups count from 0 and frames in findings from 1, so group 1 is reported as frame 2.
  v::header_findings(*KW_find_header("SCI"), 1, found);
  std::vector<std::string> seen;
  for (const auto &f : found) {
    EXPECT_EQ(f.header, "SCI");
    EXPECT_EQ(f.frame, 2);
    // Joining keyword, value and text lets one vector comparison check the content, number and
    // order of the findings.
    seen.push_back(f.keyword + " [" + f.value + "] " + f.text);
  }
  // The table's default "d_LONGKEYWORD1" is what the writer takes for a group
  // without a record; OBSERVER is optional and blank, so it has no card at all.
  const std::vector<std::string> expected = {
      "EXPTIME [abc] not a number; the card gets 0.0",
      "SHUTTER [yes] not T or F",
      "LONGKEYWORD1 [d_LONGKEYWORD1] a name of 12 characters; its card cuts it to LONGKEYW",
      "LONGKEYWORD1 [d_LONGKEYWORD1] not an integer",
      "MISSING [7] not in the keyword table, so no value reaches it; the card gets its definition's default",
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(HeaderFindings, RequiredKeywordsWithoutValueOrDefault) {
  make_table({"MJD-OBS", "SATURATE"});
  // The table gives its keywords a default of their own, which would count as a value here and
  // hide the case under test. Cutting it to an empty string leaves MJD-OBS with nothing to fall
  // back on. The name has to be in make_table above, because a keyword outside the table has index
  // -1.
  KW_array[KW_access_kw("MJD-OBS")].default_val[0] = '\0';
  add("FRAME", "MJD-OBS", KW_TYPE_REAL8);
  add("FRAME", "SATURATE", KW_TYPE_INTEGER);
  set("SATURATE", 0, "65535");
  std::vector<v::Finding> found;
  v::header_findings(*KW_find_header("FRAME"), 0, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].keyword, "MJD-OBS");
  EXPECT_EQ(found[0].text, "required, but has neither a value nor a default; the card gets 0.000000000000E+00");
}

// A value that plainly passes is one the full checks find nothing in, under every type;
// and the common texts of each type, those of real writers included, do pass plainly.
TEST(PlainlyPasses, OnlyWhatTheFullChecksPass) {
  // Plain numbers are string widths: 68 is the most a card holds and 70 lies beyond it. The values
  // below are tried under all of these types, not just the one they were written for.
  const int types[] = {KW_TYPE_INTEGER, KW_TYPE_REAL4, KW_TYPE_REAL8, KW_TYPE_LOGICAL, KW_TYPE_NOWIDTH, 1, 8, 20, 68, 70};
  const struct {
    int datatype;
    std::string value;
    // False doesn't mean the value is bad, only that the quick check won't vouch for it: "5" as a
    // real and O'HARA as a string are valid but are left to the full checks. The long rows fix the
    // length limit for reals at 200 characters, leading blanks included: 199 digits and a point
    // pass, 200 digits and a point don't; 194 blanks and the 7 characters of 1.5E+02 make 201 and
    // fail.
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
    // The size test counts from the exponent letter to the end: E+02 is 4 characters and
    // qualifies, E+100 is 5 and doesn't. Real values outside this form may be refused by
    // plainly_passes without failing the test.
    const bool plain_form = w.datatype == KW_TYPE_INTEGER ||
                            ((w.datatype == KW_TYPE_REAL4 || w.datatype == KW_TYPE_REAL8) &&
                             w.text.find('.') != std::string::npos &&
                             (letter == std::string::npos || w.text.size() - letter <= 4));
    if (plain_form) {
      EXPECT_TRUE(v::plainly_passes(w.datatype, w.text)) << w.source << ": " << w.text;
    }
    // Added whether or not the form was plain, so the cross-check below also covers the values
    // left out above.
    values.push_back(w.text);
  }
  // Tests the one direction that matters to a caller who skips the full checks: whatever passes
  // plainly must have no problem in missing_value or card_value. A wrongly accepted value fails
  // here even if no row above names it.
  for (const std::string &value : values) {
    for (int datatype : types) {
      if (!v::plainly_passes(datatype, value)) continue;
      // A plain value is not blank, so missing_value has to stay silent whichever of the three
      // kinds the keyword is.
      for (int optional : {KW_REQUIRED, KW_OPTIONAL, KW_FIXED})
        EXPECT_EQ(text_of(v::missing_value(datatype, optional, value)), kNone) << datatype << " [" << value << "]";
      EXPECT_EQ(text_of(v::card_value(datatype, value)), kNone) << datatype << " [" << value << "]";
    }
  }
}

// The checker that works out once what does not change with the group number gives,
// group after group and header after header, the findings and messages of
// header_findings itself.
TEST_F(HeaderFindings, CheckerOverManyGroupsFindsWhatHeaderFindingsFinds) {
  // SCI and RAW share EXPTIME and FILTER but give them different types, widths and kinds, so facts
  // worked out for one header would give wrong findings if used for the other.
  make_table({"END", "EXPTIME", "FILTER", "GAIN", "LONGKEYWORD1", "MODE", "OBSERVER", "SHUTTER", "zcount"});
  add("SCI", "EXPTIME", KW_TYPE_REAL4);
  add("SCI", "SHUTTER", KW_TYPE_LOGICAL);
  add("SCI", "GAIN", KW_TYPE_REAL8, KW_FIXED, "1.5");
  add("SCI", "OBSERVER", 12, KW_OPTIONAL);
  add("SCI", "FILTER", 8);
  add("SCI", "LONGKEYWORD1", KW_TYPE_INTEGER, KW_REQUIRED, "1");
  add("SCI", "zcount", KW_TYPE_INTEGER, KW_OPTIONAL);
  add("SCI", "NOTE", KW_TYPE_COMMENT, KW_REQUIRED, "", "a commentary card");
  add("SCI", "MISSING", KW_TYPE_INTEGER, KW_REQUIRED, "7");
  add("SCI", "LOST", KW_TYPE_REAL8, KW_FIXED, "x");
  add("SCI", "MODE", KW_TYPE_NOWIDTH);
  add("SCI", "END", KW_TYPE_INTEGER);
  add("RAW", "EXPTIME", KW_TYPE_REAL8, KW_OPTIONAL);
  // Fixed with a default of 11 characters against a width of 4, so this finding doesn't depend on
  // the group's own FILTER value.
  add("RAW", "FILTER", 4, KW_FIXED, "wide filter");
  const char *const exptime[] = {"30.0", "abc", "", "  2.5E+01", "1e9999", "5"};
  const char *const shutter[] = {"T", "yes", "F", "", " T", "t"};
  const char *const filter[] = {"F555W", "O'HARA", "a long value", "tab\there", "", "R"};
  const char *const count[] = {"1", "", "x", "  12", "1.5", "-3"};
  const char *const mode[] = {"'str'", "what", "1.5", "T", "", "1e3"};
  // Has to equal the length of the five arrays above, which are indexed by group number.
  const int groups = 6;
  for (int g = 0; g < groups; ++g) {
    set("EXPTIME", g, exptime[g]);
    set("SHUTTER", g, shutter[g]);
    set("FILTER", g, filter[g]);
    set("zcount", g, count[g]);
    set("MODE", g, mode[g]);
    // Only even groups get an observer, so the checker meets a keyword that has a value in one
    // group and none set in the next.
    if (g % 2 == 0) set("OBSERVER", g, "someone");
  }
  // Flattens the five fields of a finding, header and frame included, so that whole lists can be
  // compared and a mismatch prints readably.
  auto lines = [](const std::vector<v::Finding> &found) {
    std::vector<std::string> out;
    for (const auto &f : found)
      out.push_back(f.header + " " + std::to_string(f.frame) + " " + f.keyword + " [" + f.value + "] " + f.text);
    return out;
  };
  // Reading also empties the sink, so a call returns just the messages since the one before.
  // Without that, those of header_findings would be counted again for the checker.
  auto messages = [&] {
    std::vector<std::string> out;
    for (const auto &m : sink.messages()) out.push_back(std::string(1, m.severity) + " " + m.text);
    sink.clear();
    return out;
  };
  // Built once, outside the loops, and used for all groups: anything wrongly carried over from one
  // group to the next shows up as a difference from header_findings, which starts afresh on each
  // call.
  v::HeaderChecker sci(*KW_find_header("SCI")), raw(*KW_find_header("RAW"));
  // Groups with values, one without any and one beyond the last group number.
  for (int g : {0, 1, 2, 3, 4, 5, 7, KW_MAX_GROUPS}) {
    for (const char *header : {"SCI", "RAW"}) {
      std::vector<v::Finding> expected, checked;
      // Drops whatever setting up or an earlier round left behind, so that the expected messages
      // come from the next call alone.
      sink.clear();
      v::header_findings(*KW_find_header(header), g, expected);
      const std::vector<std::string> expected_messages = messages();
      (std::string(header) == "SCI" ? sci : raw).findings(g, checked);
      EXPECT_EQ(lines(checked), lines(expected)) << header << " group " << g;
      EXPECT_EQ(messages(), expected_messages) << header << " group " << g;
    }
  }
  // The table holds findings of every kind, so the comparison above is not of nothing.
  std::vector<v::Finding> all;
  // header_findings appends to the vector it is given, so this gathers the findings of all six
  // groups in one list.
  for (int g = 0; g < groups; ++g) v::header_findings(*KW_find_header("SCI"), g, all);
  const std::string joined_lines = [&] {
    std::string j;
    for (const auto &l : lines(all)) j += l + "\n";
    return j;
  }();
  // The kinds come from different groups: the tab in FILTER from group 3, and 1e9999 in EXPTIME,
  // which is not finite, from group 4. Changing a value in the arrays above can remove the only
  // source of one of them.
  for (const char *part : {"not a number", "not T or F", "more than its declared width", "character code 9",
                           "not an integer", "a name of 12 characters", "not in the keyword table",
                           "not a finite number", "no FITS value", "required, but has neither"})
    EXPECT_NE(joined_lines.find(part), std::string::npos) << part << "\n" << joined_lines;
}

// Integer columns take the raw value, so FRAMENUM passes with a text that is no number. Findings
// name the keyword, not the column: MJD-OBS is reported under that name though its column is
// called MJD. The blank AIRMASS is reported once, as missing, and not a second time as text that
// isn't a number.
TEST_F(HeaderFindings, TableRowsJudgeRealColumnsOnly) {
  make_table({"AIRMASS", "EXPTIME", "FRAMENUM", "MJD-OBS", "SKY"});
  add("LOG", "FRAMENUM", KW_TYPE_INTEGER, KW_REQUIRED, "", "FRAMENUM _ frame number");
  add("LOG", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "", "EXPTIME s exposure time");
  add("LOG", "MJD-OBS", KW_TYPE_REAL8, KW_REQUIRED, "", "MJD d date");
  add("LOG", "CCDTEMP", KW_TYPE_REAL4, KW_REQUIRED, "", "CCDTEMP C temperature");  // not in the table
  add("LOG", "SKY", KW_TYPE_REAL4, KW_OPTIONAL, "", "SKY adu sky level");
  add("LOG", "AIRMASS", KW_TYPE_REAL8, KW_REQUIRED, "", "AIRMASS _ airmass");
  set("FRAMENUM", 0, "not a number, but only the raw value is written", 1);
  set("EXPTIME", 0, "30.0");
  set("MJD-OBS", 0, "sometime");
  set("SKY", 0, "");  // optional: NaN is its "no value"
  set("AIRMASS", 0, "");
  std::vector<v::Finding> found;
  v::row_findings(*KW_find_header("LOG"), 0, found);
  std::vector<std::string> seen;
  for (const auto &f : found) seen.push_back(f.keyword + ": " + f.text);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "MJD-OBS: not a number; its column holds NaN",
                      "CCDTEMP: not in the keyword table, so no value reaches it; its column holds NaN",
                      "AIRMASS: required, but has neither a value nor a default; its column holds NaN",
                  }));
}

// Names are compared as column_name gives them, in capitals, so "exptime" clashes with EXPTIME
// though the keywords differ. The later column carries the finding, and both positions count from
// 1.
TEST_F(HeaderFindings, TableColumnsWithTheSameName) {
  make_table({"EXPTIME", "EXPTIME2", "MJD"});
  add("LOG", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "0", "EXPTIME s exposure time");
  add("LOG", "MJD", KW_TYPE_REAL8, KW_REQUIRED, "0", "MJD d date");
  add("LOG", "EXPTIME2", KW_TYPE_REAL4, KW_REQUIRED, "0", "exptime s the second exposure");
  std::vector<v::Finding> found;
  v::column_findings(*KW_find_header("LOG"), found);
  ASSERT_EQ(found.size(), 1u);
  // A clash of names belongs to the layout and not to one frame; 0 marks that, since real frames
  // start at 1.
  EXPECT_EQ(found[0].frame, 0);
  EXPECT_EQ(found[0].keyword + ": " + found[0].text,
            "EXPTIME2: column 3 is named EXPTIME like column 1; FITS readers cannot tell the two apart");
}

// The limit of 2 applies per keyword: of the five EXPTIME findings two are shown and three
// counted, and SHUTTER still gets its own line after them.
TEST_F(HeaderFindings, ReportShowsAFewPerKeywordAndCountsTheRest) {
  v::FindingReport report(2);
  for (int frame = 1; frame <= 5; ++frame) report.add({"FRAME", frame, "EXPTIME", "abc", "not a number"});
  report.add({"FRAME", 1, "SHUTTER", "yes", "not T or F"});
  // Frame 0 and an empty value are left out of the message, which then reads "header LOG, keyword
  // EXPTIME2: ..." with no frame or value part.
  report.add({"LOG", 0, "EXPTIME2", "", "column 3 is named EXPTIME like column 1"});
  // Comes after the last add, because the number of findings held back is known only then; its
  // summary line stands last in the expected output.
  report.finish();
  // Counts the findings held back as well: 5 for EXPTIME, 1 for SHUTTER and 1 for EXPTIME2 make 7,
  // though only four are shown in full.
  EXPECT_EQ(report.count(), 7);
  EXPECT_EQ(sink.texts('W'), (std::vector<std::string>{
                                 "header FRAME, frame 1, keyword EXPTIME, value 'abc': not a number",
                                 "header FRAME, frame 2, keyword EXPTIME, value 'abc': not a number",
                                 "header FRAME, frame 1, keyword SHUTTER, value 'yes': not T or F",
                                 "header LOG, keyword EXPTIME2: column 3 is named EXPTIME like column 1",
                                 "header FRAME, keyword EXPTIME: 3 more findings",
                             }));
}

}  // namespace
