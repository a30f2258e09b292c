// The keyword definitions file (KW_load_kw_names).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::Definition;
using kwtest::TempDir;

// Tests KW_load_kw_names from files written to a temporary directory through to the global keyword
// table, the definition list and the recorded messages. names_for writes the data and names files
// and returns the path to load; table_names and definitions then copy the globals into vectors
// that can be compared. For loads that must fail, make_previous_store fills the store beforehand
// and expect_previous_store checks that it is unchanged. The base fixture clears the store around
// each test.
class LoadDefinitions : public kwtest::StoreTest {
 protected:
  TempDir dir;

  // The file names are fixed, so a test can name defs.txt in a message it expects.
  std::string names_for(const std::string &data, const std::vector<kwtest::Column> &columns =
                                                     kwtest::definition_columns()) {
    return kwtest::write_names(dir, "defs.nam", "defs.txt", data, columns);
  }

  // Includes the blank entry at index 0, which is why the expected tables begin with " ".
  static std::vector<std::string> table_names() {
    std::vector<std::string> out;
    for (int i = 0; i < KW_num_keywords; ++i) out.push_back(KW_array[i].keyword);
    return out;
  }

  static std::vector<const KW_INFO *> definitions() {
    std::vector<const KW_INFO *> out;
    for (const KW_INFO *d = KW_first_info; d != nullptr; d = d->next) out.push_back(d);
    return out;
  }

  // A store with a value, a definition and a header, to show that a failed load
  // leaves it alone.
  static void make_previous_store() {
    // KEEP lands at index 1, after the blank entry; hence the index 1 in the value calls and the
    // count of 2 in expect_previous_store.
    make_table({"KEEP"});
    KW_set_value(1, 3, "kept");
    // calloc clears the record, so next is null and the list ends after this one definition.
    auto *info = static_cast<KW_INFO *>(calloc(1, sizeof(KW_INFO)));
    std::strcpy(info->keyword, "KEEP");
    KW_first_info = info;
    KW_save_order("OLD", 0, info);
  }

  static void expect_previous_store() {
    ASSERT_EQ(KW_num_keywords, 2);
    char value[KW_VALUE_SIZE];
    KW_get_value(1, 3, value);
    EXPECT_STREQ(value, "kept");
    // Stops before a null pointer is followed, but returns only from this helper: the calling test
    // goes on.
    ASSERT_NE(KW_first_info, nullptr);
    EXPECT_STREQ(KW_first_info->keyword, "KEEP");
    ASSERT_NE(KW_first_header, nullptr);
    EXPECT_STREQ(KW_first_header->header_name, "OLD");
  }
};

