// Group values: getters, setters, range tests, temporary names, group copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kw_public.h"
#include "support/store_fixture.h"

namespace {

using kwtest::StoreTest;

// Checks how values, qualities and raw values are written to and read from the group records of a
// keyword, and what is reported when an argument is out of range. The table holds four entries,
// the blank one at index 0 and AAA, BBB and CCC at 1 to 3, so index 4 is the first invalid one.
// Setters create missing records, while reads of a value without a record give the entry's
// default. Tests look at both the results and the messages in the sink, whose severity follows the
// global error level.
class ValuesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    make_table({"AAA", "BBB", "CCC"});
    // Building the table may report messages of its own, and several tests require that there are
    // none or count them exactly.
    sink.clear();
  }
  // The result code is dropped, so a default and a stored value look alike here; tests that need
  // to tell them apart call the getter themselves.
  std::string value_of(int index, int group) {
    char buf[KW_VALUE_SIZE];
    KW_get_value(index, group, buf);
    return buf;
  }
};

TEST_F(ValuesTest, ReadsFallBackToTheDefault) {
  char buf[KW_VALUE_SIZE] = "x";
  EXPECT_EQ(KW_get_value(0, 0, buf), 1);
  EXPECT_STREQ(buf, " ");
  EXPECT_EQ(KW_get_value(2, 5, buf), 1);
  EXPECT_STREQ(buf, "d_BBB");
  KW_set_value(2, 5, "12.5");
  double d = 0;
  float f = 0;
  EXPECT_EQ(KW_get_double(2, 5, &d), 1);
  EXPECT_DOUBLE_EQ(d, 12.5);
  EXPECT_EQ(KW_get_float(2, 5, &f), 1);
  EXPECT_FLOAT_EQ(f, 12.5f);
  EXPECT_EQ(KW_get_double(2, 6, &d), 1);  // default "d_BBB" converts to 0
  EXPECT_DOUBLE_EQ(d, 0.0);
}

// Index 0 can be read but not written, which keeps the blank entry without records. Group 400 is
// one past the highest valid group and index 4 one past the last entry; unlike the getters, the
// setters report nothing.
TEST_F(ValuesTest, SettersIgnoreOutOfRangeArgumentsSilently) {
  KW_set_value(0, 0, "v");
  KW_set_value(1, 400, "v");
  KW_set_value(4, 0, "v");
  KW_set_raw(0, 0, 1);
  KW_set_quality(1, 400, 1);
  KW_set_double(-1, 0, 1.0);
  EXPECT_EQ(KW_array[0].group_vals, nullptr);
  EXPECT_EQ(KW_array[1].group_vals, nullptr);
  EXPECT_TRUE(sink.messages().empty()) << sink.dump();
}

// The range test has no lower bound for groups here, and the sign counts: -3 and 3 are different
// records.
TEST_F(ValuesTest, NegativeGroupNumbersAreStoredLikeOthers) {
  KW_set_value(1, -3, "neg");
  EXPECT_EQ(value_of(1, -3), "neg");
  EXPECT_EQ(value_of(1, 3), "d_AAA");
}

