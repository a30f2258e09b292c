// String utilities as the loaders and the card writer use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "strutil.h"

namespace {

TEST(StrutilTest, TruncateRemovesTrailingBlanksOnly) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"ABC   ", "ABC"}, {"   ", ""}, {"", ""}, {" A B ", " A B"}, {"ABC  \n", "ABC  \n"}, {"A\t ", "A\t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[32];
    STR_truncate(out, c.in, " ");
    EXPECT_STREQ(out, c.out);
    char same[32];
    std::strcpy(same, c.in);
    STR_truncate(same, same, " ");
    EXPECT_STREQ(same, c.out);
  }
}

TEST(StrutilTest, ConcatJoinsUpToTheEmptyString) {
  char out[40];
  EXPECT_EQ(STR_concat_c(out, "NAME", ".OFFSET", ""), out);
  EXPECT_STREQ(out, "NAME.OFFSET");
  STR_concat_c(out, "or ", "instrument = @iname", "19", "", "ignored");
  EXPECT_STREQ(out, "or instrument = @iname19");
  char small[8];
  STR_concat_n(small, sizeof small, "iname", "12345", "");
  EXPECT_STREQ(small, "iname12");
}

TEST(StrutilTest, SkipBlankMovesPastBlanks) {
  char line[] = ", frame   12";
  char *p = line + 7;
  STR_skip_blank(&p);
  EXPECT_STREQ(p, "12");
  char *q = line;
  STR_skip_blank(&q);
  EXPECT_EQ(q, line);
}

TEST(StrutilTest, SortTableOrdersByTheColumnOnward) {
  std::vector<std::string> lines = {"X1 BBB  r\n", "X2 AB   r\n", "X3 ABC  r\n", "X4\n", "X5 AB   q\n"};
  std::vector<char *> table;
  for (std::string &l : lines) table.push_back(l.data());
  STR_sort_table(table.data(), static_cast<int>(table.size()), 3, 1);
  std::vector<std::string> got(table.begin(), table.end());
  // A line shorter than the column sorts first; the blank after a short name sorts
  // before any character a longer name goes on with.
  EXPECT_EQ(got, (std::vector<std::string>{"X4\n", "X5 AB   q\n", "X2 AB   r\n", "X3 ABC  r\n", "X1 BBB  r\n"}));
  STR_sort_table(table.data(), 0, 3, 1);
  STR_sort_table(table.data(), static_cast<int>(table.size()), 0, 0);
  EXPECT_STREQ(table[0], "X5 AB   q\n");
}

TEST(StrutilTest, UpperInPlace) {
  char text[] = "end o'hara 1e5";
  STR_upper_c(text, text);
  EXPECT_STREQ(text, "END O'HARA 1E5");
}

}  // namespace
