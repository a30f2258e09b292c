// kwtool verify on files kwtool write made: clean on every route, for the shipped
// examples and a large generated set; and every kind of finding on files that astropy
// or CFITSIO changed afterwards, with the exact line it gives.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "data_set.h"
#include "kw_public.h"
#include "route_database.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using kwtest::TempDir;
using namespace kwtest::tool;

const std::string kExamples = KW_EXAMPLES_DIR;
const std::vector<std::string> kExampleEnv = {"KW_EXAMPLES=" + kExamples};
const std::vector<std::string> kExampleSource = {"--defs", kExamples + "/keywords.nam", "--layouts",
                                                 kExamples + "/layouts.nam", "-i", "CAM", "-i", "SPC"};
const std::vector<std::string> kExamplePlacement = {"--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG"};

// Writes the shipped examples (3 frames) with `placement` into `path`.
void write_examples(const std::string &path, const std::vector<std::string> &placement = kExamplePlacement) {
  RunResult r = kwtool(std::vector<std::string>{"write", "--values", kExamples + "/values.txt", "-o", path} +
                           kExampleSource + placement,
                       kExampleEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

RunResult verify_examples(const std::string &path, const std::vector<std::string> &extra = {},
                          const std::vector<std::string> &placement = kExamplePlacement) {
  return kwtool(std::vector<std::string>{"verify", path} + kExampleSource + placement + extra, kExampleEnv);
}

// Runs each `code` on its file as astropy opened it for update (the HDU list is `h`),
// all in one Python.
void astropy_edits(const std::vector<std::pair<std::string, std::string>> &edits) {
  std::string script = "import sys\nfrom astropy.io import fits\n";
  std::vector<std::string> args{"-c", ""};
  for (std::size_t i = 0; i < edits.size(); ++i) {
    script += "with fits.open(sys.argv[" + std::to_string(i + 1) + "], mode='update') as h:\n" + edits[i].second;
    args.push_back(edits[i].first);
  }
  args[1] = script;
  RunResult r = kwtest::run_program(KW_PYTHON, args);
  ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
}

void astropy_edit(const std::string &path, const std::string &code) { astropy_edits({{path, code}}); }

// Runs `edit` on the file as CFITSIO opened it for writing, at header `hdu` (0 is the
// primary header).
void cfitsio_edit(const std::string &path, int hdu, const std::function<void(fitsfile *, int &)> &edit) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_movabs_hdu(f, hdu + 1, nullptr, &status);
  edit(f, status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << path;
}

// A copy of the file at `path` named `name` in `dir`, its bytes from just after the
// opening quote of `card`'s string overwritten with `bytes`: what a writer that never
// checks its bytes leaves (CFITSIO and astropy refuse them, so only such a writer makes
// them).
std::string with_bytes(const TempDir &dir, const std::string &path, const std::string &name, const std::string &card,
                       const std::string &bytes) {
  std::string file = kwtest::read_file(path);
  const std::size_t at = file.find(card);
  EXPECT_NE(at, std::string::npos) << card;
  if (at != std::string::npos) file.replace(at + card.size(), bytes.size(), bytes);
  return dir.write(name, file);
}

std::vector<std::string> prefixed(const std::string &path, const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const auto &l : lines) out.push_back(path + l);
  return out;
}

// The summary line of a run of one product that could be read.
std::string summary(int headers, std::size_t findings) {
  return "verified 1 product (" + std::to_string(headers) + (headers == 1 ? " header): " : " headers): ") +
         std::to_string(findings) + (findings == 1 ? " finding" : " findings") + " in " +
         (findings > 0 ? "1 product" : "0 products") + ", 0 unreadable";
}

// Takes the rule off the end of a finding's line ("... [213 keyword-not-in-layout]"):
// its code, or 0 when the line does not end with a rule's code and name.
int take_rule(std::string &line) {
  const std::size_t open = line.rfind(" [");
  if (open == std::string::npos || line.back() != ']') return 0;
  const std::string inside = line.substr(open + 2, line.size() - open - 3);
  const int code = std::atoi(inside.c_str());
  const char *name = KW_rule_name(code);
  if (name == nullptr || inside != std::to_string(code) + " " + name) return 0;
  line.erase(open);
  return code;
}

// The findings, each with its rule at its end, and the summary, exactly; exit status 1
// with findings, 0 without.
void expect_findings(const RunResult &r, const std::string &path, int headers, const std::vector<std::string> &lines,
                     const std::string &what) {
  std::vector<std::string> expected = prefixed(path, lines);
  expected.push_back(summary(headers, lines.size()));
  std::vector<std::string> got = lines_of(r.out);
  for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_GT(take_rule(got[i]), 0) << what << ": " << got[i];
  EXPECT_EQ(got, expected) << what << "\n" << r.err;
  EXPECT_EQ(r.status, lines.empty() ? 0 : 1) << what;
}

TEST(KwtoolVerify, WhatWriteMadeVerifiesWithEveryPlacement) {
  DataSet data;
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
    RunResult w = kwtool(std::vector<std::string>{"write", "--force", "--values", data.values, "-o", out} +
                         data.text_source() + c.placement);
    ASSERT_EQ(w.status, 0) << w.err;
    RunResult r = kwtool(std::vector<std::string>{"verify", out} + data.text_source() + c.placement);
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
  const std::string long_object(75, 'M');
  const struct {
    const char *what;
    std::string code;  // the body of a with block that has the HDU list `h`
    std::vector<std::string> lines;
    std::vector<std::string> args;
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
    edits.emplace_back(dir.path() + "/edited" + std::to_string(i) + ".fits", cases[i].code);
    std::filesystem::copy_file(base, edits.back().first);
  }
  astropy_edits(edits);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto &c = cases[i];
    expect_findings(verify_examples(edits[i].first, c.args), edits[i].first, c.headers, c.lines, c.what);
  }
  // The order is held against the layout only with -v, not when the message level
  // alone shows information.
  const std::string &reordered = edits[std::size(cases) - 1].first;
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
    std::function<void(fitsfile *, int &)> edit;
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
      // NAXISn runs from 1 to 999: NAXIS0 and NAXIS01 are keywords like any other.
      {"NAXIS0 and NAXIS01", 2,
       [](fitsfile *f, int &s) {
         fits_write_key_lng(f, "NAXIS0", 0, nullptr, &s);
         fits_write_key_lng(f, "NAXIS01", 1, nullptr, &s);
       },
       {"[2]: NAXIS0: a keyword layout FRAME does not name", "[2]: NAXIS01: a keyword layout FRAME does not name"}},
      {"image extension removed", 3, [](fitsfile *f, int &s) { fits_delete_hdu(f, nullptr, &s); },
       {"[4]: XTENSION: 1 header too few: the file has 4, the options imply 5: the primary header, FRAME for each "
        "of the table's 3 rows, and the table LOG"}},
      {"column renamed", 4, [](fitsfile *f, int &s) { fits_update_key_str(f, "TTYPE3", "MJDOBS", nullptr, &s); },
       {"[4]: TTYPE3: 'MJDOBS' where layout LOG names it 'MJD'"}},
  };
  for (const auto &c : cases) {
    const std::string path = dir.path() + "/edited.fits";
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    cfitsio_edit(path, c.hdu, c.edit);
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
  expect_findings(verify_examples(all, {}, {"--primary", "PRIMARY", "--extension", "FRAME"}), all, 5,
                  {"[4]: XTENSION: 'BINTABLE' where write puts an image extension of layout FRAME"}, "no --table");

  const std::string table = dir.path() + "/table.fits";
  write_examples(table, {"--table", "LOG"});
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
  EXPECT_EQ(clean.out, "{\"schema_version\": 1, \"products\": [\n  {\"file\": \"" + path +
                           "\", \"headers\": 5, \"readable\": true, \"findings\": [], \"count\": 0}\n  ], "
                           "\"summary\": {\"products\": 1, \"headers\": 5, \"findings\": 0, "
                           "\"products_with_findings\": 0, \"unreadable\": 0}, \"error\": null}\n");

  astropy_edit(path, "  h[2].header['EXTNAME'] = 'a\"b\\\\c'\n  h[2].header['GAIN'] = 3.0\n");
  RunResult r = verify_examples(path, {"--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string reader =
      "import json, sys\nd = json.load(sys.stdin)\np = d['products'][0]\n"
      "print(d['schema_version'], p['file'], p['headers'], p['count'], d['summary']['findings'])\n"
      "for f in p['findings']:\n"
      "  print(f['rule'], f['name'], f['severity'], f['header'], f['extname'], f['keyword'], f['value'], f['text'],"
      " sep='|')\n";
  RunResult parsed = kwtest::run_program(KW_PYTHON, {"-c", reader}, {}, &r.out);
  ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
  EXPECT_EQ(lines_of(parsed.out), (std::vector<std::string>{
                                      "1 " + path + " 5 2 2",
                                      "202|fixed-value-differs|E|2|a\"b\\c|GAIN|3.0|3.0 where its definition fixes 1.5",
                                      "213|keyword-not-in-layout|W|2|a\"b\\c|EXTNAME|None|a keyword layout FRAME does "
                                      "not name",
                                  }));
}

// A long string over CONTINUE cards as CFITSIO writes it: of 20,000 cards in the
// primary header (OBJECT, a string of 20: a finding with the whole length, the text cut)
// and in a frame's header (SEQNUM, a C type: no finding); the cards after a chain are
// held against the layout like any others.
TEST(KwtoolVerify, LongContinueChainsAreJoinedWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/chains.fits";
  write_examples(path);
  std::string object = "part 0";
  for (int i = 1; object.size() < 20000 * 67; ++i) object += " part " + std::to_string(i);
  std::string seqnum;
  for (int i = 0; seqnum.size() < 20000 * 67; ++i) seqnum += std::to_string(i % 10);
  cfitsio_edit(path, 0, [&](fitsfile *f, int &s) {
    fits_update_key_longstr(f, "OBJECT", object.c_str(), "target name", &s);
    fits_write_key_dbl(f, "AIRMASS", 1.25, 3, "after the chain", &s);
  });
  cfitsio_edit(path, 2, [&](fitsfile *f, int &s) {
    fits_update_key_longstr(f, "SEQNUM", seqnum.c_str(), "sequence number", &s);
    fits_write_key_dbl(f, "GAIN", 2.0, 3, "a second GAIN, after the chain", &s);
  });
  int cards = 0;
  cfitsio_edit(path, 2, [&](fitsfile *f, int &s) { fits_get_hdrspace(f, &cards, nullptr, &s); });
  ASSERT_GT(cards, 20000);
  const std::string length = std::to_string(object.size());
  expect_findings(verify_examples(path), path, 5,
                  {"[0]: OBJECT: '" + object.substr(0, 200) + "'... (" + length + " characters): " + length +
                       " characters, more than its declared width of 20",
                   "[0]: AIRMASS: a keyword layout PRIMARY does not name",
                   "[2]: GAIN: repeated: layout FRAME names it once"},
                  "chains");
}

// Control and high bytes in a string (TAB, ESC, the UTF-8 of é): fitsverify reports
// each file, verify gives the finding and the words kwtool write gives the same value,
// and its lines show the bytes escaped, valid UTF-8 as it is.
TEST(KwtoolVerify, StringsHoldingControlOrHighBytes) {
  TempDir dir;
  const std::string base = dir.path() + "/base.fits";
  write_examples(base);
  const struct {
    const char *what;
    std::string bytes;  // in place of OBJECT's "GC..."; the value is 'NGC 891'
    std::string value;  // the value as the line shows it
    int code;
  } cases[] = {
      {"TAB", "\t", "N\\tC 891", 9},
      {"ESC", "\x1b[31m", "N\\x1b[31m1", 27},
      {"UTF-8", "\xc3\xa9", "N\xc3\xa9 891", 195},
      {"CR and newline", "\r\n", "N\\r\\n 891", 13},  // still one line, and no values file holds it
  };
  for (const auto &c : cases) {
    const std::string path = with_bytes(dir, base, std::string(c.what) + ".fits", "OBJECT  = 'N", c.bytes);
    const std::string problem = "holds the character code " + std::to_string(c.code) + ", which no FITS card may hold";
    expect_findings(verify_examples(path), path, 5, {"[0]: OBJECT: '" + c.value + "': " + problem}, c.what);

    RunResult fitsverify = kwtest::run_program(KW_FITSVERIFY, {"-q", path});
    EXPECT_NE(fitsverify.status, 0) << c.what;
    EXPECT_NE((fitsverify.out + fitsverify.err).find("verification FAILED"), std::string::npos) << c.what;

    // write's finding on the same bytes as a value
    if (c.bytes.find('\n') != std::string::npos) continue;
    std::string raw = "NGC 891";
    raw.replace(1, c.bytes.size(), c.bytes);
    const std::string values = dir.write(std::string(c.what) + ".txt", "Keywords, frame 1\nOBJECT  = " + raw + " / x\n");
    RunResult w = kwtool(std::vector<std::string>{"write", "--force", "--values", values, "-o", dir.path() + "/w.fits"} +
                             kExampleSource + std::vector<std::string>{"--primary", "PRIMARY"},
                         kExampleEnv);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.err.find("keyword OBJECT, value '" + c.value + "': " + problem + "\n"), std::string::npos)
        << c.what << ": " << w.err;
  }
}

// --json: names and values in UTF-8 as they are, a byte of no UTF-8 character as the
// surrogate that Python's surrogateescape turns back into it, and a document from every
// run, a failure its finding.
TEST(KwtoolVerify, JsonOfEveryRun) {
  TempDir dir;
  const std::string utf8 = dir.path() + "/caf\xc3\xa9 \xe2\x98\x83.fits";
  write_examples(utf8);
  const std::string eacute = with_bytes(dir, utf8, "caf\xc3\xa9 \xe2\x98\x83.fits", "OBJECT  = 'N", "\xc3\xa9");
  const std::string latin1 = dir.path() + "/caf\xe9\t.fits";  // not UTF-8, and a TAB
  write_examples(latin1);
  const std::string missing = dir.path() + "/missing.fits";
  const std::string text = dir.write("not.fits", "not a FITS file\n");
  // Prints what json.load makes of the document, the file name checked against the
  // name as Python's argv holds it (undecodable bytes as surrogates), one line for each
  // finding.
  const std::string reader =
      "import json, sys\nd = json.load(sys.stdin)\n"
      "if d['error'] is not None:\n  print('error', len(d['products']), d['summary']['products'], d['error'])\n"
      "for p in d['products']:\n"
      "  print(p['file'] == sys.argv[1], p['headers'], p['count'], len(p['findings']) == p['count'], p['readable'])\n"
      "  for f in p['findings']:\n    print(f['header'], f['extname'], f['keyword'], f['text'], sep='|')\n";
  const struct {
    const char *what;
    std::string file;
    std::vector<std::string> placement;
    bool failed;                     // the run failed: an error on standard error too
    int status;
    std::vector<std::string> lines;  // the beginnings of what the reader prints
  } cases[] = {
      {"UTF-8 name and value", eacute, kExamplePlacement, false, 1,
       {"True 5 1 True True\n",
        "0|None|OBJECT|'N\xc3\xa9 891': holds the character code 195, which no FITS card may hold\n"}},
      {"a name of no UTF-8", latin1, kExamplePlacement, false, 0, {"True 5 0 True True\n"}},
      {"a file that is not there", missing, kExamplePlacement, false, 3,
       {"True 0 1 True False\n", "None|None|None|cannot be read (FITS error: 104: "}},
      {"a file that is no FITS file", text, kExamplePlacement, false, 3,
       {"True 0 1 True False\n", "None|None|None|not a FITS file: its first header cannot be read (FITS error: "}},
      {"a layout that is not there", utf8, {"--primary", "NOSUCH"}, true, 2,
       {"error 0 0 No header layout named NOSUCH among the layouts of CAM (layouts come from the first "
        "--instrument): PRIMARY, FRAME, LOG\n"}},
  };
  for (const auto &c : cases) {
    RunResult r = verify_examples(c.file, {"--json"}, c.placement);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    RunResult parsed = kwtest::run_program(KW_PYTHON, {"-c", reader, c.file}, {}, &r.out);
    ASSERT_EQ(parsed.status, 0) << c.what << ": " << parsed.err << r.out;
    std::vector<std::string> lines;
    for (const std::string &line : lines_of(parsed.out)) lines.push_back(line + "\n");
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what << "\n" << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].substr(0, c.lines[i].size()), c.lines[i]) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(r.err.find("E ") != std::string::npos, c.failed) << c.what << ": " << r.err;
  }
}

