// The two database loaders against the recording client: statement pieces in both
// dialects, the order of client calls, parameters, and rows in with the store out.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "recording_client.h"
#include "reliability/store_snapshot.h"
#include "support/store_fixture.h"

namespace {

using kwtest::client;
using kwtest::Row;

// Drives KW_load_cgg1 and KW_load_cgg4 with canned rows and compares what they leave behind: the
// client's call log, the messages in `sink` and the KW_ globals. A test puts rows or a failure
// flag into client(), calls a loader, then reads the log and the store. kw_row and layout_row
// build the rows, and cgg1_pieces builds the statement text expected of the keyword loader. The
// client is one global object whose log keeps growing, so a test that loads more than once calls
// reset_client() in between, which also drops the rows.
const std::vector<std::string> kExclusions = {
    "and file_type !='QRA' and file_type !='QRB' ",
    "and file_type !='QRC' and file_type !='QRD' ",
    "and file_type !='QRE' and file_type !='QRF' ",
};

class RecordedLoaderTest : public kwtest::StoreTest {
 protected:
  // A DB_TYPE inherited from the shell would switch the dialect, and the tests that expect the
  // default statement would fail, so it is removed before each test.
  void SetUp() override {
    StoreTest::SetUp();
    kwtest::reset_client();
    unsetenv("DB_TYPE");
  }

  // The sort field is the first 8 characters of the name, as the varbinary(8) cast yields:
  // LONGNAME_ABCDEFG gives LONGNAME. It is filled in for both dialects because the loader binds
  // that column in both.
  static Row kw_row(const std::string &name, const std::string &def) {
    return {{"keyword_name", name}, {"def_value", def}, {"sortfield", name.substr(0, 8)}};
  }

  // No value removes the variable, while an empty string sets it to empty; the dialect test needs
  // both states.
  static void set_db_type(const std::optional<std::string> &v) {
    if (v) {
      setenv("DB_TYPE", v->c_str(), 1);
    } else {
      unsetenv("DB_TYPE");
    }
  }

  // The table's names from entry 1 on.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    // Entry 0 is the blank entry, so a table with KW_num_keywords of 5 yields 4 names.
    for (int i = 1; i < KW_num_keywords; ++i) out.emplace_back(KW_array[i].keyword);
    return out;
  }
};

// `where_lines` holds the instrument conditions without their closing parenthesis. The pieces are
// compared exactly, trailing blanks included, so a change of spacing in the loader's statement
// must be repeated here.
std::vector<std::string> cgg1_pieces(bool mssql, const std::vector<std::string> &where_lines) {
  std::vector<std::string> p = {"select distinct keyword_str keyword_name, ", "       keyword_val def_value "};
  // With DISTINCT, SQL Server sorts only by selected items, so the sort key has to be a column of
  // its own.
  if (mssql) p.push_back("    ,cast(keyword_str as varbinary(8)) sortfield ");
  p.push_back("from cgg1_keyword ");
  p.insert(p.end(), where_lines.begin(), where_lines.end());
  // Closes the parenthesis that the first condition opens. It keeps the OR list together, so that
  // the file type exclusions after it apply to every instrument.
  if (!where_lines.empty()) p.push_back(") ");
  p.insert(p.end(), kExclusions.begin(), kExclusions.end());
  p.push_back(mssql ? "order by sortfield" : "order by keyword_str");
  return p;
}

