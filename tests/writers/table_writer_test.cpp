// The table writer through the keyword store and a recording FITS layer: the column
// cards, the packed row bytes and the failure paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/writer_fixture.h"
#include "writers/cards.h"

namespace {

using Cards = std::vector<std::string>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Bytes = std::vector<unsigned char>;

template <class T>
void put(Bytes &bytes, T value) {
  unsigned char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

class TableWriterTest : public kwtest::WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    make_table({"DEC", "FLAG", "NAME", "NCOMBINE", "RA"});
  }
  // A layout "COLS" of `n` integer columns C1..Cn (not in the table).
  void columns(int n) {
    for (int i = 1; i <= n; ++i) add("COLS", ("C" + std::to_string(i)).c_str(), KW_TYPE_INTEGER, 0, "", "c u d");
  }
};

TEST_F(TableWriterTest, WritesTheColumnCardsThenEnd) {
  add("TAB", "RA", KW_TYPE_REAL8, 0, "", "RA deg right  ascension");
  add("TAB", "FLAG", KW_TYPE_LOGICAL, 0, "", "FLAG _ quality flag");
  add("TAB", "DEC", KW_TYPE_REAL4, 0, "", "DEC __ declination");
  EXPECT_EQ(KW_tform_keywords(3, "TAB"), 1);
  EXPECT_EQ(fits.cards, (Cards{
                            "TTYPE1  = 'RA                ' / right  ascension",
                            "TUNIT1  = 'deg               ' / units for RA",
                            "TFORM1  = 'D                 ' / double precision",
                            "TTYPE2  = 'FLAG              ' / quality flag",
                            "TFORM2  = 'J                 ' / integer value",
                            "TTYPE3  = 'DEC               ' / declination",
                            "TUNIT3  = '__                ' / units for DEC",
                            "TFORM3  = 'E                 ' / floating point",
                            "END",
                        }));
  EXPECT_EQ(fits.handles, std::vector<FITS_ID>(9, 3));
}

TEST_F(TableWriterTest, TagsColumns10And100) {
  columns(100);
  EXPECT_EQ(KW_tform_keywords(1, "COLS"), 1);
  ASSERT_EQ(fits.cards.size(), 301u);
  EXPECT_EQ(fits.cards[0].substr(0, 10), "TTYPE1  = ");
  EXPECT_EQ(fits.cards[27].substr(0, 10), "TTYPE10 = ");
  EXPECT_EQ(fits.cards[28].substr(0, 10), "TUNIT10 = ");
  EXPECT_EQ(fits.cards[297].substr(0, 10), "TTYPE100= ");
  EXPECT_EQ(fits.cards[299].substr(0, 10), "TFORM100= ");
  EXPECT_EQ(fits.cards[300], "END");
}

TEST_F(TableWriterTest, RefusesMoreThan999Columns) {
  columns(1000);
  EXPECT_EQ(KW_tform_keywords(1, "COLS"), -1);
  EXPECT_EQ(KW_tform_row(1, 0, "COLS"), -1);
  EXPECT_EQ(fits.calls, 0);
  EXPECT_EQ(sink.count('E', "has 1000 entries, more than the 999 columns"), 2) << sink.dump();
}

TEST_F(TableWriterTest, AFailedCardStopsEverything) {
  columns(4);
  fits.fail_on_call(7);  // TTYPE3, after three cards for each of columns 1 and 2
  EXPECT_EQ(KW_tform_keywords(1, "COLS"), -1);
  ASSERT_EQ(fits.cards.size(), 7u);
  EXPECT_EQ(fits.cards[6], "TTYPE3  = 'c                 ' / d");
  // A FITS failure of the table writer is an error, as it is to the header writer.
  EXPECT_EQ(sink.texts('E'), (std::vector<std::string>{"FITS error: 108: recorded failure",
                                                       "Error writing TTYPE3  = 'c                 ' / d"}));
  EXPECT_TRUE(sink.texts('I').empty()) << sink.dump();
  EXPECT_STREQ(KW_last_error(), "FITS error: 108: recorded failure");
}

