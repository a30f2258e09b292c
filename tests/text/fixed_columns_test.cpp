// The reader of the fixed-column files (KW_read_fixed_columns) beside the loaders it
// serves: a line gives the same fields, definition, table name and warnings through
// the reader as through a load; and the type and optional rules of both routes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::Definition;
using kwtest::TempDir;

// What the reader handed over of one line.
struct Seen {
  // Position of the line in the data file, counted from 1 and including lines that no load takes.
  long number;
  std::string text, instrument, code, table_name;
  // cut is 1 when the tail of an overlong line was dropped. nul_column is the place of a NUL byte
  // counted from 1, so a NUL at index 62 of the line shows as 63; 0 means the line holds none.
  int cut, nul_column;
  std::vector<std::string> fields;
  bool has_definition;
  KW_INFO definition;
};

// Handler given to KW_read_fixed_columns. It copies the texts into strings of its own so that the
// tests can look at them after the reader has returned. It hands back 0 because a nonzero result
// stops the reading.
int keep(const KW_LINE *line, void *context) {
  // The initialisers must follow the declaration order of Seen. The fields start empty, and the
  // definition stays empty unless the line comes with one.
  Seen s{line->number, line->text, line->instrument, line->code, line->table_name, line->cut, line->nul_column,
         {}, line->definition != nullptr, {}};
  for (int i = 0; i < line->fields; ++i) s.fields.emplace_back(line->field[i]);
  if (line->definition != nullptr) s.definition = *line->definition;
  // The context is the address of the vector that the caller of the reader passed in.
  static_cast<std::vector<Seen> *>(context)->push_back(s);
  return 0;
}

// Joins the compared members of a definition with bars, so that one string comparison covers them
// all and a failure shows the whole record. An R4 keyword with optional letter Y ends in "-4|1".
std::string definition_text(const KW_INFO &d) {
  return std::string(d.keyword) + "|" + d.instrument + "|" + d.group + "|" + d.default_val + "|" + d.comment + "|" +
         std::to_string(d.datatype) + "|" + std::to_string(d.optional);
}

class FixedColumnReader : public kwtest::StoreTest {
 protected:
  TempDir dir;

  // Both file names are fixed, so a second call within a test replaces the definitions of the
  // first.
  std::string definitions(const std::string &data) {
    return kwtest::write_names(dir, "defs.nam", "defs.txt", data, kwtest::definition_columns());
  }

  // Collects every line the reader hands over. An empty instrument list goes in as a null pointer
  // with count 0, which asks for no instrument in particular. A result other than 1 fails the test
  // but still returns the lines seen so far.
  std::vector<Seen> read(const std::string &names, int file, std::vector<const char *> instruments) {
    std::vector<Seen> seen;
    EXPECT_EQ(KW_read_fixed_columns(names.c_str(), file, instruments.empty() ? nullptr : instruments.data(),
                                    static_cast<int>(instruments.size()), keep, &seen),
              1)
        << sink.dump();
    return seen;
  }
};

// Brings a line to an exact width without its newline. The newline has to go first: left in place
// it would end the line before the blanks, and text appended by the caller would become a second
// line.
std::string padded(std::string line, std::size_t width) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line.resize(width, ' ');
  return line;
}

