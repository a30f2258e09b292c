// End to end: a primary header, image extensions and a binary table written by the
// writers through the real FITS layer, then checked by fitsverify and read back by
// astropy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/writer_fixture.h"

namespace {

using kwtest::CommandOutput;
using kwtest::joined;
using kwtest::lines_of;
using kwtest::run_command;
using kwtest::shell_quoted;
using Lines = std::vector<std::string>;

// Sets up layouts and values for one complete file, and the test writes it, runs two outside
// programs on it and compares what they report. SetUp fills the keyword table first, then the
// layouts PRIMARY, SCI, TABHDR and FRAMES, then the values, numbered by group: group 0 serves the
// primary header and the first table row, groups 1 and 2 an image extension and a further row
// apiece. The values include awkward ones on purpose: a quote, a blank, a D exponent and a NaN.
class EndToEndTest : public kwtest::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    std::vector<std::string> names = {"BITPIX", "DATE-OBS", "DEC",    "END",      "EXPTIME", "EXTEND",
                                      "EXTNAME", "FILTER",  "GCOUNT", "NAXIS",    "NCOMBINE", "OBJECT",
                                      "OBSERVER", "PCOUNT", "RA",     "SKYLEVEL", "SIMPLE",  "XTENSION"};
    // The list above is not quite in order, with SKYLEVEL before SIMPLE, so the sort is needed to
    // hand make_table ordered names.
    std::sort(names.begin(), names.end());
    make_table(names);

    // The KW_FIXED entries carry their value here, while the others name a keyword whose value is
    // set below. The order of the add calls is the order in which the cards are read back.
    add("PRIMARY", "SIMPLE", KW_TYPE_LOGICAL, KW_FIXED, "T", "conforms to FITS standard");
    add("PRIMARY", "BITPIX", KW_TYPE_INTEGER, KW_FIXED, "8", "bits per data value");
    add("PRIMARY", "NAXIS", KW_TYPE_INTEGER, KW_FIXED, "0", "no data");
    add("PRIMARY", "EXTEND", KW_TYPE_LOGICAL, KW_FIXED, "T", "extensions follow");
    // Blank name and empty comment: this gives an empty line in the header, and the next entry a
    // line of text alone.
    add("PRIMARY", " ", KW_TYPE_COMMENT, KW_REQUIRED, "", "");
    add("PRIMARY", " ", KW_TYPE_COMMENT, KW_REQUIRED, "", "Observation");
    add("PRIMARY", "OBJECT", 18, KW_REQUIRED, "", "target name");
    // Optional, and its value below is two blanks, so no card is written and the list read back
    // goes from OBJECT straight to DATE-OBS.
    add("PRIMARY", "OBSERVER", 8, KW_OPTIONAL, "", "observer");
    add("PRIMARY", "DATE-OBS", 10, KW_REQUIRED, "", "date of observation");
    add("PRIMARY", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "exposure time (s)");
    add("PRIMARY", "RA", KW_TYPE_REAL4, KW_REQUIRED, "", "right ascension (deg)");
    add("PRIMARY", "DEC", KW_TYPE_REAL8, KW_REQUIRED, "", "declination (deg)");
    add("PRIMARY", "NCOMBINE", KW_TYPE_INTEGER, KW_REQUIRED, "", "frames combined");
    // The value set below has 30 characters against this width of 20 and is still expected back
    // whole.
    add("PRIMARY", "FILTER", 20, KW_REQUIRED, "", "filter name");
    add("PRIMARY", "SKYLEVEL", KW_TYPE_REAL4, KW_REQUIRED, "", "sky level");
    add("PRIMARY", "END", KW_TYPE_COMMENT, KW_REQUIRED, "", "");

    add("SCI", "XTENSION", 8, KW_FIXED, "IMAGE", "image extension");
    add("SCI", "BITPIX", KW_TYPE_INTEGER, KW_FIXED, "8", "bits per data value");
    add("SCI", "NAXIS", KW_TYPE_INTEGER, KW_FIXED, "0", "no data");
    add("SCI", "PCOUNT", KW_TYPE_INTEGER, KW_FIXED, "0", "no parameters");
    add("SCI", "GCOUNT", KW_TYPE_INTEGER, KW_FIXED, "1", "one group");
    add("SCI", "EXTNAME", 8, KW_REQUIRED, "", "extension name");
    add("SCI", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "exposure time (s)");
    add("SCI", "END", KW_TYPE_COMMENT, KW_REQUIRED, "", "");