TEST(KwtoolVerify, UsageErrorsAndUnreadableFiles) {
  TempDir dir;
  const std::string path = dir.path() + "/cam.fits";
  const std::string text = dir.write("not.fits", "not a FITS file\n");
  const struct {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"no file", std::vector<std::string>{"verify"} + kExampleSource + kExamplePlacement, 2, "No FITS file to verify"},
      // An option of many values takes every word up to the next option.
      {"file taken by --extension",
       std::vector<std::string>{"verify", "--extension", "FRAME", path} + kExampleSource + std::vector<std::string>{
                                    "--primary", "PRIMARY"},
       2, "No FITS file to verify: --extension took " + path + " for a layout name"},
      {"file taken by --instrument",
       std::vector<std::string>{"verify", "--primary", "PRIMARY", "--defs", kExamples + "/keywords.nam", "--layouts",
                                kExamples + "/layouts.nam", "-i", "CAM", path},
       2, "No FITS file to verify: --instrument took " + path + " for an instrument code"},
      {"nothing to verify", std::vector<std::string>{"verify", path} + kExampleSource, 2, "Nothing to verify"},
      {"no source", std::vector<std::string>{"verify", path, "-i", "CAM", "--primary", "PRIMARY"}, 2, "--db"},
      {"unknown layout", std::vector<std::string>{"verify", text, "--primary", "NOSUCH"} + kExampleSource, 2,
       "No header layout named NOSUCH"},
      {"-j below 1", std::vector<std::string>{"verify", text, "-j", "-1"} + kExampleSource + kExamplePlacement, 2,
       "-j takes the number of products verified at once"},
      {"a list that is not there",
       std::vector<std::string>{"verify", "@" + dir.path() + "/none.txt"} + kExampleSource + kExamplePlacement, 2,
       "Cannot read the list " + dir.path() + "/none.txt: No such file or directory"},
      {"a rule that is none", std::vector<std::string>{"verify", text, "--ignore", "999"} + kExampleSource +
                                  kExamplePlacement,
       2, "--ignore 999: No rule has the code or name 999"},
      {"an empty pattern", std::vector<std::string>{"verify", text, "--allow", ""} + kExampleSource + kExamplePlacement,
       2, "--allow : An empty pattern allows no keyword"},
      {"a JUnit report that is a folder",
       std::vector<std::string>{"verify", text, "--junit", dir.path()} + kExampleSource + kExamplePlacement, 2,
       "--junit " + dir.path() + ": a folder"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args, kExampleEnv);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
  }
  // A file that is not there or no FITS file is a product that cannot be read: a
  // finding of its own code, the other products verified, exit status 3.
  write_examples(path);
  RunResult r = kwtool(std::vector<std::string>{"verify", dir.path() + "/missing.fits", text, path} + kExampleSource +
                           kExamplePlacement,
                       kExampleEnv);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(take_rule(lines[0]), 230) << r.out;
  EXPECT_EQ(lines[0].rfind(dir.path() + "/missing.fits: cannot be read (FITS error: 104: ", 0), 0u) << r.out;
  EXPECT_EQ(take_rule(lines[1]), 231) << r.out;
  EXPECT_EQ(lines[1].rfind(text + ": not a FITS file: its first header cannot be read (FITS error: ", 0), 0u) << r.out;
  EXPECT_EQ(lines[2], "verified 3 products (5 headers): 2 findings in 2 products, 2 unreadable");
}