TEST_F(TableWriterTest, UnknownOrEmptyLayouts) {
  EXPECT_EQ(KW_tform_keywords(1, "NONE"), -1);
  EXPECT_EQ(KW_tform_row(1, 0, "NONE"), -1);
  EXPECT_EQ(fits.calls, 0);
  EXPECT_EQ(sink.count('E', "Unknown header id = NONE"), 2);
  auto *empty = kw::new_record<KW_HEADERS>();
  kw::copy_field(empty->header_name, "EMPTY");
  KW_first_header = empty;
  EXPECT_EQ(KW_tform_keywords(1, "EMPTY"), 1);
  EXPECT_EQ(fits.cards, Cards{"END"});
  EXPECT_EQ(KW_tform_row(1, 0, "EMPTY"), 1);
  EXPECT_EQ(fits.rows, std::vector<Bytes>{Bytes{}});
}

TEST_F(TableWriterTest, PacksTheRowInLayoutOrder) {
  add("TAB", "DEC", KW_TYPE_REAL4, 0, "", "DEC deg d");
  add("TAB", "RA", KW_TYPE_REAL8, 0, "", "RA deg r");
  add("TAB", "NCOMBINE", KW_TYPE_INTEGER, 0, "", "N _ n");
  add("TAB", "NAME", 8, KW_FIXED, "99", "NAME _ a string");
  add("TAB", "FLAG", KW_TYPE_REAL8, KW_FIXED, "1.5D3", "FLAG _ fixed real");
  add("TAB", "MISSING", KW_TYPE_REAL8, 0, "4.5", "M _ not in the table");
  set("DEC", 3, "-12.5", 11);
  set("RA", 3, "2.5e3", 12);
  set("NCOMBINE", 3, "text", 13);
  set("NAME", 3, "a name", -14);
  set("FLAG", 3, "2.0", 15);
  ASSERT_EQ(KW_tform_keywords(1, "TAB"), 1);
  EXPECT_EQ(KW_tform_row(1, 3, "TAB"), 1);
  Bytes expected;
  put(expected, -12.5f);
  put(expected, 2500.0);
  put(expected, std::int32_t{13});
  put(expected, std::int32_t{-14});
  put(expected, 1.5);
  put(expected, kNaN);
  ASSERT_EQ(fits.rows.size(), 1u);
  EXPECT_EQ(fits.rows[0], expected);
}

TEST_F(TableWriterTest, UnsetRealFieldsHoldNaNAndIntegerFieldsZero) {
  add("TAB", "DEC", KW_TYPE_REAL4, 0, "", "DEC deg d");
  add("TAB", "RA", KW_TYPE_REAL8, 0, "", "RA deg r");
  add("TAB", "NCOMBINE", KW_TYPE_INTEGER, 0, "", "N _ n");
  add("TAB", "MISSING", KW_TYPE_INTEGER, 0, "", "M _ m");
  add("TAB", "GONE", KW_TYPE_REAL8, 0, "", "G _ not in the table");
  set("DEC", 0, "   ");
  set("RA", 0, "none");
  ASSERT_EQ(KW_tform_keywords(1, "TAB"), 1);
  Bytes expected;
  put(expected, std::numeric_limits<float>::quiet_NaN());
  put(expected, kNaN);
  put(expected, std::int32_t{0});
  put(expected, std::int32_t{0});
  put(expected, kNaN);
  // Group 0 has texts that are no numbers, group 1 no records (the table's defaults
  // "d_DEC" and "d_RA", no raw value), group 400 is out of range.
  for (int group : {0, 1, 400}) {
    fits.rows.clear();
    EXPECT_EQ(KW_tform_row(1, group, "TAB"), 1) << group;
    ASSERT_EQ(fits.rows.size(), 1u);
    EXPECT_EQ(fits.rows[0], expected) << group;
  }
}

