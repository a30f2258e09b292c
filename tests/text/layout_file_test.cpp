// The header layout file (KW_load_headers).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kw_public.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::layout_line;
using kwtest::TempDir;

// Checks how a names file and its layout text become the linked list of headers that starts at
// KW_first_header. The fixture first loads six keyword definitions for the instruments AAA and
// BBB; each test then writes a layout, loads it for one instrument and compares the flattened
// list, and often the recorded messages, with what is expected. Definitions have to be in the
// store before a layout is loaded, because the list entries point at them. The tests also pin when
// an existing list is replaced and when it has to survive.
class LoadHeaders : public kwtest::StoreTest {
 protected:
  TempDir dir;

  void SetUp() override {
    StoreTest::SetUp();
    std::string defs = kwtest::write_names(dir, "defs.nam", "defs.txt",
                                           kwtest::definitions_file({
                                               {"AAA", "OBS", "1", "OBJECT", "C20", "", "", ""},
                                               {"AAA", "OBS", "2", "OBSERVER", "C20", "", "", ""},
                                               {"AAA", "TEL", "1", "TELESCOP", "C20", "", "", ""},
                                               {"AAA", "COM", "1", "NOTE", "COM", "", "", ""},
                                               {"BBB", "OBS", "1", "OBJECT", "C20", "", "", ""},
                                               {"BBB", "EXP", "1", "EXPTIME", "R4", "", "", ""},
                                           }),
                                           kwtest::definition_columns());
    // Both instruments are loaded so that a layout line for AAA can also pull in a BBB group.
    // OBJECT is defined under both, which is why expected entries carry instrument and group as
    // well as the keyword.
    ASSERT_EQ(KW_load_kw_names(defs.c_str(), "AAA", "BBB", nullptr), 1);
    // Drops the messages of the definition load, since tests compare whole message lists with
    // exact expectations.
    sink.clear();
  }

  // Returns the path of the names file, which is what the loader takes, not that of the data file.
  // The same two file names are used on each call, so a layout must be loaded before the next one
  // is written.
  std::string layout(const std::string &data) {
    return kwtest::write_names(dir, "layout.nam", "layout.txt", data, kwtest::layout_columns());
  }

  // Each header as its name and "instrument/group/keyword" of its entries.
  static std::vector<std::pair<std::string, std::vector<std::string>>> headers() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
      std::vector<std::string> entries;
      for (const KW_ORDER *o = h->first_keyword; o != nullptr; o = o->next) {
        entries.push_back(std::string(o->kw_info->instrument) + "/" + o->kw_info->group + "/" +
                          o->kw_info->keyword);
        // The stored index has to agree with a fresh lookup by keyword name. EXPECT is needed here
        // because ASSERT returns without a value and would not compile in a function that returns
        // a vector.
        EXPECT_EQ(o->keyword_index, KW_access_kw(o->kw_info->keyword));
      }
      out.emplace_back(h->header_name, entries);
    }
    return out;
  }
};

using Headers = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The loader's own debug messages, without those of the lookups it makes.
std::vector<std::string> comparisons(const kwtest::RecordingSink &sink) {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  for (const std::string &t : sink.texts('D'))
    if (t.rfind("comparing ", 0) == 0) out.push_back(t);
  return out;
}

