// Drives the installed kwtool on small data sets written by the tests and on examples/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data_set.h"
#include "route_database.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using kwtest::TempDir;

using namespace kwtest::tool;
using namespace std::string_literals;

// The expected texts are substrings, so help wording may change freely as long as the named option
// stays in it. The version case pins the major number: "kwtool 1." accepts 1.0 or 1.12 but fails
// on 2.0.
TEST(KwtoolCommon, HelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"--help"}, "write"},
      {{"--version"}, "kwtool 1."},
      {{"write", "--help"}, "--extension"},
      {{"dump", "--help"}, "--values"},
      {{"check", "--help"}, "--defs"},
      {{"import", "--help"}, "--database"},
      {{"list", "--help"}, "--layouts"},
  };
  for (const auto &c : cases) {
    // The failure messages print c.args[0], so a new case needs at least one argument.
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args[0] << ": " << r.out;
  }
}

// Status 2 stands for a command line that cannot be carried out as given; a well-formed command
// whose input cannot be read ends with 1 (InputErrorsFailWithOneAndLeaveNoFile). Scripts can tell
// the two apart, so a new case belongs in the table of its status.
TEST(KwtoolCommon, UsageErrorsExitWithTwo) {
  DataSet data;
  const std::string out = data.path("out.fits");
  // The two names files without an instrument, so that a case can leave the instrument out or give
  // a bad one.
  const std::vector<std::string> text{"--defs", data.defs, "--layouts", data.layouts};
  std::vector<std::string> many{"write", "--db", "-o", out, "--primary", "P"};
  // Gives the 21 codes I0 to I20, one more than the 20 the message names. They are two or three
  // characters long, within the limit for a code, so that the count is what gets refused and not a
  // code's length.
  for (int i = 0; i < 21; ++i) many.insert(many.end(), {"--instrument", "I" + std::to_string(i)});
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *message;
  };
  // An empty message is found in any text, so the unknown subcommand is held to its exit status
  // alone. "quiet and verbose" puts its options before the subcommand, where the common options
  // are accepted too. "server without db" also names no header to write, so it relies on the
  // complaint about --db being among those printed.
  const Case cases[] = {
      {"no subcommand", {}, "subcommand"},
      {"unknown subcommand", {"frobnicate"}, ""},
      {"unknown option", std::vector<std::string>{"write", "--colour", "-o", out, "-i", "ACS"} + text, "--colour"},
      {"no output", std::vector<std::string>{"write", "--instrument", "ACS", "--primary", "P"} + text, "--output"},
      {"no instrument", std::vector<std::string>{"write", "-o", out, "--primary", "P"} + text, "--instrument"},
      {"no source", {"write", "-o", out, "--instrument", "ACS", "--primary", "P"}, "--db"},
      {"defs without layouts", {"write", "-o", out, "-i", "ACS", "--primary", "P", "--defs", data.defs}, "--layouts"},
      {"both routes", std::vector<std::string>{"write", "--db", "-o", out, "-i", "ACS", "--primary", "P"} + text,
       "excludes"},
      {"server without db", std::vector<std::string>{"write", "--server", "x", "-o", out, "-i", "ACS"} + text,
       "--db"},
      {"21 instruments", many, "20"},
      {"long instrument", std::vector<std::string>{"write", "-o", out, "-i", "ACSX", "--primary", "P"} + text,
       "ACSX"},
      {"nothing to write", std::vector<std::string>{"write", "-o", out, "-i", "ACS"} + text, "Nothing to write"},
      {"quiet and verbose", std::vector<std::string>{"-q", "-v", "dump", "-i", "ACS"} + text, "excludes"},
      {"check without defs", {"check", "-i", "ACS", "--layouts", data.layouts}, "--defs"},
      {"check from both routes", std::vector<std::string>{"check", "--db", "-i", "ACS"} + text, "excludes"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // All cases that write share this path, so a file left behind by one case would fail those
    // after it as well; the first case reported is the one to look at.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

// Bytes of a hostile values file or argument (ESC sequences, CR, BEL, TAB, a byte of
// no UTF-8 character) reach neither the terminal nor the lines raw: the message lines on
// standard error and kwtool's own lines on standard output show them escaped, and a
// line that cannot be parsed stays one line.
TEST(KwtoolCommon, HostileBytesAreShownEscaped) {
  // The value has 9 bytes (N, ESC, "[2J", CR, G, C and 0xff), which fits the 12 characters of
  // OBSERVER. Its width therefore gives no finding, and the one expected is about the first
  // forbidden byte, ESC, code 27.
  const std::string hostile = "N\x1b[2J\rGC\xff";
  const std::string shown = "N\\x1b[2J\\rGC\\xff";
  DataSet data(kDefs, kLayouts,
               "Keywords, frame 1\n"
               "OBSERVER= " + hostile + " / the observer\n"
               "\x1b]0;x\x07 / x=\t\n");  // " / " before column 11: no card
  const std::string out = data.path("out.fits");
  // Shared by the write and check cases: both commands must give the same reason for the same
  // value, though write puts the header, frame and keyword before it and check the file and line.
  const std::string problem = "holds the character code 27, which no FITS card may hold";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has, err_has;
  };
  // The same values file gives different exit statuses on purpose: write warns and still finishes
  // with 0, check has a finding and ends with 1, and dump just prints the value. The last two
  // cases send the bytes through arguments instead, one refused for its instrument code and one by
  // the option parser.
  const Case cases[] = {
      {"write", std::vector<std::string>{"write", "--values", data.values, "-o", out, "--primary", "PRIMARY"} +
                    data.text_source(),
       0, {}, {"W header PRIMARY, frame 1, keyword OBSERVER, value '" + shown + "': " + problem + "\n",
               "E Failed to parse line: \\x1b]0;x\\x07 / x=\\t\n"}},
      {"check", std::vector<std::string>{"check", "--values", data.values} + data.text_source(), 1,
       {data.values + ":2: value '" + shown + "' of OBSERVER is not valid for its type, string of 12 characters: " +
        problem + "\n"},
       {}},
      {"dump", std::vector<std::string>{"dump", "--values", data.values} + data.text_source(), 0,
       {"          value    : " + shown + "\n"}, {}},
      {"usage error", std::vector<std::string>{"write", "-o", out, "-i", "\x1b[2J", "--primary", "P", "--defs",
                                               data.defs, "--layouts", data.layouts},
       2, {}, {"Instrument code '\\x1b[2J' must have 1 to 3 characters\n"}},
      {"parse error", {"write", "--version=x\x1b[2J\r"}, 2, {}, {"x\\x1b[2J\\r\n", "for more information.\n"}},
  };
  // The length is given because the set ends in a NUL, which the constructor from a plain C string
  // would drop. Newline is left out of the set, since kwtool's own lines end with it; a raw CR, by
  // contrast, must not appear.
  const std::string raw("\x1b\r\x07\t\xff\0", 6);
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find_first_of(raw), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.err.find_first_of(raw), std::string::npos) << c.what << ": " << r.err;
    for (const auto &part : c.out_has) EXPECT_NE(r.out.find(part), std::string::npos) << c.what << ": " << r.out;
    for (const auto &part : c.err_has) EXPECT_NE(r.err.find(part), std::string::npos) << c.what << ": " << r.err;
  }
}

