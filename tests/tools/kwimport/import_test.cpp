// The importer on both engines: text-route files in, database rows out, and the same
// headers from the database route as from the text route.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kw_import.h"
#include "kw_public.h"
#include "stdb.h"
#include "support/database_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::DatabaseTest;
using kwtest::Definition;
using kwtest::Engine;
using kwtest::place;

// Each column is a name, its first position and its width: ORDER takes 27 to 29, GROUP 37 to 41.
// The positions have to agree with those layout_line places its values at.
const std::vector<kwtest::Column> kLayoutColumns = {
    {"INSTRUMENT", 0, 5}, {"HEADER", 6, 20}, {"ORDER", 27, 3}, {"INST", 31, 5}, {"GROUP", 37, 5}};

// Builds one line of the layout data file. It is padded to 42 characters, the end of GROUP (37 +
// 5), so that the newline falls outside the last field; the test of odd lines builds a shorter
// line by hand to get the opposite.
std::string layout_line(const std::string &instrument, const std::string &header, const std::string &order,
                        const std::string &inst, const std::string &group) {
  std::string line = place({{0, instrument}, {6, header}, {27, order}, {31, inst}, {37, group}});
  line.resize(42, ' ');
  return line + "\n";
}

// Definitions of three instruments; ORDER right-aligned so that the text route's sort
// of the lines agrees with the numbers.
const std::vector<Definition> kDefinitions = {
    {"ABC", "PRI", "  1", "OBJECT", "C12", "Y", "none", "target name"},
    {"ABC", "PRI", "  2", "EXPTIME", "R4", "N", "0.0", "exposure time [s]"},
    {"ABC", "PRI", " 10", "HISTORY", "COM", "C", "", "/ processing notes"},
    {"ABC", "PRI", "  3", "SIMPLE", "L", "C", "T", "conforms to FITS"},
    {"ABC", "EXT", "  1", "EXTNAME", "CHR", "N", "SCI", "extension name"},
    {"ABC", "EXT", "  2", "NAXIS", "I4", "N", "2", "number of axes"},
    {"XYZ", "PRI", "  1", "OBJECT", "C12", "Y", "none", "target name"},
    {"XYZ", "PRI", "  2", "AIRMASS", "R8", "Y", "1.0", "air mass"},
    {"SHR", "CAL", "  1", "CALVER", "C08", "N", "v1", "calibration version"},
};

// Writes a definitions and a layout file for each test and sets options to import both for all
// three instruments. A test changes options before its import, then checks the tables with count
// and column, or what a load leaves in memory with headers.
class ImportTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A skip or a failure in the base SetUp only returns from that function, so it has to be asked
    // for here before files are written.
    if (IsSkipped() || !ready) return;
    std::string defs = "! INS GRP ORD NAME: a comment line, skipped\n" + kwtest::definitions_file(kDefinitions);
    definitions = kwtest::write_names(dir, "defs.nam", "defs.dat", defs, kwtest::definition_columns());
    // Four lines count as layouts, the "!" line does not. The PRIMARY header of ABC is made of two
    // groups, its own PRI and CAL of SHR, so loading it needs the definitions of both instruments.
    const std::string layout_text = "! a line of no instrument\n" +
                                    layout_line("ABC", "PRIMARY", "1", "ABC", "PRI") +
                                    layout_line("ABC", "PRIMARY", "2", "SHR", "CAL") +
                                    layout_line("ABC", "SCIENCE", "1", "ABC", "EXT") +
                                    layout_line("XYZ", "PRIMARY", "1", "XYZ", "PRI");
    layouts = kwtest::write_names(dir, "layout.nam", "layout.dat", layout_text, kLayoutColumns);
    options.definitions = definitions;
    options.layouts = layouts;
    options.instruments = {"ABC", "XYZ", "SHR"};
  }

  // Gives -1 when the query returns no row, so that a failed query is not taken for an empty
  // table, which gives 0.
  int count(const std::string &table) {
    std::vector<std::string> n = column("select count(*) as v from " + table);
    return n.empty() ? -1 : std::atoi(n[0].c_str());
  }

  // Each header's entries as "name index type optional default comment"; for a
  // commentary entry only what both routes share (type, optional, comment).
  static std::map<std::string, std::vector<std::string>> headers() {
    // Keyed by header name, so the order of the headers in the list does not count in a
    // comparison; the order of the entries within a header does.
    std::map<std::string, std::vector<std::string>> out;
    for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
      std::vector<std::string> &entries = out[h->header_name];
      for (const KW_ORDER *o = h->first_keyword; o != nullptr; o = o->next) {
        const KW_INFO *i = o->kw_info;
        // The index is written as the keyword it leads to in KW_array, which also checks that the
        // entry is tied to the right row of the table. An index of 0 or less becomes "-".
        std::string e = i->datatype == KW_TYPE_COMMENT
                            ? std::string("(commentary)")
                            : std::string(i->keyword) + " " +
                                  (o->keyword_index > 0 ? KW_array[o->keyword_index].keyword : "-");
        entries.push_back(e + " " + std::to_string(i->datatype) + " " + std::to_string(i->optional) +
                                      " " + i->default_val + " " + i->comment);
      }
    }
    return out;
  }

  std::string definitions;
  std::string layouts;
  kw::import::Options options;
};