// Only the exact text MSSQL selects the other dialect: case matters and a trailing blank is not
// ignored. Unset and empty both mean the default.
TEST_F(RecordedLoaderTest, KeywordListStatementByDialect) {
  struct Case {
    const char *label;
    std::optional<std::string> db_type;
    bool mssql;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},         {"empty", std::string(""), false},
      {"lower case", std::string("mssql"), false}, {"trailing blank", std::string("MSSQL "), false},
      {"MSSQL", std::string("MSSQL"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    kwtest::reset_client();
    set_db_type(c.db_type);
    EXPECT_EQ(isMSSQL(), c.mssql ? 1 : 0);
    // No rows are set, so this load finds nothing; its result is left unchecked because only the
    // statement text matters here.
    KW_load_cgg1(3, "ABC", "DE", "F");
    EXPECT_EQ(client().pieces, cgg1_pieces(c.mssql, {"where (instrument = @iname0", "or instrument = @iname1",
                                                     "or instrument = @iname2"}));
    // Drops the table this case left, so that the next one starts from an empty store.
    KW_free();
  }
}

// Compares the whole log as one list, so an added, missing or reordered client call fails the
// test.
TEST_F(RecordedLoaderTest, KeywordListCallsInFixedOrder) {
  client().rows = {kw_row("A", "1")};
  ASSERT_EQ(KW_load_cgg1(2, "ABC", "XYZ"), 1);
  // The numbers after the column names are buffer sizes with room for the terminator: 19 takes a
  // keyword name of at most 18 characters.
  std::vector<std::string> expected = {
      "setup 1 DG_load_cgg1 1 2 DSQUERY QUEX_DB handler",
      "bind_string 1 keyword_name 19",
      "bind_string 1 def_value 21",
      "bind_string 1 sortfield 20",
      "param 1 iname0 ABC",
      "param 1 iname1 XYZ",
  };
  for (const std::string &p : cgg1_pieces(false, {"where (instrument = @iname0", "or instrument = @iname1"}))
    expected.push_back("query 1 " + p);
  // One row takes two fetches: the first delivers it, the second reports the end. The statement is
  // closed after that.
  expected.insert(expected.end(), {"exec 1", "exec 1", "close 1"});
  EXPECT_EQ(client().calls, expected);
  // The fetch loop runs under trailer level 2 and the old level comes back after it.
  EXPECT_EQ(client().trailer_levels, (std::vector<int>{2, 2}));
  // Level 0 was in force before the load, so the loader has to put it back and not leave its own 2
  // behind.
  EXPECT_EQ(MSGRPT_get_trl_report_level(), 0);
  EXPECT_TRUE(sink.has_exact('D', "1 keywords retrieved from cgg1")) << sink.dump();
}

// The plan SQLite makes for the statement the loader sends, on the shipped schema:
// the keyword list of one instrument walks an index in name order, so neither the
// DISTINCT nor the ORDER BY sorts the rows in a temporary B-tree (which made a large
// dictionary cost more per keyword than a small one).
TEST_F(RecordedLoaderTest, KeywordListOfOneInstrumentWalksAnIndexOfTheSchema) {
  client().rows = {kw_row("A", "1")};
  ASSERT_EQ(KW_load_cgg1(1, "CAM"), 1);
  std::string statement;
  // The line break also keeps apart pieces without a trailing blank, such as "where (instrument =
  // @iname0" and the ") " after it.
  for (const std::string &piece : client().pieces) statement += piece + "\n";  // as the client joins them

  std::ifstream schema_file(KW_DB_SCHEMA_DIR "/sqlite.sql");
  std::stringstream schema;
  schema << schema_file.rdbuf();
  // A schema file that cannot be opened reads as an empty string, and SQLite runs an empty script
  // without error, so the mistake has to be caught here.
  ASSERT_FALSE(schema.str().empty());
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_stmt *plan = nullptr;
  // Asks for the plan only, so the tables can stay empty.
  ASSERT_EQ(sqlite3_prepare_v2(db, ("explain query plan " + statement).c_str(), -1, &plan, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_bind_parameter_count(plan), 1);
  // SQLITE_STATIC makes SQLite keep the pointer without a copy, which is fine for a literal that
  // outlives the statement.
  sqlite3_bind_text(plan, sqlite3_bind_parameter_index(plan, "@iname0"), "CAM", -1, SQLITE_STATIC);
  // Column 3 of each plan row is its readable description; the columns before it are numbers.
  std::vector<std::string> steps;
  while (sqlite3_step(plan) == SQLITE_ROW) steps.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one open.
  sqlite3_finalize(plan);
  sqlite3_close(db);
  std::string all;
  for (const std::string &step : steps) all += step + "; ";
  // "Covering" means that the index holds every column the statement reads, so the table itself is
  // not visited.
  EXPECT_NE(all.find("USING COVERING INDEX cgg1_keyword_list (instrument=?)"), std::string::npos) << all;
  EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
}

// The count says how many names follow, but an empty or null name stops the list early. In both
// cases DEF, which comes after the stop, reaches neither the parameters nor the statement.
TEST_F(RecordedLoaderTest, KeywordListArgumentRules) {
  // An empty name ends the list without a message.
  KW_load_cgg1(3, "ABC", "", "DEF");
  EXPECT_EQ(client().of("param"), (std::vector<std::string>{"param 1 iname0 ABC"}));
  EXPECT_FALSE(sink.has('E', "Too few arguments"));
  EXPECT_EQ(client().pieces, cgg1_pieces(false, {"where (instrument = @iname0"}));

  // A null pointer ends it with one.
  kwtest::reset_client();
  sink.clear();
  // The cast passes a null of the same pointer type as the names around it.
  KW_load_cgg1(3, "ABC", static_cast<const char *>(nullptr), "DEF");
  EXPECT_EQ(client().of("param"), (std::vector<std::string>{"param 1 iname0 ABC"}));
  EXPECT_TRUE(sink.has_exact('E', "Too few arguments supplied to KW_load_cgg1")) << sink.dump();

  // A longer name takes part with its first 3 characters.
  kwtest::reset_client();
  KW_load_cgg1(1, "ABCDEF");
  EXPECT_EQ(client().of("param"), (std::vector<std::string>{"param 1 iname0 ABC"}));

  // No name taken: no parameter, no WHERE line, no parenthesis.
  for (int count : {0, -2}) {
    kwtest::reset_client();
    sink.clear();
    // The statement is still sent without any condition, and -1 comes back because no row was
    // delivered. The name ABC is ignored, since the count does not cover it.
    EXPECT_EQ(KW_load_cgg1(count, "ABC"), -1);
    EXPECT_TRUE(client().of("param").empty());
    EXPECT_EQ(client().pieces, cgg1_pieces(false, {}));
    EXPECT_TRUE(sink.has_exact('E', "No keywords retrieved!"));
  }
}

// Twenty names are the limit. One more is refused before the client is called at all, and the
// table loaded earlier stays in place.
TEST_F(RecordedLoaderTest, KeywordListTwentyNamesAndMore) {
  std::vector<std::string> n;
  // The names I0 to I20 have at most 3 characters, so none is cut.
  for (int i = 0; i < 21; ++i) n.push_back("I" + std::to_string(i));
  const char *a[21];
  // These pointers reach into the strings of `n`, so `n` must not change once they are taken.
  for (int i = 0; i < 21; ++i) a[i] = n[i].c_str();
  KW_load_cgg1(20, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
               a[15], a[16], a[17], a[18], a[19]);
  ASSERT_EQ(client().of("param").size(), 20u);
  EXPECT_EQ(client().of("param").back(), "param 1 iname19 I19");
  // Three pieces come before the conditions in the default dialect, so names 0 to 19 take the
  // pieces 3 to 22 and the parenthesis is piece 23.
  EXPECT_EQ(client().pieces[3], "where (instrument = @iname0");
  EXPECT_EQ(client().pieces[22], "or instrument = @iname19");
  EXPECT_EQ(client().pieces[23], ") ");

  make_table({"KEEP"});
  KW_ENTRY *before = KW_array;
  kwtest::reset_client();
  sink.clear();
  EXPECT_EQ(KW_load_cgg1(21, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                         a[14], a[15], a[16], a[17], a[18], a[19], a[20]),
            -1);
  EXPECT_TRUE(client().calls.empty());
  EXPECT_TRUE(sink.has_exact('E', "Too many instruments passed in KW_load_cgg1"));
  // The same address shows that the table was neither replaced nor rebuilt; the count of 2 is the
  // blank entry plus KEEP.
  EXPECT_EQ(KW_array, before);
  EXPECT_EQ(KW_num_keywords, 2);
  EXPECT_EQ(KW_num_alloc, 100);
}

TEST_F(RecordedLoaderTest, KeywordListRowsIntoTable) {
  // Six rows give four names. The 16-character names fit the 19-byte buffer whole, so it is the
  // loader that cuts them to LONGNAME_ABCDE, and the second of them becomes a repeat.
  client().rows = {kw_row("ALPHA", "1"), kw_row("ALPHA", "2"), kw_row("BETA", "b"),
                   kw_row("LONGNAME_ABCDEFG", "x"), kw_row("LONGNAME_ABCDEFH", "y"), kw_row("t_tmp", "t")};
  ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1);
  // Repeated names keep the first default; names over 14 characters are cut to 14
  // and then count as one name.
  EXPECT_EQ(names(), (std::vector<std::string>{"ALPHA", "BETA", "LONGNAME_ABCDE", "t_tmp"}));
  EXPECT_STREQ(KW_array[1].default_val, "1");
  EXPECT_STREQ(KW_array[3].default_val, "x");
  // Entry 0 is made by the loader and not from a row; its name and default are a single blank.
  EXPECT_STREQ(KW_array[0].keyword, " ");
  EXPECT_STREQ(KW_array[0].default_val, " ");
  // A fresh load gives no entry a value record, the blank entry included.
  for (int i = 0; i < KW_num_keywords; ++i) EXPECT_EQ(KW_array[i].group_vals, nullptr);
  EXPECT_TRUE(sink.has_exact('D', "4 keywords retrieved from cgg1")) << sink.dump();
}

// The table grows in steps of 100 entries, of which the blank entry takes one. 98 names need 99
// entries and fit in 100, while 150 names need 151 and so 200.
TEST_F(RecordedLoaderTest, KeywordListGrowth) {
  struct Case {
    const char *label;
    int distinct;
    bool repeat_last;
    int alloc;
  };
  // In the second case 99 names and the blank entry fill all 100 places. The repeated row adds no
  // entry, yet the table ends up with room for 200.
  const Case cases[] = {{"150 names", 150, false, 200}, {"99 names and a repeat", 99, true, 200},
                        {"98 names", 98, false, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    KW_free();
    kwtest::reset_client();
    sink.clear();
    char name[16];
    for (int i = 0; i < c.distinct; ++i) {
      // Zero padding keeps the names in sort order and at 5 characters, well under the cut at 14.
      std::snprintf(name, sizeof name, "K%04d", i);
      client().rows.push_back(kw_row(name, std::to_string(i)));
    }
    if (c.repeat_last) client().rows.push_back(client().rows.back());
    ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1);
    EXPECT_EQ(KW_num_alloc, c.alloc);
    EXPECT_EQ(KW_num_keywords, c.distinct + 1);
    // After the loop `name` still holds the last name made, K0149 for 150 names.
    EXPECT_STREQ(KW_array[c.distinct].keyword, name);
    EXPECT_TRUE(sink.has_exact('D', std::to_string(c.distinct) + " keywords retrieved from cgg1"));
  }
}

// A load that adds no keyword returns -1 and leaves a table of the blank entry alone, whether no
// row came, the only row repeats the blank name or the statement was refused.
TEST_F(RecordedLoaderTest, KeywordListNothingAdded) {
  struct Case {
    const char *label;
    std::vector<Row> rows;
    bool fail;
  };
  const Case cases[] = {{"no row", {}, false},
                        {"only the blank name", {kw_row(" ", "z")}, false},
                        {"refused statement", {}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    kwtest::reset_client();
    sink.clear();
    client().rows = c.rows;
    client().fail_statement = c.fail;
    EXPECT_EQ(KW_load_cgg1(1, "ABC"), -1);
    EXPECT_EQ(KW_num_keywords, 1);
    EXPECT_EQ(KW_num_alloc, 100);
    EXPECT_STREQ(KW_array[0].keyword, " ");
    EXPECT_STREQ(KW_array[0].default_val, " ");
    EXPECT_TRUE(sink.has_exact('E', "No keywords retrieved!"));
    // The client's own message appears only for the refused statement; the loader's message is the
    // same in all three cases.
    EXPECT_EQ(sink.has('E', "statement refused"), c.fail);
    // The statement is closed on the failing paths too.
    EXPECT_EQ(client().calls.back(), "close 1");
  }
}

// A keyword load replaces the table and its values, but does not touch the layout list that
// KW_load_cgg4 fills.
TEST_F(RecordedLoaderTest, KeywordListReplacesTableKeepsLists) {
  make_table({"OLD"});
  KW_set_value(1, 3, "value");  // a value record the new load must release
  KW_INFO *info = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
  KW_first_info = info;
  client().rows = {kw_row("NEW", "n")};
  ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"NEW"}));
  // Comparing addresses shows that the record was not rebuilt.
  EXPECT_EQ(KW_first_info, info);
  char value[KW_VALUE_SIZE];
  // Entry 1 had "value" in group 3 under the old table. With that record gone, the read falls back
  // to the new default "n".
  KW_get_value(1, 3, value);
  EXPECT_STREQ(value, "n");
}

