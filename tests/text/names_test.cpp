// Names files (KW_open_names) and the fixed-column record rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support/store_fixture.h"
#include "text/text.h"
#include "text/text_files.h"

namespace {

using kwtest::TempDir;

class OpenNames : public kwtest::StoreTest {
 protected:
  TempDir dir;
  // Uses dir, so it must be declared after it: members are initialised in order of declaration.
  std::string data_path = dir.write("data.txt", "first line\n");

  // A names file of FILENAME and `body`.
  std::string names(const std::string &body, const std::string &filename = "") {
    return dir.write("names.txt", "FILENAME = " + (filename.empty() ? data_path : filename) + "\n" + body);
  }

  // The text "<eof>" keeps an empty file apart from one whose first line is blank.
  static std::string first_line(FILE *fp) {
    char buf[200] = "";
    if (std::fgets(buf, sizeof buf, fp) == nullptr) return "<eof>";
    return buf;
  }
};

// The null pointer ends the list. A field's place here is its index in the offset and size tables,
// so NAME fills element 0 and ORDER element 1.
const char *kTwoFields[] = {"NAME", "ORDER", nullptr};

TEST_F(OpenNames, FillsTheColumnTablesInFieldOrderAndOpensTheData) {
  // The keys come out of list order, with and without blanks around "=", with a trailing comment
  // and with a key nobody asked for. None of this may disturb the result.
  std::string path = names("ORDER.SIZE = 3\nNAME.OFFSET = 12 ! name column\nORDER.OFFSET=8\nNAME.SIZE=14\n"
                           "UNUSED.OFFSET = 1\n");
  // -9 is no acceptable offset or size, so an element the call did not fill would show.
  int offset[2] = {-9, -9}, len[2] = {-9, -9};
  FILE *fp = KW_open_names(path.c_str(), const_cast<char **>(kTwoFields), offset, len);
  ASSERT_NE(fp, nullptr) << sink.dump();
  EXPECT_EQ(first_line(fp), "first line\n");
  std::fclose(fp);
  EXPECT_EQ(offset[0], 12);
  EXPECT_EQ(len[0], 14);
  EXPECT_EQ(offset[1], 8);
  EXPECT_EQ(len[1], 3);
  EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
}

TEST_F(OpenNames, AnEmptyFieldListNeedsOnlyTheFilename) {
  std::string path = names("");
  const char *none[] = {nullptr};
  int offset[1] = {-9}, len[1] = {-9};
  FILE *fp = KW_open_names(path.c_str(), const_cast<char **>(none), offset, len);
  ASSERT_NE(fp, nullptr) << sink.dump();
  std::fclose(fp);
  // With no fields asked for, the tables are left untouched.
  EXPECT_EQ(offset[0], -9);
  EXPECT_EQ(len[0], -9);
}

// The keys are checked in list order, OFFSET before SIZE, and the first fault ends the check. With
// only NAME.OFFSET=-1 and NAME.SIZE=2 given, the bad value is reported and not the missing ORDER
// keys.
TEST_F(OpenNames, MissingOrBadKeysAreReportedAndOpenNothing) {
  struct Case {
    const char *name;
    std::string body;
    std::string message;  // the whole "E" text, with NAMES for the names-file path
  } cases[] = {
      {"no FILENAME", "", "Unable to find FILENAME in NAMES"},
      {"no ORDER.SIZE", "NAME.OFFSET=1\nNAME.SIZE=2\nORDER.OFFSET=3\n", "Unable to find ORDER.SIZE in NAMES"},
      {"offset before size", "NAME.SIZE=2\n", "Unable to find NAME.OFFSET in NAMES"},
      {"fields in list order", "ORDER.OFFSET=3\nORDER.SIZE=3\nNAME.OFFSET=1\n", "Unable to find NAME.SIZE in NAMES"},
      {"negative offset", "NAME.OFFSET=-1\nNAME.SIZE=2\n",
       "Invalid value -1 of NAME.OFFSET in NAMES: it must not be negative"},
      {"negative size", "NAME.OFFSET=0\nNAME.SIZE=-2\n", "Invalid value -2 of NAME.SIZE in NAMES: it must be 0 to 79"},
      {"size above 79", "NAME.OFFSET=0\nNAME.SIZE=80\n", "Invalid value 80 of NAME.SIZE in NAMES: it must be 0 to 79"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    // Without FILENAME the file holds the field keys alone.
    std::string path = c.body.empty() ? dir.write("names.txt", "NAME.OFFSET=1\n") : names(c.body);
    int offset[2], len[2];
    EXPECT_EQ(KW_open_names(path.c_str(), const_cast<char **>(kTwoFields), offset, len), nullptr);
    std::string expected = c.message;
    // The first match is the placeholder, since the key names have a dot after "NAME".
    expected.replace(expected.find("NAMES"), 5, path);
    // Comparing the whole list also shows that one fault gives one message.
    EXPECT_EQ(sink.texts('E'), std::vector<std::string>{expected}) << sink.dump();
  }
}

TEST_F(OpenNames, AFileTheParserRejectsGivesNullWithoutAMessageOfItsOwn) {
  // The bad line is the third of the file, behind FILENAME and the offset, hence ":3:" in the
  // expected message.
  std::string path = names("NAME.OFFSET = 1\nthis is no key line\n");
  int offset[2], len[2];
  EXPECT_EQ(KW_open_names(path.c_str(), const_cast<char **>(kTwoFields), offset, len), nullptr);
  // The single error is the parser's; the opener adds none.
  ASSERT_EQ(sink.texts('E').size(), 1u) << sink.dump();
  EXPECT_NE(sink.texts('E')[0].find(path + ":3:"), std::string::npos) << sink.dump();
}

TEST_F(OpenNames, AMissingDataFileIsReportedWithTheSystemMessage) {
  // The blank in the name must survive into the path and the message.
  std::string missing = dir.path() + "/no such data.txt";
  std::string path = names("NAME.OFFSET=1\nNAME.SIZE=2\nORDER.OFFSET=3\nORDER.SIZE=4\n", missing);
  int offset[2], len[2];
  EXPECT_EQ(KW_open_names(path.c_str(), const_cast<char **>(kTwoFields), offset, len), nullptr);
  // Two messages in this order: first the path, then the system's reason.
  std::vector<std::string> expected = {"Failed to open " + missing, std::string("System message: ") + strerror(ENOENT)};
  EXPECT_EQ(sink.texts('E'), expected) << sink.dump();
}

TEST_F(OpenNames, LongFilenamesAndEnvironmentReferencesWork) {
  // A directory path far longer than a card or a message buffer.
  std::string deep = dir.path();
  // Adds six components of 201 characters with their slashes, 1206 in all. The length is spread
  // out because file systems commonly limit a single name to 255 bytes.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  // Starts with a slash, so it can follow the variable reference directly.
  std::string rel = deep.substr(dir.path().size());
  {
    FILE *fp = std::fopen((deep + "/data.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fputs("deep line\n", fp);
    std::fclose(fp);
  }
  setenv("KWT_NAMES_ROOT", dir.path().c_str(), 1);
  // The same file reached in two ways: by its full path, and through a variable that stands for
  // the first part of it.
  for (const std::string &filename : {deep + "/data.txt", "${KWT_NAMES_ROOT}" + rel + "/data.txt"}) {
    SCOPED_TRACE(filename.substr(0, 40));
    std::string path = names("", filename);
    const char *none[] = {nullptr};
    // Null tables are accepted here because an empty field list has nothing to store in them.
    FILE *fp = KW_open_names(path.c_str(), const_cast<char **>(none), nullptr, nullptr);
    ASSERT_NE(fp, nullptr) << sink.dump();
    EXPECT_EQ(first_line(fp), "deep line\n");
    std::fclose(fp);
  }
  // The failure message carries the whole path.
  sink.clear();
  std::string missing = deep + "/missing.txt";
  std::string path = names("", missing);
  const char *none[] = {nullptr};
  EXPECT_EQ(KW_open_names(path.c_str(), const_cast<char **>(none), nullptr, nullptr), nullptr);
  EXPECT_TRUE(sink.has_exact('E', "Failed to open " + missing)) << sink.dump();
}

// Text is cut as it stands, without trimming: columns 0 to 4 of "  AB  " give "  AB ". A size that
// runs past the end gives what is left, and an offset at or behind the end gives an empty field.
TEST(FixedColumns, FieldsAreCutByOffsetAndSize) {
  struct Case {
    const char *line;
    int offset, size;
    const char *field;
  } cases[] = {
      {"ABC DEF", 0, 3, "ABC"},   {"ABC DEF", 4, 10, "DEF"},  {"ABC DEF", 2, 0, ""},
      {"ABC DEF", 7, 3, ""},      {"ABC DEF", 30, 3, ""},     {"  AB  ", 0, 5, "  AB "},
      {"AB\tCD\n", 1, 79, "B\tCD\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " @" + std::to_string(c.offset) + "+" + std::to_string(c.size));
    char field[kw::text::kFieldSize + 1];
    // Leaves no zero byte in the buffer, so a missing terminator would spoil the comparison.
    std::memset(field, 'z', sizeof field);
    kw::text::cut_field(c.line, std::strlen(c.line), c.offset, c.size, field);
    EXPECT_STREQ(field, c.field);
  }
}

}  // namespace
