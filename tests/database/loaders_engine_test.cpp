// The two database loaders over the real client, on SQLite and PostgreSQL: rows in
// the tables give the store out, a hostile instrument name stays a plain value, and
// database failures end in the loaders' messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kw_public.h"
#include "stdb.h"
#include "reliability/store_snapshot.h"
#include "support/database_fixture.h"

namespace {

using kwtest::DatabaseTest;
using kwtest::Engine;

// Each test runs once per engine, chosen by the test parameter. The base fixture supplies
// add_keyword and add_order to fill the tables, and sink, which collects the messages.
class EngineLoaderTest : public DatabaseTest {
 protected:
  // Lists the loaded keywords as NAME=default in table order, from index 0. That index is a blank
  // entry, which is why the lists expected below start with " = " and KW_num_keywords is one more
  // than the number of keywords loaded.
  static std::vector<std::string> table() {
    std::vector<std::string> out;
    for (int i = 0; i < KW_num_keywords; ++i)
      out.push_back(std::string(KW_array[i].keyword) + "=" + KW_array[i].default_val);
    return out;
  }
};

// Nine rows come down to five keywords: two are of excluded file types, one is of an instrument
// not asked for, and the two OBJECT rows become one. In byte order capitals come before the
// underscore and that before small letters, so Zeta precedes _u and airmass is last. Sorting by a
// locale could give another order on one of the engines.
TEST_P(EngineLoaderTest, KeywordListInByteOrderWithExclusions) {
  add_keyword("ABC", "HDR", 1, "OBJECT", "C08", "none");
  add_keyword("ABC", "HDR", 2, "EXPTIME", "R4", "0.0");
  add_keyword("XYZ", "HDR", 1, "OBJECT", "C08", "none");  // same name and default: one row
  add_keyword("XYZ", "HDR", 2, "airmass", "R8", "1.0");
  add_keyword("XYZ", "HDR", 3, "Zeta", "I4", "0");
  add_keyword("XYZ", "HDR", 4, "_u", "I4", "0");
  add_keyword("ABC", "QRA", 1, "ABC_QRA", "I4", "0");  // excluded file types, for every instrument
  add_keyword("XYZ", "QRF", 1, "XYZ_QRF", "I4", "0");
  add_keyword("OTH", "HDR", 1, "OTHER", "I4", "0");  // not requested
  ASSERT_EQ(KW_load_cgg1(2, "ABC", "XYZ"), 1) << sink.dump();
  EXPECT_EQ(table(), (std::vector<std::string>{" = ", "EXPTIME=0.0", "OBJECT=none", "Zeta=0", "_u=0",
                                               "airmass=1.0"}));
  EXPECT_TRUE(sink.has_exact('D', "5 keywords retrieved from cgg1")) << sink.dump();
}

// In the rows with quotes the default repeats the name of the instrument, so the table shows whose
// row came back. If a name were read as SQL, the query could fail or bring in OTHER, the row of
// ABC.
TEST_P(EngineLoaderTest, HostileInstrumentNameIsPlainValue) {
  // Names made to close the quoted literal the value would stand in if it were pasted.
  add_keyword("'--", "HDR", 1, "DASHES", "I4", "'--");
  add_keyword("' o", "HDR", 1, "QUOTE_O", "I4", "' o");
  add_keyword("a'b", "HDR", 1, "A_B", "I4", "a'b");
  add_keyword("ABC", "HDR", 1, "OTHER", "I4", "0");
  add_order("'--", "PRIMARY", 1, "'--", "HDR");
  ASSERT_EQ(KW_load_cgg1(1, "'--"), 1) << sink.dump();
  EXPECT_EQ(table(), (std::vector<std::string>{" = ", "DASHES='--"}));
  KW_free();
  ASSERT_EQ(KW_load_cgg1(1, "' or 1=1 --"), 1) << sink.dump();  // taken with its first 3: "' o"
  EXPECT_EQ(table(), (std::vector<std::string>{" = ", "QUOTE_O=' o"}));
  // The keyword list in the store is now that of the other name, so only the layout side is looked
  // at from here.
  ASSERT_EQ(KW_load_cgg4("'--"), 1) << sink.dump();
  ASSERT_NE(KW_first_info, nullptr);
  EXPECT_STREQ(KW_first_info->keyword, "DASHES");
  EXPECT_EQ(KW_first_info->next, nullptr);
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
}

// The layouts come out sorted, whatever order the rows were added in: headers by name, the file
// types of a header by their number in add_order, keywords by their number in add_keyword. CALVER,
// of an instrument not loaded, and EXCLUDED, of an excluded file type, are in the layout but not
// in the keyword list, so their index is -1.
TEST_P(EngineLoaderTest, LayoutsOfOneInstrument) {
  add_keyword("ABC", "PRI", 2, "EXPTIME", "R4", "0.0", "exposure [s]", "N");
  add_keyword("ABC", "PRI", 1, "OBJECT", "C12", "none", "target", "Y");
  add_keyword("ABC", "PRI", 3, "HISTORY", "COM", "", "note / kept from here", "C");
  add_keyword("ABC", "EXT", 1, "EXTNAME", "CHR", "SCI", "", "N");
  add_keyword("SHR", "CAL", 1, "CALVER", "I4", "1", "pulled in from another instrument", "N");
  add_keyword("ABC", "QRA", 1, "EXCLUDED", "I4", "0", "excluded from the table", "N");
  add_order("ABC", "PRIMARY", 2, "SHR", "CAL");
  add_order("ABC", "PRIMARY", 1, "ABC", "PRI");
  add_order("ABC", "PRIMARY", 3, "ABC", "QRA");
  add_order("ABC", "EXTENSION", 1, "ABC", "EXT");
  add_order("XYZ", "OTHER", 1, "ABC", "EXT");  // another instrument's layout
  // The keyword list is loaded before the layouts, since the indexes compared below point into it.
  ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1) << sink.dump();
  ASSERT_EQ(KW_load_cgg4("ABC"), 1) << sink.dump();