TEST_P(ImportTest, SameHeadersAsTextRoute) {
  options.instruments.clear();  // every instrument of the files
  kw::import::Summary summary;
  ASSERT_TRUE(kw::import::import_names_files(options, &summary)) << sink.dump();
  EXPECT_EQ(summary.keywords, 9);
  EXPECT_EQ(summary.layouts, 4);
  EXPECT_EQ(column("select keyword_typ as v from cgg1_keyword where keyword_str = 'EXPTIME'"),
            std::vector<std::string>{"R4"});  // trailing blanks of the TYPE column dropped

  // The text route needs every instrument that the layout of ABC draws on; the nullptr ends the
  // list of names. The database call below takes their number, 3, instead.
  ASSERT_EQ(KW_load_kw_names(definitions.c_str(), "ABC", "XYZ", "SHR", nullptr), 1) << sink.dump();
  ASSERT_EQ(KW_load_headers(layouts.c_str(), "ABC"), 1) << sink.dump();
  // The strings are copied into the map, so the result outlives KW_free, which has to come before
  // the second load so that the two sets do not mix.
  const auto text_route = headers();
  KW_free();
  ASSERT_EQ(KW_load_cgg1(3, "ABC", "XYZ", "SHR"), 1) << sink.dump();
  ASSERT_EQ(KW_load_cgg4("ABC"), 1) << sink.dump();
  const auto database_route = headers();

  ASSERT_EQ(text_route.size(), 2u);
  // Four definitions of ABC PRI and one of SHR CAL. The PRIMARY line of XYZ adds nothing, since
  // the headers are loaded for ABC alone; its two definitions would make seven.
  EXPECT_EQ(text_route.at("PRIMARY").size(), 5u);
  EXPECT_EQ(database_route, text_route);
}