// The one-walk row builder against the plain rules, over a layout of every kind of
// column and a store of every kind of value, for group numbers in and out of range:
// whenever it builds a row, the row is the plain rules' byte for byte and the plain
// rules report nothing for it; whenever a field needs a report it builds nothing and
// reports nothing itself. Both paths are taken.
TEST_F(TableWriterTest, QuickRowsAreThePlainRulesRows) {
  add("TAB", "DEC", KW_TYPE_REAL4, 0, "", "DEC deg d");
  add("TAB", "RA", KW_TYPE_REAL8, 0, "", "RA deg r");
  add("TAB", "NCOMBINE", KW_TYPE_INTEGER, 0, "", "N _ n");
  add("TAB", "FLAG", KW_TYPE_LOGICAL, 0, "", "F _ f");
  add("TAB", "NAME", 8, KW_FIXED, "99", "NAME _ a string");
  add("TAB", "RA", KW_TYPE_REAL8, KW_FIXED, "1.5D3", "RA2 _ fixed real");
  add("TAB", "DEC", KW_TYPE_REAL4, KW_FIXED, "", "DEC2 _ fixed, no default");
  const std::vector<std::string> texts = {"-12.5", "2.5e3", "   7", "abc", "", "   ", "1.5D3", "inf", "0x1p3",
                                          "+-1", std::string(99, '9'), "1e999", "-0.0", "NaN"};
  for (int g = -3; g <= 12; ++g) {
    const std::string &text = texts[static_cast<std::size_t>(g + 3) % texts.size()];
    if (g % 4 != 1) set("DEC", g, text.c_str(), g);
    if (g % 5 != 2) set("RA", g, texts[static_cast<std::size_t>(g + 7) % texts.size()].c_str(), -g);
    if (g % 3 != 0) set("NCOMBINE", g, "n", 1000 + g);
    set("FLAG", g, "T", g % 2);
    set("NAME", g, "x", 7);
  }
  // A value that fills its whole field without a terminator, written by a caller.
  std::memset(KW_get_group(KW_access_kw("RA"), 11)->value_string, '5', KW_VALUE_SIZE);
  const KW_HEADERS *header = KW_find_header("TAB");
  int quick_rows = 0, plain_rows = 0;
  for (int g : {-3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 398, 399, 400, 401}) {
    SCOPED_TRACE("group " + std::to_string(g));
    unsigned char plain[8000] = {}, quick[8000] = {};
    sink.clear();
    const int plain_at = kw::fits::plain_row_of(header, g, plain);
    const std::string plain_messages = sink.dump();
    sink.clear();
    const int quick_at = kw::fits::quick_row(header, g, quick);
    EXPECT_EQ(sink.dump(), "");
    if (quick_at < 0) {
      ++plain_rows;
      continue;
    }
    ++quick_rows;
    EXPECT_EQ(plain_messages, "");
    ASSERT_EQ(quick_at, plain_at);
    EXPECT_EQ(std::memcmp(quick, plain, static_cast<std::size_t>(plain_at)), 0);
  }
  EXPECT_GE(quick_rows, 5);
  EXPECT_GE(plain_rows, 5);
}

// A row narrower than the table (a caller's layout of fewer fields than its columns)
// gets zeros after its fields, whatever a wider row before it held there.
TEST_F(TableWriterTest, BytesAfterANarrowerRowAreZero) {
  add("WIDE", "RA", KW_TYPE_REAL8, 0, "", "RA deg r");
  add("WIDE", "DEC", KW_TYPE_REAL8, 0, "", "DEC deg d");
  add("NARROW", "NCOMBINE", KW_TYPE_INTEGER, 0, "", "N _ n");
  set("RA", 0, "1.5");
  set("DEC", 0, "-2.5");
  set("NCOMBINE", 0, "1", 77);
  ASSERT_EQ(KW_tform_keywords(1, "WIDE"), 1);
  ASSERT_EQ(KW_tform_row(1, 0, "WIDE"), 1);
  ASSERT_EQ(KW_tform_row(1, 0, "NARROW"), 1);
  KW_find_header("NARROW")->first_keyword->keyword_index = -1;  // the plain rules' path
  ASSERT_EQ(KW_tform_row(1, 0, "WIDE"), 1);
  ASSERT_EQ(KW_tform_row(1, 0, "NARROW"), 1);
  ASSERT_EQ(fits.rows.size(), 4u);
  Bytes narrow;
  put(narrow, std::int32_t{77});
  narrow.resize(16, 0);
  EXPECT_EQ(fits.rows[1], narrow);
  EXPECT_EQ(fits.rows[3], Bytes(16, 0));
}

TEST_F(TableWriterTest, AFailedRowIsReported) {
  add("TAB", "NCOMBINE", KW_TYPE_INTEGER, 0, "", "N _ n");
  set("NCOMBINE", 5, "1", 1);
  ASSERT_EQ(KW_tform_keywords(1, "TAB"), 1);
  fits.fail_on_call(1);
  EXPECT_EQ(KW_tform_row(1, 5, "TAB"), -1);
  EXPECT_EQ(sink.texts('E'), (std::vector<std::string>{"FITS error: 108: recorded failure",
                                                       "Error writing table row: 5"}));
  EXPECT_TRUE(sink.texts('I').empty()) << sink.dump();
  EXPECT_STREQ(KW_last_error(), "FITS error: 108: recorded failure");
}

}  // namespace
