// The findings of a header about to be written, through the C interface: the names,
// values and defaults the writers take, their rule codes, the checker over many
// groups, a table's rows and columns, and the lines and report kwtool write gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/header_checks.h"
#include "support/writer_fixture.h"

namespace {

// The findings of a check, released with the list.
class Found {
 public:
  // The list belongs to this object from here to the destructor.
  Found() : list_(KW_findings_new()) {}
  ~Found() { KW_findings_free(list_); }
  // A copy would hold the same pointer, and both destructors would free it.
  Found(const Found &) = delete;
  Found &operator=(const Found &) = delete;
  KW_FINDINGS *list() { return list_; }
  int count() const { return KW_findings_count(list_); }
  // The index must be from 0 to count() - 1: outside it KW_findings_at returns null, which is
  // dereferenced here.
  const KW_FINDING &operator[](int i) const { return *KW_findings_at(list_, i); }
  // "KEYWORD [value] text (rule)" for each finding.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) {
      const KW_FINDING &f = (*this)[i];
      out.push_back(std::string(f.keyword) + " [" + f.value + "] " + f.text + " (" + std::to_string(f.rule) + ")");
    }
    return out;
  }
  // Every field of each finding, for comparing two lists.
  std::vector<std::string> records() const {
    // Adds severity, header, frame and layout to what seen() gives, so two lists with the same
    // texts for different groups still differ.
    std::vector<std::string> out;
    for (int i = 0; i < count(); ++i) {
      const KW_FINDING &f = (*this)[i];
      out.push_back(std::to_string(f.rule) + f.severity + " " + std::to_string(f.header) + " " +
                    std::to_string(f.frame) + " " + f.layout + " " + f.keyword + " [" + f.value + "] " + f.text);
    }
    return out;
  }

 private:
  KW_FINDINGS *list_;
};

// Renders a finding in two calls: the first, without a buffer, gives the length, and the second
// fills a string of that size. Both must return the same length.
std::string line_of(const KW_FINDING &f) {
  std::string line(KW_finding_line(&f, nullptr, 0), '\0');
  // The size passed is one more than the string's, because the terminator lands on the null that
  // std::string keeps after its last character.
  EXPECT_EQ(KW_finding_line(&f, line.data(), line.size() + 1), line.size());
  return line;
}

class HeaderChecks : public kwtest::LayoutTest {};

