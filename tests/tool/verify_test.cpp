// kwtool verify on files kwtool write made: clean on every route, for the shipped
// examples and a large generated set; and every kind of finding on files that astropy
// or CFITSIO changed afterwards, with the exact line it gives.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <utility>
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

// Checks kwtool verify by a round trip: write makes a file, a test may then alter it through
// astropy or CFITSIO, and verify reads it with definitions, layouts and placement given again on
// the command line. Helpers build the argument lists, apply the edits and compare the findings and
// the summary line with exact text. Edits go to copies where many cases start from one written
// file, so a case sees its own change alone. The later tests repeat the round trip on a large
// generated set, with definitions taken from text files and then from a database.
const std::string kExamples = KW_EXAMPLES_DIR;
const std::vector<std::string> kExampleEnv = {"KW_EXAMPLES=" + kExamples};
// Shared by write and verify, so that both work from the same definitions; a test that changes
// only the placement still keeps this part equal.
const std::vector<std::string> kExampleSource = {"--defs", kExamples + "/keywords.nam", "--layouts",
                                                 kExamples + "/layouts.nam", "-i", "CAM", "-i", "SPC"};
// For the three example frames this gives header 0 PRIMARY, headers 1 to 3 FRAME and header 4 LOG.
// The bracketed numbers in the expected findings are these positions.
const std::vector<std::string> kExamplePlacement = {"--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG"};

// Writes the shipped examples (3 frames) with `placement` into `path`.
void write_examples(const std::string &path, const std::vector<std::string> &placement = kExamplePlacement) {
  // The vector type is spelled out because a bare braced list cannot be the left operand of the +
  // that joins argument lists.
  RunResult r = kwtool(std::vector<std::string>{"write", "--values", kExamples + "/values.txt", "-o", path} +
                           kExampleSource + placement,
                       kExampleEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Returns the result without checking the status, since callers expect 0 for a matching file and 1
// for one with findings.
RunResult verify_examples(const std::string &path, const std::vector<std::string> &extra = {},
                          const std::vector<std::string> &placement = kExamplePlacement) {
  return kwtool(std::vector<std::string>{"verify", path} + kExampleSource + placement + extra, kExampleEnv);
}

// Runs each `code` on its file as astropy opened it for update (the HDU list is `h`),
// all in one Python.
void astropy_edits(const std::vector<std::pair<std::string, std::string>> &edits) {
  std::string script = "import sys\nfrom astropy.io import fits\n";
  // The second place is held for the script, which is complete only after the loop; the file paths
  // follow it.
  std::vector<std::string> args{"-c", ""};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // With -c, Python's sys.argv[0] is "-c" itself, so file i is argv[i + 1]. The code becomes the
    // body of the with block and must bring its own indentation of two blanks and a final newline.
    // Leaving the block writes the changes to disk.
    script += "with fits.open(sys.argv[" + std::to_string(i + 1) + "], mode='update') as h:\n" + edits[i].second;
    args.push_back(edits[i].first);
  }
  args[1] = script;
  RunResult r = kwtest::run_program(KW_PYTHON, args);
  // An exception in one edit ends Python and leaves the files after it unchanged, so the whole
  // script is printed to show which one failed.
  ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
}

void astropy_edit(const std::string &path, const std::string &code) { astropy_edits({{path, code}}); }

// Runs `edit` on the file as CFITSIO opened it for writing, at header `hdu` (0 is the
// primary header).
void cfitsio_edit(const std::string &path, int hdu, const std::function<void(fitsfile *, int &)> &edit) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  // CFITSIO counts headers from 1 and the findings count from 0, hence the + 1.
  fits_movabs_hdu(f, hdu + 1, nullptr, &status);
  // The edit gets status by reference, so a failed CFITSIO call inside it shows in the check after
  // closing. If opening or moving failed, CFITSIO calls in the edit do nothing.
  edit(f, status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << path;
}

// Expected lines are kept without the path, because the temporary folder differs from run to run.
// "[1]: GAIN: ..." becomes the path directly followed by that text.
std::vector<std::string> prefixed(const std::string &path, const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines) out.push_back(path + l);
  return out;
}

std::string summary(const std::string &path, int headers, std::size_t findings) {
  // Only a count of exactly 1 takes the singular, so a clean file reads "0 findings".
  return "verified " + path + ": " + std::to_string(headers) + " headers, " + std::to_string(findings) +
         (findings == 1 ? " finding" : " findings");
}