// A fetch that fails after rows (a lost connection, no answer in time) makes the rows
// worthless: the load fails and the table loaded before comes back; without one, what
// stays is the blank entry alone, as after a load that finds nothing.
TEST_F(RecordedLoaderTest, KeywordListFetchFailingAfterRowsKeepsTheTable) {
  struct Case {
    const char *label;
    std::vector<std::string> before;
  };
  const Case cases[] = {{"table loaded before", {"OLD", "ZED"}}, {"no table before", {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    KW_free();
    kwtest::reset_client();
    sink.clear();
    if (!c.before.empty()) {
      make_table(c.before);
      KW_set_value(1, 3, "value");
    }
    const std::string before = kwtest::store_snapshot();
    // 150 rows are more than one step of 100 entries holds, so the failure arrives after the new
    // table has had to grow. Counting from 1000 keeps all names at 5 characters.
    for (int i = 0; i < 150; ++i) client().rows.push_back(kw_row("K" + std::to_string(1000 + i), "d"));
    client().fail_after_rows = true;
    EXPECT_EQ(KW_load_cgg1(1, "ABC"), -1);
    // The handler's message comes first, then the loader's own with the number of rows it had
    // received.
    EXPECT_EQ(sink.texts('E'), (std::vector<std::string>{"recorded client: statement refused",
                                                         "Keyword list query failed after 150 rows; none of them "
                                                         "is kept"}));
    EXPECT_EQ(client().calls.back(), "close 1");
    if (c.before.empty()) {
      EXPECT_EQ(KW_num_keywords, 1);
      EXPECT_EQ(KW_num_alloc, 100);
      EXPECT_STREQ(KW_array[0].keyword, " ");
      EXPECT_STREQ(KW_array[0].default_val, " ");
    } else {
      EXPECT_EQ(kwtest::store_snapshot(), before);
    }
  }
}

// Delivers every column the layout loader binds. The two order columns must hold digits, because
// the client turns them into integers.
Row layout_row(const std::string &hdr, const std::string &name, const std::string &type = "I4",
               const std::string &comment = "c", const std::string &optional = "N", const std::string &def = "0") {
  return {{"keyword_name", name}, {"hdr_type", hdr},   {"comment", comment}, {"datatype", type},
          {"optional", optional}, {"def_value", def}, {"ftype_order", "1"}, {"order_index", "1"}};
}

// The instrument is given as ABCD and must arrive as ABC. The `datatype` and `optional` buffers
// have 4 bytes and so take 3 characters.
TEST_F(RecordedLoaderTest, LayoutCallsInFixedOrder) {
  client().rows = {layout_row("H", "A")};
  ASSERT_EQ(KW_load_cgg4("ABCD"), 1);
  const std::vector<std::string> expected = {
      "setup 1 KW_load_cgg4 1 2 DSQUERY QUEX_DB handler",
      "bind_string 1 keyword_name 15",
      "bind_string 1 hdr_type 73",
      "bind_string 1 comment 73",
      "bind_string 1 datatype 4",
      "bind_string 1 optional 4",
      "bind_string 1 def_value 21",
      "bind_int 1 ftype_order",
      "bind_int 1 order_index",
      "param 1 instr_name ABC",
      "query 1 select g1.keyword_str keyword_name, ",
      "query 1        g1.keyword_typ datatype, ",
      "query 1        g1.keyword_val def_value, ",
      "query 1        g1.comment_str comment, ",
      "query 1        g1.optional optional, ",
      "query 1        g4.header_type hdr_type, ",
      "query 1        g4.ftype_order ftype_order, ",
      "query 1        g1.order_index order_index ",
      "query 1 from cgg1_keyword g1, cgg4_order g4 ",
      "query 1 where g4.instrument = @instr_name ",
      "query 1   and g1.instrument = g4.cgg1_instr ",
      "query 1   and g1.file_type = g4.cgg1_ftype ",
      "query 1 order by g4.header_type, g4.ftype_order, g1.order_index ",
      "exec 1",
      "exec 1",
      "close 1",
  };
  EXPECT_EQ(client().calls, expected);
  // The client reads the value at the first exec, so this also shows that the loader's text was
  // still in place by then.
  EXPECT_EQ(client().params.at("instr_name"), "ABC");
  // The layout loader leaves the trailer level alone.
  EXPECT_EQ(client().trailer_levels, (std::vector<int>{0, 0}));
}

// The rows share one header and one keyword, yet each makes its own definition record: 13 type
// texts and 7 optional texts give 20 records in row order, which lets the checks walk the list
// beside the two arrays.
TEST_F(RecordedLoaderTest, LayoutTypeAndOptionalRules) {
  struct Case {
    const char *type;
    int datatype;
  };
  // C with a number gives that width, as C08 gives 8, and C without one gives 0. Texts not
  // recognised, the empty one and "R4 " with its blank among them, count as I4 and give -3. CHRX
  // is cut to CHR by the 4-byte buffer, hence 18.
  const Case types[] = {{"COM", -1}, {"CHR", 18}, {"C08", 8},  {"C12", 12}, {"C", 0},   {"Com", 0}, {"R4", -4},
                        {"R8", -5},  {"R4 ", -3}, {"L", -7},   {"I4", -3},  {"", -3},   {"CHRX", 18}};
  struct Opt {
    const char *text;
    int code;
  };
  // Case matters, as y gives 0, and YES counts as Y. Other texts than Y and C mean 0.
  const Opt opts[] = {{"Y", 1}, {"C", 2}, {"N", 0}, {"y", 0}, {" ", 0}, {"", 0}, {"YES", 1}};
  for (const Case &c : types) client().rows.push_back(layout_row("H", "K", c.type));
  for (const Opt &o : opts) client().rows.push_back(layout_row("H", "K", "I4", "c", o.text));
  ASSERT_EQ(KW_load_cgg4("ABC"), 1);
  const KW_INFO *info = KW_first_info;
  for (const Case &c : types) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->datatype, c.datatype) << "type text '" << c.type << "'";
    info = info->next;
  }
  for (const Opt &o : opts) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->optional, o.code) << "optional text '" << o.text << "'";
    info = info->next;
  }
  EXPECT_EQ(info, nullptr);
}

