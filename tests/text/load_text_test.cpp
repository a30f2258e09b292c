// The text route in one load (KW_load_text): what the two loads build, or the store
// exactly as it was; and KW_last_error after the loads of the text route.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kw_public.h"
#include "reliability/store_snapshot.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::TempDir;

// Gives each test one definitions file with two keywords of AAA and one of BBB, and a layout file
// for AAA whose PRIMARY header draws on both instruments. A load of the layouts therefore needs
// the definitions of both.
class LoadText : public kwtest::StoreTest {
 protected:
  TempDir dir;
  std::string defs, layouts;

  void SetUp() override {
    StoreTest::SetUp();
    defs = kwtest::write_names(dir, "defs.nam", "defs.txt",
                               kwtest::definitions_file({
                                   {"AAA", "OBS", "1", "OBJECT", "C20", "", "none", "target"},
                                   {"AAA", "TEL", "1", "TELESCOP", "C20", "C", "HST", "telescope"},
                                   {"BBB", "EXP", "1", "EXPTIME", "R4", "", "0.0", "exposure"},
                               }),
                               kwtest::definition_columns());
    layouts = kwtest::write_names(dir, "layout.nam", "layout.txt",
                                  kwtest::layout_line("AAA", "PRIMARY", "AAA", "TEL") +
                                      kwtest::layout_line("AAA", "PRIMARY", "BBB", "EXP") +
                                      kwtest::layout_line("AAA", "SCI", "AAA", "OBS"),
                                  kwtest::layout_columns());
  }

  // A store of another load: values, a temporary keyword, definitions, a layout.
  void make_previous_store() {
    // Written under names of its own, so that the files made by SetUp stay as they are.
    const std::string other =
        kwtest::write_names(dir, "other.nam", "other.txt",
                            kwtest::definitions_file({{"OLD", "G", "1", "KEEP", "I4", "", "7", "kept"}}),
                            kwtest::definition_columns());
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(KW_load_kw_names(other.c_str(), "OLD", nullptr), 1);
    ASSERT_EQ(KW_save_order("OLDHDR", 0, KW_first_info), 1);
    KW_set_value(1, 3, "kept");
    // Value and raw value go to the same record, keyword 1 in group 3, so a restored store must
    // bring both back.
    KW_set_raw(1, 3, 42);
    // Adds a keyword that no definitions file holds; it lands at index 2, behind KEEP. The cast is
    // there because the parameter is a plain char pointer.
    KW_set_value_safe("t_mine", 0, const_cast<char *>("mine"));
    // A marker unlike the line counts of these small files, so a count left behind by a load would
    // show.
    KW_num_lines = 17;
  }
};

TEST_F(LoadText, BuildsWhatTheTwoLoadsBuild) {
  ASSERT_EQ(KW_load_kw_names(defs.c_str(), "AAA", "BBB", nullptr), 1);
  ASSERT_EQ(KW_load_headers(layouts.c_str(), "AAA"), 1);
  // The snapshot is a string, so it outlives the store it describes, which is replaced below.
  const std::string two_loads = kwtest::store_snapshot();
  const int lines = KW_num_lines;
  // Puts an unrelated store in place, so that equality with the snapshot also shows that nothing
  // of the old one survives the load.
  make_previous_store();
  const char *names[] = {"AAA", "BBB"};
  sink.clear();
  ASSERT_EQ(KW_load_text(defs.c_str(), layouts.c_str(), names, 2), 1) << sink.dump();
  EXPECT_EQ(kwtest::store_snapshot(), two_loads);
  // The line count is compared separately from the snapshot.
  EXPECT_EQ(KW_num_lines, lines);
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
  // Without layouts: the definitions only.
  ASSERT_EQ(KW_load_text(defs.c_str(), nullptr, names, 2), 1) << sink.dump();
  // The header list of the previous load must be gone, not carried over.
  EXPECT_EQ(KW_first_header, nullptr);
  // Three definitions, and the one entry the table has beside them.
  EXPECT_EQ(KW_num_keywords, 4);
}