// Frames and headers multiply as follows: the values file has two frames, so PRIMARY, one SCI
// extension for each frame and the TIMING table make 4 headers, and the table has 2 rows.
TEST(KwtoolWrite, WritesPrimaryExtensionsPerFrameAndTable) {
  DataSet data;
  const std::string out = data.path("out.fits");
  RunResult r = kwtool(std::vector<std::string>{"write", "--values", data.values, "--primary", "PRIMARY",
                                                "--extension", "SCI", "--table", "TIMING", "-o", out} +
                       data.text_source());
  ASSERT_EQ(r.status, 0) << r.err;
  // Summary: file, headers, cards (as CFITSIO counts them, END excluded), rows.
  const std::string head = "wrote " + out + ": 4 headers, ", tail = " cards, 2 rows, 0 findings\n";
  // rfind with position 0 tests that the text starts with head. The checks up to the digits are
  // ASSERTs because the later ones cut the line by these lengths.
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  // The summary must be longer than both fixed parts together. This leaves at least one character
  // for the card count and keeps the unsigned subtraction below from wrapping round.
  ASSERT_GT(r.out.size(), head.size() + tail.size()) << r.out;
  ASSERT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  const std::string cards = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  // With the text known to be non-empty and made of digits alone, std::stol at the end of the test
  // has a number to read.
  ASSERT_EQ(cards.find_first_not_of("0123456789"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "") << "nothing below W is shown by default";

  // Two independent readers look at the file: fitsverify for its conformance to the standard,
  // astropy for the values that come back.
  const std::string verify = fitsverify(out);
  EXPECT_EQ(verify.rfind("verification OK", 0), 0u) << verify;
  const std::string read = read_with_astropy(out);
  // The rows hold NCOMBINE 26 and 43 where the SCI headers of the same frames hold 3 and 4, so a
  // table cell is not a copy of the card's value; both sets need checking. The column formats
  // follow the declared types: E is a 32-bit real, D a 64-bit real and J a 32-bit integer.
  const std::vector<std::string> expected = {
      "hdu 0 PrimaryHDU",
      "key 0 TELESCOP='HST'",
      "key 0 OBSERVER='Hubble'",
      "card               / instrument settings",
      "card               Detector settings / as used",
      "hdu 1 ImageHDU",
      "key 1 EXPTIME=30.0",
      "key 1 FILTER='F555W'",
      "key 1 GAIN=1.5",
      "key 1 NCOMBINE=3",
      "key 1 FLAGGED=False",
      "key 1 DETTEMP=77.0",
      "hdu 2 ImageHDU",
      "key 2 EXPTIME=45.5",
      "key 2 FILTER='F814W'",
      "key 2 GAIN=1.5",
      "key 2 NCOMBINE=4",
      "key 2 FLAGGED=True",
      "hdu 3 BinTableHDU",
      "key 3 TTYPE1='EXPTIME'",
      "key 3 TUNIT1='s'",
      "key 3 TFORM1='E'",
      "key 3 TTYPE2='GAIN'",
      "key 3 TUNIT2='e/ADU'",
      "key 3 TFORM2='D'",
      "key 3 TTYPE3='NCOMBINE'",
      "key 3 TFORM3='J'",
      "row EXPTIME=30.0 GAIN=1.5 NCOMBINE=26",
      "row EXPTIME=45.5 GAIN=1.5 NCOMBINE=43",
  };
  for (const auto &line : expected) EXPECT_TRUE(contains_line(read, line)) << line << "\n" << read;
  // NCOMBINE is column 3; EXPTIME and GAIN, columns 1 and 2, do have their units in the list
  // above.
  EXPECT_EQ(read.find("TUNIT3"), std::string::npos) << "unit _ writes no TUNIT";
  // Frames in order: the second SCI extension follows the first.
  EXPECT_LT(read.find("key 1 EXPTIME=30.0"), read.find("key 2 EXPTIME=45.5"));
  // The count in the summary comes from the library that wrote the file, so it is compared with
  // the number of cards astropy reads. The blank in "card " belongs to the prefix that sets card
  // lines apart from the "hdu", "key" and "row" lines.
  const auto read_lines = lines_of(read);
  const long astropy_cards = std::count_if(read_lines.begin(), read_lines.end(),
                                           [](const std::string &l) { return l.rfind("card ", 0) == 0; });
  EXPECT_EQ(std::stol(cards), astropy_cards);
}

// The command asks for three headers yet the file has 4. With no --primary, hdu 0 is one that no
// option named, which is why SCI is found at hdu 1 and the layout PRIMARY, used here as an
// extension, at hdu 2.
TEST(KwtoolWrite, WithoutValuesWritesOneFrameOfDefaults) {
  DataSet data;
  const std::string out = data.path("defaults.fits");
  RunResult r = kwtool(std::vector<std::string>{"write", "--extension", "SCI", "--extension", "PRIMARY",
                                                "--table", "TIMING", "-o", out} +
                       data.text_source());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": 4 headers,"), std::string::npos) << r.out;
  // The singular "row" is part of the check, as the summary matches its noun to the count. One
  // frame is written even though no values file gives any.
  EXPECT_NE(r.out.find(" 1 row,"), std::string::npos) << r.out;
  const std::string read = read_with_astropy(out);
  for (const char *line : {"key 1 FILTER='CLEAR'", "key 1 EXPTIME=0.0", "key 2 TELESCOP='HST'",
                           "key 2 OBSERVER='nobody'", "row EXPTIME=0.0 GAIN=1.5 NCOMBINE=0"}) {
    EXPECT_TRUE(contains_line(read, line)) << line << "\n" << read;
  }
}