// The lines the importer once read apart from the text route, the fields of each as
// the loader cuts them: a line longer than 131 characters (its tail was imported as a
// keyword of its own), a NUL byte, short lines, type texts the two routes read
// differently, a layout line whose GROUP reaches its newline. The same files give the
// same table, definitions and headers through the text route and through an import,
// with the same warnings.
TEST_P(ImportTest, OddLinesGiveTheSameDefinitionsThroughBothRoutes) {
  // The newline is taken off and the line padded to exactly 131 characters, so the second
  // definition begins right after the limit. Cut there, the line is LONG alone; read on as a new
  // line, the rest would look like a complete definition of SPILLED.
  std::string long_line = kwtest::definition_line({"ODD", "PRI", "1", "LONG", "R4", "N", "1.5", "a long line"});
  long_line.pop_back();
  long_line.resize(131, ' ');
  long_line += kwtest::definition_line({"ODD", "PRI", "9", "SPILLED", "I4", "N", "0", "the tail"});
  std::string nul_line = kwtest::definition_line({"ODD", "PRI", "2", "NULNOTE", "C12", "Y", "n", "before after"});
  // The blank before "after" becomes the NUL, so the comment field has text on both sides of it.
  nul_line[nul_line.find(" after")] = '\0';
  const std::string defs = long_line + nul_line +
                           kwtest::place({{0, "ODD"}, {4, "PRI"}, {8, "3"}, {12, "SHORT"}, {27, "L"}}) + "\n" +
                           kwtest::place({{0, "ODD"}, {4, "PRI"}, {8, "4"}, {12, "CUT"}}) + "\n" +  // ends in NAME
                           kwtest::definitions_file({
                               {"ODD", "PRI", "5", "PREFIXR4", "R4X", "N", "2.5", "a prefix of R4"},
                               {"ODD", "PRI", "6", "NOTE", "COMMENT", "", "", "/ a note"},
                               {"ODD", "PRI", "7", "WIDTH", "C0 8", "N", "w", "a width after a blank"},
                               {"ODD", "EXT", "1", "NOTYPE", "X4", "N", "3", "no type: integer"},
                           });
  // The last line ends after "EXT" at position 40, inside the GROUP field of 37 to 41, so a reader
  // that cuts by width alone would take the newline into the group name.
  const std::string layout_text = layout_line("ODD", "PRIMARY", "1", "ODD", "PRI") +
                                  layout_line("ODD", "SCIENCE", "1", "ODD", "EXT") +
                                  kwtest::place({{0, "ODD"}, {6, "SHORT"}, {27, "2"}, {31, "ODD"}, {37, "EXT"}}) +
                                  "\n";
  options.definitions = kwtest::write_names(dir, "odd.nam", "odd.dat", defs, kwtest::definition_columns());
  options.layouts = kwtest::write_names(dir, "oddl.nam", "oddl.dat", layout_text, kLayoutColumns);
  options.instruments = {"ODD"};
  // Cleared so that the warnings kept below are those of this import only; the same is done before
  // the text load they are compared with.
  sink.clear();
  ASSERT_TRUE(kw::import::import_names_files(options)) << sink.dump();
  const std::vector<std::string> import_warnings = sink.texts('W');
  EXPECT_EQ(column("select keyword_str as v from cgg1_keyword where keyword_str = 'SPILLED'"),
            std::vector<std::string>{});

  const char *names[] = {"ODD"};
  sink.clear();
  ASSERT_EQ(KW_load_text(options.definitions.c_str(), options.layouts.c_str(), names, 1), 1) << sink.dump();
  EXPECT_EQ(sink.texts('W'), import_warnings) << "the same warnings through the reader and the load";
  std::vector<std::string> text_table;
  // The table is copied by name in its own order, as KW_free empties the way for the database
  // load; the comparison below therefore also covers the sorting.
  for (int i = 0; i < KW_num_keywords; ++i) text_table.push_back(KW_array[i].keyword);
  const auto text_route = headers();
  KW_free();
  ASSERT_EQ(KW_load_database(names, 1), 1) << sink.dump();
  std::vector<std::string> database_table;
  for (int i = 0; i < KW_num_keywords; ++i) database_table.push_back(KW_array[i].keyword);
  const auto database_route = headers();

  // The eight definitions in name order, after a first entry whose name is a blank. SPILLED is not
  // among them, and NOTYPE is there in spite of its type text.
  EXPECT_EQ(text_table, (std::vector<std::string>{" ", "CUT", "LONG", "NOTE", "NOTYPE", "NULNOTE", "PREFIXR4", "SHORT",
                                                  "WIDTH"}));
  EXPECT_EQ(database_table, text_table);
  ASSERT_EQ(text_route.size(), 2u);
  // The definitions of ODD PRI with ORDER 1 to 7; NOTYPE belongs to EXT.
  EXPECT_EQ(text_route.at("PRIMARY").size(), 7u);
  EXPECT_EQ(database_route, text_route);
  // One warning for each of the first two lines of the definitions, in file order. The short lines
  // and the odd type texts give none.
  ASSERT_EQ(import_warnings.size(), 2u) << sink.dump();
  EXPECT_NE(import_warnings[0].find("is longer than 131 characters"), std::string::npos);
  EXPECT_NE(import_warnings[1].find("holds a NUL byte"), std::string::npos);
}