// Each odd line alone in a file: the definition and table name a load makes of it,
// and its warnings, are those the reader gives.
TEST_F(FixedColumnReader, OddLinesGiveTheLoadersRecordsAndWarnings) {
  const std::string good = kwtest::definition_line({"AAA", "G", "1", "GOOD", "R4", "Y", "1.5", "a real"});
  std::string with_nul = kwtest::definition_line({"AAA", "G", "2", "NULNAME", "C08", "N", "abc", "before after"});
  // The comment starts at index 55 and "before " takes seven characters, so the NUL lands at index
  // 62, which the messages count as column 63.
  with_nul[with_nul.find("after")] = '\0';
  std::string nul_in_name = kwtest::definition_line({"AAA", "G", "3", "AB", "I4", "", "1", "x"});
  // The type, default and comment lie behind this NUL and are lost with it, which is why the case
  // expects type code -3 and empty texts.
  nul_in_name[13] = '\0';  // the second letter of the name
  struct Case {
    const char *name;
    std::string line;
    std::string definition;  // as definition_text shows it
    std::string table_name;
    int cut, nul_column;
    // Only the start of each warning is given, and the number of entries must equal the number of
    // warnings.
    std::vector<std::string> warnings;  // beginnings
  } cases[] = {
      {"long, its tail a definition of its own", padded(good, 131) + "AAA G   9   SPILLED        I4\n",
       "GOOD|AAA|G|1.5|a real|-4|1", "GOOD", 1, 0, {"Line 1 of "}},
      {"NUL in the comment", with_nul, "NULNAME|AAA|G|abc|before|8|0", "NULNAME", 0, 63,
       {"Line 1 of " + dir.path() + "/defs.txt holds a NUL byte at column 63; the rest of it is ignored"}},
      {"NUL in the name", nul_in_name, "A|AAA|G|||-3|0", "A", 0, 14, {"Line 1 of "}},
      {"short: no default, comment or optional",
       kwtest::place({{0, "AAA"}, {4, "G"}, {8, "4"}, {12, "SHORT"}, {27, "L"}}) + "\n", "SHORT|AAA|G|||-7|0", "SHORT",
       0, 0, {}},
      {"short: the name cut by the line's end", "AAA G   5   TRUNC", "TRUNC|AAA|G|||-3|0", "TRUNC", 0, 0, {}},
      {"a type text of no type", kwtest::definition_line({"AAA", "G", "6", "ODD", "X4", "", "", ""}),
       "ODD|AAA|G|||-3|0", "ODD", 0, 0, {}},
      {"a type text the prefix rule takes", kwtest::definition_line({"AAA", "G", "7", "PREFIX", "R4X", "", "", ""}),
       "PREFIX|AAA|G|||-4|0", "PREFIX", 0, 0, {}},
      {"commentary keeps its name in the table",
       kwtest::definition_line({"AAA", "G", "8", "NOTE", "COMMENT", "", "", "a note"}), " |AAA|G||a note|-1|0", "NOTE",
       0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string names = definitions(c.line);
    // Drops earlier messages, so that the warnings gathered below come from this load alone.
    sink.clear();
    ASSERT_EQ(KW_load_kw_names(names.c_str(), "AAA", nullptr), 1) << sink.dump();
    ASSERT_NE(KW_first_info, nullptr);
    EXPECT_EQ(definition_text(*KW_first_info), c.definition);
    // The table has one entry more than there are definitions, and the single loaded keyword sits
    // at index 1.
    ASSERT_EQ(KW_num_keywords, 2);
    EXPECT_STREQ(KW_array[1].keyword, c.table_name.c_str());
    // Has to be taken before the sink is cleared for the reader's turn.
    const std::vector<std::string> load_warnings = sink.texts('W');

    sink.clear();
    const std::vector<Seen> seen = read(names, KW_DEFINITIONS_FILE, {"AAA"});
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].has_definition);
    EXPECT_EQ(definition_text(seen[0].definition), c.definition);
    EXPECT_EQ(seen[0].table_name, c.table_name);
    EXPECT_EQ(seen[0].instrument, "AAA");
    EXPECT_EQ(seen[0].cut, c.cut);
    EXPECT_EQ(seen[0].nul_column, c.nul_column);
    EXPECT_EQ(sink.texts('W'), load_warnings) << "the same warnings through both";
    // Equal sizes are required before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(load_warnings.size(), c.warnings.size()) << sink.dump();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (std::size_t i = 0; i < c.warnings.size(); ++i) EXPECT_EQ(load_warnings[i].rfind(c.warnings[i], 0), 0u);
  }
}