TEST_F(HeaderChecks, NameValueAndDefaultAsTheWriterTakesThem) {
  // Each name gets the default "d_" and the name, as the LONGKEYWORD1 findings below show. NOTE
  // and MISSING are in the layout but not in this table.
  make_table({"EXPTIME", "FILTER", "GAIN", "LONGKEYWORD1", "NOTE", "OBSERVER", "SHUTTER"});
  add("SCI", "EXPTIME", KW_TYPE_REAL4);
  add("SCI", "SHUTTER", KW_TYPE_LOGICAL);
  add("SCI", "GAIN", KW_TYPE_REAL8, KW_FIXED, "1.5");
  // A plain number as the type is the declared width of a string, here 12 characters.
  add("SCI", "OBSERVER", 12, KW_OPTIONAL);
  add("SCI", "FILTER", 8);
  add("SCI", "LONGKEYWORD1", KW_TYPE_INTEGER, KW_REQUIRED, "1");
  add("SCI", "NOTE", KW_TYPE_COMMENT, KW_REQUIRED, "", "a commentary card: never held against a type");
  add("SCI", "MISSING", KW_TYPE_INTEGER, KW_REQUIRED, "7");  // not in the table: index -1
  set("EXPTIME", 1, "abc");
  set("SHUTTER", 1, "yes");
  set("GAIN", 1, "not used: the keyword is fixed");
  set("FILTER", 1, "F555W");
  set("OBSERVER", 1, "");

  Found found;
  // Eight entries give five findings: one each for EXPTIME, SHUTTER and MISSING, and two for
  // LONGKEYWORD1. GAIN gives none, since a fixed keyword takes its definition's 1.5 and not the
  // value set for the group.
  EXPECT_EQ(KW_check_header("SCI", 1, found.list()), 5);
  for (int i = 0; i < found.count(); ++i) {
    EXPECT_STREQ(found[i].layout, "SCI");
    // Frames count from 1 and groups from 0, so group 1 is reported as frame 2.
    EXPECT_EQ(found[i].frame, 2);
    EXPECT_EQ(found[i].header, -1);
  }
  // The table's default "d_LONGKEYWORD1" is what the writer takes for a group
  // without a record; OBSERVER is optional and blank, so it has no card at all.
  EXPECT_EQ(found.seen(), (std::vector<std::string>{
                              "EXPTIME [abc] not a number; the card gets 0.0 (102)",
                              "SHUTTER [yes] not T or F (104)",
                              "LONGKEYWORD1 [d_LONGKEYWORD1] a name of 12 characters; its card cuts it to LONGKEYW (111)",
                              "LONGKEYWORD1 [d_LONGKEYWORD1] not an integer (101)",
                              "MISSING [7] not in the keyword table, so no value reaches it; the card gets its "
                              "definition's default (112)",
                          }));
  EXPECT_STREQ(found[1].severity, "E");  // "yes" makes a card no reader parses
  // Only a warning, because the card still gets a valid number, 0.0.
  EXPECT_STREQ(found[0].severity, "W");
  // Without a list the findings are only counted; an unknown layout is an error.
  EXPECT_EQ(KW_check_header("SCI", 1, nullptr), 5);
  // Cleared so that the message checked below can only come from the unknown layout.
  sink.clear();
  EXPECT_EQ(KW_check_header("NOPE", 1, found.list()), -1);
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{"Unknown header id = NOPE"});
  // The failed call adds nothing to the list, which keeps its five earlier findings.
  EXPECT_EQ(found.count(), 5);
}