// These command lines are well formed, so they pass the usage checks and fail later, while files
// are read or written. The status is then 1, the message has the form of an E line and standard
// output stays empty, since no summary is due.
TEST(KwtoolWrite, InputErrorsFailWithOneAndLeaveNoFile) {
  DataSet data;
  const std::string out = data.path("out.fits");
  const std::string missing = data.path("missing.nam");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *message;
  };
  // In "unknown header" the primary header exists and only the extension does not, so the failure
  // must not leave a file holding just the part that could be written.
  const Case cases[] = {
      {"missing names file",
       {"write", "--defs", missing, "--layouts", data.layouts, "-i", "ACS", "--primary", "PRIMARY", "-o", out},
       "missing.nam"},
      {"missing layouts names file",
       {"write", "--defs", data.defs, "--layouts", missing, "-i", "ACS", "--primary", "PRIMARY", "-o", out},
       "missing.nam"},
      {"missing values file",
       std::vector<std::string>{"write", "--values", data.path("none.txt"), "--primary", "PRIMARY", "-o", out} +
           data.text_source(),
       "none.txt"},
      {"unknown header",
       std::vector<std::string>{"write", "--primary", "PRIMARY", "--extension", "NOSUCH", "-o", out} +
           data.text_source(),
       "NOSUCH"},
      {"output directory missing",
       std::vector<std::string>{"write", "--primary", "PRIMARY", "-o", data.path("no/dir/out.fits")} +
           data.text_source(),
       "no/dir/out.fits"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.err.rfind("E ", 0) == 0) << c.what << ": errors come as E messages: " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

TEST(KwtoolWrite, ExistingOutputNeedsForce) {
  DataSet data;
  // The old content is deliberately not FITS: if the refused run touched the file, the comparison
  // of its text would show it, and after the forced run astropy can read the path only if the
  // content was replaced.
  const std::string out = data.dir.write("old.fits", "not a FITS file");
  const auto args = std::vector<std::string>{"write", "--primary", "PRIMARY", "-o", out} + data.text_source();
  RunResult refused = kwtool(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(out + " exists"), std::string::npos) << refused.err;
  EXPECT_EQ(kwtest::read_file(out), "not a FITS file");

  // The same arguments with --force added at the end, so that the option is the one difference
  // between the refused run and this one.
  RunResult forced = kwtool(args + std::vector<std::string>{"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(contains_line(read_with_astropy(out), "key 0 TELESCOP='HST'"));
}

TEST(KwtoolCommon, MessageLevels) {
  DataSet data;
  const auto dump = std::vector<std::string>{"dump"} + data.text_source();
  // A command sure to fail, for the cases that need an E line; the plain dump succeeds and so
  // writes nothing to standard error at the default level.
  const auto failing = std::vector<std::string>{"dump", "--defs", data.path("missing.nam"), "--layouts",
                                                data.layouts, "-i", "ACS"};
  auto letters = [](const std::string &err) {
    std::string seen;
    for (const auto &line : lines_of(err)) {
      if (!line.empty() && seen.find(line[0]) == std::string::npos) seen += line[0];
    }
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string letters;  // severity letters seen on standard error
  };
  const Case cases[] = {
      {"default", dump, {}, ""},
      {"-v", std::vector<std::string>{"-v"} + dump, {}, "I"},
      {"-vv", std::vector<std::string>{"-vv"} + dump, {}, "DI"},
      {"-v after the subcommand", dump + std::vector<std::string>{"-v"}, {}, "I"},
      {"MSGRPT_LEVEL", dump, {"MSGRPT_LEVEL=I"}, "I"},
      {"-q over MSGRPT_LEVEL", std::vector<std::string>{"-q"} + failing, {"MSGRPT_LEVEL=D"}, "E"},
      {"failure by default", failing, {}, "E"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args, c.env);
    EXPECT_EQ(letters(r.err), c.letters) << c.what << ":\n" << r.err;
  }
}

// Mixes both kinds of failure for the commands that other tests use only when they succeed: status
// 2 where an option or setting is missing or out of range, 1 where a named file is not there.
TEST(KwtoolCommon, ImportDumpAndDatabaseErrors) {
  DataSet data;
  const std::string db = data.path("k.db"), missing = data.path("missing.nam");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char *message;
  };
  // "import without database" picks the sqlite engine through DSQUERY but names no database file,
  // neither by option nor in the environment given here, and the message must point to the
  // variable that could supply it. The long instrument code has 4 characters, one over the limit.
  const Case cases[] = {
      {"import without files", {"import", "--database", db}, {}, 2, "--defs"},
      {"import without database", {"import", "--defs", data.defs}, {"DSQUERY=sqlite"}, 2, "QUEX_DB"},
      {"import long instrument", {"import", "--defs", data.defs, "--database", db, "-i", "ABCD"}, {}, 2, "ABCD"},
      {"import missing names file", {"import", "--defs", missing, "--database", db}, {}, 1, "missing.nam"},
      {"dump missing names file", {"dump", "--defs", missing, "--layouts", data.layouts, "-i", "ACS"}, {}, 1,
       "missing.nam"},
      {"dump missing values", std::vector<std::string>{"dump", "--values", data.path("v.txt")} + data.text_source(),
       {}, 1, "v.txt"},
      {"write from a database file that is not there",
       {"write", "--db", "--server", "sqlite", "--database", data.path("none.db"), "-i", "ACS", "--primary", "P", "-o",
        data.path("o.fits")},
       {}, 1, "none.db"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
  // The path belongs to the last case: a database that cannot be opened must not leave an output
  // file either.
  EXPECT_FALSE(std::filesystem::exists(data.path("o.fits")));
}

TEST(KwtoolDump, PrintsDefinitionsAndValuesToStandardOutput) {
  DataSet data;
  RunResult defs = kwtool(std::vector<std::string>{"dump"} + data.text_source());
  ASSERT_EQ(defs.status, 0) << defs.err;
  // The comparison is anchored at position 0, so it pins the first lines exactly, with their blank
  // lines and indentation, and nothing else may be printed before them.
  EXPECT_EQ(defs.out.rfind("KW_dump_definitions:\n\n\nheader name: PRIMARY\nhdr_type   : 0\n   instrument: ACS\n"
                           "   group: PRI\n      keyword     : TELESCOP\n         default_val : HST\n",
                           0),
            0u)
      << defs.out;
  EXPECT_NE(defs.out.find("header name: TIMING"), std::string::npos);
  // The values section appears only when a values file is given, so its title must be missing here
  // and present in the second run.
  EXPECT_EQ(defs.out.find("KW_dump_values:"), std::string::npos);

  RunResult values = kwtool(std::vector<std::string>{"dump", "--values", data.values} + data.text_source());
  ASSERT_EQ(values.status, 0) << values.err;
  // The whole output of the first run must be the beginning of the second: asking for values adds
  // to the dump and changes nothing in the definitions.
  EXPECT_EQ(values.out.rfind(defs.out, 0), 0u) << "the definitions come first";
  EXPECT_NE(values.out.find("KW_dump_values:\n"), std::string::npos);
  // F814W is the filter of the second frame, the one the write test finds in hdu 2. It is listed
  // under group_num 1, one less than the frame's place in the file.
  EXPECT_NE(values.out.find("        group_num: 1\n          value    : F814W\n          quality  : 1\n"),
            std::string::npos)
      << values.out;
  EXPECT_EQ(values.err, "");
}

// The baseline of the tests below: they append their bad lines to these same files, so a finding
// there comes from what they added. If this test fails, look at it before the others.
TEST(KwtoolCheck, CleanFilesHaveNoFindings) {
  DataSet data;
  RunResult r = kwtool(std::vector<std::string>{"check", "--values", data.values} + data.text_source());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "0 findings\n");
}

// Each added line has one trait to report or one that must stay silent. The final count matters as
// much as the list, because it is what proves that the silent lines give nothing.
TEST(KwtoolCheck, ReportsEachProblemAtItsFileAndLine) {
  // Line numbers are those of the files below, counted from 1.
  const std::string defs = kDefs +                                                              // lines 1-13
                           def("ACS", "SCI", "6", "LONGKEYWORDNAME1", "I4", "1", "N", "x") +   // 14
                           def("ACS", "SCI", "7", "BIGDEF", "C30", "123456789012345678901", "N", "x") +  // 15
                           def("ACS", "SCI", "8", "LOWTYPE", "r4", "1", "N", "x") +            // 16
                           def("ACS", "TAB", "4", "FILTER", "C8", "OPEN", "N", "filter") +     // 17
                           def("ACS", "SCIX", "9", "GRPLONG", "I4", "1", "N", "x") +           // 18
                           def("ACS", "ODD", "1", "AB", "I4", "1", "N", "x") +                 // 19
                           def("ACS", "ODD", "2", "AB\tC", "I4", "1", "N", "x") +              // 20
                           def("WFC", "SCI", "1", "OTHER", "r4", "1", "N", "not checked") +    // 21
                           def("ACS", "SCI", "10", "FREETEXT", "C", "", "N", "as it stands") +   // 22
                           def("ACS", "SCI", "11", "LONGLINE", "I4", "1", "N", std::string(80, 'x'));  // 23
  const std::string layouts = kLayouts +                                 // lines 1-5
                              layout("ACS", "SCI", "3", "ACS", "XYZ") +  // 6
                              layout("ACS", "ODD", "1", "ACS", "ODD") +  // 7: AB and AB<tab>C both found
                              "ACS  SHORT                1   ACS  SC\n";  // 8: GROUP reaches the newline
  const std::string values = kValues +                           // lines 1-11
                             "UNKNOWN =                    1 / no such keyword\n"  // 12
                             "BAD= 1 / separator too early\n"                    // 13
                             "FILTER  = 'F555W'            / quoted\n"           // 14
                             "Keywords, frame\n"                                 // 15
                             "FREETEXT= 'as it stands'      / type C: as written\n"  // 16
                             "OBSERVER= Edwin Powell Hubble and Milton Humason\n"    // 17
                             "OBSERVER= Edwin Powell Hubble and Milton Humason /\n"  // 18
                             "EXPTIME =                 30.0   \t \n"                // 19
                             + pad("EXPTIME =                 31.0 / padded", 300) + "and more\n"  // 20
                             + pad("EXPTIME =                 32.0 / padded", 300) + "\n";  // 21: blanks only
  DataSet data(defs, layouts, values);
  RunResult r = kwtool(std::vector<std::string>{"check", "--values", data.values} + data.text_source());
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string d = data.path("defs.dat"), l = data.path("layouts.dat"), v = data.values;
  struct Finding {
    std::string where;
    std::string text;
  };
  // The entries need not be in the order of the output, as each is searched for among all lines,
  // and a text may be just a part of its message. An added trap needs an entry here, or the count
  // at the end fails.
  const Finding expected[] = {
      {d + ":14", "NAME 'LONGKEYWORDNAME1' has 16 characters; only 14 are kept"},
      {d + ":15", "DEFAULT '123456789012345678901' has 21 characters; only 20 are kept"},
      {d + ":16", "type text 'r4  ' is not a known type; it loads as integer"},
      {d + ":17", "keyword FILTER has the default 'OPEN' here and 'CLEAR' at line 6"},
      {d + ":18", "GROUP 'SCIX' has 4 characters; only 3 are kept"},
      {d + ":23", "line longer than 131 characters; the rest of it is ignored"},
      {d + ":14", "NAME LONGKEYWORDNAM is used by header SCI: a name of 14 characters; its card cuts it to LONGKEYW"},
      {l + ":6", "layout line of header SCI matches no definition of instrument 'ACS' and group 'XYZ'"},
      {l + ":8", "matches no definition of instrument 'ACS' and group 'SC\\n' (the field reaches the end of the line"},
      {v + ":12", "no keyword UNKNOWN in the keyword table"},
      {v + ":13", "card cannot be parsed"},
      {v + ":14", "value ''F555W'' of FILTER is written with FITS quotes, which the header adds again to a string "
                  "of 8 characters: drop the quotes, or declare FILTER as \"C\" to write the value as it stands"},
      {v + ":15", "frame line without a frame number"},
      {v + ":17", "value of OBSERVER runs past column 30 with no \" / \" or final \"/\" to end it; only columns 11 "
                  "to 30 are kept: 'Edwin Powell Hubble'"},
      {v + ":17", "value 'Edwin Powell Hubble' of OBSERVER is not valid for its type, string of 12 characters: 19 "
                  "characters, more than its declared width of 12"},
      {v + ":18", "value 'Edwin Powell Hubble and Milton Humason' of OBSERVER is not valid for its type, string of 12 "
                  "characters: 38 characters, more than its declared width of 12"},
      {v + ":20", "line longer than 255 characters; the rest of it is ignored"},
  };
  const auto lines = lines_of(r.out);
  for (const auto &f : expected) {
    bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
      return line.rfind(f.where + ": ", 0) == 0 && line.find(f.text) != std::string::npos;
    });
    EXPECT_TRUE(found) << f.where << " " << f.text << "\n" << r.out;
  }
  // The 17 findings and the summary line make 18 lines. This is what catches a finding nobody
  // expected, since the loop above only looks for those that are listed.
  EXPECT_EQ(lines.size(), std::size(expected) + 1) << r.out;
  EXPECT_EQ(lines.back(), std::to_string(std::size(expected)) + " findings");
}

// check reads a values file line by line: under an address-space limit that leaves
// the tool room to run, a file of six million lines gives the findings of its few
// cards and needs no more memory than a small one.
TEST(KwtoolCheck, ReadsTheValuesFileAsAStream) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  // This condition sits in its own #if because a compiler without __has_feature could not parse
  // the call if it shared a condition with the defined() test.
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
  const std::string cards = "Keywords, frame 1\nFILTER  = 'F555W'            / quoted\n";
  DataSet small(kDefs, kLayouts, cards);
  DataSet large(kDefs, kLayouts, cards + std::string(6000000, '\n') + "UNKNOWN =                    1 / last\n");
  // The shell sets the limit on itself and then becomes the tool through exec, so the limit
  // applies to the tool and the exit status is the tool's own. The first argument after the script
  // is $0, the program to run, and the rest are "$@", passed on unsplit. ulimit -v counts in
  // kilobytes: 131072 is 128 MB.
  auto limited = [](const DataSet &data) {
    // 128 MB of address space: the tool itself takes about 30 MB.
    std::vector<std::string> args = {"-c", "ulimit -v 131072 && exec \"$0\" \"$@\"", KWTOOL_BIN, "check",
                                     "--values", data.values};
    return kwtest::run_program("/bin/sh", args + data.text_source());
  };
  // The small file runs first, and with an ASSERT: it shows that the tool can start and finish
  // under the limit, so that a failure on the large file is due to its size.
  RunResult s = limited(small);
  ASSERT_EQ(s.status, 1) << s.out << s.err;
  EXPECT_EQ(lines_of(s.out), (std::vector<std::string>{
                                 small.values + ":2: value ''F555W'' of FILTER is written with FITS quotes, which the "
                                                "header adds again to a string of 8 characters: drop the quotes, or "
                                                "declare FILTER as \"C\" to write the value as it stands",
                                 "1 finding"}));
  RunResult l = limited(large);
  EXPECT_EQ(l.status, 1) << l.err;
  // Running out of memory could show up as a message even if some findings were printed, so
  // standard error has to be empty.
  EXPECT_EQ(l.err, "");
  auto lines = lines_of(l.out);
  ASSERT_EQ(lines.size(), 3u) << l.out;
  EXPECT_EQ(lines[0], s.out.substr(0, s.out.find('\n')).replace(0, small.values.size(), large.values));
  EXPECT_EQ(lines[1], large.values + ":6000003: no keyword UNKNOWN in the keyword table; the card is skipped");
  EXPECT_EQ(lines[2], "2 findings");
}