// For type COM the comment starts at its slash and the text before that is dropped; without a
// slash it stays whole. Other types keep their comment, slash or not.
TEST_F(RecordedLoaderTest, LayoutCommentaryComment) {
  client().rows = {layout_row("H", "C1", "COM", "text before / the rest"), layout_row("H", "C2", "COM", "no slash"),
                   layout_row("H", "C3", "I4", "a / b")};
  ASSERT_EQ(KW_load_cgg4("ABC"), 1);
  const KW_INFO *i = KW_first_info;
  EXPECT_STREQ(i->keyword, "C1");
  EXPECT_STREQ(i->comment, "/ the rest");
  EXPECT_STREQ(i->next->keyword, "C2");
  EXPECT_STREQ(i->next->comment, "no slash");
  EXPECT_STREQ(i->next->next->comment, "a / b");
}

// Rows with the same header name share one header record, and each row adds one entry to it. The
// entry holds the keyword's table index: A, B and C are 1, 2 and 3, and a name not in the table
// gets -1 but keeps its place.
TEST_F(RecordedLoaderTest, LayoutHeadersAndEntries) {
  make_table({"A", "B", "C"});
  // Two headers that differ only in character 41 must stay apart, so names may not be compared by
  // their first 40 characters alone.
  const std::string h40(40, 'h');
  // 60 characters pass the 73-byte buffer, so the cut to 48 is made by the loader.
  const std::string long_header(60, 'L');
  client().rows = {layout_row("A", "A", "I4", "c", "N", "d1"), layout_row("A", "B"), layout_row("B", "C"),
                   layout_row(h40 + "x", "A"), layout_row(h40 + "y", "NOPE"), layout_row(long_header, "B")};
  ASSERT_EQ(KW_load_cgg4("ABC"), 1);
  struct Expected {
    std::string header;
    std::vector<int> indexes;
  };
  const std::vector<Expected> expected = {
      {"A", {1, 2}}, {"B", {3}}, {h40 + "x", {1}}, {h40 + "y", {-1}}, {long_header.substr(0, 48), {2}}};
  const KW_HEADERS *hdr = KW_first_header;
  // Not reset between headers: the definitions form one list that runs on through all of them.
  const KW_INFO *info = KW_first_info;
  for (const Expected &e : expected) {
    ASSERT_NE(hdr, nullptr) << e.header;
    EXPECT_EQ(hdr->header_name, e.header);
    EXPECT_EQ(hdr->hdr_type, 0);
    std::vector<int> got;
    for (const KW_ORDER *o = hdr->first_keyword; o != nullptr; o = o->next) {
      got.push_back(o->keyword_index);
      // The n-th entry over all headers carries the n-th definition.
      EXPECT_EQ(o->kw_info, info);
      info = info->next;
    }
    EXPECT_EQ(got, e.indexes) << e.header;
    hdr = hdr->next;
  }
  EXPECT_EQ(hdr, nullptr);
  EXPECT_EQ(info, nullptr);
  EXPECT_STREQ(KW_first_info->default_val, "d1");
  EXPECT_STREQ(KW_first_info->instrument, "");
  EXPECT_STREQ(KW_first_info->group, "");
  // The number counts rows, 6 here, and not the 5 headers; the leading blank is part of the
  // message.
  EXPECT_TRUE(sink.has_exact('D', " 6 records retrieved from cgg4_order")) << sink.dump();
}