// The findings and the summary, exactly; exit status 1 with findings, 0 without.
void expect_findings(const RunResult &r, const std::string &path, int headers, const std::vector<std::string> &lines,
                     const std::string &what) {
  std::vector<std::string> expected = prefixed(path, lines);
  expected.push_back(summary(path, headers, lines.size()));
  // Compares the full output in order, so a missing, additional or misplaced finding fails.
  // Standard error is only printed to help with a failure and is not compared.
  EXPECT_EQ(lines_of(r.out), expected) << what << "\n" << r.err;
  EXPECT_EQ(r.status, lines.empty() ? 0 : 1) << what;
}

TEST(KwtoolVerify, WhatWriteMadeVerifiesWithEveryPlacement) {
  DataSet data;
  // The counts come from a data set of 2 frames: one primary header, which is there even without
  // --primary, one header per frame for each --extension, and one for the table. With two
  // extension layouts and the table that is 1 + 2 * 2 + 1 = 6.
  const struct {
    std::vector<std::string> placement;
    int headers;
  } cases[] = {
      {{"--primary", "PRIMARY", "--extension", "SCI", "--table", "TIMING"}, 4},
      {{"--primary", "PRIMARY"}, 1},
      {{"--extension", "SCI"}, 3},
      {{"--table", "TIMING"}, 2},
      {{"--extension", "SCI", "--extension", "PRIMARY", "--table", "TIMING"}, 6},
  };
  for (const auto &c : cases) {
    const std::string out = data.path("out.fits");
    // The cases share one output path, so from the second on a file is already there; --force lets
    // write replace it.
    RunResult w = kwtool(std::vector<std::string>{"write", "--force", "--values", data.values, "-o", out} +
                         data.text_source() + c.placement);
    ASSERT_EQ(w.status, 0) << w.err;
    RunResult r = kwtool(std::vector<std::string>{"verify", out} + data.text_source() + c.placement);
    // The label is the first layout name of the placement, which is SCI for two of the cases; the
    // header count tells them apart.
    expect_findings(r, out, c.headers, {}, c.placement[1]);
    EXPECT_EQ(r.err, "");
  }
}

TEST(KwtoolVerify, ShippedExamplesVerify) {
  TempDir dir;
  const std::string out = dir.path() + "/cam.fits";
  write_examples(out);
  expect_findings(verify_examples(out), out, 5, {}, "examples");
  // With -v the order is held against the layouts too.
  expect_findings(verify_examples(out, {"-v"}), out, 5, {}, "examples, -v");
}