    add("TABHDR", "EXTNAME", 8, KW_FIXED, "FRAMES", "extension name");

    // In a table layout the comment holds three things: column name, unit and description. The
    // unit "_" means none, so columns 3 and 4 have no TUNIT card in the list read back.
    add("FRAMES", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "EXPTIME s exposure time");
    add("FRAMES", "RA", KW_TYPE_REAL4, KW_REQUIRED, "", "RA deg right ascension");
    add("FRAMES", "NCOMBINE", KW_TYPE_INTEGER, KW_REQUIRED, "", "NCOMBINE _ frames combined");
    // A string in the header but an integer column in the table: the rows hold the number given as
    // the last argument of set, 10 to 12, and not the text.
    add("FRAMES", "FILTER", 20, KW_REQUIRED, "", "FILTER _ filter code");

    set("OBJECT", 0, "O'Hara field");
    set("OBSERVER", 0, "  ");
    set("DATE-OBS", 0, "2026-12-20");
    set("EXPTIME", 0, "30", 0);
    set("RA", 0, "2.5e2");
    set("DEC", 0, "-125D-1");
    set("NCOMBINE", 0, "7", 7);
    set("FILTER", 0, "a filter name of thirty chars.", 10);
    set("SKYLEVEL", 0, "nan");
    // Entry 0 is a filler that keeps the index equal to the group number, as group 0 got its
    // values above.
    const char *exptime[] = {"", "10", "2.5e1"};
    const char *ra[] = {"", "1.5", "-0.5"};
    for (int group = 1; group <= 2; ++group) {
      set("EXTNAME", group, ("SCI" + std::to_string(group)).c_str());
      set("EXPTIME", group, exptime[group]);
      set("RA", group, ra[group]);
      set("NCOMBINE", group, "", group + 2);
      set("FILTER", group, "", group + 10);
    }
  }

  // A member and not a local of SetUp, so that it lasts through the whole test body, while the
  // outside programs read the file.
  kwtest::TempDir dir;
};