TEST(KwtoolCheck, TheShippedExamplesPassTheirOwnCheck) {
  const std::string examples = KW_EXAMPLES_DIR;
  // Both orders of the instruments are tried, because a finding may depend on which definitions
  // are loaded first. -v makes the check stricter: it also reports raw values read from a word of
  // a comment, and the examples must have none of these either.
  for (const std::vector<std::string> &instruments : {std::vector<std::string>{"-i", "CAM", "-i", "SPC"},
                                                      std::vector<std::string>{"-i", "SPC", "-i", "CAM"}}) {
    RunResult r = kwtool(std::vector<std::string>{"-v", "check", "--defs", examples + "/keywords.nam", "--layouts",
                                                  examples + "/layouts.nam", "--values", examples + "/values.txt",
                                                  "--table", "LOG"} +
                             instruments,
                         {"KW_EXAMPLES=" + examples});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "0 findings\n") << instruments[1];
  }
}

// The traps of the check's second round, one line each (numbers counted from 1).
const std::string kTrapDefs =
    kDefs +                                                                                  // lines 1-13
    def("ACS", "SCI", "6", "EXPOSURETIME", "R4", "abc", "N", "long name, bad default") +     // 14
    def("ACS", "SCI", "7", "EXPOSURESTART", "R8", "", "N", "its card name is that of 14") +  // 15
    def("ACS", "TAB", "4", "EXPTIME2", "R4", "0", "N", "exptime s a second EXPTIME column") +  // 16
    def("ACS", "SCI", "8", "SHUTTER", "L", "yes", "N", "shutter open") +                    // 17
    def("ACS", "PRI", "5", "INSTRUME", "C8", "ACS", "C", "fixed: each writes its own") +    // 18
    def("NIC", "SCI", "2", "INSTRUME", "C8", "NIC", "C", "fixed: each writes its own");     // 19