// Changes astropy makes to a written file of the examples, each with the lines
// verify gives for it (after the file's name).
TEST(KwtoolVerify, FilesChangedByAstropy) {
  TempDir dir;
  const std::string base = dir.path() + "/base.fits";
  write_examples(base);
  // A single FITS card holds at most 68 characters of a string, so this value has to go on in
  // CONTINUE cards. The expected finding quotes all 75 characters, and none is expected about the
  // continuation.
  const std::string long_object(75, 'M');
  const struct {
    const char *what;
    std::string code;  // the body of a with block that has the HDU list `h`
    // Given in the order verify prints them: by header, then by position in the header, whatever
    // order the edits were made in. The fixed value case edits header 2 before header 0 and still
    // expects [0] first. For a wrong number of headers, [4] is the table's place in the file the
    // options imply. The frame count in that text comes from the table's rows when the table is
    // there, and from the headers when it was removed.
    std::vector<std::string> lines;
    std::vector<std::string> args;
    // The count after the edit, as the summary gives it: 4 when a header was deleted, 6 when one
    // was inserted, otherwise 5.
    int headers;
  } cases[] = {
      {"required keyword removed", "  del h[0].header['DATE-OBS']\n",
       {"[0]: DATE-OBS: missing: layout PRIMARY requires it"}, {}, 5},
      {"optional keyword removed", "  del h[0].header['OBSERVER']\n", {}, {}, 5},
      {"fixed value changed", "  h[2].header['GAIN'] = 2.5\n  h[0].header['TELESCOP'] = 'Other'\n",
       {"[0]: TELESCOP: 'Other' where its definition fixes 'Example 1m'",
        "[2]: GAIN: 2.5 where its definition fixes 1.5"},
       {},
       5},
      {"types changed",
       "  x = h[1].header\n  x['SATURATE'] = 'many'\n  x['SHUTTER'] = 1\n  x['EXPTIME'] = 'fast'\n"
       "  x['FRAMENUM'] = 1.5\n  x['FILTER'] = 12\n  h[2].header['MJD-OBS'] = True\n",
       {"[1]: FRAMENUM: 1.5: not an integer", "[1]: SATURATE: 'many': a string where integer is asked for",
        "[1]: EXPTIME: 'fast': a string where real (R4) is asked for",
        "[1]: FILTER: 12: not a string, where string of 8 characters is asked for", "[1]: SHUTTER: 1: not T or F",
        "[2]: MJD-OBS: T: not a number"},
       {},
       5},
      {"strings longer than declared",
       "  h[3].header['FILTER'] = 'VERYLONGFILTER'\n  h[0].header['OBJECT'] = '" + long_object + "'\n",
       {"[0]: OBJECT: '" + long_object + "': 75 characters, more than its declared width of 20",
        "[3]: FILTER: 'VERYLONGFILTER': 14 characters, more than its declared width of 8"},
       {},
       5},
      {"extra keywords", "  h[3].header['AIRMASS'] = 1.2\n  h[1].header['EXTNAME'] = 'SCI1'\n"
                         "  h[1].header.add_history('reduced')\n  h[1].header.add_comment('by hand')\n"
                         "  h[4].header['EXPTIME'] = 1.0\n",
       {"[1 SCI1]: EXTNAME: a keyword layout FRAME does not name", "[3]: AIRMASS: a keyword layout FRAME does not name",
        "[4]: EXPTIME: a keyword layout LOG does not name (a table's layout gives its columns only)"},
       {},
       5},
      {"image extension removed", "  del h[2]\n",
       {"[4]: XTENSION: 1 header too few: the file has 4, the options imply 5: the primary header, FRAME for each "
        "of the table's 3 rows, and the table LOG"},
       {},
       4},
      {"table removed", "  del h[4]\n",
       {"[4]: XTENSION: 1 header too few: the file has 4, the options imply 5: the primary header, FRAME for each "
        "of 3 frames, and the table LOG"},
       {},
       4},
      {"image extension added", "  h.insert(4, fits.ImageHDU(header=h[3].header.copy()))\n",
       {"[4]: XTENSION: 1 header too many: the file has 6, the options imply 5: the primary header, FRAME for each "
        "of the table's 3 rows, and the table LOG"},
       {},
       6},
      {"column definitions changed",
       "  h[4].header['TTYPE2'] = 'EXPOSURE'\n  h[4].header['TUNIT3'] = 'days'\n  del h[4].header['TUNIT2']\n"
       "  h[4].header['TUNIT1'] = 'count'\n",
       // astropy appends the new TUNIT1 card at the end of the header.
       {"[4]: TTYPE2: 'EXPOSURE' where layout LOG names it 'EXPTIME'",
        "[4]: TUNIT2: missing: layout LOG gives column 2 the unit 's'", "[4]: TUNIT3: 'days' where layout LOG gives 'd'",
        "[4]: TUNIT1: 'count' where layout LOG gives no unit"},
       {},
       5},
      {"column format changed and column dropped",
       "  cols = h[4].columns\n  new = fits.ColDefs([fits.Column(name=c.name, format='D' if c.name == 'EXPTIME' "
       "else c.format, unit=c.unit, array=h[4].data[c.name]) for c in cols if c.name != 'CCDTEMP'])\n"
       "  h[4] = fits.BinTableHDU.from_columns(new)\n",
       {"[4]: TFORM2: 'D' where layout LOG gives 'E' (floating point)",
        "[4]: TTYPE4: missing: layout LOG defines column 4 'CCDTEMP' of format 'E' (floating point)"},
       {},
       5},
      {"column added",
       "  cols = h[4].columns + fits.ColDefs([fits.Column(name='AIRMASS', format='E', array=[1.0, 1.1, 1.2])])\n"
       "  h[4] = fits.BinTableHDU.from_columns(cols)\n",
       {"[4]: TTYPE5: 'AIRMASS': a column layout LOG does not define (it defines 4 columns)"},
       {},
       5},
      {"keywords reordered, without -v",
       "  x = h[1].header\n  v = x['SEQNUM']\n  del x['SEQNUM']\n  x.insert('GAIN', ('SEQNUM', v), after=True)\n", {}, {}, 5},
      {"keywords reordered, with -v",
       "  x = h[1].header\n  v = x['SEQNUM']\n  del x['SEQNUM']\n  x.insert('GAIN', ('SEQNUM', v), after=True)\n",
       {"[1]: SEQNUM: out of the layout's order: layout FRAME has it after FRAMENUM"},
       {"-v"},
       5},
  };
  std::vector<std::pair<std::string, std::string>> edits;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The case's index names its file and is also its index in edits, so the checking loop can
    // pair the two by i.
    edits.emplace_back(dir.path() + "/edited" + std::to_string(i) + ".fits", cases[i].code);
    // Each case starts from an unedited copy; base.fits itself is not changed.
    std::filesystem::copy_file(base, edits.back().first);
  }
  // All files are edited in one Python run before the first is verified, which saves starting
  // Python and loading astropy for each case.
  astropy_edits(edits);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    expect_findings(verify_examples(edits[i].first, c.args), edits[i].first, c.headers, c.lines, c.what);
  }
  // The order is held against the layout only with -v, not when the message level
  // alone shows information.
  const std::string &reordered = edits[std::size(cases) - 1].first;
  // Takes the file of the last case, so the reordering case with -v must stay last in the table.
  // That file gives one finding with -v and must give none here.
  RunResult r = kwtool(std::vector<std::string>{"verify", reordered} + kExampleSource + kExamplePlacement,
                       kExampleEnv + std::vector<std::string>{"MSGRPT_LEVEL=I"});
  expect_findings(r, reordered, 5, {}, "MSGRPT_LEVEL=I");
}

