// Numeric values as CFITSIO, astropy and Fortran programs write them, through the
// store and the header card writer: the exact cards, and the values CFITSIO reads
// back from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/real_writers.h"
#include "support/writer_fixture.h"

namespace {

using kwtest::card80;
using kwtest::WrittenValue;

std::vector<WrittenValue> real_values() {
  std::vector<WrittenValue> values = kwtest::cfitsio_values();
  for (WrittenValue &v : kwtest::astropy_values(KW_PYTHON3)) values.push_back(v);
  values.push_back({"FORTRAN", KW_TYPE_REAL8, kwtest::fortran_d(-1601185.365, 17), true, -1601185.365,
                    "Fortran D24.17 of -1601185.365"});
  values.push_back({"FORTRANR", KW_TYPE_REAL4, kwtest::fortran_d(226.0, 8), true, 226.0, "Fortran D15.8 of 226"});
  return values;
}

class RealValuesTest : public kwtest::WriterTest {};

TEST_F(RealValuesTest, TheWritersGiveTheLongForms) {
  // The forms this test is about, as the writers made them.
  std::vector<std::string> texts;
  for (const WrittenValue &v : real_values()) texts.push_back(v.text);
  for (const char *form : {"2.260000000000000E+02", "-1.601185365000000E+06", "-0.16011853650000000D+07",
                           "10000000000000000000000000", "1.2345678901234E-100", "-9223372036854775807"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), form), texts.end()) << form;
  }
}

TEST_F(RealValuesTest, EveryValueIsWrittenWholeAndReadsBackTheSame) {
  const std::vector<WrittenValue> values = real_values();
  std::vector<std::string> names;
  for (const WrittenValue &v : values) names.push_back(v.key);
  std::sort(names.begin(), names.end());
  make_table(names);
  const std::string comment = "a comment long enough to be cut at column 80 in the longer cards";
  for (const WrittenValue &v : values) {
    add("PRI", v.key.c_str(), v.datatype, KW_REQUIRED, "", comment.c_str());
    set(v.key.c_str(), 0, v.text.c_str());
  }
  ASSERT_EQ(KW_write_keywords(1, "PRI", 0), 1);
  ASSERT_EQ(fits.cards.size(), values.size());
  EXPECT_TRUE(sink.texts('W').empty()) << sink.dump();

  for (std::size_t i = 0; i < values.size(); ++i) {
    const WrittenValue &v = values[i];
    const std::string name = v.key + std::string(8 - v.key.size(), ' ') + "= ";
    // Up to 20 characters: right-justified in columns 11 to 30, as ever. Longer: from
    // column 11, then as much of " / " and the comment as fits.
    const std::string expected =
        v.text.size() <= 20 ? (name + std::string(20 - v.text.size(), ' ') + v.text + " / " + comment).substr(0, 80)
                            : card80((name + v.text + " / " + comment).substr(0, 80));
    EXPECT_EQ(fits.cards[i], expected) << v.source;

    std::string text;
    double number = 0.0;
    ASSERT_TRUE(kwtest::read_back(fits.cards, v.key, text, number)) << v.source << "\n" << fits.cards[i];
    EXPECT_EQ(text, v.text) << v.source;
    if (v.real) {
      EXPECT_EQ(number, v.number) << v.source << ": " << v.text;
    }
  }
}

}  // namespace