// verify --help describes the placement options in write's own words.
TEST(KwtoolVerify, HelpSharesThePlacementOptionsOfWrite) {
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
    if (l.find("Layout") == std::string::npos) continue;
    EXPECT_NE(std::find(verify_lines.begin(), verify_lines.end(), l), verify_lines.end()) << l;
  }
}

// A generated set of four instruments, hundreds of keywords and 120 frames.
struct LargeSet {
  DataSet scratch;  // for its folder
  std::vector<std::string> instruments{"-i", "GAA", "-i", "GAB", "-i", "GAC", "-i", "GAD"};
  std::vector<std::string> placement{"--primary", "PRIMARY", "--extension", "FRAME", "--extension", "SCI",
                                     "--table", "TABLE"};
  std::string defs, layouts, values;
  LargeSet() {
    RunResult r = kwtest::run_program(KW_PYTHON, {KW_LARGE_SET, scratch.dir.path() + "/large", "--frames", "120"});
    EXPECT_EQ(r.status, 0) << r.err;
    defs = scratch.path("large/defs.nam");
    layouts = scratch.path("large/layouts.nam");
    values = scratch.path("large/values.txt");
  }
  std::vector<std::string> text_source() const {
    return std::vector<std::string>{"--defs", defs, "--layouts", layouts} + instruments;
  }
};