TEST_P(ImportTest, ImportAgainReplacesOrKeeps) {
  ASSERT_TRUE(kw::import::import_names_files(options)) << sink.dump();
  // The second import runs with the same options and replaces the rows of the first; without that
  // the counts would be 18 and 8.
  ASSERT_TRUE(kw::import::import_names_files(options)) << sink.dump();
  EXPECT_EQ(count("cgg1_keyword"), 9);
  EXPECT_EQ(count("cgg4_order"), 4);
  // Appending keeps the rows there and never adds a second copy of one.
  options.replace = false;
  options.instruments = {"XYZ"};
  kw::import::Summary summary;
  ASSERT_TRUE(kw::import::import_names_files(options, &summary)) << sink.dump();
  EXPECT_EQ(count("cgg1_keyword"), 9);
  EXPECT_EQ(count("cgg4_order"), 4);
  EXPECT_EQ(summary.keywords, 0);
  EXPECT_EQ(summary.layouts, 0);
  // Two definitions and one layout line of XYZ, all in the tables already.
  EXPECT_EQ(summary.skipped, 3);
}

// Starts from a good import, so that each refused one has rows to lose: the counts of 9 and 4 have
// to hold after every case.
TEST_P(ImportTest, BadInputChangesNothing) {
  ASSERT_TRUE(kw::import::import_names_files(options)) << sink.dump();
  struct Case {
    const char *label;
    std::string definitions_text;  // replaces the definitions data file when not empty
    bool all_instruments;
    std::string layouts_names;
    std::string message;
  };
  // The heading's instrument would be INS, which is not in the fixture's list, so that case clears
  // the list to keep the line from being passed over. The last case pairs good definitions with a
  // missing layout file: the definitions must not be written before the layouts have been read.
  const Case cases[] = {
      {"ORDER not a number", kwtest::definitions_file({{"ABC", "PRI", " x1", "OBJECT", "C12", "Y", "a", "b"}}),
       false, layouts, "ORDER \" x1\" is not a whole number, at line 1 of the data file of "},
      {"heading without comment mark", "INS GRP ORD NAME\n", true, layouts,
       "ORDER \"ORD\" is not a whole number, at line 1"},
      {"missing names file", "", false, dir.path() + "/none.nam", "Cannot read the file described by "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    // A copy, so that what one case changes does not reach the next.
    kw::import::Options o = options;
    if (!c.definitions_text.empty())
      o.definitions = kwtest::write_names(dir, "bad.nam", "bad.dat", c.definitions_text, kwtest::definition_columns());
    if (c.all_instruments) o.instruments.clear();
    o.layouts = c.layouts_names;
    EXPECT_FALSE(kw::import::import_names_files(o));
    EXPECT_TRUE(sink.has('E', c.message)) << sink.dump();
    EXPECT_EQ(count("cgg1_keyword"), 9);
    EXPECT_EQ(count("cgg4_order"), 4);
  }
}

TEST_P(ImportTest, FailedWriteRollsBack) {
  ASSERT_TRUE(kw::import::import_names_files(options)) << sink.dump();
  // A layout table the rows do not fit: the keyword rows written before are undone.
  exec("drop table cgg4_order");
  // The new table has no rows, hence the 0 expected below; a missing table would give -1.
  exec("create table cgg4_order (instrument text)");
  sink.clear();
  EXPECT_FALSE(kw::import::import_names_files(options));
  EXPECT_TRUE(sink.has('E', "kw_import: ")) << sink.dump();
  EXPECT_TRUE(sink.has_exact('E', "Nothing imported")) << sink.dump();
  EXPECT_EQ(count("cgg1_keyword"), 9);
  EXPECT_EQ(count("cgg4_order"), 0);
}

// More rows than one insert statement takes: every row arrives as read, and a row the
// database refuses undoes the whole import.
TEST_P(ImportTest, ManyRowsArriveAsRead) {
  // Row 120, for example, is group G2 (120 / 50), type C08 as the number is even, value v120. The
  // quotes and the @p1 in each comment would break or alter a statement that took them as SQL
  // instead of data.
  std::vector<Definition> many;
  std::vector<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    many.push_back({"MNY", "G" + std::to_string(i / 50), n, "KEY" + n, i % 2 ? "R4" : "C08", "N", "v" + n,
                    "comment " + n + " with 'quotes' and @p1"});
    expected.push_back("MNY G" + std::to_string(i / 50) + " " + n + " KEY" + n + " " + (i % 2 ? "R4" : "C08") + " v" +
                       n + " comment " + n + " with 'quotes' and @p1 N");
  }
  options.definitions = kwtest::write_names(dir, "many.nam", "many.dat", kwtest::definitions_file(many),
                                            kwtest::definition_columns());
  // With no layout file named, only definitions are imported.
  options.layouts.clear();
  options.instruments = {"MNY"};
  kw::import::Summary summary;
  ASSERT_TRUE(kw::import::import_names_files(options, &summary)) << sink.dump();
  EXPECT_EQ(summary.keywords, 150);
  // Joins the columns of a row into one string, because column reads the single result v. Sorting
  // by order_index gives the order of the loop above, so the lists can be compared whole.
  const char *const all =
      "select instrument || ' ' || file_type || ' ' || order_index || ' ' || keyword_str || ' ' || keyword_typ || "
      "' ' || keyword_val || ' ' || comment_str || ' ' || optional as v from cgg1_keyword order by order_index";
  EXPECT_EQ(column(all), expected);

  // A second KEY120 early in the file: the first KEY120 is then refused, well inside the
  // second statement's rows.
  exec("create unique index cgg1_keyword_unique on cgg1_keyword (instrument, keyword_str)");
  // The copy differs in ORDER only, and the index covers instrument and keyword, so the two
  // collide. Inserted at position 10, it moves the first KEY120 from position 120 to 121 of now
  // 151 rows.
  Definition second = many[120];
  second.order = "999";
  many.insert(many.begin() + 10, second);
  options.definitions = kwtest::write_names(dir, "many.nam", "many.dat", kwtest::definitions_file(many),
                                            kwtest::definition_columns());
  sink.clear();
  EXPECT_FALSE(kw::import::import_names_files(options));
  EXPECT_TRUE(sink.has('E', "kw_import: ")) << sink.dump();
  EXPECT_TRUE(sink.has_exact('E', "Nothing imported")) << sink.dump();
  EXPECT_EQ(column(all), expected);  // the rows before, not a second copy, not one less
}