  struct Entry {
    std::string keyword;
    bool in_table;
    // A string has its width here, so C12 is 12. I4 is -3, R4 is -4, COM is -1 and CHR is 18.
    int datatype;
    // "N" in the table gives 0, "Y" gives 1 and "C" gives 2.
    int optional;
    // For HISTORY the text before the slash is gone: "note / kept from here" comes back as "/ kept
    // from here".
    std::string comment;
  };
  struct Header {
    std::string name;
    std::vector<Entry> entries;
  };
  const std::vector<Header> expected = {
      {"EXTENSION", {{"EXTNAME", true, 18, 0, ""}}},
      {"PRIMARY",
       {{"OBJECT", true, 12, 1, "target"},
        {"EXPTIME", true, -4, 0, "exposure [s]"},
        {"HISTORY", true, -1, 2, "/ kept from here"},
        {"CALVER", false, -3, 0, "pulled in from another instrument"},
        {"EXCLUDED", false, -3, 0, "excluded from the table"}}},
  };
  const KW_HEADERS *hdr = KW_first_header;
  int rows = 0;
  for (const Header &h : expected) {
    ASSERT_NE(hdr, nullptr) << h.name;
    EXPECT_EQ(hdr->header_name, h.name);
    const KW_ORDER *o = hdr->first_keyword;
    for (const Entry &e : h.entries) {
      // ASSERT ends the test on a list that is too short, before the null pointer is followed.
      ASSERT_NE(o, nullptr) << e.keyword;
      EXPECT_STREQ(o->kw_info->keyword, e.keyword.c_str());
      EXPECT_EQ(o->keyword_index, e.in_table ? KW_access_kw(e.keyword.c_str()) : -1) << e.keyword;
      if (e.in_table) {
        // The comparison above would also pass if the layout and the lookup both gave -1. Index 0
        // is the blank entry, so a real keyword must be above it.
        EXPECT_GT(o->keyword_index, 0) << e.keyword;
      }
      EXPECT_EQ(o->kw_info->datatype, e.datatype) << e.keyword;
      EXPECT_EQ(o->kw_info->optional, e.optional) << e.keyword;
      EXPECT_EQ(o->kw_info->comment, e.comment) << e.keyword;
      o = o->next;
      ++rows;
    }
    EXPECT_EQ(o, nullptr) << h.name;
    hdr = hdr->next;
  }
  EXPECT_EQ(hdr, nullptr);
  // One entry of EXTENSION and five of PRIMARY make 6. The blank at the start belongs to the
  // message.
  EXPECT_TRUE(sink.has_exact('D', " " + std::to_string(rows) + " records retrieved from cgg4_order")) << sink.dump();
  EXPECT_NE(KW_find_header("PRIMARY"), nullptr);
}