TEST_F(LoadDefinitions, BuildsTheSortedTableAndTheDefinitionList) {
  // The heading line starts with INS and one line with CCC, neither of them requested, so five of
  // the seven text lines are kept.
  std::string data = "INS GRP ORD NAME           TYPE O DEFAULT              COMMENT\n" +
                     kwtest::definitions_file({
                         {"BBB", "OBS", "1", "OBJECT", "C20", "Y", "unknown", "target name"},
                         {"AAA", "TEL", "2", "TELESCOP", "CHR", "C", "ground 1", "telescope"},
                         {"CCC", "OBS", "1", "SKIPPED", "I4", "", "", "not requested"},
                         {"AAA", "OBS", "1", "OBJECT", "C08", "", "none", "object, first instrument"},
                         {"AAA", "COM", "3", "HISTORY", "COM", "", "", "a commentary line"},
                         {"BBB", "EXP", "2", "EXPTIME", "R4", "N", "0.0", "exposure time"},
                     }) +
                     "\n";
  std::string path = names_for(data);
  ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", "BBB", nullptr), 1) << sink.dump();

  // Counts kept lines. The table below also has five entries, but by another sum: the blank one
  // and four distinct names, since OBJECT is on two lines.
  EXPECT_EQ(KW_num_lines, 5);
  EXPECT_TRUE(sink.has_exact('I', "num_keyword = 5\n")) << sink.dump();
  EXPECT_EQ(table_names(), (std::vector<std::string>{" ", "EXPTIME", "HISTORY", "OBJECT", "TELESCOP"}));
  // Five entries fit in the first step of 100; the growth test below reaches the second.
  EXPECT_EQ(KW_num_alloc, 100);
  // The default of a repeated name is that of the first line of its run in name order.
  EXPECT_STREQ(KW_array[3].default_val, "none");
  EXPECT_STREQ(KW_array[4].default_val, "ground 1");
  EXPECT_EQ(KW_array[1].group_vals, nullptr);
  EXPECT_EQ(KW_access_kw("TELESCOP"), 4);
  EXPECT_EQ(KW_first_header, nullptr);

  // Listed by instrument and then group, although the file mixes them. The group outranks the
  // order column: AAA comes as COM, OBS, TEL with orders 3, 1, 2. HISTORY keeps its name in the
  // table, but its definition has a blank keyword and datatype -1, as commentary does.
  struct Expected {
    const char *keyword, *instrument, *group, *default_val, *comment;
    int datatype, optional;
  } expected[] = {
      {" ", "AAA", "COM", "", "a commentary line", -1, 0},
      {"OBJECT", "AAA", "OBS", "none", "object, first instrument", 8, 0},
      {"TELESCOP", "AAA", "TEL", "ground 1", "telescope", 18, 2},
      {"EXPTIME", "BBB", "EXP", "0.0", "exposure time", -4, 0},
      {"OBJECT", "BBB", "OBS", "unknown", "target name", 20, 1},
  };
  std::vector<const KW_INFO *> defs = definitions();
  // Stops on a wrong count, because the loop indexes expected by the size of defs.
  ASSERT_EQ(defs.size(), std::size(expected));
  for (std::size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(defs[i]->keyword, expected[i].keyword);
    EXPECT_STREQ(defs[i]->instrument, expected[i].instrument);
    EXPECT_STREQ(defs[i]->group, expected[i].group);
    EXPECT_STREQ(defs[i]->default_val, expected[i].default_val);
    EXPECT_STREQ(defs[i]->comment, expected[i].comment);
    EXPECT_EQ(defs[i]->datatype, expected[i].datatype);
    EXPECT_EQ(defs[i]->optional, expected[i].optional);
  }
}

// A character type gives its width, as C08 gives 8, while CHR gives 18 and a bare C gives 0. Other
// types give negative codes, and an unrecognized one falls back to -3, the code of I4. Matching is
// case-sensitive and starts at the first character, so r4 and " R4" both fall back. For the
// optional flag only a capital Y or C counts.
TEST_F(LoadDefinitions, TypeAndOptionalRules) {
  struct Case {
    const char *type;
    int datatype;
    const char *optional;
    int optional_code;
  } cases[] = {
      {"COM", -1, "Y", 1}, {"COMM", -1, "C", 2}, {"CHR", 18, "N", 0}, {"C08", 8, " ", 0},
      {"C12", 12, "y", 0}, {"C", 0, "", 0},      {"C0", 0, "c", 0},   {"C0 8", 8, "", 0},   {"R4", -4, "Y", 1},
      {"R8", -5, "", 0},   {"L", -7, "", 0},     {"I4", -3, "", 0},   {"r4", -3, "", 0},
      {" R4", -3, "", 0},  {"", -3, "", 0},      {"X", -3, "", 0},    {"LOGI", -7, "", 0},
  };
  std::vector<Definition> defs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The list is sorted by group, so the group numbers start at 100 to keep three digits: as text
    // "10" would come before "2", but 100 to 116 stay in the order of the cases, and got[i]
    // belongs to cases[i].
    defs.push_back({"AAA", std::to_string(100 + i), "1", "K" + std::to_string(100 + i), cases[i].type,
                    cases[i].optional, "", ""});
  }
  std::string path = names_for(kwtest::definitions_file(defs));
  ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", nullptr), 1) << sink.dump();
  std::vector<const KW_INFO *> got = definitions();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(std::string("type |") + cases[i].type + "| optional |" + cases[i].optional + "|");
    EXPECT_STREQ(got[i]->group, std::to_string(100 + i).c_str());
    EXPECT_EQ(got[i]->datatype, cases[i].datatype);
    EXPECT_EQ(got[i]->optional, cases[i].optional_code);
  }
}