TEST_F(HeaderChecks, OneValueAndOneName) {
  // Each case gives one value and the findings it must bring; an empty list means the value is
  // accepted. An integer may have leading blanks, as in "   12", and "  1.5 " is reported without
  // its blanks. The string " x'x'xxxxx" keeps its leading blank and counts each quote once: 1 + 4
  // + 5 = 10 characters against a width of 8.
  const struct {
    int datatype, optional;
    const char *value;
    std::vector<std::string> seen;
  } cases[] = {
      {KW_TYPE_REAL8, KW_REQUIRED, "  ", {" [] required, but has neither a value nor a default; the card gets "
                                          "0.000000000000E+00 (109)"}},
      {KW_TYPE_INTEGER, KW_FIXED, "", {" [] fixed, but its default is blank; the card gets 0 (110)"}},
      {KW_TYPE_INTEGER, KW_OPTIONAL, "", {}},
      {KW_TYPE_INTEGER, KW_REQUIRED, "   12", {}},
      {KW_TYPE_INTEGER, KW_REQUIRED, "  1.5 ", {" [1.5] not an integer (101)"}},
      {8, KW_REQUIRED, " x'x'xxxxx", {" [ x'x'xxxxx] 10 characters, more than its declared width of 8 (106)"}},
      {KW_TYPE_NOWIDTH, KW_REQUIRED, "what", {" [what] no FITS value (a number, T or F, or a quoted string), and a "
                                              "C type without width writes it as it stands (108)"}},
  };
  for (const auto &c : cases) {
    Found found;
    // The return value must equal the number of findings added, here to a fresh list for each
    // case.
    EXPECT_EQ(KW_check_value(c.datatype, c.optional, c.value, found.list()), static_cast<int>(c.seen.size()))
        << c.value;
    EXPECT_EQ(found.seen(), c.seen) << c.value;
  }
  // With the keyword's name, the rules its name brings: a date keyword's string.
  const struct {
    const char *keyword;
    int datatype;
    const char *value;
    std::vector<std::string> seen;
  } named[] = {
      {"DATE-OBS", 19, "2026-12-20T20:01:12", {}},
      {"date-obs", 19, "2026-12-32", {" [2026-12-32] not a date of the FITS standard's forms YYYY-MM-DD or "
                                      "YYYY-MM-DDThh:mm:ss[.s...]: month 12 of 2026 has no day 32 (116)"}},
      {"DATEREF", KW_TYPE_NOWIDTH, "'20/12/26'", {" ['20/12/26'] the DD/MM/YY form, which the FITS standard "
                                                  "deprecates (it names years 1900 to 1999 only); write YYYY-MM-DD "
                                                  "or YYYY-MM-DDThh:mm:ss[.s...] (116)"}},
      {"OBJECT", 19, "2026-12-32", {}},
      {"DATE", KW_TYPE_INTEGER, "2026", {}},
      {"DATE", 8, "2026-12-20T20:01:12", {" [2026-12-20T20:01:12] 19 characters, more than its declared width of 8 "
                                          "(106)"}},
  };
  for (const auto &c : named) {
    Found found;
    EXPECT_EQ(KW_check_keyword(c.keyword, c.datatype, KW_REQUIRED, c.value, found.list()),
              static_cast<int>(c.seen.size()))
        << c.keyword << " " << c.value;
    EXPECT_EQ(found.seen(), c.seen) << c.keyword << " " << c.value;
  }
  Found names;
  // Eight characters is the longest name a card holds, so EXPOSURE passes and EXPOSURE1, with
  // nine, is the first length reported.
  EXPECT_EQ(KW_check_name("EXPOSURE", names.list()), 0);
  EXPECT_EQ(KW_check_name("EXPOSURE1", names.list()), 1);
  EXPECT_EQ(names.seen(), std::vector<std::string>{"EXPOSURE1 [] a name of 9 characters; its card cuts it to "
                                                   "EXPOSURE (111)"});
  // The texts of types and column names, cut to the buffer and terminated.
  char small[5];
  // The result is the full length, 23, even though the buffer of 5 holds only four characters and
  // the terminator; a caller can tell from it that the text was cut.
  EXPECT_EQ(KW_type_text(20, small, sizeof small), std::string("string of 20 characters").size());
  EXPECT_STREQ(small, "stri");
  char name[KW_COMMENT_SIZE];
  // The column name is the first word of the comment, without leading blanks and in upper case.
  EXPECT_EQ(KW_column_name("  mjd d modified Julian date", name, sizeof name), 3u);
  EXPECT_STREQ(name, "MJD");
  // With no buffer the call only measures the text.
  EXPECT_EQ(KW_type_text(KW_TYPE_REAL4, nullptr, 0), std::string("real (R4)").size());
}