TEST_F(FixedColumnReader, EveryLineIsHandedOverWithTheInstrumentALoadTakesItFor) {
  const std::string names = definitions("! INS GRP ORD NAME: a comment\n" +
                                        kwtest::definitions_file({{"AAA", "G", "1", "ONE", "I4", "", "", ""},
                                                                  {"BBB", "G", "1", "TWO", "I4", "", "", ""},
                                                                  {"A-B", "G", "1", "ODD", "I4", "", "", ""}}));
  // Asked for BBB: every line comes, only BBB's is taken, each with the code it holds.
  std::vector<Seen> seen = read(names, KW_DEFINITIONS_FILE, {"BBB"});
  // The comment line counts as a line too, which makes four.
  ASSERT_EQ(seen.size(), 4u);
  const char *const taken[] = {"", "", "BBB", ""};
  // The comment line and "A-B" hold no instrument code, so both give an empty one.
  const char *const codes[] = {"", "AAA", "BBB", ""};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].number, static_cast<long>(i) + 1);
    EXPECT_EQ(seen[i].instrument, taken[i]);
    EXPECT_EQ(seen[i].code, codes[i]);
    // A definition comes only with a line taken for an instrument, while the fields are cut for
    // the others as well.
    EXPECT_EQ(seen[i].has_definition, taken[i][0] != '\0');
    EXPECT_EQ(seen[i].fields.size(), static_cast<std::size_t>(KW_DEFINITION_FIELDS));
  }
  EXPECT_EQ(seen[2].fields[KW_DEF_NAME], "TWO");
  EXPECT_EQ(seen[2].fields[KW_DEF_TYPE], "I4  ");  // as extracted: the type rule counts blanks
  // Asked for none: every line that holds an instrument code is taken for it.
  seen = read(names, KW_DEFINITIONS_FILE, {});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].instrument, "AAA");
  EXPECT_EQ(seen[2].instrument, "BBB");
  EXPECT_EQ(seen[3].instrument, "");

  // A handler that stops the reading.
  int lines = 0;
  // Returns 1 at the second of the four lines. A stopped reading gives 0, distinct from 1 for a
  // complete one and -1 for a failure, and the handler is not called again.
  auto stop = [](const KW_LINE *, void *context) { return ++*static_cast<int *>(context) == 2 ? 1 : 0; };
  EXPECT_EQ(KW_read_fixed_columns(names.c_str(), KW_DEFINITIONS_FILE, nullptr, 0, stop, &lines), 0);
  EXPECT_EQ(lines, 2);
}

TEST_F(FixedColumnReader, LayoutLinesKeepTheNewlineInAFieldThatReachesIt) {
  // layout_line pads to 42 columns, so the first newline lies behind the GROUP field (37 to 41).
  // The second line ends after "OB", which puts its newline at 39, inside that field.
  const std::string data = kwtest::layout_line("AAA", "PRIMARY", "AAA", "TEL") +
                           kwtest::place({{0, "AAA"}, {6, "SHORT"}, {27, "2"}, {31, "AAA"}, {37, "OB"}}) + "\n" +
                           kwtest::place({{0, "BBB"}, {6, "OTHER"}, {27, "3"}}) + "\n";
  const std::string names = kwtest::write_names(dir, "l.nam", "l.txt", data, kwtest::layout_columns());
  const std::vector<Seen> seen = read(names, KW_LAYOUT_FILE, {"AAA"});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].fields, (std::vector<std::string>{"AAA", "PRIMARY", "1", "AAA", "TEL"}));
  // The GROUP field reaches the newline and keeps it, as the layout loader's does; ORDER,
  // which no loader reads, does not.
  EXPECT_EQ(seen[1].fields, (std::vector<std::string>{"AAA", "SHORT", "2", "AAA", "OB\n"}));
  EXPECT_EQ(seen[1].instrument, "AAA");
  EXPECT_EQ(seen[2].instrument, "");
  EXPECT_EQ(seen[2].code, "BBB");
  EXPECT_EQ(seen[2].fields[KW_LAY_ORDER], "3");
  EXPECT_EQ(seen[2].fields[KW_LAY_INST], "");
  // Layout lines carry no definition, even when they are taken for an instrument.
  EXPECT_FALSE(seen[0].has_definition);
}

