// kwtool diff: of two dictionaries, each kind of change with the layouts it touches and
// no difference between the routes of one dictionary; of two products that kwtool write
// made and astropy changed afterwards, the exact lines, the verdict beside astropy's
// FITSDiff, and the headers paired as write places them.
#include <gtest/gtest.h>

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

const std::string kExamples = KW_EXAMPLES_DIR;
const std::vector<std::string> kExampleEnv = {"KW_EXAMPLES=" + kExamples};
const std::vector<std::string> kExampleSource = {"--defs", kExamples + "/keywords.nam", "--layouts",
                                                 kExamples + "/layouts.nam"};
const std::vector<std::string> kPlacement = {"--primary", "PRIMARY", "--extension", "SCI", "--table", "TIMING"};

std::vector<std::string> with_summary(std::vector<std::string> lines) {
  const std::size_t n = lines.size();
  lines.push_back(n == 0 ? "No differences found." : std::to_string(n) + (n == 1 ? " difference" : " differences") +
                                                         " found.");
  return lines;
}

// ---- Two dictionaries ----------------------------------------------------------------------

struct DictionaryCase {
  const char *what;
  std::string defs, layouts;
  std::vector<std::string> lines;
};

TEST(KwtoolDiffDictionaries, EachKindOfChange) {
  DataSet before;
  const std::string sci_exptime = def("ACS", "SCI", "1", "EXPTIME", "R4", "0", "N", "EXPTIME s exposure time");
  auto replaced = [](std::string text, const std::string &from, const std::string &to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const DictionaryCase cases[] = {
      {"nothing", kDefs, kLayouts, {}},
      {"type of a keyword two layouts use",
       replaced(kDefs, sci_exptime, def("ACS", "SCI", "1", "EXPTIME", "R8", "0", "N", "EXPTIME s exposure time")),
       kLayouts,
       {"ACS: keyword EXPTIME: type real (R4) -> real (R8); touches SCI"}},
      {"width, default, comment and use at once",
       replaced(kDefs, def("ACS", "SCI", "2", "FILTER", "C8", "CLEAR", "N", "filter name"),
                def("ACS", "SCI", "2", "FILTER", "C12", "OPEN", "Y", "filter")),
       kLayouts,
       {"ACS: keyword FILTER: width 8 -> 12; touches SCI", "ACS: keyword FILTER: default 'CLEAR' -> 'OPEN'; touches SCI",
        "ACS: keyword FILTER: comment 'filter name' -> 'filter'; touches SCI",
        "ACS: keyword FILTER: use required -> optional; touches SCI"}},
      {"a keyword added to a group two layouts use",
       kDefs + def("NIC", "SCI", "2", "DETGAIN", "R4", "2.0", "C", "detector gain"), kLayouts,
       {"ACS: layout SCI: DETGAIN added at 7",
        "ACS: keyword DETGAIN added: real (R4), fixed, default '2.0', comment 'detector gain'; touches SCI",
        "NIC: layout SCI: DETGAIN added at 2",
        "NIC: keyword DETGAIN added: real (R4), fixed, default '2.0', comment 'detector gain'; touches SCI"}},
      {"a keyword removed",
       replaced(kDefs, def("ACS", "PRI", "2", "OBSERVER", "C12", "nobody", "Y", "observer name"), ""), kLayouts,
       {"ACS: layout PRIMARY: OBSERVER removed from 2", "ACS: keyword OBSERVER removed; touches PRIMARY"}},
      {"a layout added and one removed",
       kDefs, replaced(kLayouts, layout("ACS", "TIMING", "1", "ACS", "TAB"), layout("ACS", "LOG", "1", "ACS", "TAB")),
       {"ACS: layout TIMING removed: 3 entries", "ACS: layout LOG added: 3 entries"}},
      {"a layout reordered",
       kDefs, replaced(kLayouts, layout("ACS", "SCI", "1", "ACS", "SCI") + layout("ACS", "SCI", "2", "NIC", "SCI"),
                       layout("ACS", "SCI", "1", "NIC", "SCI") + layout("ACS", "SCI", "2", "ACS", "SCI")),
       {"ACS: layout SCI reordered: DETTEMP moved from 6 to 1"}},
      {"one name, two definitions: only the table's changes",
       replaced(kDefs, def("ACS", "TAB", "1", "EXPTIME", "R4", "0", "N", "EXPTIME s exposure time"),
                def("ACS", "TAB", "1", "EXPTIME", "R4", "0", "N", "EXPTIME ms exposure time")),
       kLayouts,
       {"ACS: keyword EXPTIME: comment 'EXPTIME s exposure time' -> 'EXPTIME ms exposure time'; touches TIMING"}},
      {"a definition in no layout", kDefs + def("ACS", "XTR", "1", "SPARE", "I4", "0", "N", "spare"), kLayouts,
       {"ACS: keyword SPARE added: integer, required, default '0', comment 'spare'; touches no layout"}},
  };
  for (const auto &c : cases) {
    DataSet after(c.defs, c.layouts, kValues);
    RunResult r = kwtool({"diff", "--defs", before.defs, "--layouts", before.layouts, "--to-defs", after.defs,
                          "--to-layouts", after.layouts});
    EXPECT_EQ(lines_of(r.out), with_summary(c.lines)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.lines.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(KwtoolDiffDictionaries, InstrumentsAndJson) {
  DataSet before;
  DataSet after(kDefs + def("WFC", "SCI", "1", "WFCTEMP", "R4", "1.0", "N", "temperature"),
                kLayouts + layout("WFC", "SCI", "1", "WFC", "SCI"), kValues);
  RunResult r = kwtool({"diff", "--defs", before.defs, "--layouts", before.layouts, "--to-defs", after.defs,
                        "--to-layouts", after.layouts, "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "{\"schema_version\": 1, \"a\": \"" + before.defs + " and " + before.layouts + "\", \"b\": \"" +
                       after.defs + " and " + after.layouts +
                       "\", \"differences\": [\n"
                       "  {\"what\": \"instrument-added\", \"instrument\": \"WFC\", \"layout\": null, \"keyword\": "
                       "null, \"field\": null, \"a\": null, \"b\": null, \"touches\": [], \"header_a\": null, "
                       "\"header_b\": null, \"text\": \"instrument WFC added: 1 layout, 1 keyword\"}\n"
                       "], \"count\": 1}\n");
  // -i names what is compared; an instrument that one side lacks is added or removed.
  RunResult one = kwtool({"diff", "--defs", after.defs, "--layouts", after.layouts, "--to-defs", before.defs,
                          "--to-layouts", before.layouts, "-i", "WFC"});
  EXPECT_EQ(lines_of(one.out), with_summary({"instrument WFC removed: 1 layout, 1 keyword"})) << one.err;
  EXPECT_EQ(one.status, 1);
}

class KwtoolDiffRoutes : public ::testing::TestWithParam<bool> {};

// The text files and the database they were imported into are one dictionary: the
// database's order of layouts and its silence on definitions in no layout are no change.
TEST_P(KwtoolDiffRoutes, TextAgainstItsImport) {
  DataSet scratch;
  RouteDatabase db(GetParam(), scratch);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  const std::vector<std::string> env = db.env + kExampleEnv;
  RunResult imported = kwtool(std::vector<std::string>{"import"} + kExampleSource + db.args, env);
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::vector<std::string> to_db = {"--to-db"};
  if (!db.args.empty()) to_db = {"--to-db", "--to-server", db.args[1], "--to-database", db.args[3]};
  RunResult same = kwtool(std::vector<std::string>{"diff"} + kExampleSource + to_db, env);
  EXPECT_EQ(lines_of(same.out), with_summary({})) << same.err;
  EXPECT_EQ(same.status, 0);

  // A changed text file against the database: the change, and the commentary that the
  // database route cuts at its first "/" (its card differs in what the routes write).
  DataSet changed(kDefs, kLayouts, kValues);
  RunResult imported_data =
      kwtool(std::vector<std::string>{"import", "--defs", changed.defs, "--layouts", changed.layouts} + db.args, env);
  ASSERT_EQ(imported_data.status, 0) << imported_data.err;
  DataSet edited(kDefs + def("ACS", "PRI", "5", "PROPOSID", "I4", "0", "N", "proposal"), kLayouts, kValues);
  std::vector<std::string> from_db = {"--db"};
  if (!db.args.empty()) from_db = {"--db", "--server", db.args[1], "--database", db.args[3]};
  RunResult r = kwtool(std::vector<std::string>{"diff", "-i", "ACS", "--to-defs", edited.defs, "--to-layouts",
                                                edited.layouts} +
                           from_db,
                       env);
  EXPECT_EQ(lines_of(r.out),
            with_summary({"ACS: layout PRIMARY: commentary '/ as used' removed from 4",
                          "ACS: layout PRIMARY: commentary 'Detector settings / as used' added at 4",
                          "ACS: layout PRIMARY: PROPOSID added at 5",
                          "ACS: keyword PROPOSID added: integer, required, default '0', comment 'proposal'; touches "
                          "PRIMARY"}))
      << r.err;
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, KwtoolDiffRoutes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "PostgreSQL" : "SQLite"; });

// ---- Two products --------------------------------------------------------------------------

// Writes the data set's product into `path` (3 frames: header 1 SCI of frame 1, ...).
void write_product(const DataSet &data, const std::string &path, const std::string &values) {
  RunResult w = kwtool(std::vector<std::string>{"write", "--force", "--values", values, "-o", path} +
                       data.text_source() + kPlacement);
  ASSERT_EQ(w.status, 0) << w.err;
}

// astropy's FITSDiff on the same files, keywords left out as diff leaves them: whether
// it finds them identical.
bool astropy_identical(const std::string &a, const std::string &b, const std::string &options) {
  RunResult r = kwtest::run_program(
      KW_PYTHON, {"-c",
                  "import sys\nfrom astropy.io.fits.diff import FITSDiff\n"
                  "d = FITSDiff(sys.argv[1], sys.argv[2], ignore_keywords=['DATE', 'CHECKSUM', 'DATASUM'] + "
                  "[k for k in sys.argv[3].split(',') if k], rtol=float(sys.argv[4]))\n"
                  "print(d.identical)\n",
                  a, b, options.substr(0, options.find(' ')), options.substr(options.find(' ') + 1)});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out == "True\n";
}

struct ProductCase {
  const char *what;
  std::string edit;                  // astropy code on the HDU list h of b
  std::vector<std::string> options;  // of kwtool diff
  std::vector<std::string> lines;
  std::string astropy = ", 0";       // the ignore list and rtol given to FITSDiff
};

TEST(KwtoolDiffProducts, ChangesAstropyMakes) {
  DataSet data;
  const std::string a = data.path("a.fits");
  write_product(data, a, data.values);
  const ProductCase cases[] = {
      {"the same product", "", {}, {}},
      {"a string and a number",
       "  h[0].header['OBSERVER'] = 'Webb'\n  h[1].header['EXPTIME'] = 31.0\n",
       {},
       {"Primary HDU (PRIMARY): Keyword OBSERVER has different values: a> 'Hubble' b> 'Webb'",
        "Extension HDU 1 (SCI, frame 1): Keyword EXPTIME  has different values: a> 30.0 b> 31.0"}},
      {"trailing blanks and the form of a number are no change",
       "  h[0].header['OBSERVER'] = 'Hubble     '\n  h[1].header['EXPTIME'] = 3.0E1\n", {}, {}},
      {"within --rtol", "  h[1].header['EXPTIME'] = 30.000003\n", {"--rtol", "1e-6"}, {}, ", 1e-6"},
      {"beyond --rtol",
       "  h[1].header['EXPTIME'] = 30.1\n",
       {"--rtol", "1e-6"},
       {"Extension HDU 1 (SCI, frame 1): Keyword EXPTIME  has different values: a> 30.0 b> 30.1"},
       ", 1e-6"},
      {"keywords that change on every run",
       "  h[0].header['DATE'] = '2026-01-01T00:00:00'\n  h[1].header['DATE'] = '2026-01-02'\n"
       "  h[1].header['ORIGIN'] = 'pipeline 7'\n",
       {"--ignore", "ORIG*"},
       {},
       "ORIG*, 0"},
      {"a comment, an extra keyword, a repeated one",
       "  h[2].header.comments['FILTER'] = 'the filter'\n  h[2].header['AIRMASS'] = 1.25\n"
       "  h[0].header.add_history('one')\n  h[0].header.add_history('two')\n",
       {},
       {"Primary HDU (PRIMARY): Headers have different number of cards: a: 8, b: 10",
        "Primary HDU (PRIMARY): Extra keyword 'HISTORY' in b: 'one'",
        "Extension HDU 2 (SCI, frame 2): Headers have different number of cards: a: 11, b: 12",
        "Extension HDU 2 (SCI, frame 2): Keyword FILTER   has different comments: a> filter name b> the filter",
        "Extension HDU 2 (SCI, frame 2): Extra keyword 'AIRMASS' in b: 1.25"}},
  };
  for (const auto &c : cases) {
    const std::string b = data.path("b.fits");
    std::filesystem::copy_file(a, b, std::filesystem::copy_options::overwrite_existing);
    if (!c.edit.empty()) {
      RunResult e = kwtest::run_program(
          KW_PYTHON, {"-c", "import sys\nfrom astropy.io import fits\nwith fits.open(sys.argv[1], mode='update') as h:\n" +
                                c.edit,
                      b});
      ASSERT_EQ(e.status, 0) << c.what << "\n" << e.err;
    }
    RunResult r = kwtool(std::vector<std::string>{"diff", a, b} + data.text_source() + kPlacement + c.options);
    EXPECT_EQ(lines_of(r.out), with_summary(c.lines)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.lines.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    // astropy's fitsdiff counts the cards of ignored keywords too; otherwise it agrees.
    if (std::string(c.what) != "keywords that change on every run") {
      EXPECT_EQ(astropy_identical(a, b, c.astropy.substr(0, c.astropy.find(',')) + " " +
                                            c.astropy.substr(c.astropy.find(',') + 2)),
                c.lines.empty())
          << c.what;
    }
  }
}

// Runs astropy code `edit` on the HDU list h of the file at `path`, then, for each pair
// of `raw`, puts the second text in place of the first, of the same length and found
// once, in the file's bytes (a card astropy would write otherwise).
void edit_product(const std::string &path, const std::string &edit,
                  const std::vector<std::pair<std::string, std::string>> &raw = {}) {
  std::string code = "import sys\nfrom astropy.io import fits\n";
  if (!edit.empty()) code += "with fits.open(sys.argv[1], mode='update') as h:\n" + edit;
  code += "data = open(sys.argv[1], 'rb').read()\n";
  for (const auto &[from, to] : raw) {
    ASSERT_EQ(from.size(), to.size()) << from;
    code += "assert data.count(b\"" + from + "\") == 1\ndata = data.replace(b\"" + from + "\", b\"" + to + "\")\n";
  }
  code += "open(sys.argv[1], 'wb').write(data)\n";
  RunResult e = kwtest::run_program(KW_PYTHON, {"-c", code, path});
  ASSERT_EQ(e.status, 0) << e.err;
}

struct PairCase {
  const char *what;
  std::string edit_a, edit_b;  // astropy code on the HDU list h of each file
  std::vector<std::string> lines;
  bool astropy_agrees = true;  // whether FITSDiff finds them identical exactly when diff does
  std::vector<std::pair<std::string, std::string>> raw_b = {};  // card images replaced in b afterwards
};

// Both products changed: the keywords of two headers that differ are paired by name
// and occurrence, and only the cards that differ say what changed (a long string by
// the part that differs, the second of two HISTORY cards, a keyword that moved nothing).
TEST(KwtoolDiffProducts, KeywordsPairedWhereHeadersDiffer) {
  DataSet data;
  const std::string written = data.path("written.fits");
  write_product(data, written, data.values);
  const std::string kLong = std::string(60, 'x') + " and a long string that goes on";
  const std::string set_long = "  h[1].header['LONGSTR'] = ('" + kLong + "', 'comment one')\n";
  const std::string moved = "  v, c = h[1].header['FILTER'], h[1].header.comments['FILTER']\n"
                            "  del h[1].header['FILTER']\n  h[1].header['FILTER'] = (v, c)\n";
  const PairCase cases[] = {
      {"a long string that differs in its last CONTINUE card only", set_long,
       "  h[1].header['LONGSTR'] = ('" + kLong + " further', 'comment one')\n",
       {"Extension HDU 1 (SCI, frame 1): Keyword LONGSTR  has different values: a> '" + kLong + "' b> '" + kLong +
        " further'"}},
      {"the comment of a long string, on its last CONTINUE card", set_long,
       "  h[1].header['LONGSTR'] = ('" + kLong + "', 'comment two')\n",
       {"Extension HDU 1 (SCI, frame 1): Keyword LONGSTR  has different comments: a> comment one b> comment two"}},
      {"the second of two HISTORY cards", "  h[0].header.add_history('one')\n  h[0].header.add_history('two')\n",
       "  h[0].header.add_history('one')\n  h[0].header.add_history('three')\n",
       {"Primary HDU (PRIMARY): Keyword HISTORY [2] has different values: a> 'two' b> 'three'"}},
      {"a keyword that moved and a blank card", "", moved + "  h[1].header.insert('GAIN', fits.Card())\n", {}},
      {"every header",
       "",
       "  h[0].header['OBSERVER'] = 'Webb'\n  h[1].header['EXPTIME'] = 31.0\n  h[2].header['FILTER'] = 'F606W'\n"
       "  h[3].header['ORIGIN'] = 'pipeline'\n",
       {"Primary HDU (PRIMARY): Keyword OBSERVER has different values: a> 'Hubble' b> 'Webb'",
        "Extension HDU 1 (SCI, frame 1): Keyword EXPTIME  has different values: a> 30.0 b> 31.0",
        "Extension HDU 2 (SCI, frame 2): Keyword FILTER   has different values: a> 'F814W' b> 'F606W'",
        "Extension HDU 3 (TIMING, table): Headers have different number of cards: a: 16, b: 17",
        "Extension HDU 3 (TIMING, table): Extra keyword 'ORIGIN' in b: 'pipeline'"}},
      // The FITS layer's reading of a card: a FITS real has an upper-case exponent
      // (astropy takes 1.5e0 too), a COMMENT card holds text even with "= ", and
      // numbers of any form and strings with trailing blanks are one value.
      {"cards as the FITS layer reads them",
       "  h[1].header['NUMBER'] = 30\n  h[1].header['REAL'] = 1.5\n  h[1].header['NAME'] = \"O'Hara\"\n"
       "  h[1].header.append(fits.Card.fromstring(\"COMMENT = 'x'\"))\n",
       "  h[1].header['NUMBER'] = 30\n  h[1].header['REAL'] = 1.5\n  h[1].header['NAME'] = \"O'Hara\"\n"
       "  h[1].header.append(fits.Card.fromstring(\"COMMENT = 'y'\"))\n",
       {"Extension HDU 1 (SCI, frame 1): Keyword REAL     has different values: a> 1.5 b> 1.5e0",
        "Extension HDU 1 (SCI, frame 1): Keyword COMMENT  has different values: a> '= 'x'' b> '= 'y''"},
       false,
       {{"NUMBER  =                   30", "NUMBER  =                3.0D1"},
        {"REAL    =                  1.5", "REAL    =                1.5e0"},
        {"NAME    = 'O''Hara '  ", "NAME    = 'O''Hara   '"}}},
  };
  for (const auto &c : cases) {
    const std::string a = data.path("a.fits"), b = data.path("b.fits");
    for (const std::string *path : {&a, &b})
      std::filesystem::copy_file(written, *path, std::filesystem::copy_options::overwrite_existing);
    edit_product(a, c.edit_a);
    edit_product(b, c.edit_b, c.raw_b);
    RunResult r = kwtool(std::vector<std::string>{"diff", a, b} + data.text_source() + kPlacement);
    EXPECT_EQ(lines_of(r.out), with_summary(c.lines)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.status, c.lines.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    if (c.astropy_agrees) {
      EXPECT_EQ(astropy_identical(a, b, " 0"), c.lines.empty()) << c.what;
    }
  }
}

// One more frame in b: the table is paired with the table and the new frame's header is
// the only one that b has, where a diff by header numbers would compare the table with
// an image.
TEST(KwtoolDiffProducts, HeadersPairedAsWritePlacesThem) {
  DataSet data;
  const std::string a = data.path("a.fits"), b = data.path("b.fits");
  write_product(data, a, data.values);
  write_product(data, b, data.dir.write("more.txt", kValues + "Keywords, frame 3\nEXPTIME =                 12.5 / t\n"));
  RunResult r = kwtool(std::vector<std::string>{"diff", a, b} + data.text_source() + kPlacement);
  EXPECT_EQ(lines_of(r.out), with_summary({"Files contain different numbers of HDUs: a: 4, b: 5",
                                           "Extension HDU 3 in a, 4 in b (TIMING, table): Keyword NAXIS2   has "
                                           "different values: a> 2 b> 3",
                                           "Extension HDU 3 (SCI, frame 3): in b only"}))
      << r.err;
  EXPECT_EQ(r.status, 1);
  // Without the placement, header n meets header n.
  RunResult plain = kwtool({"diff", a, b});
  EXPECT_EQ(plain.status, 1);
  EXPECT_TRUE(contains_line(plain.out, "Extension HDU 3: Keyword XTENSION has different values: a> 'BINTABLE' b> "
                                       "'IMAGE'"))
      << plain.out;
  EXPECT_TRUE(contains_line(plain.out, "Extension HDU 4: in b only")) << plain.out;
}

// Two image extensions of one layout in each frame: headers are paired by frame and by
// their place in it, with the dictionary and without it (placing needs the layouts'
// names only), a frame's missing header and a missing table each a header in a only.
TEST(KwtoolDiffProducts, HeadersPlacedWithOrWithoutTheDictionary) {
  DataSet data;
  const std::vector<std::string> placement = {"--primary", "PRIMARY", "--extension", "SCI", "SCI", "--table", "TIMING"};
  auto write = [&](const std::string &path, const std::string &values) {
    RunResult w = kwtool(std::vector<std::string>{"write", "--force", "--values", values, "-o", path} +
                         data.text_source() + placement);
    ASSERT_EQ(w.status, 0) << w.err;
  };
  const std::string a = data.path("a.fits");
  write(a, data.values);
  const std::string more = data.dir.write("more.txt", kValues + "Keywords, frame 3\nEXPTIME =                 12.5 / t\n");
  const struct {
    const char *what;
    std::string values;  // of b, written by kwtool write
    std::string edit;    // astropy code on b's HDU list h afterwards
    std::vector<std::string> lines;
  } cases[] = {
      {"one more frame", more, "",
       {"Files contain different numbers of HDUs: a: 6, b: 8",
        "Extension HDU 5 in a, 7 in b (TIMING, table): Keyword NAXIS2   has different values: a> 2 b> 3",
        "Extension HDU 5 (SCI, frame 3): in b only", "Extension HDU 6 (SCI, frame 3): in b only"}},
      {"the second header of the last frame missing", data.values, "  del h[4]\n",
       {"Files contain different numbers of HDUs: a: 6, b: 5", "Extension HDU 4 (SCI, frame 2): in a only"}},
      {"the table missing", data.values, "  del h[5]\n",
       {"Files contain different numbers of HDUs: a: 6, b: 5", "Extension HDU 5 (TIMING, table): in a only"}},
      {"a changed value in the second header of a frame", data.values, "  h[4].header['EXPTIME'] = 46.0\n",
       {"Extension HDU 4 (SCI, frame 2): Keyword EXPTIME  has different values: a> 45.5 b> 46.0"}},
  };
  for (const auto &c : cases) {
    const std::string b = data.path("b.fits");
    write(b, c.values);
    edit_product(b, c.edit);
    for (const bool dictionary : {true, false}) {
      const std::vector<std::string> source = dictionary ? data.text_source() : std::vector<std::string>{};
      RunResult r = kwtool(std::vector<std::string>{"diff", a, b} + source + placement);
      EXPECT_EQ(lines_of(r.out), with_summary(c.lines)) << c.what << (dictionary ? "" : ", no dictionary") << "\n"
                                                        << r.err;
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, "") << c.what;
    }
  }
}

TEST(KwtoolDiffProducts, UsageAndTrouble) {
  DataSet data;
  const std::string a = data.path("a.fits");
  write_product(data, a, data.values);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"diff"}, "Nothing to compare"},
      {{"diff", a}, "Give two FITS files to compare, not 1"},
      {{"diff", a, a, "--to-db"}, "not both"},
      {{"diff", a, a, "--rtol", "-1"}, "--rtol"},
      {{"diff", a, data.path("missing.fits")}, "Cannot open " + data.path("missing.fits")},
      {std::vector<std::string>{"diff", a, a, "--primary", "NOPE"} + data.text_source(), "No header layout named NOPE"},
      {{"diff", "--defs", data.defs, "--layouts", data.layouts, "--to-defs", data.path("none.nam"), "--to-layouts",
        data.layouts},
       "none.nam"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 2) << c.args.back() << "\n" << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
