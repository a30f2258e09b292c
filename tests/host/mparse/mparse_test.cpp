// The resource-file parser and the path-expanding file opener.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "mparse.h"
#include "support/message_sink.h"
#include "support/store_fixture.h"

namespace {

struct Parsed {
  MPARSE obj = nullptr;
  MPARSE_SEARCH ctx = nullptr;
  int rc = -1;
  Parsed(const std::string &path) { rc = MPARSE_init_c(path.c_str(), "=", "!", &obj, &ctx); }
  ~Parsed() {
    if (rc == 0) MPARSE_end(&obj, &ctx);
  }
};

TEST(Mparse, LooksUpValuesCommentsAndLines) {
  kwtest::TempDir dir;
  std::string path = dir.write("names.txt",
                               "! a names file\n"
                               "\n"
                               "   FILENAME   =   ${DATA}/defs file.txt   ! where the data is\n"
                               "NAME.OFFSET=12\n"
                               "NAME.SIZE = 8\n"
                               "\t  \n"
                               "NAME.SIZE = -3 ! given again\n"
                               "EMPTY =\n"
                               "eq = a=b\n"
                               "last = no newline");
  Parsed p(path);
  ASSERT_EQ(p.rc, 0);

  struct Case {
    const char *key;
    const char *value;  // null: not found
    const char *comment;
    int line;
  } cases[] = {
      {"FILENAME", "${DATA}/defs file.txt", "where the data is", 3},
      {"NAME.OFFSET", "12", "", 4},
      {"NAME.SIZE", "-3", "given again", 7},
      {"EMPTY", "", "", 8},
      {"eq", "a=b", "", 9},
      {"last", "no newline", "", 10},
      {"filename", nullptr, "", 0},
      {"NAME.OFFSET ", nullptr, "", 0},
      {"", nullptr, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    char value[MPARSE_VALUE_SIZE] = "untouched";
    char comment[MPARSE_COMMENT_SIZE] = "";
    int recnum = 0;
    int rc = MPARSE_get_value_c(&p.obj, c.key, value, comment, &recnum);
    if (c.value == nullptr) {
      EXPECT_NE(rc, 0);
      EXPECT_STREQ(value, "untouched");
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(value, c.value);
    EXPECT_STREQ(comment, c.comment);
    EXPECT_EQ(recnum, c.line);
  }

  int n = 99;
  EXPECT_EQ(MPARSE_get_i4value_c(&p.obj, "NAME.OFFSET", &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(MPARSE_get_i4value_c(&p.obj, "NAME.SIZE", &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, -3);
  EXPECT_NE(MPARSE_get_i4value_c(&p.obj, "NOPE", &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, -3);
}

TEST(Mparse, TextWhereAnIntIsAskedIsReportedWithItsLine) {
  kwtest::RecordingSink sink;
  kwtest::TempDir dir;
  std::string path = dir.write("names.txt", "A = 1\nFILENAME = data.txt\n");
  Parsed p(path);
  ASSERT_EQ(p.rc, 0);
  int n = 7;
  EXPECT_NE(MPARSE_get_i4value_c(&p.obj, "FILENAME", &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, 7);
  EXPECT_TRUE(sink.has('E', path + ":2:")) << sink.dump();
}

TEST(Mparse, LongValuesAndComments) {
  kwtest::TempDir dir;
  std::string longest(MPARSE_VALUE_SIZE - 1, 'v');
  std::string long_comment(300, 'c');
  std::string path = dir.write("names.txt", "K = " + longest + " !" + long_comment + "\n");
  Parsed p(path);
  ASSERT_EQ(p.rc, 0);
  std::vector<char> value(MPARSE_VALUE_SIZE + 8, 'z');
  char comment[MPARSE_COMMENT_SIZE + 8];
  std::fill(std::begin(comment), std::end(comment), 'z');
  ASSERT_EQ(MPARSE_get_value_c(&p.obj, "K", value.data(), comment, nullptr), 0);
  EXPECT_EQ(std::string(value.data()), longest);
  EXPECT_EQ(std::string(comment), std::string(MPARSE_COMMENT_SIZE - 1, 'c'));
  EXPECT_EQ(comment[MPARSE_COMMENT_SIZE], 'z');
}

TEST(Mparse, BadFilesFailWithFileAndLine) {
  struct Case {
    const char *name;
    std::string text;
    int line;  // 0: the message names the file only
  } cases[] = {
      {"no separator", "A = 1\nJUST A WORD\n", 2},
      {"no key", "\n = 5\n", 2},
      {"trailing junk after int", "A.OFFSET = 12x\n", 1},
      {"int out of range", "! c\nA.SIZE = 99999999999\n", 2},
      {"sign without digits is text", "A = -\nB = 1 2\n", 2},
      {"value too long", "FILENAME = " + std::string(MPARSE_VALUE_SIZE, 'p') + "\n", 1},
      {"a NUL byte in a comment", std::string("A = 1\n! a comment\0 that goes on\nFILENAME = data\n", 48), 2},
      {"a NUL byte in a value", std::string("FILENAME = da\0ta\nA.OFFSET = 1\n", 30), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kwtest::RecordingSink sink;
    kwtest::TempDir dir;
    std::string path = dir.write("bad.txt", c.text);
    MPARSE obj = reinterpret_cast<MPARSE>(1);
    MPARSE_SEARCH ctx = reinterpret_cast<MPARSE_SEARCH>(1);
    EXPECT_NE(MPARSE_init_c(path.c_str(), "=", "!", &obj, &ctx), 0);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(sink.has('E', path + ":" + std::to_string(c.line) + ":")) << sink.dump();
  }

  kwtest::RecordingSink sink;
  kwtest::TempDir dir;
  std::string missing = dir.path() + "/missing.txt";
  MPARSE obj;
  MPARSE_SEARCH ctx;
  EXPECT_NE(MPARSE_init_c(missing.c_str(), "=", "!", &obj, &ctx), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(sink.has('E', missing)) << sink.dump();
}

TEST(Mparse, EndClearsBothHandles) {
  kwtest::TempDir dir;
  std::string path = dir.write("n.txt", "A = 1\n");
  MPARSE obj;
  MPARSE_SEARCH ctx;
  ASSERT_EQ(MPARSE_init_c(path.c_str(), "=", "!", &obj, &ctx), 0);
  MPARSE_end(&obj, &ctx);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(ctx, nullptr);
  char value[MPARSE_VALUE_SIZE];
  EXPECT_NE(MPARSE_get_value_c(&obj, "A", value, nullptr, nullptr), 0);
}

TEST(StretchFopen, ExpandsEnvironmentReferences) {
  kwtest::TempDir dir;
  dir.write("data.txt", "hello\n");
  dir.write("$odd.txt", "dollar\n");
  setenv("KWT_DIR", dir.path().c_str(), 1);
  setenv("KWT_FILE", "data", 1);
  setenv("KWT_EMPTY", "", 1);
  unsetenv("KWT_UNDEFINED");

  struct Case {
    std::string path;
    const char *content;  // null: the open fails
    int err;
    const char *message;  // part of the "E" message, or null for none
  } cases[] = {
      {dir.path() + "/data.txt", "hello\n", 0, nullptr},
      {"$KWT_DIR/data.txt", "hello\n", 0, nullptr},
      {"${KWT_DIR}/${KWT_FILE}.txt", "hello\n", 0, nullptr},
      {"${KWT_DIR}$KWT_EMPTY/data.txt", "hello\n", 0, nullptr},
      {"$KWT_DIR/$odd.txt", nullptr, ENOENT, "odd"},
      {"${KWT_DIR}/$.txt", nullptr, ENOENT, nullptr},
      {dir.path() + "/$", nullptr, ENOENT, nullptr},
      {"$KWT_UNDEFINED/data.txt", nullptr, ENOENT, "KWT_UNDEFINED"},
      {"${KWT_UNDEFINED}", nullptr, ENOENT, "KWT_UNDEFINED"},
      {"${KWT_DIR/data.txt", nullptr, EINVAL, "${KWT_DIR/data.txt"},
      {"$KWT_DIR/none.txt", nullptr, ENOENT, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    kwtest::RecordingSink sink;
    errno = 0;
    FILE *fp = OSFILE_stretch_fopen(c.path.c_str(), "r");
    if (c.content == nullptr) {
      EXPECT_EQ(fp, nullptr);
      EXPECT_EQ(errno, c.err);
    } else {
      ASSERT_NE(fp, nullptr);
      char buf[64] = "";
      ASSERT_NE(std::fgets(buf, sizeof buf, fp), nullptr);
      EXPECT_STREQ(buf, c.content);
      std::fclose(fp);
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(sink.has('E', c.message)) << sink.dump();
    } else {
      EXPECT_TRUE(sink.texts('E').empty()) << sink.dump();
    }
  }
}

}  // namespace