TEST_F(LoadDefinitions, InstrumentListsAndTheLineTest) {
  // INSTRUMENT sits at column 4 here, so that the line test (the first three
  // characters of the line) and the field can disagree.
  std::vector<kwtest::Column> columns = kwtest::definition_columns();
  // The next column is moved to 8 and cut to one character, so that it fits between the instrument
  // and the name at 12.
  columns[0].offset = 4;
  columns[1].offset = 8;
  columns[1].size = 1;
  // The first line starts with AAA but holds ZZZ in its field, and the second is the reverse.
  // Loading AAA must therefore give STARTA and not FIELDA.
  std::string data = kwtest::place({{0, "AAA"}, {4, "ZZZ"}, {8, "1"}, {12, "STARTA"}}) + "\n" +
                     kwtest::place({{0, "ZZZ"}, {4, "AAA"}, {8, "2"}, {12, "FIELDA"}}) + "\n" +
                     kwtest::place({{0, "BBB"}, {4, "BBB"}, {8, "3"}, {12, "STARTB"}}) + "\n" +
                     kwtest::place({{0, "AB"}, {4, "AB"}, {8, "4"}, {12, "SHORT"}}) + "\n";
  std::string path = names_for(data, columns);

  struct Case {
    const char *name;
    std::vector<const char *> args;  // after the names-file path; the loader sees them all
    std::vector<std::string> table;
  } cases[] = {
      {"line start decides", {"AAA", nullptr}, {" ", "STARTA"}},
      {"two instruments", {"BBB", "AAA", nullptr}, {" ", "STARTA", "STARTB"}},
      {"empty string ends the list", {"AAA", "", "BBB", nullptr}, {" ", "STARTA"}},
      {"null ends the list", {"BBB", nullptr, "AAA", nullptr}, {" ", "STARTB"}},
      {"long names count with three letters", {"AAAXYZ", nullptr}, {" ", "STARTA"}},
      {"a short name matches no longer line", {"AB", nullptr}, {" "}},
      {"no names", {nullptr}, {" "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    const std::vector<const char *> &a = c.args;
    // A variable argument list cannot be filled from a vector, so four arguments are passed each
    // time, with null past the end of the case's own. The case without names passes four nulls,
    // which is an empty list.
    auto arg = [&](std::size_t i) { return i < a.size() ? a[i] : nullptr; };
    // Each case loads over the result of the one before, so its table also shows that nothing of
    // the earlier load remains.
    ASSERT_EQ(KW_load_kw_names(path.c_str(), arg(0), arg(1), arg(2), arg(3)), 1) << sink.dump();
    EXPECT_EQ(table_names(), c.table);
    // No name is repeated here, so kept lines and definitions both equal the table size less the
    // blank entry.
    EXPECT_EQ(KW_num_lines, static_cast<int>(c.table.size()) - 1);
    EXPECT_EQ(definitions().size(), c.table.size() - 1);
  }
}

TEST_F(LoadDefinitions, TwentyInstrumentsAreAcceptedATwentyFirstIsNot) {
  // The only line belongs to I19, the twentieth name, so finding N19 shows that the last accepted
  // argument is really used.
  std::string path = names_for(kwtest::definitions_file({{"I19", "G", "1", "N19", "I4", "", "", ""}}));
  const char *n[21] = {"I00", "I01", "I02", "I03", "I04", "I05", "I06", "I07", "I08", "I09", "I10",
                       "I11", "I12", "I13", "I14", "I15", "I16", "I17", "I18", "I19", "I20"};
  ASSERT_EQ(KW_load_kw_names(path.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                             n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19], nullptr),
            1);
  EXPECT_EQ(table_names(), (std::vector<std::string>{" ", "N19"}));

  // Gives the refused call something to lose: it must fail before it touches the store.
  make_previous_store();
  sink.clear();
  EXPECT_EQ(KW_load_kw_names(path.c_str(), n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                             n[11], n[12], n[13], n[14], n[15], n[16], n[17], n[18], n[19], n[20], nullptr),
            -1);
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{"Too many instruments passed in KW_read_keywords"});
  expect_previous_store();
}