// The first load fills the lists, the second delivers nothing. The addresses must be unchanged, so
// the old lists may be given up only once a row has arrived.
TEST_F(RecordedLoaderTest, LayoutNoRowKeepsLists) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "refused statement" : "no row");
    kwtest::reset_client();
    client().rows = {layout_row("OLD", "A")};
    ASSERT_EQ(KW_load_cgg4("ABC"), 1);
    KW_INFO *info = KW_first_info;
    KW_HEADERS *hdr = KW_first_header;
    kwtest::reset_client();
    sink.clear();
    client().fail_statement = fail;
    EXPECT_EQ(KW_load_cgg4("ABC"), -1);
    EXPECT_TRUE(sink.has_exact('E', "No cgg4 keywords retrieved!"));
    EXPECT_EQ(KW_first_info, info);
    EXPECT_EQ(KW_first_header, hdr);
    EXPECT_EQ(client().calls.back(), "close 1");
  }
}

// A second load starts new lists and does not append to the old ones: OLD is gone and NEW stands
// alone.
TEST_F(RecordedLoaderTest, LayoutReplacesLists) {
  client().rows = {layout_row("OLD", "A"), layout_row("OLD", "B")};
  ASSERT_EQ(KW_load_cgg4("ABC"), 1);
  kwtest::reset_client();
  client().rows = {layout_row("NEW", "C")};
  ASSERT_EQ(KW_load_cgg4("ABC"), 1);
  ASSERT_NE(KW_first_header, nullptr);
  EXPECT_STREQ(KW_first_header->header_name, "NEW");
  EXPECT_EQ(KW_first_header->next, nullptr);
  EXPECT_STREQ(KW_first_info->keyword, "C");
  EXPECT_EQ(KW_first_info->next, nullptr);
}