// The repeated PRIMARY takes the group SCI, which holds the long names. From text files it is a
// separate second header; from the database it is merged with the first, and so the findings of
// CheckReadsTheSameFromTheDatabase name PRIMARY where this route names SCI.
const std::string kTrapLayouts = kLayouts +                                    // lines 1-5
                                 layout("ACS", "PRIMARY", "2", "ACS", "SCI");  // 6: PRIMARY again
const std::string kTrapValues = kValues +                                                       // lines 1-11
                                "SHUTTER =                  yes / open?\n"                      // 12
                                "EXPTIME =                 12.5 / exposure, frame 2 of the night\n"  // 13
                                "FILTER  = F606W               / fixed filter\n"                // 14
                                "NCOMBINE=                    2 / image count 2x\n";            // 15

// Leaves out where the definitions come from, so that one test can add the names files and another
// --db. TIMING must be named for the clash of its column names to be looked for.
std::vector<std::string> check_args(const DataSet &data) {
  return {"check", "--values", data.values, "--table", "TIMING", "-i", "ACS", "-i", "NIC"};
}

TEST(KwtoolCheck, FindsTheSilentTraps) {
  DataSet data(kTrapDefs, kTrapLayouts, kTrapValues);
  const std::string d = data.path("defs.dat"), l = data.path("layouts.dat"), v = data.values;
  const std::vector<std::string> expected = {
      d + ":14: default 'abc' of EXPOSURETIME is not valid for its type, real (R4): not a number; the card gets 0.0",
      d + ":17: default 'yes' of SHUTTER is not valid for its type, logical: not T or F",
      l + ":6: header PRIMARY comes back after other headers (it began at line 1): this line starts a second "
          "header PRIMARY that no write reaches, while the database route would merge the two",
      d + ":14: NAME EXPOSURETIME is used by header SCI: a name of 12 characters; its card cuts it to EXPOSURE, "
          "which EXPOSURESTART (" + d + ":15) becomes too",
      d + ":15: NAME EXPOSURESTART is used by header SCI: a name of 13 characters; its card cuts it to EXPOSURE, "
          "which EXPOSURETIME (" + d + ":14) becomes too",
      d + ":16: column 4 of table TIMING (EXPTIME2) is named EXPTIME like column 1 (EXPTIME); FITS readers "
          "cannot tell the two apart",
      v + ":12: value 'yes' of SHUTTER is not valid for its type, logical: not T or F",
      v + ":13: card line holds \", frame\": it switches to frame 2 (this card included), which in a comment is "
          "seldom meant",
      "8 findings",
  };
  RunResult r = kwtool(check_args(data) + std::vector<std::string>{"--defs", data.defs, "--layouts", data.layouts});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_of(r.out), expected) << r.out;

  // With -v, also the raw values that come from a word of the comment.
  RunResult verbose =
      kwtool(std::vector<std::string>{"-v"} + check_args(data) +
             std::vector<std::string>{"--defs", data.defs, "--layouts", data.layouts});
  // Builds the finding for one line of the values file. The word is the one that holds the line's
  // last "x": in "exposure, frame 2 of the night" that is "exposure,", with its comma.
  auto from_word = [&](int line, const std::string &name, const std::string &word) {
    return v + ":" + std::to_string(line) + ": the raw value of " + name + " is read from the word '" + word +
           "' before the line's last \"x\", not from a hexadecimal token ending the line";
  };
  // Takes the six findings about definitions and layouts, which -v does not change, and leaves the
  // two about values and the summary to be placed by hand among the new ones.
  std::vector<std::string> more(expected.begin(), expected.begin() + 6);
  for (const auto &line : {from_word(3, "EXPTIME", "exposure"), from_word(6, "GAIN", "fixed:"),
                           from_word(8, "EXPTIME", "exposure"), expected[6], expected[7],
                           from_word(13, "EXPTIME", "exposure,"), from_word(14, "FILTER", "fixed"), "13 findings"s})
    more.push_back(line);
  EXPECT_EQ(lines_of(verbose.out), more) << verbose.out;
}

