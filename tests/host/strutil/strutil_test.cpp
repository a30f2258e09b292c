// String utilities as the loaders and the card writer use them.
#include <gtest/gtest.h>

#include <algorithm>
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

// Lines with many equal tails, short lines and bytes above 0x7f, sorted both ways,
// against a plain stable sort that compares the tails with strcmp at each step: the
// same order, equal tails in their first order.
TEST(StrutilTest, SortTableGivesTheOrderOfAPlainStableSort) {
  std::vector<std::string> lines;
  unsigned state = 12345;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 3000; ++i) {
    std::string line = "L" + std::to_string(i % 7);
    int extra = static_cast<int>(next() % 6);
    for (int k = 0; k < extra; ++k) line += "AB \xe9"[next() % 4];
    line += "\n";
    lines.push_back(line);
  }
  for (int column : {0, 2, 3, 40}) {
    for (int flag : {1, 0}) {
      std::vector<char *> table, expected;
      for (std::string &l : lines) table.push_back(l.data());
      expected = table;
      auto tail = [column](const char *line) {
        return std::strlen(line) > static_cast<std::size_t>(column) ? line + column : "";
      };
      std::stable_sort(expected.begin(), expected.end(), [&](const char *a, const char *b) {
        int c = std::strcmp(tail(a), tail(b));
        return flag == 1 ? c < 0 : c > 0;
      });
      STR_sort_table(table.data(), static_cast<int>(table.size()), column, flag);
      EXPECT_EQ(table, expected) << "column " << column << ", flag " << flag;
    }
  }
}

TEST(StrutilTest, UpperInPlace) {
  char text[] = "end o'hara 1e5";
  STR_upper_c(text, text);
  EXPECT_STREQ(text, "END O'HARA 1E5");
}

}  // namespace