// The checker that works out once what does not change with the group number gives,
// group after group and header after header, the findings and messages of
// header_findings itself.
TEST_F(HeaderChecks, CheckerOverManyGroupsFindsWhatHeaderFindingsFinds) {
  // NOTE, MISSING and LOST are left out, so their entries have no place in the table. END and the
  // lower-case zcount are names that differ from the usual ones.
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
  add("RAW", "FILTER", 4, KW_FIXED, "wide filter");
  // The five arrays below are indexed by group number, so each needs as many values as groups
  // says. Group 1, for example, gets "abc", "yes", "O'HARA", "" and "what".
  const char *const exptime[] = {"30.0", "abc", "", "  2.5E+01", "1e9999", "5"};
  const char *const shutter[] = {"T", "yes", "F", "", " T", "t"};
  const char *const filter[] = {"F555W", "O'HARA", "a long value", "tab\there", "", "R"};
  const char *const count[] = {"1", "", "x", "  12", "1.5", "-3"};
  const char *const mode[] = {"'str'", "what", "1.5", "T", "", "1e3"};
  const int groups = 6;
  for (int g = 0; g < groups; ++g) {
    set("EXPTIME", g, exptime[g]);
    set("SHUTTER", g, shutter[g]);
    set("FILTER", g, filter[g]);
    set("zcount", g, count[g]);
    set("MODE", g, mode[g]);
    // The odd groups get no record of OBSERVER, so both ways of checking also meet groups in which
    // a keyword was not set.
    if (g % 2 == 0) set("OBSERVER", g, "someone");
  }
  // Hands over the messages recorded so far and empties the sink, so each call gives only those
  // since the one before.
  auto messages = [&] {
    std::vector<std::string> out;
    for (const auto &m : sink.messages()) out.push_back(std::string(1, m.severity) + " " + m.text);
    sink.clear();
    return out;
  };
  // Built once, after the layouts and values are in place, and used for all groups below. The
  // references need both layouts to exist.
  kw::checks::HeaderChecker sci(*KW_find_header("SCI")), raw(*KW_find_header("RAW"));
  // Groups with values, one without any and one beyond the last group number.
  for (int g : {0, 1, 2, 3, 4, 5, 7, KW_MAX_GROUPS}) {
    // The two checkers take turns on each group, so anything one of them carried over from an
    // earlier group would show as a difference.
    for (const char *header : {"SCI", "RAW"}) {
      Found expected, checked;
      sink.clear();
      KW_check_header(header, g, expected.list());
      // Taken before the checker runs, as its messages go to the same sink.
      const std::vector<std::string> expected_messages = messages();
      (std::string(header) == "SCI" ? sci : raw).findings(g, checked.list());
      EXPECT_EQ(checked.records(), expected.records()) << header << " group " << g;
      // The checker must also report the same messages in the same order, not just the same
      // findings.
      EXPECT_EQ(messages(), expected_messages) << header << " group " << g;
    }
  }
  // The table holds findings of every kind, so the comparison above is not of nothing.
  Found all;
  // Collects the findings of all six groups in one list, since no single group has every kind.
  for (int g = 0; g < groups; ++g) KW_check_header("SCI", g, all.list());
  std::string joined;
  for (const auto &l : all.records()) joined += l + "\n";
  // Each part has its source in the values above: "tab\there" gives character code 9, "1e9999" is
  // no finite number, and "a long value" has 12 characters for a width of 8.
  for (const char *part : {"not a number", "not T or F", "more than its declared width", "character code 9",
                           "not an integer", "a name of 12 characters", "not in the keyword table",
                           "not a finite number", "no FITS value", "required, but has neither"})
    EXPECT_NE(joined.find(part), std::string::npos) << part << "\n" << joined;
}

TEST_F(HeaderChecks, TableRowsJudgeRealColumnsOnly) {
  // CCDTEMP is missing here on purpose, while the layout below asks for it.
  make_table({"AIRMASS", "EXPTIME", "FRAMENUM", "MJD-OBS", "SKY"});
  // The first word of the comment names the column, so the entry MJD-OBS further down makes a
  // column MJD.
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
  set("AIRMASS", 0, "1.5D3");
  Found found;
  // Three of the six columns are reported. The integer column is not judged by its text, EXPTIME
  // is a number, and the blank SKY is optional.
  EXPECT_EQ(KW_check_row("LOG", 0, found.list()), 3);
  // In the order of the layout. Reading "1.5D3" stops at the D, so the column gets 1.5 and not
  // 1500.
  EXPECT_EQ(found.seen(), (std::vector<std::string>{
                              "MJD-OBS [sometime] not a number; its column holds NaN (113)",
                              "CCDTEMP [] not in the keyword table, so no value reaches it; its column holds NaN (112)",
                              "AIRMASS [1.5D3] only '1.5' of it is a number; its column holds 1.5 (114)",
                          }));
  set("AIRMASS", 1, "");
  Found blank;
  KW_check_row("LOG", 1, blank.list());
  // AIRMASS is the last entry of the layout, so its finding comes last. The other keywords have no
  // value in group 1 and may bring findings of their own, so the total is not checked.
  EXPECT_EQ(blank[blank.count() - 1].text,
            std::string("required, but has neither a value nor a default; its column holds NaN"));
  // The same rule as for a blank required card; only the consequence in the text differs.
  EXPECT_EQ(blank[blank.count() - 1].rule, 109);
}