// On a bad index or group the value getters also overwrite the output, with an empty string or 0,
// whereas KW_get_quality leaves it as it was. The level set last decides whether the same text
// arrives as 'E' or 'W'.
TEST_F(ValuesTest, GettersReportOutOfRangeAtTheSetting) {
  struct Case {
    const char *level;
    char severity;
  } cases[] = {{"E", 'E'}, {"W", 'W'}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.level);
    KW_set_err_msg_level(c.level);
    sink.clear();
    char buf[KW_VALUE_SIZE] = "x";
    EXPECT_EQ(KW_get_value(1, 400, buf), -1);
    EXPECT_STREQ(buf, "");
    double d = 7;
    EXPECT_EQ(KW_get_double(9, 0, &d), -1);
    EXPECT_EQ(d, 0.0);
    float f = 7;
    EXPECT_EQ(KW_get_float(9, 0, &f), -1);
    EXPECT_EQ(f, 0.0f);
    int q = 7;
    EXPECT_EQ(KW_get_quality(-1, 0, &q), -1);
    EXPECT_EQ(q, 7);
    EXPECT_TRUE(sink.has_exact(c.severity, "KW_get_value: index 1 or group 400 is out of range. 4 keywords"));
    // Two, because KW_get_float reports its failure under the name KW_get_double.
    EXPECT_EQ(sink.count(c.severity, "KW_get_double: index 9 or group 0 is out of range. 4 keywords"), 2);
    EXPECT_TRUE(sink.has_exact(c.severity, "KW_get_quality: index -1 or group 0 is out of range. 4 keywords"));
  }
}