// A name may be a string in the headers of one instrument and a number in those of
// another (FILTNAM1 below, as in files of two cameras): a value is held against the
// layouts it goes to, or, without them, must suit one of its definitions. A value that
// only starts with a quote is a text like any other, not one in FITS quotes.
TEST(KwtoolCheck, ValuesAreHeldAgainstTheLayoutsTheyGoTo) {
  // FILTNAM1 is a string of 8 for ACS and an integer for NIC. Only the first is in a layout, so
  // with layouts the values are held against the string alone.
  const std::string defs = kDefs +                                                        // lines 1-13
                           def("ACS", "PRI", "5", "FILTNAM1", "C8", "", "N", "filter") +  // 14: in PRIMARY
                           def("NIC", "TAB", "1", "FILTNAM1", "I4", "", "N", "filter number");  // 15: in no layout
  // F555W would fail as an integer, so its silence shows that the string definition was used.
  // F555WIDEBAND has 12 characters and suits neither definition. "'t Hooft" has an opening quote
  // but no closing one and passes; "'t Hooft'" has both and is reported, though its 9 characters
  // fit the width of 12.
  const std::string values = "Keywords, frame 1\n"
                             "FILTNAM1= F555W               / a string where a layout has it\n"  // 2
                             "FILTNAM1= F555WIDEBAND        / longer than the layout's 8\n"      // 3
                             "OBSERVER= 't Hooft            / a quote but no FITS string\n"      // 4
                             "OBSERVER= 't Hooft'           / in FITS quotes\n"                  // 5
                             "FILTNAM1= 555                 / a number suits the string too\n";  // 6
  DataSet data(defs, kLayouts, values);
  const std::string v = data.values;
  const std::string too_long = v + ":3: value 'F555WIDEBAND' of FILTNAM1 is not valid for its type, string of 8 "
                                   "characters: 12 characters, more than its declared width of 8";
  const std::string quoted = v + ":5: value ''t Hooft'' of OBSERVER is written with FITS quotes, which the header "
                                 "adds again to a string of 12 characters: drop the quotes, or declare OBSERVER as "
                                 "\"C\" to write the value as it stands";
  const std::vector<std::string> instruments = {"-i", "ACS", "-i", "NIC"};
  RunResult with_layouts = kwtool(std::vector<std::string>{"check", "--values", v, "--defs", data.defs, "--layouts",
                                                           data.layouts} + instruments);
  EXPECT_EQ(with_layouts.status, 1) << with_layouts.err;
  EXPECT_EQ(lines_of(with_layouts.out), (std::vector<std::string>{too_long, quoted, "2 findings"}));
  // Without --layouts a value passes if one of its definitions accepts it. The same two findings
  // are expected, and the one for the long value still names the string type, not the integer of
  // NIC.
  RunResult definitions_only =
      kwtool(std::vector<std::string>{"check", "--values", v, "--defs", data.defs} + instruments);
  EXPECT_EQ(definitions_only.status, 1) << definitions_only.err;
  EXPECT_EQ(lines_of(definitions_only.out), (std::vector<std::string>{too_long, quoted, "2 findings"}));
}