TEST_F(LoadDefinitions, AFailedOpenLeavesTheStoreAlone) {
  std::string good = names_for(kwtest::definitions_file({{"AAA", "G", "1", "NAME", "I4", "", "", ""}}));
  struct Case {
    const char *name;
    std::string names_path;
    std::string first_error;  // part of the first "E" message
    int system_messages;      // those with a cause from the system, none stale
  } cases[] = {
      {"no names file", dir.path() + "/none.nam", dir.path() + "/none.nam", 1},
      {"no field keys", dir.write("bad.nam", "FILENAME = " + dir.path() + "/none.txt\n"),
       "Unable to find INSTRUMENT.OFFSET in ", 0},
      {"missing data file",
       [&] {
         // Writes every column key, so that the names file itself parses and the load fails only
         // at the missing data file.
         std::string text;
         for (const auto &c : kwtest::definition_columns())
           text += c.field + ".OFFSET = " + std::to_string(c.offset) + "\n" + c.field + ".SIZE = 1\n";
         return dir.write("nodata.nam", "FILENAME = " + dir.path() + "/none.txt\n" + text);
       }(),
       "Failed to open " + dir.path() + "/none.txt", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make_previous_store();
    sink.clear();
    // A leftover error from before the call. Its text must appear in no message, so a cause may be
    // reported only if this load met it.
    errno = EIO;
    EXPECT_EQ(KW_load_kw_names(c.names_path.c_str(), "AAA", nullptr), -1);
    EXPECT_EQ(sink.count('E', "System message: "), c.system_messages) << sink.dump();
    EXPECT_FALSE(sink.has('E', strerror(EIO))) << sink.dump();
    std::vector<std::string> errors = sink.texts('E');
    // errors[0] is read next, so the count has to be checked with an assertion that stops.
    ASSERT_GE(errors.size(), 2u) << sink.dump();
    EXPECT_NE(errors[0].find(c.first_error), std::string::npos) << sink.dump();
    // The names file is reported as failed in each case, even where it opened and the data file
    // was the one missing.
    EXPECT_TRUE(sink.has_exact('E', "Failed to open " + c.names_path)) << sink.dump();
    expect_previous_store();
    // Clears the store so that the next case builds its own from the start.
    KW_free();
  }
}

// A sink that logs somewhere it cannot open, as a sink writing to an unavailable log
// file does: every message it receives sets errno on the way.
struct ErrnoTouchingSink {
  std::vector<std::string> errors;
  static void receive(char severity, const char *text, void *context) {
    auto *self = static_cast<ErrnoTouchingSink *>(context);
    if (severity == 'E') self->errors.push_back(text);
    // The folder does not exist, so fopen fails and sets errno to ENOENT. A loader that read errno
    // only after reporting something would then show the sink's error in place of its own.
    FILE *log = std::fopen("/nonexistent-kw-log-dir/log", "a");
    if (log != nullptr) std::fclose(log);
  }
};

TEST_F(LoadDefinitions, TheSystemMessageNamesTheRealCauseOrIsLeftOut) {
  std::string data = kwtest::definitions_file({{"AAA", "G", "1", "NAME", "I4", "", "", ""}});
  std::string data_path = dir.write("given.txt", data);
  // A directory can be opened for reading on Linux, but reading from it fails with EISDIR, so the
  // cause arises after the open.
  std::filesystem::create_directory(dir.path() + "/names.d");
  const struct {
    const char *what;
    std::string names_path;
    std::vector<std::string> system_messages;
  } cases[] = {
      // The parser reads the file and finds no KEY = VALUE line: no system error.
      {"a data file given as its names file", data_path, {}},
      {"a directory", dir.path() + "/names.d", {std::string("System message: ") + strerror(EISDIR)}},
      {"a missing names file", dir.path() + "/none.nam", {std::string("System message: ") + strerror(ENOENT)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrnoTouchingSink log;
    // Takes the place of the fixture's recording sink, so the checks below use log.errors and not
    // sink.
    MSGRPT_set_sink(ErrnoTouchingSink::receive, &log);
    errno = EIO;  // from an earlier, unrelated call
    int result = KW_load_kw_names(c.names_path.c_str(), "AAA", nullptr);
    // The library holds the address of log, so the sink is removed before log goes out of scope.
    MSGRPT_set_sink(nullptr, nullptr);
    EXPECT_EQ(result, -1);
    std::vector<std::string> system;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    for (const auto &e : log.errors)
      if (e.rfind("System message: ", 0) == 0) system.push_back(e);
    EXPECT_EQ(system, c.system_messages);
    EXPECT_NE(std::find(log.errors.begin(), log.errors.end(), "Failed to open " + c.names_path), log.errors.end());
  }
}

TEST_F(LoadDefinitions, TheTableGrowsAndKeepsEveryLine) {
  // 4,500 lines (past any fixed line table) of 150 names, three instruments each.
  std::vector<Definition> defs;
  for (int line = 0; line < 4500; ++line) {
    int name = (line * 7) % 150;
    // The default is the name's own number on all its lines, so the check below does not depend on
    // which of the repeated lines supplies it.
    defs.push_back({line % 3 == 0 ? "AAA" : line % 3 == 1 ? "BBB" : "CCC", "G" + std::to_string(line % 30), "1",
                    "KW" + std::to_string(1000 + name), "I4", "", std::to_string(name), ""});
  }
  std::string path = names_for(kwtest::definitions_file(defs));
  ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", "BBB", "CCC", nullptr), 1) << sink.dump();
  EXPECT_EQ(KW_num_lines, 4500);
  // 150 names and the blank entry. That is more than 100, so the allocation below has grown to
  // 200.
  EXPECT_EQ(KW_num_keywords, 151);
  EXPECT_EQ(KW_num_alloc, 200);
  EXPECT_EQ(definitions().size(), 4500u);
  for (int name = 0; name < 150; ++name) {
    std::string keyword = "KW" + std::to_string(1000 + name);
    int index = KW_access_kw(keyword.c_str());
    // The names run from KW1000 to KW1149, so text order is number order, and index 0 is the blank
    // entry: KW1007 is at 8.
    ASSERT_EQ(index, name + 1) << keyword;
    EXPECT_STREQ(KW_array[index].default_val, std::to_string(name).c_str());
  }
  // The definition list is in instrument order.
  const KW_INFO *d = KW_first_info;
  // The three instruments take turns over the lines, so each has 1500 of the 4500.
  for (int i = 0; i < 4500; ++i, d = d->next) ASSERT_STREQ(d->instrument, i < 1500 ? "AAA" : i < 3000 ? "BBB" : "CCC");
}

TEST_F(LoadDefinitions, LongFieldsAreCutToTheirRecords) {
  // These columns are wider than the records they fill, and COMMENT starts at 51, inside DEFAULT,
  // which covers 47 to 76.
  std::vector<kwtest::Column> wide = {{"INSTRUMENT", 0, 6}, {"GROUP", 6, 6},     {"ORDER", 12, 1},
                                      {"NAME", 13, 30},      {"TYPE", 43, 3},     {"OPTIONAL", 46, 1},
                                      {"DEFAULT", 47, 30},   {"COMMENT", 51, 79}};
  std::string name(30, 'N');
  std::string def = std::string(24, 'D') + "dddddd";
  // The parts add up to 6 + 6 + 1 + 30 + 3 + 1 + 30 = 77 characters, in the column order above;
  // the rest of the line is filler for the comment.
  std::string line = "AAAXYZGROUPG1" + name + "I4 Y" + def;
  line.resize(130, 'c');  // 130 characters and the newline: within the line width
  std::string path = names_for(line + "\n", wide);
  ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", nullptr), 1) << sink.dump();

  EXPECT_EQ(KW_num_lines, 1);
  std::vector<const KW_INFO *> defs = definitions();
  ASSERT_EQ(defs.size(), 1u);
  const KW_INFO *first = defs[0];
  EXPECT_STREQ(first->instrument, "AAA");
  // The six-character field GROUPG is cut to three, as the instrument AAAXYZ is.
  EXPECT_STREQ(first->group, "GRO");
  EXPECT_EQ(std::string(first->keyword), std::string(14, 'N'));
  EXPECT_EQ(std::string(first->default_val), std::string(20, 'D'));
  // 79 characters are read from column 51 to 129, and 72 of them are kept.
  EXPECT_EQ(std::strlen(first->comment), 72u);
  EXPECT_EQ(first->optional, 1);
  // The table entry is cut to the same 14 characters as the definition's keyword.
  EXPECT_EQ(table_names(), (std::vector<std::string>{" ", std::string(14, 'N')}));
}

// A physical line is one definition line, whatever its length: its first 131
// characters are cut into fields as before and the rest is dropped with one warning
// naming the data file and the line.
TEST_F(LoadDefinitions, TextPastTheLineWidthIsIgnoredWithAWarning) {
  auto line_of = [](const std::string &name, const std::string &comment) {
    std::string line = kwtest::definition_line({"AAA", "G", "1", name, "I4", "", "1", comment});
    // Drops the newline at the end of the line, so that the cases can put more text after it.
    line.pop_back();
    return line;
  };
  auto padded = [](std::string text, std::size_t width) {
    // Fills with spaces up to the width, so what a case appends starts exactly at character 132.
    text.resize(width, ' ');
    return text;
  };
  struct Case {
    const char *name;
    std::string data;
    int kept;
    std::vector<std::string> table;
    // Line numbers in the data file, counted from 1, that must each give one warning.
    std::vector<int> long_lines;
  } cases[] = {
      {"a definition past column 131", padded(line_of("FIRST", "c"), 131) + line_of("FAKE", "x") + "\n", 1,
       {" ", "FIRST"}, {1}},
      {"a long line between two others",
       line_of("ALPHA", "a") + "\n" + padded(line_of("LONG", "l"), 131) + "AAA G   3   TAILNAME\n" +
           line_of("OMEGA", "o") + "\n",
       3, {" ", "ALPHA", "LONG", "OMEGA"}, {2}},
      {"the last line, without a newline", line_of("ONE", "a") + "\n" + padded(line_of("TWO", "b"), 131) +
       line_of("THREE", "c"), 2, {" ", "ONE", "TWO"}, {2}},
      {"exactly 131 characters and the newline", padded(line_of("EXACT", "e"), 131) + "\n" + line_of("NEXT", "n") +
       "\n", 2, {" ", "EXACT", "NEXT"}, {}},
      {"exactly 131 characters and a carriage return", padded(line_of("CR", "r"), 131) + "\r\n", 1, {" ", "CR"},
       {}},
  };
  // The appended text looks like a definition of its own, so FAKE, TAILNAME or THREE in a table
  // would mean that the rest of a long line had been read as another line. The last two cases fill
  // the width exactly, where neither a newline nor a carriage return before it counts as excess.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    std::string path = names_for(c.data);
    ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", nullptr), 1) << sink.dump();
    EXPECT_EQ(KW_num_lines, c.kept);
    EXPECT_EQ(table_names(), c.table);
    std::vector<std::string> expected;
    for (int line : c.long_lines)
      expected.push_back("Line " + std::to_string(line) + " of " + dir.path() +
                         "/defs.txt is longer than 131 characters; the rest of it is ignored\n");
    // Compares the whole list, so a case without long lines must give no warning at all.
    EXPECT_EQ(sink.texts('W'), expected) << sink.dump();
  }
}

TEST_F(LoadDefinitions, BlankAndCommentaryNamesStillMakeEntries) {
  std::string path = names_for(kwtest::definitions_file({
      {"AAA", "G", "1", "", "I4", "", "blank", ""},
      {"AAA", "G", "2", "NOTE", "COMMENT", "", "", "a note"},
      {"AAA", "G", "3", "NOTE", "COM", "", "", "a second note"},
  }));
  ASSERT_EQ(KW_load_kw_names(path.c_str(), "AAA", nullptr), 1) << sink.dump();
  // The empty name gets its own entry, separate from the blank one that stays at index 0, and the
  // two NOTE lines share one.
  EXPECT_EQ(table_names(), (std::vector<std::string>{" ", "", "NOTE"}));
  EXPECT_STREQ(KW_array[1].default_val, "blank");
  std::vector<const KW_INFO *> defs = definitions();
  ASSERT_EQ(defs.size(), 3u);
  // Commentary definitions carry a blank keyword, although NOTE remains in the table.
  EXPECT_STREQ(defs[1]->keyword, " ");
  EXPECT_EQ(defs[1]->datatype, -1);
  EXPECT_STREQ(defs[2]->keyword, " ");
  // Each line counts, including the one without a name and the repeated NOTE.
  EXPECT_EQ(KW_num_lines, 3);
}

}  // namespace