// A record holds 99 characters and the terminating NUL. Exactly 99 are stored silently; the 100th
// is dropped with a warning that quotes both the full and the stored text.
TEST_F(ValuesTest, ValueLengthRule) {
  std::string v99(99, 'a');
  KW_set_value(1, 0, v99.c_str());
  EXPECT_EQ(value_of(1, 0), v99);
  EXPECT_TRUE(sink.messages().empty());

  std::string v100 = v99 + "b";
  KW_set_value(1, 0, v100.c_str());
  EXPECT_EQ(value_of(1, 0), v99);
  EXPECT_TRUE(sink.has_exact('W', "KW_set_value: Maximum keyword length exceeded; value |" + v100 +
                                       "| truncated to |" + v99 + "|\n"))
      << sink.dump();

  // The warning quotes a value of up to 255 characters whole, a longer one by its first
  // 255 and the count of the rest.
  struct Case {
    std::size_t length;
    const char *left_out;  // what follows the quoted characters
  } cases[] = {
      {255, ""},
      {256, "... (1 of its characters not shown)"},
      {1000000, "... (999745 of its characters not shown)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    sink.clear();
    // Each value begins with the same 99 characters, so the stored text is v99 whatever the
    // length, and only the quoted part differs. For 1000000 characters, 1000000 - 255 = 999745 are
    // left out.
    const std::string value = v99 + std::string(c.length - 99, 'c');
    KW_set_value(1, 0, value.c_str());
    EXPECT_EQ(value_of(1, 0), v99);
    EXPECT_EQ(sink.texts('W'), std::vector<std::string>{"KW_set_value: Maximum keyword length exceeded; value |" +
                                                        value.substr(0, 255) + "|" + c.left_out + " truncated to |" +
                                                        v99 + "|\n"});
  }
}

// Both setters write six decimals, so 2.5e-7 becomes 0.000000; the float setter also pads on the
// left to 20 characters. A double changes to exponent form when its fixed text is too long: -1e120
// would need a sign, 121 digits, a point and six decimals, 129 characters in all.
TEST_F(ValuesTest, NumberFormats) {
  struct Case {
    bool is_float;
    double number;
    const char *text;
  } cases[] = {
      {false, 1.5, "1.500000"},
      {true, 1.5, "            1.500000"},
      {false, 2.5e-7, "0.000000"},
      {false, -1e13, "-10000000000000.000000"},
      {true, 1048576.0, "      1048576.000000"},
      {false, 1e300, "1.000000E+300"},  // its fixed-point text would not fit 99 characters
      {false, -1e120, "-1.000000E+120"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.is_float) {
      KW_set_float(1, 2, static_cast<float>(c.number));
    } else {
      KW_set_double(1, 2, c.number);
    }
    EXPECT_EQ(value_of(1, 2), c.text);
  }
}

// Without a record both getters return -1, but KW_get_quality sets its output to 0 and stays
// silent, while KW_get_raw leaves the output alone and reports an error.
TEST_F(ValuesTest, QualityAndRawValueWithoutRecord) {
  int q = 5;
  EXPECT_EQ(KW_get_quality(1, 1, &q), -1);
  EXPECT_EQ(q, 0);
  EXPECT_TRUE(sink.messages().empty());

  int raw = 5;
  EXPECT_EQ(KW_get_raw(1, 1, &raw), -1);
  EXPECT_EQ(raw, 5);
  EXPECT_TRUE(sink.has_exact('E', "KW_get_raw: group 1 was not found for AAA"));
  EXPECT_EQ(KW_get_raw(1, 400, &raw), -1);
  EXPECT_TRUE(sink.has_exact('E', "KW_get_raw: index 1 or group 400 is out of range. 4 keywords"));

  KW_set_raw(1, 1, -17);
  KW_set_quality(1, 1, 3);
  EXPECT_EQ(KW_get_raw(1, 1, &raw), 1);
  EXPECT_EQ(raw, -17);
  EXPECT_EQ(KW_get_quality(1, 1, &q), 1);
  EXPECT_EQ(q, 3);
}

TEST_F(ValuesTest, GetKwTestsOnlyTheIndex) {
  char name[KW_KEYWORD_SIZE] = "x";
  char buf[KW_VALUE_SIZE] = "x";
  // Group 500 does not make the call fail: the name is copied, and the value lookup reports the
  // group and empties the buffer. Callers can't take a result of 1 as proof of a valid group.
  EXPECT_EQ(KW_get_kw(2, 500, name, buf), 1);
  EXPECT_STREQ(name, "BBB");
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(sink.has_exact('E', "KW_get_value: index 2 or group 500 is out of range. 4 keywords"));

  std::strcpy(name, "x");
  EXPECT_EQ(KW_get_kw(4, 0, name, buf), -1);
  EXPECT_STREQ(name, "x");
  EXPECT_TRUE(sink.has_exact('E', "KW_get_kw: index 4 is out of range. 4 keywords"));
}

// The result is the highest group number that holds a value, not a count of groups. Group 9 has a
// record but an empty value, so 7 wins; 0 stands for no values and -1 for a bad index.
TEST_F(ValuesTest, HighestGroupWithValue) {
  KW_set_value(1, 5, "a");
  KW_set_value(1, 7, "b");
  KW_get_group(1, 9);
  KW_set_value(1, -20, "c");
  EXPECT_EQ(KW_get_ngroups(1), 7);
  EXPECT_EQ(KW_get_ngroups(2), 0);
  EXPECT_EQ(KW_get_ngroups(4), -1);
  EXPECT_EQ(KW_get_ngroups(-1), -1);
}

TEST_F(ValuesTest, QualityWindowReachesNeighboursOfTheSameName) {
  make_table(std::vector<std::string>(12, "DUP"));
  KW_set_quality(7, 0, 4);  // window 2..11
  for (int i = 1; i <= 12; ++i) {
    int q = -1;
    int result = KW_get_quality(i, 0, &q);
    SCOPED_TRACE(i);
    if (i >= 2 && i <= 11) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(q, 4);
    } else {
      EXPECT_EQ(result, -1);
    }
  }
  KW_reset_values();
  // Five entries before index 3 would start at -2. The window begins at 1 instead and keeps its
  // ten entries, so it ends at 10 rather than 7.
  KW_set_quality(3, 1, 2);  // window 1..10
  int q = 0;
  EXPECT_EQ(KW_get_quality(1, 1, &q), 1);
  EXPECT_EQ(KW_get_quality(10, 1, &q), 1);
  EXPECT_EQ(KW_get_quality(11, 1, &q), -1);
}

// Entries 1 and 3 lie within the window around 2, but only those that share its keyword receive
// the quality.
TEST_F(ValuesTest, QualityWindowLeavesOtherNamesAlone) {
  KW_set_quality(2, 0, 1);
  int q = 0;
  EXPECT_EQ(KW_get_quality(1, 0, &q), -1);
  EXPECT_EQ(KW_get_quality(3, 0, &q), -1);
  EXPECT_EQ(KW_get_quality(2, 0, &q), 1);
}