TEST_F(LoadHeaders, BuildsTheHeadersOfOneInstrument) {
  // The count adds up keywords over all headers, repeated ones included: in the returning-header
  // case A gives 1, B gives 1 and the second A gives 2, so 4. The instrument rows mark the edges
  // of the match: a line for AAAX is taken when AAA is asked for, but a line for AAA is not taken
  // when AA is asked for. A header whose lines all match nothing, such as P in the exact-matching
  // row, does not appear in the list.
  struct Case {
    const char *name;
    std::string data;
    const char *instrument;
    Headers expected;
    int count;
  } cases[] = {
      {"groups of one header in line order",
       layout_line("AAA", "PRIMARY", "AAA", "TEL") + layout_line("AAA", "PRIMARY", "AAA", "OBS"),
       "AAA",
       {{"PRIMARY", {"AAA/TEL/TELESCOP", "AAA/OBS/OBJECT", "AAA/OBS/OBSERVER"}}},
       3},
      {"a returning header starts again",
       layout_line("AAA", "A", "AAA", "TEL") + layout_line("AAA", "B", "AAA", "COM") +
           layout_line("AAA", "A", "AAA", "OBS"),
       "AAA",
       {{"A", {"AAA/TEL/TELESCOP"}}, {"B", {"AAA/COM/ "}}, {"A", {"AAA/OBS/OBJECT", "AAA/OBS/OBSERVER"}}},
       4},
      {"other instruments' lines are skipped, INST pulls in any instrument",
       layout_line("BBB", "X", "BBB", "EXP") + layout_line("AAAX", "MIX", "BBB", "EXP") +
           layout_line("AAA", "MIX", "AAA", "TEL"),
       "AAA",
       {{"MIX", {"BBB/EXP/EXPTIME", "AAA/TEL/TELESCOP"}}},
       2},
      {"matching is exact",
       layout_line("AAA", "P", "AAA", " OBS") + layout_line("AAA", "P", "AAA", "obs") +
           layout_line("AAA", "P", "aaa", "OBS") + layout_line("AAA", "Q", "AAA", "TEL"),
       "AAA",
       {{"Q", {"AAA/TEL/TELESCOP"}}},
       1},
      {"a group reaching the newline matches nothing",
       kwtest::place({{0, "AAA"}, {6, "P"}, {27, "1"}, {31, "AAA"}, {37, "OBS"}}) + "\n" +
           layout_line("AAA", "Q", "AAA", "TEL"),
       "AAA",
       {{"Q", {"AAA/TEL/TELESCOP"}}},
       1},
      {"a short instrument argument", layout_line("AA", "P", "AAA", "TEL") + layout_line("AAA", "Q", "AAA", "TEL"),
       "AA",
       {{"P", {"AAA/TEL/TELESCOP"}}},
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    std::string path = layout(c.data);
    ASSERT_EQ(KW_load_headers(path.c_str(), c.instrument), 1) << sink.dump();
    // No reset is done between cases, so this also shows that a successful load replaces the
    // previous headers instead of appending to them.
    EXPECT_EQ(headers(), c.expected);
    // Comparing the whole list means that exactly one information message is allowed per load.
    EXPECT_EQ(sink.texts('I'), std::vector<std::string>{"found " + std::to_string(c.count) + " keywords in cgg4\n"});
  }
  // A lookup of a repeated header finds its first.
  std::string path = layout(layout_line("AAA", "A", "AAA", "TEL") + layout_line("AAA", "B", "AAA", "COM") +
                            layout_line("AAA", "A", "AAA", "OBS"));
  ASSERT_EQ(KW_load_headers(path.c_str(), "AAA"), 1);
  ASSERT_NE(KW_find_header("A"), nullptr);
  // Two headers are called A here; the list head is the one holding TELESCOP, so returning the
  // later one with the OBS keywords would fail.
  EXPECT_EQ(KW_find_header("A"), KW_first_header);
}

// A physical line is one layout line, whatever its length: its first 131 characters
// are cut into fields as before and the rest is dropped with one warning naming the
// data file and the line.
TEST_F(LoadHeaders, TextPastTheLineWidthIsIgnoredWithAWarning) {
  // Takes the newline off and pads with blanks to the given width, so that text appended
  // afterwards begins right after that column and stays on the same physical line.
  auto padded = [](std::string line, std::size_t width) {
    line.pop_back();  // the newline
    line.resize(width, ' ');
    return line;
  };
  const std::string extra = layout_line("AAA", "EXTRA", "AAA", "TEL");
  struct Case {
    const char *name;
    std::string data;
    Headers expected;
    std::vector<int> long_lines;
  } cases[] = {
      {"a layout line past column 131", padded(layout_line("AAA", "PRIMARY", "AAA", "OBS"), 131) + extra,
       {{"PRIMARY", {"AAA/OBS/OBJECT", "AAA/OBS/OBSERVER"}}}, {1}},
      {"the last line, without a newline",
       layout_line("AAA", "A", "AAA", "COM") + padded(layout_line("AAA", "B", "AAA", "OBS"), 131) +
           padded(extra, extra.size() - 1),
       {{"A", {"AAA/COM/ "}}, {"B", {"AAA/OBS/OBJECT", "AAA/OBS/OBSERVER"}}}, {2}},
      {"exactly 131 characters and the newline",
       padded(layout_line("AAA", "PRIMARY", "AAA", "OBS"), 131) + "\n" + extra,
       {{"PRIMARY", {"AAA/OBS/OBJECT", "AAA/OBS/OBSERVER"}}, {"EXTRA", {"AAA/TEL/TELESCOP"}}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    std::string path = layout(c.data);
    ASSERT_EQ(KW_load_headers(path.c_str(), "AAA"), 1) << sink.dump();
    EXPECT_EQ(headers(), c.expected);
    std::vector<std::string> expected;
    for (int line : c.long_lines)
      expected.push_back("Line " + std::to_string(line) + " of " + dir.path() +
                         "/layout.txt is longer than 131 characters; the rest of it is ignored\n");
    // An empty expectation matters too: the row with exactly 131 characters must give no warning.
    EXPECT_EQ(sink.texts('W'), expected) << sink.dump();
  }
}

TEST_F(LoadHeaders, NothingSelectedLeavesTheHeadersAndReportsEachLine) {
  std::string first = layout(layout_line("AAA", "KEEP", "AAA", "TEL"));
  ASSERT_EQ(KW_load_headers(first.c_str(), "AAA"), 1);
  // Kept to compare addresses later: equal contents alone would not show that the list was left in
  // place rather than rebuilt.
  KW_HEADERS *before = KW_first_header;
  sink.clear();
  std::string path = layout("heading line\n" + layout_line("BBB", "X", "AAA", "TEL"));
  // Selecting nothing counts as success, so a caller cannot learn from the return value that the
  // old headers are still in force.
  EXPECT_EQ(KW_load_headers(path.c_str(), "CCC"), 1);
  EXPECT_EQ(KW_first_header, before);
  EXPECT_EQ(headers(), (Headers{{"KEEP", {"AAA/TEL/TELESCOP"}}}));
  // A heading is treated like any other line: its first five characters, "headi", are compared as
  // an instrument and do not match.
  EXPECT_EQ(comparisons(sink), (std::vector<std::string>{"comparing inst: headi CCC\n", "comparing inst: BBB CCC\n"}));
  EXPECT_EQ(sink.texts('I'), std::vector<std::string>{"found 0 keywords in cgg4\n"});
}

TEST_F(LoadHeaders, EveryDefinitionIsComparedWithTwoMessages) {
  // One line is enough, as its instrument matches and the loader then goes through all six
  // definitions.
  std::string path = layout(layout_line("AAA", "P", "BBB", "EXP"));
  ASSERT_EQ(KW_load_headers(path.c_str(), "AAA"), 1);
  std::vector<std::string> d = comparisons(sink);
  // One line message, then two per definition; the list is in instrument order.
  ASSERT_EQ(d.size(), 1u + 2u * 6u) << sink.dump();
  EXPECT_EQ(d[0], "comparing inst: AAA AAA\n");
  EXPECT_EQ(d[1], "comparing inst: AAA|BBB|\n");
  EXPECT_EQ(d[2], "comparing group: COM|EXP|\n");
  // The sixth definition's pair sits at 1 + 2 * 5 = 11 and 12. Its group differs from EXP, yet the
  // group message is still expected, just as it is for the AAA definitions whose instrument
  // already failed to match.
  EXPECT_EQ(d[11], "comparing inst: BBB|BBB|\n");
  EXPECT_EQ(d[12], "comparing group: OBS|EXP|\n");
}

TEST_F(LoadHeaders, AnUnusableNamesFileLeavesTheHeaders) {
  std::string first = layout(layout_line("AAA", "KEEP", "AAA", "TEL"));
  ASSERT_EQ(KW_load_headers(first.c_str(), "AAA"), 1);
  // The second names file is well formed and has the INSTRUMENT keys, so loading gets as far as
  // the missing HEADER.OFFSET before it fails.
  struct Case {
    const char *name;
    std::string names_path;
    std::string first_error;
  } cases[] = {
      {"no names file", dir.path() + "/none.nam", dir.path() + "/none.nam"},
      {"no HEADER keys", dir.write("bad.nam", "FILENAME = x\nINSTRUMENT.OFFSET=0\nINSTRUMENT.SIZE=3\n"),
       "Unable to find HEADER.OFFSET in "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    EXPECT_EQ(KW_load_headers(c.names_path.c_str(), "AAA"), -1);
    std::vector<std::string> errors = sink.texts('E');
    // At least two errors are expected: the specific cause comes first, and a general "Failed to
    // open" with the names path is also reported.
    ASSERT_GE(errors.size(), 2u) << sink.dump();
    EXPECT_NE(errors[0].find(c.first_error), std::string::npos) << sink.dump();
    EXPECT_TRUE(sink.has_exact('E', "Failed to open " + c.names_path)) << sink.dump();
    EXPECT_EQ(headers(), (Headers{{"KEEP", {"AAA/TEL/TELESCOP"}}}));
  }
}

}  // namespace