// Changes CFITSIO makes to a written file of the examples.
TEST(KwtoolVerify, FilesChangedByCfitsio) {
  TempDir dir;
  const std::string base = dir.path() + "/base.fits";
  write_examples(base);
  const struct {
    const char *what;
    int hdu;
    // Update calls replace the card of that name, while fits_write_key_str appends a second FILTER
    // card, which makes the repeated keyword. A null comment keeps the one already on the card.
    std::function<void(fitsfile *, int &)> edit;
    // Empty where the edit changes only the form. GAIN rewritten with 10 decimals in exponent form
    // is still 1.5, and padding after CAM does not count. SATURATE written with 6 decimals reads
    // 6.553500E+04 and is refused as an integer although its value is whole.
    std::vector<std::string> lines;
  } cases[] = {
      {"fixed keyword removed", 1, [](fitsfile *f, int &s) { fits_delete_key(f, "GAIN", &s); },
       {"[1]: GAIN: missing: layout FRAME requires it, fixed to 1.5"}},
      {"fixed keyword rewritten in another form of its value", 2,
       [](fitsfile *f, int &s) { fits_update_key_dbl(f, "GAIN", 1.5, 10, nullptr, &s); }, {}},
      {"fixed string rewritten with other padding", 0,
       [](fitsfile *f, int &s) { fits_update_key_str(f, "INSTRUME", "CAM", nullptr, &s); }, {}},
      {"fixed keyword given another value", 3,
       [](fitsfile *f, int &s) { fits_update_key_lng(f, "GAIN", 2, nullptr, &s); },
       {"[3]: GAIN: 2 where its definition fixes 1.5"}},
      {"keyword written twice", 2,
       [](fitsfile *f, int &s) { fits_write_key_str(f, "FILTER", "V", "filter name", &s); },
       {"[2]: FILTER: repeated: layout FRAME names it once"}},
      {"integer written as a real", 1,
       [](fitsfile *f, int &s) { fits_update_key_dbl(f, "SATURATE", 65535.0, 6, nullptr, &s); },
       {"[1]: SATURATE: 6.553500E+04: not an integer"}},
      {"logical written as a string", 0,
       [](fitsfile *f, int &s) { fits_update_key_str(f, "SHUTTER", "T", nullptr, &s); },
       {"[0]: SHUTTER: 'T': a string where logical is asked for"}},
      {"extra keyword", 2, [](fitsfile *f, int &s) { fits_write_key_dbl(f, "AIRMASS", 1.23, 3, "airmass", &s); },
       {"[2]: AIRMASS: a keyword layout FRAME does not name"}},
      {"image extension removed", 3, [](fitsfile *f, int &s) { fits_delete_hdu(f, nullptr, &s); },
       {"[4]: XTENSION: 1 header too few: the file has 4, the options imply 5: the primary header, FRAME for each "
        "of the table's 3 rows, and the table LOG"}},
      {"column renamed", 4, [](fitsfile *f, int &s) { fits_update_key_str(f, "TTYPE3", "MJDOBS", nullptr, &s); },
       {"[4]: TTYPE3: 'MJDOBS' where layout LOG names it 'MJD'"}},
  };
  for (const auto &c : cases) {
    const std::string path = dir.path() + "/edited.fits";
    // The cases share one path, so the copy must overwrite; this also undoes the edit of the case
    // before.
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    cfitsio_edit(path, c.hdu, c.edit);
    // The case is recognised by its description, so renaming it there means changing the text here
    // too. Its edit deletes one of the five headers; the other edits touch keywords only.
    const int headers = std::string(c.what) == "image extension removed" ? 4 : 5;
    expect_findings(verify_examples(path), path, headers, c.lines, c.what);
  }
}