TEST_F(ValuesTest, SetValueSafeAddsTemporaryNamesAndRefusesOthers) {
  // This has to be a writable array, since a refused name makes the call empty the caller's value.
  char v[KW_VALUE_SIZE] = "v";
  KW_set_value_safe("t_new", 2, v);
  int index = KW_access_kw("t_new");
  ASSERT_EQ(index, 4);
  EXPECT_EQ(value_of(index, 2), "v");
  // Adding a keyword gives it an empty record for group 0, so the record for group 2 comes second
  // in the chain.
  const KW_GROUP_STRUCT *first = KW_array[index].group_vals;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->group_number, 0);
  EXPECT_STREQ(first->value_string, "");

  KW_set_value_safe("AAA", 1, v);
  EXPECT_EQ(value_of(1, 1), "v");

  KW_set_err_msg_level("W");
  KW_set_value_safe("NOPE", 1, v);
  EXPECT_STREQ(v, "");
  EXPECT_TRUE(sink.has_exact('W', "KW_set_value_safe: Keyword NOPE does not exist\n")) << sink.dump();
  EXPECT_EQ(KW_num_keywords, 5);
}

TEST_F(ValuesTest, CopyGroup) {
  KW_set_value(1, 1, "one");
  KW_set_quality(1, 1, 1);
  KW_set_raw(1, 1, 42);
  KW_set_raw(2, 2, 8);
  EXPECT_EQ(KW_copy_group(1, 2), 1);
  EXPECT_EQ(value_of(1, 2), "one");
  // The record made by KW_set_raw had an empty value. BBB has nothing in group 1, so the copy
  // reads its default and stores that text in group 2.
  EXPECT_EQ(value_of(2, 2), "d_BBB");
  int q = -1, raw = -1;
  EXPECT_EQ(KW_get_quality(1, 2, &q), 1);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(KW_get_quality(2, 2, &q), 1);
  EXPECT_EQ(q, 0);
  EXPECT_EQ(KW_get_raw(1, 2, &raw), 1);
  EXPECT_EQ(raw, 0);  // raw values are not copied
  EXPECT_EQ(KW_get_raw(2, 2, &raw), 1);
  EXPECT_EQ(raw, 8);
  EXPECT_EQ(KW_array[0].group_vals, nullptr);

  KW_reset_values();
  // Copying a group onto itself succeeds without creating records, which a real copy would do for
  // each keyword.
  EXPECT_EQ(KW_copy_group(2, 2), 1);
  EXPECT_EQ(KW_array[1].group_vals, nullptr);
  // Negative groups can be stored, but a copy refuses them as source.
  EXPECT_EQ(KW_copy_group(-1, 3), -1);
  EXPECT_EQ(KW_copy_group(3, 400), -1);
  EXPECT_TRUE(sink.has_exact('E', "KW_copy_group: groups -1, 3 are out of range."));
  EXPECT_TRUE(sink.has_exact('E', "KW_copy_group: groups 3, 400 are out of range."));
}

// Only the first letter of the level is kept, and it must be a capital. A refused level leaves the
// earlier one in force, and the refusal is reported as 'E' even while the level is W.
TEST_F(ValuesTest, ErrorLevelSetting) {
  KW_set_err_msg_level("Warn");
  EXPECT_STREQ(KW_err_msg_level, "W");
  KW_set_err_msg_level("warn");
  EXPECT_STREQ(KW_err_msg_level, "W");
  EXPECT_TRUE(sink.has_exact('E', "KW_set_err_msg_level: Invalid MSGRPT level: warn; use E or W"));
  KW_set_err_msg_level("Error");
  EXPECT_STREQ(KW_err_msg_level, "E");
}

}  // namespace