// The order of calls is the order of the file: each header is written right after its unit is
// started, the column cards come before the rows, and the file is closed before anything reads it.
TEST_F(EndToEndTest, WrittenFileVerifiesAndReadsBack) {
  const std::string path = dir.path() + "/frames.fits";
  FITS_ID fits = 0;
  // An ASSERT, because without an open file none of the later calls means anything.
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << FITS_errmsg(FITS_err());
  EXPECT_EQ(KW_write_keywords(fits, "PRIMARY", 0), 1);
  for (int group = 1; group <= 2; ++group) {
    ASSERT_EQ(FITS_new_image(fits), 1);
    EXPECT_EQ(KW_write_keywords(fits, "SCI", group), 1);
  }
  ASSERT_EQ(FITS_new_table(fits), 1);
  EXPECT_EQ(KW_write_keywords(fits, "TABHDR", 0), 1);
  EXPECT_EQ(KW_tform_keywords(fits, "FRAMES"), 1);
  // Three rows from groups 0 to 2, which is the NAXIS2 of 3 below. A row has 8 + 4 + 4 + 4 = 20
  // bytes for its D, E, J and J columns, the NAXIS1 of 20.
  for (int group = 0; group <= 2; ++group) EXPECT_EQ(KW_tform_row(fits, group, "FRAMES"), 1) << group;
  ASSERT_EQ(FITS_close(fits), 1) << FITS_errmsg(FITS_err());
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
  // Compares the whole list, so a second warning, such as one about the skipped OBSERVER, would
  // fail here.
  EXPECT_EQ(sink.texts('W'), Lines{"KW_write_keywords: SKYLEVEL value nan is not a finite number; written undefined"});

  // The undefined SKYLEVEL value is legal FITS; fitsverify only warns about it (and
  // then exits with status 1).
  const Lines verify = lines_of(run_command(shell_quoted(KW_FITSVERIFY) + " " + shell_quoted(path) + " 2>&1").out);
  Lines findings;
  // Findings start with "*** " in the first column; the rest of the output, which lists the
  // headers, is left out.
  for (const std::string &line : verify)
    if (line.find("*** ") == 0) findings.push_back(line);
  // SKYLEVEL is the 17th name of no list but the 14th card: four fixed cards, two commentary
  // cards, then OBJECT, DATE-OBS, EXPTIME, RA, DEC, NCOMBINE and FILTER make 13 before it. Were
  // the blank OBSERVER written, the number would be 15.
  EXPECT_EQ(findings, Lines{"*** Warning: Keyword #14, SKYLEVEL has a null value."}) << joined(verify);
  EXPECT_NE(joined(verify).find("Verification found 1 warning(s) and 0 error(s)."), std::string::npos)
      << joined(verify);

  const CommandOutput read = run_command(shell_quoted(KW_PYTHON3) + " " + shell_quoted(KW_READ_BACK_SCRIPT) + " " +
                                         shell_quoted(path) + " 2>&1");
  // Stops with the script's own output when it fails, since its error text would otherwise be
  // compared as cards.
  ASSERT_EQ(read.status, 0) << read.out;
  const Lines cards = lines_of(read.out);
  // A line holds the unit number, the keyword, a kind letter with the value, and the comment.
  // Values are as read, not as written: -125D-1 comes back as -12.5 and 2.5e1 as 25.0. The
  // commentary text shows 6 blanks, because 8 of its 14 fill the keyword columns. EXTNAME of the
  // table comes last, although TABHDR is written before the column cards.
  const Lines expected = {
      "1|SIMPLE|b:T|conforms to FITS standard",
      "1|BITPIX|i:8|bits per data value",
      "1|NAXIS|i:0|no data",
      "1|EXTEND|b:T|extensions follow",
      "1||s:|",
      "1||s:      Observation|",
      "1|OBJECT|s:O'Hara field|target name",
      "1|DATE-OBS|s:2026-12-20|date of observation",
      "1|EXPTIME|f:30.0|exposure time (s)",
      "1|RA|f:250.0|right ascension (deg)",
      "1|DEC|f:-12.5|declination (deg)",
      "1|NCOMBINE|i:7|frames combined",
      "1|FILTER|s:a filter name of thirty chars.|filter name",
      "1|SKYLEVEL|u:|sky level",
      "2|XTENSION|s:IMAGE|image extension",
      "2|BITPIX|i:8|bits per data value",
      "2|NAXIS|i:0|no data",
      "2|PCOUNT|i:0|no parameters",
      "2|GCOUNT|i:1|one group",
      "2|EXTNAME|s:SCI1|extension name",
      "2|EXPTIME|f:10.0|exposure time (s)",
      "3|XTENSION|s:IMAGE|image extension",
      "3|BITPIX|i:8|bits per data value",
      "3|NAXIS|i:0|no data",
      "3|PCOUNT|i:0|no parameters",
      "3|GCOUNT|i:1|one group",
      "3|EXTNAME|s:SCI2|extension name",
      "3|EXPTIME|f:25.0|exposure time (s)",
      "4|XTENSION|s:BINTABLE|binary table extension",
      "4|BITPIX|i:8|8-bit bytes",
      "4|NAXIS|i:2|2-dimensional binary table",
      "4|NAXIS1|i:20|width of table in bytes",
      "4|NAXIS2|i:3|number of rows in table",
      "4|PCOUNT|i:0|size of special data area",
      "4|GCOUNT|i:1|one data group (required keyword)",
      "4|TFIELDS|i:4|number of fields in each row",
      "4|TTYPE1|s:EXPTIME|exposure time",
      "4|TUNIT1|s:s|units for EXPTIME",
      "4|TFORM1|s:D|double precision",
      "4|TTYPE2|s:RA|right ascension",
      "4|TUNIT2|s:deg|units for RA",
      "4|TFORM2|s:E|floating point",
      "4|TTYPE3|s:NCOMBINE|frames combined",
      "4|TFORM3|s:J|integer value",
      "4|TTYPE4|s:FILTER|filter code",
      "4|TFORM4|s:J|integer value",
      "4|EXTNAME|s:FRAMES|extension name",
      "4|column|EXPTIME|D|s",
      "4|column|RA|E|deg",
      "4|column|NCOMBINE|J|",
      "4|column|FILTER|J|",
      "4|cell|0|EXPTIME|30.0",
      "4|cell|0|RA|250.0",
      "4|cell|0|NCOMBINE|7",
      "4|cell|0|FILTER|10",
      "4|cell|1|EXPTIME|10.0",
      "4|cell|1|RA|1.5",
      "4|cell|1|NCOMBINE|3",
      "4|cell|1|FILTER|11",
      "4|cell|2|EXPTIME|25.0",
      "4|cell|2|RA|-0.5",
      "4|cell|2|NCOMBINE|4",
      "4|cell|2|FILTER|12",
  };
  // One comparison of the full lists, so a missing, extra or misplaced card fails as surely as a
  // wrong value.
  EXPECT_EQ(cards, expected) << joined(cards);
}

}  // namespace
