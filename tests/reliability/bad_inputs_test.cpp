// Bad inputs to the text loaders and the FITS writers: each gives a clear message
// through the message library and leaves the store as it was, or loads only what the
// file's rules allow, with every record text within its width.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fits_public.h"
#include "kw_public.h"
#include "reliability/store_snapshot.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::Column;
using kwtest::Definition;
using kwtest::expect_errors;
using kwtest::store_snapshot;
using kwtest::TempDir;

// The keys come out one to a line, each line closed by a newline and starting with its key, for
// example "COMMENT.SIZE = 79". without_line and with_line depend on that shape to cut one key out
// of the text.
std::string names_text(const std::string &filename, const std::vector<Column> &columns) {
  std::string text = "FILENAME = " + filename + "\n";
  for (const Column &c : columns) {
    text += c.field + ".OFFSET = " + std::to_string(c.offset) + "\n";
    text += c.field + ".SIZE = " + std::to_string(c.size) + "\n";
  }
  return text;
}

// Erases from the match up to and including the next newline. In "A = 1\nB = 2\n" with start "B",
// the match is at 6 and the newline at 11, so 11 + 1 - 6 = 6 characters go. The search takes the
// first match anywhere in the text, not just at a line start, so pass the full key. A start that
// is not found leaves the text unchanged.
std::string without_line(std::string text, const std::string &start) {
  std::size_t at = text.find(start);
  return at == std::string::npos ? text : text.erase(at, text.find('\n', at) + 1 - at);
}

// The new line goes to the end of the text, not to the place of the old one. Removing the old line
// first keeps the key from appearing twice with two values.
std::string with_line(std::string text, const std::string &start, const std::string &line) {
  return without_line(std::move(text), start) + line + "\n";
}

// Tests depend on these rows by count and position. The three PRI rows are the 3 entries
// BadLayouts expects for one PRIMARY layout line, kDefinitions[1] is the BITPIX line that
// BadDefinitions appends as its good line, and EXPTIME is the one SCI row, so it is the first
// table column in BadFits.
const std::vector<Definition> kDefinitions = {
    {"ACS", "PRI", "1", "SIMPLE", "L", "C", "T", "conforms to FITS"},
    {"ACS", "PRI", "2", "BITPIX", "I4", "N", "16", "bits per pixel"},
    {"ACS", "PRI", "3", "OBJECT", "C18", "N", "none", "target name"},
    {"ACS", "SCI", "1", "EXPTIME", "R4", "N", "0.0", "exposure time"},
};

// A store loaded by the text route, with values in two groups.
class TextStore : public kwtest::StoreTest {
 protected:
  // The definitions are loaded before the layout, whose lines refer to their instrument and group.
  // A failed ASSERT here makes gtest skip the test body, so tests can rely on a full store.
  void SetUp() override {
    StoreTest::SetUp();
    defs_names = kwtest::write_names(dir, "defs.nam", "defs.dat", kwtest::definitions_file(kDefinitions),
                                     kwtest::definition_columns());
    layout_names = kwtest::write_names(dir, "layout.nam", "layout.dat",
                                       kwtest::layout_line("ACS", "PRIMARY", "ACS", "PRI") +
                                           kwtest::layout_line("ACS", "SCI", "ACS", "SCI"),
                                       kwtest::layout_columns());
    ASSERT_EQ(KW_load_kw_names(defs_names.c_str(), "ACS", nullptr), 1) << sink.dump();
    ASSERT_EQ(KW_load_headers(layout_names.c_str(), "ACS"), 1) << sink.dump();
    KW_set_value(KW_access_kw("OBJECT"), 0, "NGC 1275");
    KW_set_value(KW_access_kw("EXPTIME"), 2, "12.5");
    // Drops the messages of the two loads, so that a test sees just those it causes itself.
    sink.clear();
  }

  TempDir dir;
  std::string defs_names;
  std::string layout_names;
};

// ---- Names files and data files that cannot be used --------------------------------

struct FileCase {
  std::string label;
  std::string names;                // path of the names file handed to the loader
  std::vector<std::string> errors;  // parts of the "E" messages, in order
};