TEST_F(FixedColumnReader, UnusableFilesFailAfterTheLoadersMessages) {
  std::vector<Seen> seen;
  const std::string missing = dir.path() + "/none.nam";
  EXPECT_EQ(KW_read_fixed_columns(missing.c_str(), KW_LAYOUT_FILE, nullptr, 0, keep, &seen), -1);
  EXPECT_TRUE(sink.has_exact('E', "Failed to open " + missing)) << sink.dump();
  // 7 is not one of the file kinds, so the call fails with a message that names the number.
  EXPECT_EQ(KW_read_fixed_columns(missing.c_str(), 7, nullptr, 0, keep, &seen), -1);
  // Neither failing call reached the handler.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(sink.has('E', "KW_read_fixed_columns: 7 names no fixed-column file")) << sink.dump();
}

TEST(TypeRules, BothRoutesAndTheTextTheDatabaseRouteReadsAlike) {
  struct Case {
    const char *type;
    // -3 is also the answer for a text that matches no type, so "I4", "r4" and the empty text
    // share it. The routes part on trailing text: "R4X" is -4 by the text route and -3 by the
    // database route.
    int text, database;       // KW_type_code by route
    const char *stored;       // KW_database_type_text
  } cases[] = {
      {"COM", -1, -1, "COM"},  {"COMMENT", -1, -1, "COMMENT"}, {"CHR", 18, 18, "CHR"},    {"CHRX", 18, 18, "CHRX"},
      {"C08", 8, 8, "C08"},    {"C12", 12, 12, "C12"},         {"C", 0, 0, "C"},          {"C0 8", 8, 0, "C8"},
      {"Com", 0, 0, "Com"},    {"R4", -4, -4, "R4"},           {"R4  ", -4, -3, "R4"},    {"R4X", -4, -3, "R4"},
      {"R8.5", -5, -3, "R8"},  {" R4", -3, -3, " R4"},         {"r4", -3, -3, "r4"},      {"L", -7, -7, "L"},
      {"LOGI", -7, -7, "LOGI"}, {"I4", -3, -3, "I4"},          {"", -3, -3, ""},          {"C123", 123, 12, "C123"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("|") + c.type + "|");
    EXPECT_EQ(KW_type_code(c.type, KW_TEXT_ROUTE), c.text);
    EXPECT_EQ(KW_type_code(c.type, KW_DATABASE_ROUTE), c.database);
    // Filled beforehand so that the empty type text shows its terminator was really written.
    char stored[16] = "unwritten";
    // The result is the code of the text route, even where the database route reads the original
    // text differently.
    EXPECT_EQ(KW_database_type_text(c.type, stored, sizeof stored), c.text);
    EXPECT_STREQ(stored, c.stored);
  }
  // Room for two letters and the terminator. The code still comes from the full text, so the
  // result stays -1.
  char small[3];
  EXPECT_EQ(KW_database_type_text("COMMENT", small, sizeof small), -1);
  EXPECT_STREQ(small, "CO");  // cut and terminated
  // The first character alone decides, in upper case: "Yes" counts as Y, while "y" and " Y" give
  // 0.
  struct Optional {
    const char *text;
    int code;
  } letters[] = {{"Y", 1}, {"C", 2}, {"N", 0}, {"y", 0}, {" Y", 0}, {"", 0}, {"Yes", 1}};
  for (const Optional &o : letters) EXPECT_EQ(KW_optional_code(o.text), o.code) << o.text;
  EXPECT_EQ(KW_optional_code(nullptr), 0);
  // A null type gives the same code as an empty one.
  EXPECT_EQ(KW_type_code(nullptr, KW_TEXT_ROUTE), -3);
}

}  // namespace