// check also ends with 1 when it has findings, so the status alone does not show that a file could
// not be read; the name of the file on standard error does.
TEST(KwtoolCheck, UnreadableFilesFailWithOne) {
  DataSet data;
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {"definitions", {"check", "--defs", data.path("none.nam"), "-i", "ACS"}, "none.nam"},
      {"layouts", {"check", "--defs", data.defs, "--layouts", data.path("none.nam"), "-i", "ACS"}, "none.nam"},
      {"values", {"check", "--defs", data.defs, "--values", data.path("none.txt"), "-i", "ACS"}, "none.txt"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
  }
}

// A commentary card as the database route writes it from the text route's card: the
// comment starts at its first "/" (the whole comment when it has none).
std::string commentary_from_database(const std::string &text_card) {
  // Commentary cards are known by the blanks where other cards have their keyword. A line of
  // another kind is returned as it is, so a difference in an ordinary card, a key or a row still
  // fails the comparison.
  const std::string prefix = "card " + std::string(14, ' ');
  if (text_card.rfind(prefix, 0) != 0) return text_card;
  std::string comment = text_card.substr(prefix.size());
  auto slash = comment.find('/');
  // For example, "Detector settings / as used" becomes "/ as used", while "/ instrument settings"
  // already starts at its slash and stays the same.
  return slash == std::string::npos ? text_card : prefix + comment.substr(slash);
}

// Imports a data set, writes it by both routes and compares what astropy reads: the
// same headers, cards and rows, but for commentary comments, which the database route
// cuts at their first "/". Returns the number of cards that differ that way.
// `files` names the names files and a folder for the output; `env` is what they need.
struct RouteFiles {
  std::string defs, layouts, out_dir;
  std::vector<std::string> env;
};

// The import has to come first, as the database write reads the rows it stores. The caller must
// give a database that db.env and db.args reach, and write_args that name headers present in the
// files. A result of 0 means that both files read back the same.
int compare_routes(const RouteFiles &files, const RouteDatabase &db, const std::vector<std::string> &instruments,
                   const std::vector<std::string> &write_args) {
  std::vector<std::string> inst;
  for (const auto &i : instruments) inst.insert(inst.end(), {"--instrument", i});
  const std::vector<std::string> env = db.env + files.env;
  RunResult imported =
      kwtool(std::vector<std::string>{"import", "--defs", files.defs, "--layouts", files.layouts} + inst + db.args, env);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out.rfind("imported into ", 0), 0u) << imported.out;

  const std::string text_out = files.out_dir + "/text.fits", db_out = files.out_dir + "/db.fits";
  // This run gets the environment of the files but not that of the database, so the text route
  // cannot succeed by way of the database.
  RunResult text = kwtool(std::vector<std::string>{"write", "-o", text_out, "--force", "--defs", files.defs,
                                                   "--layouts", files.layouts} +
                              inst + write_args,
                          files.env);
  RunResult database =
      kwtool(std::vector<std::string>{"write", "-o", db_out, "--force", "--db"} + inst + write_args + db.args, env);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(database.status, 0) << database.err;
  // The summaries are compared from their first ":" on, because the path before it differs between
  // the two files; what remains is the number of headers, cards, rows and findings.
  EXPECT_EQ(database.out.substr(database.out.find(':')), text.out.substr(text.out.find(':'))) << "summaries";
  EXPECT_EQ(fitsverify(db_out).rfind("verification OK", 0), 0u);

  const auto text_lines = lines_of(read_with_astropy(text_out));
  const auto db_lines = lines_of(read_with_astropy(db_out));
  EXPECT_EQ(text_lines.size(), db_lines.size());
  int differences = 0;
  // The sizes are compared above without stopping the test, so the loop goes to the shorter list
  // and the differing lines are still reported. If a line is missing from one file, the lines
  // after it are out of step and fail as well: read the first failure.
  for (std::size_t i = 0; i < std::min(text_lines.size(), db_lines.size()); ++i) {
    if (text_lines[i] == db_lines[i]) continue;
    ++differences;
    // Being counted does not excuse a difference: it must be exactly the cut at the slash.
    EXPECT_EQ(db_lines[i], commentary_from_database(text_lines[i])) << "line " << i;
  }
  return differences;
}

// The parameter chooses the engine: true for PostgreSQL, false for SQLite. A TEST_P below thus
// runs twice, and the PostgreSQL run is skipped when no server is set up.
class KwtoolRoutes : public ::testing::TestWithParam<bool> {};

TEST_P(KwtoolRoutes, TextAndDatabaseGiveTheSameHeaders) {
  DataSet data;
  RouteDatabase db(GetParam(), data);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  int differences = compare_routes({data.defs, data.layouts, data.dir.path(), {}}, db, {"ACS", "NIC"},
                                   {"--values", data.values, "--primary", "PRIMARY", "--extension", "SCI", "--table",
                                    "TIMING"});
  // Of the two commentary cards in this data set, "/ instrument settings" begins with its slash
  // and "Detector settings / as used" does not, which leaves one difference.
  EXPECT_EQ(differences, 1) << "the commentary with text before its slash";
}

TEST_P(KwtoolRoutes, ShippedExamplesGiveTheSameHeaders) {
  DataSet scratch;  // for its folder
  RouteDatabase db(GetParam(), scratch);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  const std::string examples = KW_EXAMPLES_DIR;
  RouteFiles files{examples + "/keywords.nam", examples + "/layouts.nam", scratch.dir.path(),
                   {"KW_EXAMPLES=" + examples}};
  // No difference at all is allowed here, so a commentary with text before a slash, added to a
  // header the examples write, would make this fail.
  EXPECT_EQ(compare_routes(files, db, {"CAM", "SPC"},
                           {"--values", examples + "/values.txt", "--primary", "PRIMARY", "--extension", "FRAME"}),
            0);
}