// The ways a names file or its data file can be unusable, for a loader whose names
// files give `columns`. `data` is a good data file for it.
std::vector<FileCase> unusable_files(const TempDir &dir, const std::string &tag, const std::vector<Column> &columns,
                                     const std::string &data) {
  // The data itself is good, so in the cases that point at this file the fault lies in the names
  // file alone.
  const std::string data_path = dir.write(tag + ".dat", data);
  const std::string good = names_text(data_path, columns);
  // Taking the first and last column from the list lets the same edits work for both loaders,
  // whatever their fields are called.
  const std::string first = columns.front().field, last = columns.back().field;
  auto names = [&](const std::string &name, const std::string &text) { return dir.write(tag + "-" + name, text); };
  std::vector<FileCase> cases;
  auto add = [&](std::string label, std::string path, std::vector<std::string> errors) {
    cases.push_back({std::move(label), std::move(path), std::move(errors)});
  };

  const std::string missing = dir.path() + "/" + tag + "-missing.nam";
  add("names file missing", missing, {"Unable to read " + missing, "Failed to open " + missing, "No such file"});

  // A folder can be opened for reading on Linux, but reading from it fails with "Is a directory".
  // This reaches the read error, where the case before it reaches the open error.
  const std::string folder = dir.path() + "/" + tag + "-folder.nam";
  mkdir(folder.c_str(), 0700);
  add("names file unreadable (a folder)", folder,
      {"Unable to read " + folder, "Failed to open " + folder, "Is a directory"});

  // The names file is sound here, so the failure is one step later. The message for the data file
  // comes first, then the one for the names file, both with the same system error text.
  std::string p = names("absent-data.nam", names_text(dir.path() + "/absent.dat", columns));
  add("data file missing", p,
      {"Failed to open " + dir.path() + "/absent.dat", "No such file", "Failed to open " + p, "No such file"});

  const std::string data_folder = dir.path() + "/" + tag + "-data-folder";
  mkdir(data_folder.c_str(), 0700);
  p = names("folder-data.nam", names_text(data_folder, columns));
  add("data file unreadable (a folder)", p, {"Failed to read the data file of " + p, "Is a directory"});

  p = names("no-filename.nam", without_line(good, "FILENAME"));
  add("FILENAME missing", p, {"Unable to find FILENAME in " + p, "Failed to open " + p});

  // The last column is used, so the keys of the columns before it are all present and the lookup
  // has to get as far as the end of the list.
  p = names("no-size.nam", without_line(good, last + ".SIZE"));
  add("a SIZE key missing", p, {"Unable to find " + last + ".SIZE in " + p, "Failed to open " + p});

  p = names("negative.nam", with_line(good, first + ".OFFSET", first + ".OFFSET = -3"));
  add("negative OFFSET", p, {"Invalid value -3 of " + first + ".OFFSET in " + p, "Failed to open " + p});

  // 500 is a valid int and is refused for its size, so the message quotes the value and the key.
  // The next case, 99999999999, is above the 32-bit maximum of 2147483647 and is refused earlier,
  // as not being an integer.
  p = names("oversized.nam", with_line(good, last + ".SIZE", last + ".SIZE = 500"));
  add("SIZE beyond the field width", p, {"Invalid value 500 of " + last + ".SIZE in " + p, "Failed to open " + p});

  p = names("huge.nam", with_line(good, first + ".SIZE", first + ".SIZE = 99999999999"));
  add("SIZE beyond any int", p, {"is not an integer: 99999999999", "Failed to open " + p});

  // The length is passed because the literal holds NUL bytes and would otherwise end at the first,
  // after 7 bytes. 16 stops just before the final newline, so the last line has none. The literal
  // is split after \x7f because E is a hex digit and would be read as part of the escape.
  p = names("garbage.nam", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x80\x81\x82\n", 16));
  add("binary garbage", p, {p + ":1: the line holds a NUL byte", "Failed to open " + p});

  p = names("long-line.nam", "FILENAME = " + std::string(10000, 'a') + "\n");
  add("a line of 10,000 characters", p, {"longer than 4095 characters", "Failed to open " + p});

  // At 3,000 characters the FILENAME line stays under the 4,095 limit of the case above and is
  // read whole. The failure then comes from the system, which refuses so long a file name.
  const std::string long_path = dir.path() + "/" + std::string(3000, 'x');
  p = names("long-path.nam", names_text(long_path, columns));
  add("a data-file path of 3,000 characters", p,
      {"Failed to open " + long_path, "File name too long", "Failed to open " + p, "File name too long"});
  return cases;
}

using UnusableFiles = TextStore;

// All cases run on the one store from SetUp, with a new snapshot before each load. A case that
// changed the store is therefore reported under its own label and does not fail the later ones.
TEST_F(UnusableFiles, DefinitionsLoadReportsAndKeepsTheStore) {
  for (const FileCase &c : unusable_files(dir, "defs", kwtest::definition_columns(),
                                          kwtest::definitions_file(kDefinitions))) {
    SCOPED_TRACE(c.label);
    sink.clear();
    const std::string before = store_snapshot();
    EXPECT_EQ(KW_load_kw_names(c.names.c_str(), "ACS", nullptr), -1);
    expect_errors(sink, c.errors);
    EXPECT_EQ(store_snapshot(), before);
  }
}

TEST_F(UnusableFiles, LayoutLoadReportsAndKeepsTheStore) {
  // The data names a header, NEW, that the loaded layout does not have. A load that wrongly went
  // through would then give a different header list, not the same one again.
  for (const FileCase &c : unusable_files(dir, "layout", kwtest::layout_columns(),
                                          kwtest::layout_line("ACS", "NEW", "ACS", "PRI"))) {
    SCOPED_TRACE(c.label);
    sink.clear();
    const std::string before = store_snapshot();
    EXPECT_EQ(KW_load_headers(c.names.c_str(), "ACS"), -1);
    expect_errors(sink, c.errors);
    EXPECT_EQ(store_snapshot(), before);
  }
}

// ---- Data files of bad content: only what the rules allow is loaded ---------------

// What every load must leave, whatever the file held: texts within their widths, the
// table in order and every name in it found by its lookup.
void expect_sound_store() {
  for (int i = 0; i < KW_num_keywords; ++i) {
    const KW_ENTRY &e = KW_array[i];
    // strnlen returns the full size when the field holds no NUL, so "less than" proves the text is
    // ended inside its field. This has to pass before the strcmp calls below, which would
    // otherwise read past the field.
    ASSERT_LT(strnlen(e.keyword, KW_KEYWORD_SIZE), std::size_t{KW_KEYWORD_SIZE}) << i;
    ASSERT_LT(strnlen(e.default_val, KW_DEFAULT_SIZE), std::size_t{KW_DEFAULT_SIZE}) << i;
    // Entry 0 is not a loaded name and stays out of the order, so the first pair compared is 1 and
    // 2. Strictly less also rules out the same name appearing twice.
    if (i >= 2) {
      EXPECT_LT(std::strcmp(KW_array[i - 1].keyword, e.keyword), 0) << "entry " << i << " out of order";
    }
    // Names that sort at or below a single blank, such as one starting with a control character
    // from the garbage lines, are not looked up. For the others the lookup must return this very
    // index.
    if (i >= 1 && std::strcmp(e.keyword, " ") > 0) {
      EXPECT_EQ(KW_access_kw(e.keyword), i) << e.keyword;
    }
  }
  for (const KW_INFO *d = KW_first_info; d != nullptr; d = d->next) {
    ASSERT_LT(strnlen(d->comment, KW_COMMENT_SIZE), std::size_t{KW_COMMENT_SIZE});
    ASSERT_LT(strnlen(d->instrument, KW_INSTRUMENT_SIZE), std::size_t{KW_INSTRUMENT_SIZE});
    ASSERT_LT(strnlen(d->group, KW_GROUP_SIZE), std::size_t{KW_GROUP_SIZE});
  }
}

// Bytes that are a newline or NUL are drawn again, so the result is one line of exactly the given
// length plus its newline, for lengths of 3 or more. With a fixed seed, mt19937 gives the same
// bytes on every run.
std::string garbage_line(std::mt19937 &random, std::size_t length) {
  std::string line = "ACS";  // kept: it begins with the instrument
  while (line.size() < length) {
    char c = static_cast<char>(random() % 256);
    if (c != '\n' && c != '\0') line += c;
  }
  return line + "\n";
}

using BadDefinitions = kwtest::StoreTest;

TEST_F(BadDefinitions, ContentLoadsByTheFileRulesOnly) {
  std::mt19937 random(7);
  std::string garbage;
  // The lengths run from 20 to 118, below the 131 at which a line is reported as too long, so no
  // warning is expected. These 50 lines and the good one make the 51 that are kept.
  for (int i = 0; i < 50; ++i) garbage += garbage_line(random, 20 + i * 2);
  std::string tabs;  // names that go on with control characters after a shorter name
  // The names are not in sorted order: by strcmp, "AB\x01" comes before "AB\tC" and "AB\x1fD"
  // before "ABC". The load has to sort them and keep all five apart. The last literal is split
  // because D would be taken as a hex digit.
  for (const char *name : {"AB", "AB\tC", "AB\x01", "ABC", "AB\x1f" "D"})
    tabs += kwtest::definition_line({"ACS", "PRI", "1", name, "I4", "N", "1", "x"});
  const std::string good = kwtest::definition_line(kDefinitions[1]);
  // The line is built with an empty comment, then its newline is taken off and 79 characters are
  // added by hand. Read with a COMMENT column of 79, the text is 7 characters over the 72 that are
  // kept.
  std::string long_comment = kwtest::definition_line({"ACS", "PRI", "1", "LONGCOM", "I4", "N", "1", ""});
  long_comment.pop_back();
  long_comment += std::string(79, 'c') + "\n";
  auto columns_with = [](int comment_size) {
    std::vector<Column> columns = kwtest::definition_columns();
    for (Column &c : columns)
      if (c.field == "COMMENT") c.size = comment_size;
    return columns;
  };

  struct Case {
    const char *label;
    std::string data;
    std::vector<Column> columns;
    int kept;                                  // KW_num_lines
    std::vector<std::string> names;            // in the table afterwards
    std::vector<std::string> warnings;         // parts of "W" messages
  };
  // The long-comment case must stay last. The checks after the loop look at the first definition
  // in the store, which is the one left by the last load.
  const Case cases[] = {
      {"binary garbage after the instrument", garbage + good, kwtest::definition_columns(), 51, {"BITPIX"}, {}},
      {"a line of 10,000 characters, read as one",
       kwtest::definition_line({"ACS", "PRI", "1", "LONGLINE", "I4", "N", "1", std::string(9900, 'z')}) + good,
       kwtest::definition_columns(), 2, {"LONGLINE", "BITPIX"},
       {"Line 1 of ", "defs.dat is longer than 131 characters; the rest of it is ignored"}},
      {"names followed by control characters", tabs + good, kwtest::definition_columns(), 6,
       {"AB", "AB\tC", "AB\x01", "ABC", "AB\x1f" "D", "BITPIX"}, {}},
      {"a comment longer than its field", long_comment, columns_with(79), 1, {"LONGCOM"},
       {"Comment of keyword LONGCOM is longer than 72 characters"}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    std::string names = kwtest::write_names(dir, "defs.nam", "defs.dat", c.data, c.columns);
    ASSERT_EQ(KW_load_kw_names(names.c_str(), "ACS", nullptr), 1) << sink.dump();
    EXPECT_TRUE(sink.has_exact('I', "num_keyword = " + std::to_string(c.kept) + "\n")) << sink.dump();
    EXPECT_EQ(KW_num_lines, c.kept);
    // Runs before the names are looked up, since those lookups mean little if the table is out of
    // order.
    expect_sound_store();
    for (const std::string &name : c.names) EXPECT_GT(KW_access_kw(name.c_str()), 0) << name;
    for (const std::string &w : c.warnings) EXPECT_TRUE(sink.has('W', w)) << w << "\n" << sink.dump();
    EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
  }
  // The comment is cut to its field.
  ASSERT_NE(KW_first_info, nullptr);
  EXPECT_EQ(std::string(KW_first_info->comment), std::string(72, 'c'));
}

TEST_F(BadDefinitions, OneHundredThousandLines) {
  std::string data;
  data.reserve(100000 * 80);
  char name[16];
  for (int i = 0; i < 100000; ++i) {
    // Gives K000000 to K099999: 100,000 different names of 7 characters, already in sorted order.
    std::snprintf(name, sizeof name, "K%06d", i);
    data += kwtest::definition_line({"ACS", "PRI", "1", name, "I4", "N", "1", "x"});
  }
  TempDir dir;
  std::string names = kwtest::write_names(dir, "defs.nam", "defs.dat", data, kwtest::definition_columns());
  ASSERT_EQ(KW_load_kw_names(names.c_str(), "ACS", nullptr), 1);
  EXPECT_TRUE(sink.has_exact('I', "num_keyword = 100000\n"));
  EXPECT_EQ(KW_num_lines, 100000);
  // One more than the lines loaded, because entry 0 is counted too. The allocation checked next,
  // 100100, is 100001 rounded up to a whole hundred.
  EXPECT_EQ(KW_num_keywords, 100001);
  EXPECT_EQ(KW_num_alloc, 100100);
  for (const char *probe : {"K000000", "K050000", "K099999"}) EXPECT_GT(KW_access_kw(probe), 0) << probe;
  // Walks the list to its end, so a broken link or a lost definition shows even where the counters
  // are right.
  int definitions = 0;
  for (const KW_INFO *d = KW_first_info; d != nullptr; d = d->next) ++definitions;
  EXPECT_EQ(definitions, 100000);
}

using BadLayouts = TextStore;

TEST_F(BadLayouts, HeaderTextLongerThanItsField) {
  // The columns after HEADER move right to make room: the header fills 6 to 65, ORDER starts at
  // 67, INST at 71 and GROUP at 77. The offsets given to place below must match these.
  std::vector<Column> columns = kwtest::layout_columns();
  for (Column &c : columns) {
    if (c.field == "HEADER") c.size = 60;
    if (c.field == "ORDER") c.offset = 67;
    if (c.field == "INST") c.offset = 71;
    if (c.field == "GROUP") c.offset = 77;
  }
  const std::string header(60, 'H');
  std::string line = kwtest::place({{0, "ACS"}, {6, header}, {67, "1"}, {71, "ACS"}, {77, "PRI"}});
  line.resize(82, ' ');
  std::string names = kwtest::write_names(dir, "long.nam", "long.dat", line + "\n", columns);
  ASSERT_EQ(KW_load_headers(names.c_str(), "ACS"), 1) << sink.dump();
  EXPECT_TRUE(sink.has('W', "Header name " + header + " is longer than 48 characters; it is kept as " +
                                header.substr(0, 48)))
      << sink.dump();
  ASSERT_NE(KW_first_header, nullptr);
  EXPECT_EQ(std::string(KW_first_header->header_name), header.substr(0, 48));
  sink.clear();
  // The lookup does not shorten the name it is given, so the 60-character name does not find the
  // header kept under its first 48. The message repeats the name in full.
  EXPECT_EQ(KW_find_header(header.c_str()), nullptr);
  EXPECT_TRUE(sink.has_exact('E', "Unknown header id = " + header));
}

TEST_F(BadLayouts, ContentLoadsByTheFileRulesOnly) {
  std::mt19937 random(5);
  std::string garbage;
  for (int i = 0; i < 50; ++i) garbage += garbage_line(random, 20 + i * 2);
  std::string long_line = kwtest::layout_line("ACS", "PRIMARY", "ACS", "PRI");
  // The newline is taken off so that the 10,000 characters join the same line. The layout fields
  // all stand before them and are still read, with one warning for the ignored rest.
  long_line.pop_back();
  long_line += std::string(10000, 'z') + "\n";
  struct Case {
    const char *label;
    std::string data;
    int saved;       // entries saved by the load
    bool replaced;   // whether the header list was replaced
    int warnings;    // lines whose text past the line width is ignored
  };
  // The order matters: the garbage case needs the header list from SetUp still in place, and the
  // second case replaces it. Garbage is not an error here; the load returns 1 with nothing saved.
  const Case cases[] = {
      {"binary garbage after the instrument", garbage, 0, false, 0},
      {"a line of 10,000 characters, read as one", long_line, 3, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    // Kept to compare addresses: when nothing is saved, the old list itself must remain, not an
    // equal copy. After a replacement it must not be followed.
    KW_HEADERS *before = KW_first_header;
    const std::string snapshot = store_snapshot();
    std::string names = kwtest::write_names(dir, "bad.nam", "bad.dat", c.data, kwtest::layout_columns());
    ASSERT_EQ(KW_load_headers(names.c_str(), "ACS"), 1) << sink.dump();
    EXPECT_TRUE(sink.has_exact('I', "found " + std::to_string(c.saved) + " keywords in cgg4\n")) << sink.dump();
    EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
    EXPECT_EQ(sink.count('W', "bad.dat is longer than 131 characters; the rest of it is ignored"), c.warnings)
        << sink.dump();
    if (c.replaced) {
      // The new layout has the PRIMARY line alone, so the SCI header from SetUp must be gone and
      // the list must end after one entry.
      ASSERT_NE(KW_first_header, nullptr);
      EXPECT_STREQ(KW_first_header->header_name, "PRIMARY");
      EXPECT_EQ(KW_first_header->next, nullptr);
    } else {
      EXPECT_EQ(KW_first_header, before);
      EXPECT_EQ(store_snapshot(), snapshot);
    }
  }
}

// ---- Values files -----------------------------------------------------------------

using BadValues = TextStore;

TEST_F(BadValues, UnreadableOrMissingStreamIsReported) {
  // One snapshot serves both calls below, as neither may change the store.
  const std::string before = store_snapshot();
  FILE *folder = std::fopen(dir.path().c_str(), "r");  // opens, but reads fail
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(KW_load_keyword_values(folder), 0);
  std::fclose(folder);
  expect_errors(sink, {"Failed to read the keyword values file after frame 0", "Is a directory"});
  sink.clear();
  EXPECT_EQ(KW_load_keyword_values(nullptr), 0);
  expect_errors(sink, {"no values file"});
  EXPECT_EQ(store_snapshot(), before);
}

TEST_F(BadValues, ContentChangesOnlyWhatItsCardsName) {
  const int object = KW_access_kw("OBJECT"), exptime = KW_access_kw("EXPTIME");
  std::mt19937 random(11);
  std::string garbage;
  for (int i = 0; i < 40; ++i) {
    std::string line = garbage_line(random, 30 + i);
    // Cuts off the "ACS" that garbage_line puts in front, which leaves 27 to 66 random bytes and
    // the newline.
    garbage += line.substr(3);  // not a keyword name
  }
  garbage += "\xff\xfe=\x01\x02 / \n";  // a card whose separator stands too early

  struct Case {
    const char *label;
    std::string text;
    int highest;
    std::vector<std::string> errors;
    int index;  // the keyword whose value changes, or 0
    int group;
    std::string value;
  };
  // In the long line the value is kept to 20 characters: the quote, the M and 18 of the y's. A
  // frame number too large for an int ends as frame 400, stored in group 399, and 400 is returned.
  // A negative one must store its value where KW_set_value puts group INT_MIN, and the returned
  // highest frame stays 0.
  const Case cases[] = {
      {"binary garbage", garbage, 0, {"Failed to parse line: \xff\xfe="}, 0, 0, ""},
      {"a line of 10,000 characters", "OBJECT  = 'M" + std::string(10000, 'y') + "' / long\n", 0, {}, object, 0,
       "'M" + std::string(18, 'y')},
      {"a frame number beyond any int", "Keywords, frame 99999999999999999999\nEXPTIME = 7.5 / s\n", 400, {},
       exptime, 399, "7.5"},
      {"a negative frame number beyond any int", "Keywords, frame -99999999999999999999\nEXPTIME = 8.5 / s\n", 0,
       {}, exptime, INT_MIN, "8.5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    sink.clear();
    KW_reset_values();
    KW_set_value(object, 0, "NGC 1275");
    KW_set_value(exptime, 2, "12.5");
    std::string expected_store;
    // The expected store is made by doing the change directly, with quality 1, and taking a
    // snapshot. The start values must then be put back, or the change would already be there and a
    // load that did nothing would pass.
    if (c.index != 0) {
      KW_set_value(c.index, c.group, c.value.c_str());
      KW_set_quality(c.index, c.group, 1);
      expected_store = store_snapshot();
      KW_reset_values();
      KW_set_value(object, 0, "NGC 1275");
      KW_set_value(exptime, 2, "12.5");
    } else {
      expected_store = store_snapshot();
    }
    // The stream reads straight from the case's text, which must outlive it. fmemopen takes a
    // non-const pointer, but mode "r" does not write through it.
    FILE *fp = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(KW_load_keyword_values(fp), c.highest);
    std::fclose(fp);
    expect_errors(sink, c.errors);
    EXPECT_EQ(store_snapshot(), expected_store);
  }
}

// ---- FITS output that cannot be written -----------------------------------------------

using BadFits = TextStore;

TEST_F(BadFits, FileThatCannotBeCreated) {
  const std::string before = store_snapshot();
  FITS_ID fits = -1;
  EXPECT_EQ(FITS_create((dir.path() + "/no/such/folder/out.fits").c_str(), 0, &fits), 0);
  EXPECT_EQ(KW_write_keywords(fits, "PRIMARY", 0), -1);
  std::vector<std::string> errors = sink.texts('E');
  // front() on an empty vector is undefined, so the test has to stop here if there is no message.
  ASSERT_FALSE(errors.empty());
  // rfind with position 0 can match just at the start, so this tests that the message begins with
  // the prefix.
  EXPECT_EQ(errors.front().rfind("FITS error: ", 0), 0u) << errors.front();
  sink.clear();
  EXPECT_EQ(KW_tform_keywords(fits, "SCI"), -1);
  EXPECT_TRUE(sink.has('E', "FITS error: ")) << sink.dump();
  EXPECT_TRUE(sink.has('E', "Error writing TTYPE1")) << sink.dump();
  EXPECT_EQ(store_snapshot(), before);
}

// A file-size limit stands in for a full disk: every write past it fails (EFBIG), as a
// write to a full file system fails (ENOSPC), and the FITS library's buffered writes
// fail once the rows outgrow its buffers.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, because SIGXFSZ by default ends the
  // process; once ignored, the write fails with EFBIG instead. The limit holds for every file the
  // process writes, so keep the object's scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit limit = old_;
    // Just the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Undone in reverse order: the limit goes back first, while the signal is still ignored.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_;
  void (*old_handler_)(int);
  bool ok_ = false;
};

TEST_F(BadFits, DiskFullWhileWritingRows) {
  const std::string before = store_snapshot();
  const std::string path = dir.path() + "/full.fits";
  // -1 means that no row has failed yet. closed starts at 1, the success value, so the check for 0
  // further down cannot pass unless FITS_close reports the failure.
  int failed_row = -1;
  int closed = 1;
  {
    // Room for the primary header's block, which FITS_create writes at once.
    FileSizeLimit limit(2880);
    ASSERT_TRUE(limit.ok());
    FITS_ID fits = -1;
    ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1);
    EXPECT_EQ(KW_write_keywords(fits, "PRIMARY", 0), 1);
    ASSERT_EQ(FITS_new_table(fits), 1);
    ASSERT_EQ(KW_tform_keywords(fits, "SCI"), 1) << sink.dump();
    // Stops at the first failed row; 200,000 is just a bound so that the loop ends if no write
    // fails. Row 0 is expected to succeed, since early rows still fit in the buffers, hence the
    // check for a number above 0.
    for (int row = 0; row < 200000 && failed_row < 0; ++row)
      if (KW_tform_row(fits, 0, "SCI") != 1) failed_row = row;
    // The file must be closed while the limit still holds. With the limit lifted, the buffered
    // rows could be written after all and the close could succeed.
    closed = FITS_close(fits);
  }
  ASSERT_GT(failed_row, 0) << "no row write failed";
  EXPECT_TRUE(sink.has('E', "FITS error: ")) << sink.dump();
  // The 0 is the second argument given to each KW_tform_row call, not the number in failed_row,
  // which is above 0 by now.
  EXPECT_TRUE(sink.has_exact('E', "Error writing table row: 0")) << sink.dump();
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(store_snapshot(), before);
}

}  // namespace