// Placement options that do not fit the file: the table where an image extension is
// expected, a table of no rows, which write never makes.
TEST(KwtoolVerify, HeadersOfTheWrongKindOrCount) {
  TempDir dir;
  const std::string all = dir.path() + "/all.fits";
  write_examples(all);
  // Without --table, the headers after the primary one are taken as one FRAME each. The count then
  // fits, as 1 + 4 = 5, and only the kind of the last header is wrong.
  expect_findings(verify_examples(all, {}, {"--primary", "PRIMARY", "--extension", "FRAME"}), all, 5,
                  {"[4]: XTENSION: 'BINTABLE' where write puts an image extension of layout FRAME"}, "no --table");

  const std::string table = dir.path() + "/table.fits";
  write_examples(table, {"--table", "LOG"});
  // Rebuilds the table from names, formats and units but gives no arrays, which leaves it with no
  // rows. The columns still match the layout, so the row count is the single finding.
  astropy_edit(table,
               "  h[1] = fits.BinTableHDU.from_columns([fits.Column(name=c.name, format=c.format, unit=c.unit) "
               "for c in h[1].columns])\n");
  expect_findings(verify_examples(table, {}, {"--table", "LOG"}), table, 2,
                  {"[1]: NAXIS2: 0 rows: write writes one row for each frame, and from 1 to 400 frames"}, "no rows");
}

// The JSON document parsed by Python's json module: the findings, an EXTNAME with a
// quote and a backslash among them.
TEST(KwtoolVerify, JsonDocument) {
  TempDir dir;
  const std::string path = dir.path() + "/cam.fits";
  write_examples(path);
  RunResult clean = verify_examples(path, {"--json"});
  EXPECT_EQ(clean.status, 0);
  // A clean document is compared as literal text, which fixes its field names, their order and the
  // spacing.
  EXPECT_EQ(clean.out, "{\"file\": \"" + path + "\", \"headers\": 5, \"findings\": [], \"count\": 0}\n");

  // The text is unescaped twice: C++ turns it into the Python literal 'a"b\\c', and Python reads
  // that as a"b\c. Both characters need escaping in JSON, so the document is parsed only if verify
  // escapes them.
  astropy_edit(path, "  h[2].header['EXTNAME'] = 'a\"b\\\\c'\n  h[2].header['GAIN'] = 3.0\n");
  RunResult r = verify_examples(path, {"--json"});
  // Findings set the exit status to 1 in JSON form too.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string reader =
      "import json, sys\nd = json.load(sys.stdin)\nprint(d['file'], d['headers'], d['count'])\n"
      "for f in d['findings']:\n  print(f['header'], f['extname'], f['keyword'], f['text'], sep='|')\n";
  // The document goes to the reader on standard input, where json.load takes it; a malformed one
  // makes Python fail and the next check prints it.
  RunResult parsed = kwtest::run_program(KW_PYTHON, {"-c", reader}, {}, &r.out);
  ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
  // GAIN comes before EXTNAME because astropy added the new EXTNAME card at the end of the header.
  // Both findings carry the extname, not only the one about that keyword.
  EXPECT_EQ(lines_of(parsed.out), (std::vector<std::string>{
                                      path + " 5 2",
                                      "2|a\"b\\c|GAIN|3.0 where its definition fixes 1.5",
                                      "2|a\"b\\c|EXTNAME|a keyword layout FRAME does not name",
                                  }));
}