TEST_F(LoadText, AnyFailureLeavesTheStoreExactlyAsItWas) {
  const std::string missing = dir.path() + "/none.nam";
  const std::string no_such_file = "Unable to read " + missing + ": No such file or directory";
  // An empty last_message means that the final reported error is the same text as last_error. The
  // two differ where the load wraps the first error in a message naming the file it was loading.
  struct Case {
    const char *what;
    std::string definitions, layouts;
    // The last case passes AAA and I01 to I20, 21 names in all, which is one more than the load
    // accepts.
    std::vector<const char *> instruments;
    std::string last_error;  // KW_last_error
    std::string last_message;
  } cases[] = {
      {"an instrument without definitions", defs, layouts, {"AAA", "XYZ"},
       "No definition of instrument XYZ in the definitions file of " + defs + "; it holds AAA, BBB", ""},
      {"two of them, the short one too", defs, layouts, {"WFC", "AAA", "AA"},
       "No definition of instruments WFC, AA in the definitions file of " + defs + "; it holds AAA, BBB", ""},
      {"no definitions names file", missing, layouts, {"AAA"}, no_such_file,
       "Cannot load keyword definitions through " + missing + ": " + no_such_file},
      {"no layouts names file", defs, missing, {"AAA"}, no_such_file,
       "Cannot load header layouts through " + missing + ": " + no_such_file},
      {"a 21st instrument", defs, layouts,
       {"AAA", "I01", "I02", "I03", "I04", "I05", "I06", "I07", "I08", "I09", "I10", "I11", "I12", "I13", "I14",
        "I15", "I16", "I17", "I18", "I19", "I20"},
       "Too many instruments passed in KW_read_keywords",
       "Cannot load keyword definitions through " + defs + ": Too many instruments passed in KW_read_keywords"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because the loop frees the store at its end.
    make_previous_store();
    const std::string before = kwtest::store_snapshot();
    // Setting up may have reported something, and errors.back() below must belong to the failing
    // load.
    sink.clear();
    EXPECT_EQ(KW_load_text(c.definitions.c_str(), c.layouts.c_str(), c.instruments.data(),
                           static_cast<int>(c.instruments.size())),
              -1);
    EXPECT_EQ(kwtest::store_snapshot(), before);
    EXPECT_EQ(KW_num_lines, 17);
    // The temporary keyword is found under its old index, so the table has kept its order.
    EXPECT_EQ(KW_access_kw("t_mine"), 2);
    EXPECT_STREQ(KW_last_error(), c.last_error.c_str());
    const std::vector<std::string> errors = sink.texts('E');
    // back() on an empty vector is undefined, so the test must stop here when nothing was
    // reported.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), c.last_message.empty() ? c.last_error : c.last_message) << sink.dump();
    ASSERT_NE(KW_find_header("OLDHDR"), nullptr);
    // Leaves no store behind for the next case to inherit.
    KW_free();
  }
}

// KW_last_error: the first error of the last call that failed, the host library's
// reason beside the library's own; a call that succeeds leaves it.
TEST_F(LoadText, TheLastErrorSaysWhyTheLastFailingCallFailed) {
  const std::string moved = kwtest::write_names(dir, "moved.nam", "moved.txt", "", kwtest::definition_columns());
  // The names file stays and now points at a data file that is gone, so the failure comes from
  // opening the data.
  std::remove((dir.path() + "/moved.txt").c_str());
  const std::string parse = dir.write("parse.nam", "not a names file\n");
  std::string undefined_var = "FILENAME = $KW_TEST_UNDEFINED_VARIABLE/defs.txt\n";
  // All columns are given, so that the undefined variable is the only thing wrong with this file.
  for (const auto &col : kwtest::definition_columns())
    undefined_var += col.field + ".OFFSET = 0\n" + col.field + ".SIZE = 1\n";
  const std::string undefined = dir.write("undefined.nam", undefined_var);
  struct Case {
    const char *what;
    std::string names;
    std::string last_error;
  } cases[] = {
      // The library's own error, with the system's reason.
      {"a data file that is not there", moved,
       "Failed to open " + dir.path() + "/moved.txt: No such file or directory"},
      // The parser's error comes first, as it reported it.
      {"a names file the parser refuses", parse, parse + ":1: not a KEY = VALUE line: not a names file"},
      {"a path the opener cannot expand", undefined,
       "OSFILE_stretch_fopen: environment variable KW_TEST_UNDEFINED_VARIABLE is not defined (path "
       "$KW_TEST_UNDEFINED_VARIABLE/defs.txt)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KW_load_kw_names(c.names.c_str(), "AAA", nullptr), -1);
    EXPECT_STREQ(KW_last_error(), c.last_error.c_str());
    // A good load follows each failure. It must neither clear nor replace the text kept from the
    // failing call.
    EXPECT_EQ(KW_load_kw_names(defs.c_str(), "AAA", nullptr), 1);
    EXPECT_STREQ(KW_last_error(), c.last_error.c_str()) << "a call that succeeds leaves it";
  }
  // Calls made inside another belong to it: the lookups of a load, the header search
  // of a writer.
  EXPECT_EQ(KW_write_keywords(1, "NO SUCH HEADER", 0), -1);
  EXPECT_STREQ(KW_last_error(), "Unknown header id = NO SUCH HEADER");
  char value[KW_VALUE_SIZE];
  // The store still comes from the last good load of AAA: two definitions and the extra entry make
  // the 3 keywords of the message.
  EXPECT_EQ(KW_get_value(99, 0, value), -1);
  EXPECT_STREQ(KW_last_error(), "KW_get_value: index 99 or group 0 is out of range. 3 keywords");
}

}  // namespace