TEST_P(KwtoolRoutes, AppendingSkipsRowsAlreadyThere) {
  DataSet data;
  RouteDatabase db(GetParam(), data);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  const std::vector<std::string> import = {"import", "--defs", data.defs, "--layouts", data.layouts};
  RunResult first = kwtool(import + db.args, db.env);
  ASSERT_EQ(first.status, 0) << first.err;
  // One row for each line of the names files: 13 definitions and 5 layouts. These add up to the 18
  // rows that the repeated import has to skip.
  EXPECT_EQ(first.out.substr(first.out.find(':')), ": 13 keyword rows, 5 layout rows\n");
  RunResult again = kwtool(import + std::vector<std::string>{"--append"} + db.args, db.env);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.substr(again.out.find(':')), ": 0 keyword rows, 0 layout rows, 18 rows already there skipped\n");

  // A definition that differs is a new row; the rest are there already.
  DataSet more(kDefs + def("ACS", "SCI", "6", "AIRMASS", "R4", "1.0", "N", "airmass"), kLayouts, kValues);
  RunResult added = kwtool(std::vector<std::string>{"import", "--defs", more.defs, "--append"} + db.args, db.env);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out.substr(added.out.find(':')), ": 1 keyword rows, 0 layout rows, 13 rows already there skipped\n");

  // The headers are those of one import: no entry twice.
  RunResult list = kwtool(std::vector<std::string>{"list", "--db", "-i", "ACS"} + db.args, db.env);
  ASSERT_EQ(list.status, 0) << list.err;
  // AIRMASS brings ACS from 9 keywords to 10 and SCI from 6 entries to 7, compared with the plain
  // import in the next test; rows stored twice would raise the other numbers too. A keyword may be
  // an entry of several headers, as EXPTIME is in SCI and TIMING, so the entries add up to more
  // than the keywords.
  EXPECT_EQ(list.out,
            "instrument ACS: 10 keywords, 3 header layouts\n"
            "  PRIMARY: 4 entries\n"
            "  SCI: 7 entries\n"
            "  TIMING: 3 entries\n");
}

TEST_P(KwtoolRoutes, ListAndInstrumentErrorsFromTheDatabase) {
  DataSet data;
  RouteDatabase db(GetParam(), data);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  RunResult imported =
      kwtool(std::vector<std::string>{"import", "--defs", data.defs, "--layouts", data.layouts} + db.args, db.env);
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Without -i the instruments come from the database itself, so NIC is listed although it was not
  // asked for. Its line also checks the singular forms: 1 keyword, 1 header layout, 1 entry.
  RunResult list = kwtool(std::vector<std::string>{"list", "--db"} + db.args, db.env);
  ASSERT_EQ(list.status, 0) << list.err;
  // The database route gives the headers in the order of their names.
  EXPECT_EQ(list.out,
            "instrument ACS: 9 keywords, 3 header layouts\n"
            "  PRIMARY: 4 entries\n"
            "  SCI: 6 entries\n"
            "  TIMING: 3 entries\n"
            "instrument NIC: 1 keyword, 1 header layout\n"
            "  SCI: 1 entry\n");
  // NIC exists and comes first, yet standard output must stay empty: the codes have to be checked
  // before a list is printed, or the caller would get part of an answer with status 1.
  RunResult unknown = kwtool(std::vector<std::string>{"list", "--db", "-i", "NIC", "-i", "XYZ"} + db.args, db.env);
  EXPECT_EQ(unknown.status, 1) << unknown.err;
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("E No instrument XYZ in cgg1_keyword or cgg4_order of database "), std::string::npos)
      << unknown.err;
  EXPECT_NE(unknown.err.find("; they hold ACS, NIC\n"), std::string::npos) << unknown.err;

  const std::string out = data.path("out.fits");
  // write needs definitions, so its message names the keyword table alone, where list accepts an
  // instrument found in either table. ACS is valid here, and the missing XYZ must still keep the
  // file from being made.
  RunResult r = kwtool(std::vector<std::string>{"write", "--db", "-i", "ACS", "-i", "XYZ", "--primary", "PRIMARY",
                                                "-o", out} +
                           db.args,
                       db.env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("E No definition of instrument XYZ in cgg1_keyword of database "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; it holds ACS, NIC\n"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_P(KwtoolRoutes, CheckReadsTheSameFromTheDatabase) {
  DataSet data(kTrapDefs, kTrapLayouts, kTrapValues);
  RouteDatabase db(GetParam(), data);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  RunResult imported =
      kwtool(std::vector<std::string>{"import", "--defs", data.defs, "--layouts", data.layouts} + db.args, db.env);
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Definitions and layouts now come from the database, while the values are still read from the
  // file; findings on values therefore keep their line numbers.
  RunResult r = kwtool(check_args(data) + std::vector<std::string>{"--db"} + db.args, db.env);
  EXPECT_EQ(r.status, 1) << r.err;
  // Rows are named by their keys; the database merges the two PRIMARY headers, so no
  // header comes back, and the merged PRIMARY is the first to use the long names.
  auto lines = lines_of(r.out);
  // The next line takes the database's name from the first finding, so there must be one.
  ASSERT_FALSE(lines.empty()) << r.err;
  // How the database is named in a finding depends on the engine, so the name is taken from the
  // output. The first finding has to be about a definition for this to work; otherwise the
  // comparison below fails.
  const std::string where = lines.front().substr(0, lines.front().find(":cgg1_keyword:"));
  const std::string k = where + ":cgg1_keyword:", v = data.values;
  const std::vector<std::string> expected = {
      k + "ACS/SCI/6: default 'abc' of EXPOSURETIME is not valid for its type, real (R4): not a number; the card "
          "gets 0.0",
      k + "ACS/SCI/8: default 'yes' of SHUTTER is not valid for its type, logical: not T or F",
      k + "ACS/SCI/6: NAME EXPOSURETIME is used by header PRIMARY: a name of 12 characters; its card cuts it to "
          "EXPOSURE, which EXPOSURESTART (" + k + "ACS/SCI/7) becomes too",
      k + "ACS/SCI/7: NAME EXPOSURESTART is used by header PRIMARY: a name of 13 characters; its card cuts it to "
          "EXPOSURE, which EXPOSURETIME (" + k + "ACS/SCI/6) becomes too",
      k + "ACS/TAB/4: column 4 of table TIMING (EXPTIME2) is named EXPTIME like column 1 (EXPTIME); FITS readers "
          "cannot tell the two apart",
      v + ":12: value 'yes' of SHUTTER is not valid for its type, logical: not T or F",
      v + ":13: card line holds \", frame\": it switches to frame 2 (this card included), which in a comment is "
          "seldom meant",
      "7 findings",
  };
  EXPECT_EQ(lines, expected) << r.out;
}

// The names appear in the test's full name, so one engine can be picked with a filter such as
// *sqlite. GoogleTest wants them unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Engines, KwtoolRoutes, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "postgres" : "sqlite"); });

}  // namespace