TEST_F(HeaderChecks, TableColumnsWithTheSameName) {
  make_table({"EXPTIME", "EXPTIME2", "MJD"});
  // Columns are compared by the first word of the comment, regardless of case: "EXPTIME" here and
  // "exptime" in the third entry clash although the keywords differ.
  add("LOG", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "0", "EXPTIME s exposure time");
  add("LOG", "MJD", KW_TYPE_REAL8, KW_REQUIRED, "0", "MJD d date");
  add("LOG", "EXPTIME2", KW_TYPE_REAL4, KW_REQUIRED, "0", "exptime s the second exposure");
  Found found;
  // An ASSERT, because found[0] below would dereference null if the list were empty.
  ASSERT_EQ(KW_check_columns("LOG", found.list()), 1);
  // Frame 0 stands for no frame: the clash lies in the layout and not in a group, and the line
  // below names no frame either.
  EXPECT_EQ(found[0].frame, 0);
  EXPECT_EQ(found[0].rule, 115);
  EXPECT_EQ(line_of(found[0]),
            "header LOG, keyword EXPTIME2: column 3 is named EXPTIME like column 1; FITS readers cannot tell the two "
            "apart");
}

// kwtool write's lines: a few per keyword and layout, then the count of the rest, in
// the order of keyword and layout.
TEST_F(HeaderChecks, ReportShowsAFewPerKeywordAndCountsTheRest) {
  make_table({"EXPTIME", "EXPTIME2", "SHUTTER"});
  add("FRAME", "EXPTIME", KW_TYPE_REAL4);
  add("FRAME", "SHUTTER", KW_TYPE_LOGICAL);
  add("LOG", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "0", "EXPTIME s exposure time");
  add("LOG", "EXPTIME2", KW_TYPE_REAL4, KW_REQUIRED, "0", "exptime s the second exposure");
  // EXPTIME is wrong in all five groups and SHUTTER only in the first, which makes six findings;
  // the column clash adds the seventh.
  for (int g = 0; g < 5; ++g) {
    set("EXPTIME", g, "abc");
    set("SHUTTER", g, g == 0 ? "y\tes" : "T");
  }
  Found found;
  // Each call appends to the same list, so the findings stand group by group.
  for (int g = 0; g < 5; ++g) KW_check_header("FRAME", g, found.list());
  KW_check_columns("LOG", found.list());
  sink.clear();
  // The result counts all seven findings, not the lines shown. The limit of 2 holds for each
  // keyword of a layout, so of the five for EXPTIME two are shown and three are counted in the
  // last line.
  EXPECT_EQ(KW_report_findings(found.list(), 2), 7);
  // All lines go out as warnings, even that of SHUTTER, whose finding is an error. The tab in its
  // value is shown as a backslash and a t, which keeps the message on one line.
  EXPECT_EQ(sink.texts('W'), (std::vector<std::string>{
                                 "header FRAME, frame 1, keyword EXPTIME, value 'abc': not a number; the card gets 0.0",
                                 "header FRAME, frame 1, keyword SHUTTER, value 'y\\tes': not T or F",
                                 "header FRAME, frame 2, keyword EXPTIME, value 'abc': not a number; the card gets 0.0",
                                 "header LOG, keyword EXPTIME2: column 2 is named EXPTIME like column 1; FITS readers "
                                 "cannot tell the two apart",
                                 "header FRAME, keyword EXPTIME: 3 more findings",
                             }));
  // A null list counts as empty and reports nothing.
  EXPECT_EQ(KW_report_findings(nullptr, 3), 0);
}

}  // namespace