TEST_P(EngineLoaderTest, DatabaseFailuresEndInLoaderMessages) {
  add_keyword("ABC", "PRI", 1, "OBJECT", "C12", "none");
  // The keyword list comes from another table, so the first load still works and only the layout
  // load fails.
  exec("drop table cgg4_order");
  ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1) << sink.dump();
  sink.clear();
  EXPECT_EQ(KW_load_cgg4("ABC"), -1);
  std::vector<std::string> errors = sink.texts('E');
  ASSERT_EQ(errors.size(), 2u) << sink.dump();
  EXPECT_NE(errors[0].find("KW_load_cgg4: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("cgg4_order"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "No cgg4 keywords retrieved!");

  // A database that cannot be reached: the client's message, then the loader's.
  sink.clear();
  if (GetParam() == Engine::sqlite) {
    setenv("QUEX_DB", (dir.path() + "/missing.db").c_str(), 1);
  } else {
    // libpq takes a host that starts with a slash as a directory of sockets, and no server listens
    // in the test's own directory. The timeout keeps the test from hanging.
    setenv("DSQUERY", ("host=" + dir.path() + " port=1 connect_timeout=2").c_str(), 1);
  }
  EXPECT_EQ(KW_load_cgg1(1, "ABC"), -1);
  errors = sink.texts('E');
  ASSERT_EQ(errors.size(), 2u) << sink.dump();
  EXPECT_NE(errors[0].find("DG_load_cgg1: "), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "No keywords retrieved!");
  // The table of the load before stays.
  ASSERT_EQ(KW_num_keywords, 2);
  // Index 0 is the blank entry, so the one keyword loaded earlier is at index 1 and the count is
  // 2.
  EXPECT_STREQ(KW_array[1].keyword, "OBJECT");
}

// The database route in one load (KW_load_database): what the two loaders build, or,
// when an instrument has no row or a load fails, the store exactly as it was, with why
// (KW_last_error: the client's text when the client failed first).
TEST_P(EngineLoaderTest, LoadDatabaseIsAllOrNothing) {
  add_keyword("ABC", "PRI", 1, "OBJECT", "C12", "none", "target", "Y");
  add_keyword("XYZ", "PRI", 1, "AIRMASS", "R8", "1.0", "air mass", "N");
  add_order("ABC", "PRIMARY", 1, "ABC", "PRI");
  ASSERT_EQ(KW_load_cgg1(2, "ABC", "XYZ"), 1) << sink.dump();
  ASSERT_EQ(KW_load_cgg4("ABC"), 1) << sink.dump();
  // This is the measure for KW_load_database. The layouts are loaded for ABC only, because with
  // several instruments the one call takes them from the first.
  const std::string two_loads = kwtest::store_snapshot();
  KW_set_value(1, 2, "kept");
  const std::string before = kwtest::store_snapshot();
  const char *both[] = {"ABC", "XYZ"};
  ASSERT_EQ(KW_load_database(both, 2), 1) << sink.dump();
  EXPECT_EQ(kwtest::store_snapshot(), two_loads) << "the values went with the store they belonged to";
  // Brings the store back to the state in "before", value included, as the failing loads below are
  // compared with it.
  KW_set_value(1, 2, "kept");
  ASSERT_EQ(kwtest::store_snapshot(), before);

  // QUEX_DB must be set under both engines, since a std::string cannot be made from the null that
  // getenv would return.
  const std::string database = std::getenv("QUEX_DB");
  struct Case {
    const char *what;
    std::vector<const char *> instruments;
    std::string last_error;     // its beginning
    std::string last_message;   // its beginning
  } cases[] = {
      {"an instrument without rows", {"ABC", "NOP", "NO2"},
       "No definition of instruments NOP, NO2 in cgg1_keyword of database " + database + "; it holds ABC, XYZ",
       "No definition of instruments NOP, NO2"},
      {"an instrument without layouts", {"XYZ"}, "No cgg4 keywords retrieved!",
       "Cannot load the header layouts of XYZ from database " + database + ": No cgg4 keywords retrieved!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sink.clear();
    EXPECT_EQ(KW_load_database(c.instruments.data(), static_cast<int>(c.instruments.size())), -1);
    EXPECT_EQ(kwtest::store_snapshot(), before);
    // rfind with position 0 finds a match only at the start, so this tests how the text begins.
    // KW_last_error and the last message reported can differ: for XYZ the first is the loader's
    // own text, the second the longer sentence around it.
    EXPECT_EQ(std::string(KW_last_error()).rfind(c.last_error, 0), 0u) << KW_last_error();
    const std::vector<std::string> errors = sink.texts('E');
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind(c.last_message, 0), 0u) << sink.dump();
  }

  // A table that is gone: the client's report is the first error.
  exec("drop table cgg4_order");
  sink.clear();
  EXPECT_EQ(KW_load_database(both, 2), -1);
  EXPECT_EQ(kwtest::store_snapshot(), before);
  const std::vector<std::string> errors = sink.texts('E');
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind("KW_load_cgg4: ", 0), 0u) << sink.dump();
  EXPECT_EQ(KW_last_error(), errors.front());
  // The closing message names only ABC, the first of the two instruments, and ends with the
  // client's report.
  EXPECT_EQ(errors.back(), "Cannot load the header layouts of ABC from database " + database + ": " + errors.front());
}