// A fetch that fails after rows leaves the lists loaded before as they were, with what
// KW_save_order keeps to continue them; the records the load made are released.
TEST_F(RecordedLoaderTest, LayoutFetchFailingAfterRowsKeepsTheLists) {
  make_table({"A", "B"});
  // The records are made by hand, zeroed so that their links start out null, to stand for lists
  // that did not come from a database load.
  auto *a = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
  auto *b = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
  std::strcpy(a->keyword, "A");
  std::strcpy(b->keyword, "B");
  a->next = b;
  KW_first_info = a;
  ASSERT_EQ(KW_save_order("OLD", 0, a), 1);
  const std::string before = kwtest::store_snapshot();

  // Two different headers make the load build more than one header record before it fails.
  client().rows = {layout_row("NEW", "A"), layout_row("NEW", "B"), layout_row("OTHER", "A")};
  client().fail_after_rows = true;
  EXPECT_EQ(KW_load_cgg4("ABC"), -1);
  EXPECT_EQ(sink.texts('E'), (std::vector<std::string>{"recorded client: statement refused",
                                                       "Header layout query failed after 3 rows; none of them is "
                                                       "kept"}));
  EXPECT_EQ(client().calls.back(), "close 1");
  EXPECT_EQ(kwtest::store_snapshot(), before);

  // The text route's builder still continues its header.
  ASSERT_EQ(KW_save_order("OLD", 1, b), 1);
  // Still one header with two entries: had the failed load disturbed the saved position, the
  // second entry could not follow the first under OLD.
  ASSERT_NE(KW_first_header, nullptr);
  EXPECT_EQ(KW_first_header->next, nullptr);
  ASSERT_NE(KW_first_header->first_keyword->next, nullptr);
  EXPECT_EQ(KW_first_header->first_keyword->next->kw_info, b);
}

}  // namespace