// Runs every TEST_P above once for each engine, with the engine's label in the test name.
INSTANTIATE_TEST_SUITE_P(Engines, ImportTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         kwtest::engine_label);

// Needs no engine fixture: new.db does not exist until the import makes it. The options name two
// variables of the test's own for the server and the database, and leave the definitions unset, so
// that a layout file alone is imported.
TEST(ImportNewFile, CreatesSqliteDatabase) {
  kwtest::RecordingSink sink;
  kwtest::TempDir dir;
  setenv("KWTEST_SERVER", "sqlite", 1);
  setenv("KWTEST_DB", (dir.path() + "/new.db").c_str(), 1);
  kw::import::Options o;
  o.server_env = "KWTEST_SERVER";
  o.database_env = "KWTEST_DB";
  o.layouts = kwtest::write_names(dir, "l.nam", "l.dat", layout_line("ABC", "PRIMARY", "1", "ABC", "PRI"),
                                  kLayoutColumns);
  kw::import::Summary summary;
  // A failure here does not end the test, so the disconnect and the unsetenv calls below still
  // run; the connection is closed before dir goes out of scope, and later tests do not see the
  // variables.
  EXPECT_TRUE(kw::import::import_names_files(o, &summary)) << sink.dump();
  EXPECT_EQ(summary.layouts, 1);
  EXPECT_EQ(summary.keywords, 0);
  stdb_disconnect_all();
  unsetenv("KWTEST_SERVER");
  unsetenv("KWTEST_DB");
}

}  // namespace