TEST(KwtoolVerify, UsageErrorsAndUnreadableFiles) {
  TempDir dir;
  // Nothing is written at this path, as the missing file case needs. The cases for nothing to
  // verify and for no source name it as well and still expect 2, so those mistakes count ahead of
  // the absent file.
  const std::string path = dir.path() + "/cam.fits";
  const std::string text = dir.write("not.fits", "not a FITS file\n");
  const struct {
    const char *what;
    std::vector<std::string> args;
    // 2 stands for a command line that cannot be used, 1 for work that failed. The unknown layout
    // case names a file that is not FITS and still expects the message about the layout.
    int status;
    const char *message;
  } cases[] = {
      {"no file", std::vector<std::string>{"verify"} + kExampleSource + kExamplePlacement, 2, "file"},
      {"nothing to verify", std::vector<std::string>{"verify", path} + kExampleSource, 2, "Nothing to verify"},
      {"no source", std::vector<std::string>{"verify", path, "-i", "CAM", "--primary", "PRIMARY"}, 2, "--db"},
      {"missing file", std::vector<std::string>{"verify", path} + kExampleSource + kExamplePlacement, 1,
       "E Cannot open " },
      {"not a FITS file", std::vector<std::string>{"verify", text} + kExampleSource + kExamplePlacement, 1,
       "E Cannot open "},
      {"unknown layout", std::vector<std::string>{"verify", text, "--primary", "NOSUCH"} + kExampleSource, 1,
       "No header layout named NOSUCH"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args, kExampleEnv);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // Error text belongs on standard error alone; findings and the summary are what goes to
    // standard output.
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// verify --help describes the placement options in write's own words.
TEST(KwtoolVerify, HelpSharesThePlacementOptionsOfWrite) {
  // Collects the help lines that mention one of the three options; a line naming two of them is
  // taken twice, which does not disturb the search below.
  auto placement_lines = [](const std::string &help) {
    std::vector<std::string> out;
    for (const auto &line : lines_of(help))
      for (const char *option : {"--primary", "--extension", "--table"})
        if (line.find(option) != std::string::npos) out.push_back(line);
    return out;
  };
  RunResult write = kwtool({"write", "--help"}), verify = kwtool({"verify", "--help"});
  ASSERT_EQ(write.status, 0);
  ASSERT_EQ(verify.status, 0);
  const auto verify_lines = placement_lines(verify.out);
  const auto write_lines = placement_lines(write.out);
  ASSERT_FALSE(verify_lines.empty());
  for (const auto &l : write_lines) {
    // Only lines with the word Layout are held against verify; other lines that mention an option
    // may differ between the two commands.
    if (l.find("Layout") == std::string::npos) continue;
    // The whole line must be equal, its spacing included, so changing the wording or alignment in
    // one command's help alone fails here. Lines that only verify has are not looked at.
    EXPECT_NE(std::find(verify_lines.begin(), verify_lines.end(), l), verify_lines.end()) << l;
  }
}

// A generated set of four instruments, hundreds of keywords and 120 frames.
struct LargeSet {
  DataSet scratch;  // for its folder
  std::vector<std::string> instruments{"-i", "GAA", "-i", "GAB", "-i", "GAC", "-i", "GAD"};
  // Two extension layouts, so each frame takes two headers.
  std::vector<std::string> placement{"--primary", "PRIMARY", "--extension", "FRAME", "--extension", "SCI",
                                     "--table", "TABLE"};
  std::string defs, layouts, values;
  LargeSet() {
    // The script is given a folder below the scratch one and the number of frames; kLargeHeaders
    // and the row count expected of write depend on the same 120.
    RunResult r = kwtest::run_program(KW_PYTHON, {KW_LARGE_SET, scratch.dir.path() + "/large", "--frames", "120"});
    // gtest's ASSERT cannot be used in a constructor, so a failed script is recorded here and the
    // test goes on to fail at its first kwtool run.
    EXPECT_EQ(r.status, 0) << r.err;
    defs = scratch.path("large/defs.nam");
    layouts = scratch.path("large/layouts.nam");
    values = scratch.path("large/values.txt");
  }
  std::vector<std::string> text_source() const {
    // Values are left out because verify takes none; write adds them itself.
    return std::vector<std::string>{"--defs", defs, "--layouts", layouts} + instruments;
  }
};

// Primary header, two extensions for each of 120 frames, and the table: 1 + 240 + 1 = 242,
// numbered 0 to 241.
constexpr int kLargeHeaders = 1 + 2 * 120 + 1;

TEST(KwtoolVerify, LargeGeneratedSetOnTheTextRoute) {
  LargeSet set;
  const std::string out = set.scratch.path("large.fits");
  RunResult w = kwtool(std::vector<std::string>{"write", "--values", set.values, "-o", out} + set.text_source() +
                       set.placement);
  ASSERT_EQ(w.status, 0) << w.err;
  // Write itself must report nothing, so that a finding from verify afterwards is not one write
  // already knew of.
  EXPECT_NE(w.out.find(", 120 rows, 0 findings"), std::string::npos) << w.out;
  // With -v the order of keywords is checked against the layouts across all 242 headers as well.
  expect_findings(kwtool(std::vector<std::string>{"verify", out, "-v"} + set.text_source() + set.placement), out,
                  kLargeHeaders, {}, "large set");

  // One keyword deep in the file is found.
  cfitsio_edit(out, 200, [](fitsfile *f, int &s) { fits_delete_key(f, "AAD0000", &s); });
  // Deleting one card removes no header, so the summary still counts 242; the finding must name
  // header 200 and no other.
  expect_findings(kwtool(std::vector<std::string>{"verify", out} + set.text_source() + set.placement), out,
                  kLargeHeaders, {"[200]: AAD0000: missing: layout SCI requires it"}, "large set, edited");
}

// The parameter chooses the database engine: false is SQLite, true is PostgreSQL.
class KwtoolVerifyRoutes : public ::testing::TestWithParam<bool> {};

// Files written from the keyword database verify against it, on SQLite and PostgreSQL.
TEST_P(KwtoolVerifyRoutes, DatabaseRoute) {
  // Declared before the database, which is given its scratch folder, so the folder's owner is
  // destroyed after it.
  LargeSet set;
  RouteDatabase db(GetParam(), set.scratch);
  // Without a server the PostgreSQL run is reported as skipped, not failed.
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  struct Job {
    const char *what;
    // The files feed the import alone. Write and verify get --db in their place, so their
    // definitions and layouts have to come from the database.
    std::vector<std::string> files, instruments, values, placement, env;
    int headers;
  };
  const Job jobs[] = {
      {"examples", {"--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam"},
       {"-i", "CAM", "-i", "SPC"}, {"--values", kExamples + "/values.txt"}, kExamplePlacement, kExampleEnv, 5},
      {"large set", {"--defs", set.defs, "--layouts", set.layouts}, set.instruments, {"--values", set.values},
       set.placement, {}, kLargeHeaders},
  };
  for (const auto &job : jobs) {
    // The database settings are needed by all three commands, so the same environment is passed to
    // import, write and verify.
    const std::vector<std::string> env = db.env + job.env;
    // Has to come before write, which reads what it stored. Both jobs import into one database, so
    // the large set is written and verified with the examples already there.
    RunResult imported = kwtool(std::vector<std::string>{"import"} + job.files + job.instruments + db.args, env);
    ASSERT_EQ(imported.status, 0) << job.what << ": " << imported.err;
    // The description doubles as the file name, so two jobs must not share one.
    const std::string out = set.scratch.path(std::string(job.what) + ".fits");
    RunResult w = kwtool(std::vector<std::string>{"write", "--db", "-o", out} + job.instruments + job.values +
                             job.placement + db.args,
                         env);
    ASSERT_EQ(w.status, 0) << job.what << ": " << w.err;
    // --db takes no value, so the path after it is the file to verify.
    expect_findings(kwtool(std::vector<std::string>{"verify", "--db", out, "-v"} + job.instruments + job.placement +
                               db.args,
                           env),
                    out, job.headers, {}, job.what);
  }
}

// Turns the parameter into a readable ending for the test names. gtest requires these endings to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, KwtoolVerifyRoutes, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "postgres" : "sqlite"); });

}  // namespace