// The instruments of each table and of both, in byte order and each once, whatever
// order the rows were added in; the store is not touched; a table that is gone fails
// the call with the client's report as its why.
TEST_P(EngineLoaderTest, DatabaseInstrumentsOfEachTable) {
  add_keyword("XYZ", "PRI", 1, "AIRMASS", "R8", "1.0", "air mass", "N");
  add_keyword("ABC", "PRI", 1, "OBJECT", "C12", "none", "target", "Y");
  add_keyword("ABC", "PRI", 2, "EXPTIME", "R4", "0.0", "exposure [s]", "N");
  add_order("LAY", "PRIMARY", 1, "ABC", "PRI");
  add_order("ABC", "PRIMARY", 1, "ABC", "PRI");
  ASSERT_EQ(KW_load_cgg1(1, "ABC"), 1) << sink.dump();
  const std::string before = kwtest::store_snapshot();
  // Collects the names through the callback, with the vector passed as its context. The lambda
  // captures nothing, so it can be handed over as a plain function pointer. The count returned
  // must match the number of calls made.
  auto instruments = [](int tables) {
    std::vector<std::string> out;
    auto each = [](const char *name, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(name); };
    const int count = KW_database_instruments(tables, each, &out);
    EXPECT_EQ(count, static_cast<int>(out.size()));
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(instruments(KW_DB_KEYWORD_ROWS), (Names{"ABC", "XYZ"}));
  EXPECT_EQ(instruments(KW_DB_LAYOUT_ROWS), (Names{"ABC", "LAY"}));
  // The flags combine: ABC has rows in both tables but comes once, and LAY, which has only a
  // layout, is sorted in between.
  EXPECT_EQ(instruments(KW_DB_KEYWORD_ROWS | KW_DB_LAYOUT_ROWS), (Names{"ABC", "LAY", "XYZ"}));
  // Without a callback the call only counts.
  EXPECT_EQ(KW_database_instruments(KW_DB_KEYWORD_ROWS, nullptr, nullptr), 2);
  EXPECT_EQ(kwtest::store_snapshot(), before);

  exec("drop table cgg4_order");
  sink.clear();
  // A failure gives -1, which keeps it apart from a count of 0.
  EXPECT_EQ(KW_database_instruments(KW_DB_LAYOUT_ROWS, nullptr, nullptr), -1);
  const std::vector<std::string> errors = sink.texts('E');
  ASSERT_FALSE(errors.empty()) << sink.dump();
  EXPECT_EQ(KW_last_error(), errors.front());
  EXPECT_EQ(kwtest::store_snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineLoaderTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         kwtest::engine_label);

}  // namespace