constexpr int kLargeHeaders = 1 + 2 * 120 + 1;

TEST(KwtoolVerify, LargeGeneratedSetOnTheTextRoute) {
  LargeSet set;
  const std::string out = set.scratch.path("large.fits");
  RunResult w = kwtool(std::vector<std::string>{"write", "--values", set.values, "-o", out} + set.text_source() +
                       set.placement);
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_NE(w.out.find(", 120 rows, 0 findings"), std::string::npos) << w.out;
  expect_findings(kwtool(std::vector<std::string>{"verify", out, "-v"} + set.text_source() + set.placement), out,
                  kLargeHeaders, {}, "large set");

  // One keyword deep in the file is found.
  cfitsio_edit(out, 200, [](fitsfile *f, int &s) { fits_delete_key(f, "AAD0000", &s); });
  expect_findings(kwtool(std::vector<std::string>{"verify", out} + set.text_source() + set.placement), out,
                  kLargeHeaders, {"[200]: AAD0000: missing: layout SCI requires it"}, "large set, edited");
}

class KwtoolVerifyRoutes : public ::testing::TestWithParam<bool> {};

// Files written from the keyword database verify against it, on SQLite and PostgreSQL.
TEST_P(KwtoolVerifyRoutes, DatabaseRoute) {
  LargeSet set;
  RouteDatabase db(GetParam(), set.scratch);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  struct Job {
    const char *what;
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
    const std::vector<std::string> env = db.env + job.env;
    RunResult imported = kwtool(std::vector<std::string>{"import"} + job.files + job.instruments + db.args, env);
    ASSERT_EQ(imported.status, 0) << job.what << ": " << imported.err;
    const std::string out = set.scratch.path(std::string(job.what) + ".fits");
    RunResult w = kwtool(std::vector<std::string>{"write", "--db", "-o", out} + job.instruments + job.values +
                             job.placement + db.args,
                         env);
    ASSERT_EQ(w.status, 0) << job.what << ": " << w.err;
    expect_findings(kwtool(std::vector<std::string>{"verify", "--db", out, "-v"} + job.instruments + job.placement +
                               db.args,
                           env),
                    out, job.headers, {}, job.what);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KwtoolVerifyRoutes, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "postgres" : "sqlite"); });

}  // namespace
