// The FITS layer over CFITSIO: handles, the header it keeps valid, table rows in the
// file's byte order and keyword deletion, checked with CFITSIO's own reading calls.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fits_public.h"
#include "host/fitslayer/cfitsio_cards.h"
#include "layer.h"
#include "support/store_fixture.h"

namespace {

using kwtest::read_cards;

// The name is the first eight columns with trailing blanks cut, so "NAXIS   =" gives "NAXIS". For
// an all-blank card find_last_not_of returns npos, npos + 1 wraps to 0, and the name becomes empty
// rather than the call failing.
std::vector<std::string> keywords_of(const std::vector<std::string> &cards) {
  std::vector<std::string> names;
  for (const std::string &card : cards) {
    std::string name = card.substr(0, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  return names;
}

using Names = std::vector<std::string>;

// Each test starts with a new file open for writing in a directory of its own. A fits of 0 means
// that no file is left for TearDown to close.
class LayerTest : public ::testing::Test {
 protected:
  // Overwrite can be 0 because no file of this name exists yet. A failed ASSERT here makes
  // GoogleTest skip the test body, so tests may rely on an open handle.
  void SetUp() override { ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << FITS_errmsg(FITS_err()); }
  void TearDown() override {
    if (fits != 0) FITS_close(fits);
  }
  // The handle is zeroed even when closing fails, so TearDown doesn't close it a second time.
  // Tests that reopen the file store the new handle in fits again.
  int close() {
    int result = FITS_close(fits);
    fits = 0;
    return result;
  }
  int write(const std::string &card) { return FITS_write_keyword(fits, card.c_str()); }

  kwtest::TempDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in the order of
  // their declaration.
  std::string path = dir.path() + "/out.fits";
  FITS_ID fits = 0;
};

TEST_F(LayerTest, NewFileHasAnEmptyPrimaryHeader) {
  ASSERT_EQ(close(), 1);
  // No card was written by the test, so these four come from creating and closing the file alone.
  EXPECT_EQ(keywords_of(read_cards(path, 1)), (Names{"SIMPLE", "BITPIX", "NAXIS", "EXTEND"}));
  FITS_ID other = 0;
  EXPECT_EQ(FITS_create(path.c_str(), 0, &other), 0);
  EXPECT_EQ(FITS_err(), FITS_E_EXISTS);
  ASSERT_EQ(FITS_create(path.c_str(), 1, &other), 1);
  EXPECT_EQ(FITS_close(other), 1);
}

TEST_F(LayerTest, BadHandlesFailEveryCall) {
  FITS_ID closed = 0;
  ASSERT_EQ(FITS_create((dir.path() + "/closed.fits").c_str(), 0, &closed), 1);
  ASSERT_EQ(FITS_close(closed), 1);
  unsigned char row[8] = {};
  int count = 0;
  // The last value was a real handle until its FITS_close. Nothing is created after that, so its
  // number can't have been given out again. The fixture's own file stays open meanwhile, which
  // shows that one open file doesn't make other numbers valid.
  for (FITS_ID bad : {0, -1, 999, closed}) {
    EXPECT_EQ(FITS_write_keyword(bad, "A       = 1"), 0) << bad;
    EXPECT_EQ(FITS_err(), FITS_E_HANDLE) << bad;
    EXPECT_EQ(FITS_write_row(bad, row), 0) << bad;
    EXPECT_EQ(FITS_delete_keywords(bad, &count), 0) << bad;
    EXPECT_EQ(FITS_new_image(bad), 0) << bad;
    EXPECT_EQ(FITS_new_table(bad), 0) << bad;
    EXPECT_EQ(FITS_move_to(bad, 1), 0) << bad;
    EXPECT_EQ(FITS_close(bad), 0) << bad;
    EXPECT_EQ(FITS_err(), FITS_E_HANDLE) << bad;
  }
  EXPECT_NE(std::string(FITS_errmsg(FITS_E_HANDLE)).find("not an open FITS handle"), std::string::npos);
}

TEST_F(LayerTest, CardsKeepTheHeaderValid) {
  // The cards go into one header in this order, so later rows depend on earlier ones: NAXIS3 is
  // refused because NAXIS was set to 2, and LATE because END came before it. The LONGCARD row has
  // 9 + 72 = 81 characters, one more than a card holds.
  const struct {
    std::string card;
    int result;
    int code;
  } primary[] = {
      {"SIMPLE  =                    T / standard", 1, 0},
      {"BITPIX  =                   16 / bits", 1, 0},
      {"NAXIS   =                    2 / axes", 1, 0},
      {"NAXIS1  =                   10 / first", 1, 0},
      {"NAXIS3  =                    1 / beyond NAXIS", 0, FITS_E_STRUCTURE},
      {"XTENSION= 'IMAGE   '", 0, FITS_E_STRUCTURE},
      {"SIMPLE  =                    F", 0, FITS_E_STRUCTURE},
      {"BITPIX  =                   12", 0, FITS_E_STRUCTURE},
      {"EXTEND  =                    T / extensions", 1, 0},
      {"OBJECT  = 'M31     '           / target", 1, 0},
      {"", 0, FITS_E_ARGUMENT},
      {"LONGCARD=" + std::string(72, '1'), 0, FITS_E_ARGUMENT},
      {"END", 1, 0},
      {"LATE    =                    1", 0, FITS_E_CLOSED},
  };
  for (const auto &c : primary) {
    EXPECT_EQ(write(c.card), c.result) << c.card;
    // The code is compared only for refused cards; the 0 in the accepted rows is a filler, not an
    // expectation about FITS_err after a success.
    if (c.result != 1) {
      EXPECT_EQ(FITS_err(), c.code) << c.card;
    }
  }
  ASSERT_EQ(FITS_new_image(fits), 1);
  // The same checks for an image extension: SIMPLE belongs to a primary header only, XTENSION must
  // agree with the kind of header that was begun, and GCOUNT may not be 2.
  const struct {
    const char *card;
    int result;
    int code;
  } extension[] = {
      {"SIMPLE  =                    T", 0, FITS_E_STRUCTURE},
      {"XTENSION= 'IMAGE   '           / image", 1, 0},
      {"XTENSION= 'BINTABLE'", 0, FITS_E_STRUCTURE},
      {"PCOUNT  =                    0 / none", 1, 0},
      {"GCOUNT  =                    2", 0, FITS_E_STRUCTURE},
      {"EXTNAME = 'SCI     '", 1, 0},
  };
  for (const auto &c : extension) {
    EXPECT_EQ(write(c.card), c.result) << c.card;
    if (c.result != 1) {
      EXPECT_EQ(FITS_err(), c.code) << c.card;
    }
  }
  ASSERT_EQ(close(), 1);
  std::vector<std::string> cards = read_cards(path, 1);
  // NAXIS2 is there although no card gave it, since NAXIS = 2 calls for it. The refused NAXIS3 and
  // LATE left nothing behind, and the comparisons below show that accepted cards keep their own
  // comments.
  EXPECT_EQ(keywords_of(cards), (Names{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND", "OBJECT"}));
  EXPECT_EQ(cards[0], "SIMPLE  =                    T / standard");
  EXPECT_EQ(cards[1], "BITPIX  =                   16 / bits");
  EXPECT_EQ(cards[3], "NAXIS1  =                   10 / first");
  // BITPIX, NAXIS and GCOUNT were not successfully written by the test, yet the extension has
  // them: the refused GCOUNT = 2 doesn't remove the mandatory card.
  EXPECT_EQ(keywords_of(read_cards(path, 2)), (Names{"XTENSION", "BITPIX", "NAXIS", "PCOUNT", "GCOUNT", "EXTNAME"}));
  EXPECT_EQ(read_cards(path, 2)[3], "PCOUNT  =                    0 / none");
}

TEST_F(LayerTest, RowsReachTheFileInItsByteOrder) {
  ASSERT_EQ(FITS_new_table(fits), 1);
  // One column of each kind, among them a string (3A), a repeated integer (2J) and a complex
  // number (C, two floats), so that each element width and a repeat count are converted.
  const char *columns[] = {"I", "J", "K", "E", "D", "3A", "L", "B", "2J", "C"};
  for (int n = 1; n <= 10; ++n) {
    // Pads the number to three characters so that the keyword fills eight columns and "=" lands in
    // the ninth: "TTYPE1  =" and "TTYPE10 =".
    std::string tag = std::to_string(n) + std::string(3 - std::to_string(n).size(), ' ');
    ASSERT_EQ(write("TTYPE" + tag + "= 'C" + std::to_string(n) + "'"), 1);
    ASSERT_EQ(write("TFORM" + tag + "= '" + columns[n - 1] + "'"), 1);
  }
  // The widths of the ten columns in order, 47 bytes in all, packed with no padding between them.
  unsigned char row[2 + 4 + 8 + 4 + 8 + 3 + 1 + 1 + 8 + 8];
  EXPECT_EQ(FITS_write_row(fits, row), 0) << "rows wait for the END card";
  EXPECT_EQ(FITS_err(), FITS_E_NO_TABLE);
  ASSERT_EQ(write("END"), 1) << FITS_errmsg(FITS_err());
  for (int r = 0; r < 2; ++r) {
    unsigned char *p = row;
    // Appends a value in the machine's byte order. It goes through memcpy because packed fields
    // are not aligned: the 32-bit integer starts at offset 2.
    auto put = [&p](const auto &v) {
      std::memcpy(p, &v, sizeof v);
      p += sizeof v;
    };
    // The values are chosen to show a wrong width or order: 70000 doesn't fit in 16 bits, nor
    // -5000000000 in 32. Adding or subtracting r makes the two rows differ.
    put(std::int16_t(-2 - r));
    put(std::int32_t(70000 + r));
    put(std::int64_t(-5000000000LL - r));
    put(1.5f + r);
    put(-2.25 - r);
    // Single characters, since putting the literal "abc" would copy its closing NUL as a fourth
    // byte and shift each later column.
    put("abc"[0]), put("abc"[1]), put("abc"[2]);
    put(r == 0 ? 'T' : 'F');
    put(static_cast<unsigned char>(200 + r));
    put(std::int32_t(1)), put(std::int32_t(-1 - r));
    put(3.0f), put(-4.0f - r);
    // Keeps the puts above and the size of row in step when a column is added or changed.
    ASSERT_EQ(p - row, static_cast<long>(sizeof row));
    ASSERT_EQ(FITS_write_row(fits, row), 1) << FITS_errmsg(FITS_err());
  }
  ASSERT_EQ(close(), 1);
  // A reopened table takes further rows, its width read from its header.
  ASSERT_EQ(FITS_open(path.c_str(), &fits), 1);
  ASSERT_EQ(FITS_move_to(fits, 2), 1);
  // The buffer still holds the second row, so the third row in the file repeats it. Only the row
  // count below looks at it.
  ASSERT_EQ(FITS_write_row(fits, row), 1) << FITS_errmsg(FITS_err());
  ASSERT_EQ(close(), 1);

  fitsfile *f = nullptr;
  int status = 0, type = 0, anynul = 0;
  // CFITSIO calls do nothing once status is above zero, so the one check after fits_close_file
  // covers the whole chain.
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, 2, &type, &status);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  EXPECT_EQ(nrows, 3);
  short i16[2];
  int i32[2], pair[4];
  long long i64[2];
  float e[2], complex[4];
  double d[2];
  char l[2];
  unsigned char b[2];
  char text0[4], text1[4], *texts[] = {text0, text1};
  fits_read_col(f, TSHORT, 1, 1, 1, 2, nullptr, i16, &anynul, &status);
  fits_read_col(f, TINT, 2, 1, 1, 2, nullptr, i32, &anynul, &status);
  fits_read_col(f, TLONGLONG, 3, 1, 1, 2, nullptr, i64, &anynul, &status);
  fits_read_col(f, TFLOAT, 4, 1, 1, 2, nullptr, e, &anynul, &status);
  fits_read_col(f, TDOUBLE, 5, 1, 1, 2, nullptr, d, &anynul, &status);
  fits_read_col(f, TSTRING, 6, 1, 1, 2, nullptr, texts, &anynul, &status);
  fits_read_col(f, TLOGICAL, 7, 1, 1, 2, nullptr, l, &anynul, &status);
  fits_read_col(f, TBYTE, 8, 1, 1, 2, nullptr, b, &anynul, &status);
  // The count is in elements, not rows: four integers are the pairs of two rows. For the complex
  // column below, two elements fill four floats.
  fits_read_col(f, TINT, 9, 1, 1, 4, nullptr, pair, &anynul, &status);
  fits_read_col(f, TCOMPLEX, 10, 1, 1, 2, nullptr, complex, &anynul, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(i16[r], -2 - r);
    EXPECT_EQ(i32[r], 70000 + r);
    EXPECT_EQ(i64[r], -5000000000LL - r);
    // Exact comparison is fine for the floating-point columns, since 1.5, -2.25 and their
    // neighbours here have exact binary forms.
    EXPECT_EQ(e[r], 1.5f + r);
    EXPECT_EQ(d[r], -2.25 - r);
    EXPECT_STREQ(texts[r], "abc");
    EXPECT_EQ(l[r], r == 0 ? 1 : 0);
    EXPECT_EQ(b[r], 200 + r);
    EXPECT_EQ(pair[2 * r], 1);
    EXPECT_EQ(pair[2 * r + 1], -1 - r);
    EXPECT_EQ(complex[2 * r], 3.0f);
    EXPECT_EQ(complex[2 * r + 1], -4.0f - r);
  }
}

// The quick reading of a column card's quoted value against CFITSIO's parse of the
// card and the quotes taken off (doubled quotes made single, trailing blanks dropped):
// wherever it takes a card, it gives what they give; the column cards the writers make
// are all taken.
TEST(PlainQuotedValue, IsWhatCfitsioParses) {
  // The X string fills its card exactly: 11 characters up to the opening quote, 68 inside and the
  // closing quote make 80. TTYPE12 is declined because its "=" stands in column 8 instead of 9.
  const struct {
    std::string card;
    bool taken;
  } cases[] = {
      {"TTYPE1  = 'RA                ' / right  ascension", true},
      {"TUNIT12 = 'deg               ' / units for RA", true},
      {"TFORM100= 'E                 ' / floating point", true},
      {"TTYPE2  = '  LEADING BLANKS  ' / kept", true},
      {"TTYPE3  = 'NO COMMENT'", true},
      {"TTYPE4  = 'NOSPACE'/comment", true},
      {"TTYPE5  = ''", true},
      {"TTYPE6  = '" + std::string(68, 'X') + "'", true},
      {"TTYPE7  = 'O''HARA' / a doubled quote", false},
      {"TTYPE8  =  'X' / a blank before the quote", false},
      {"TTYPE9  = 'UNCLOSED", false},
      {"TTYPE10 = 'X' junk / after the string", false},
      {"TTYPE11 = 123 / a number", false},
      {"TTYPE12= 'X'", false},
      {"TTYPE13 = 'TAB\tINSIDE'", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.card);
    std::string quick;
    const bool taken = fitslayer::plain_quoted_value(c.card, quick);
    EXPECT_EQ(taken, c.taken);
    if (!taken) continue;
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    // A copy, because fits_parse_value takes a pointer to non-const characters.
    std::string card = c.card;
    int status = 0;
    ASSERT_EQ(fits_parse_value(card.data(), value, comment, &status), 0);
    std::string want;
    const std::string v = value;
    ASSERT_FALSE(v.empty());
    ASSERT_EQ(v[0], '\'');
    // Starts after the opening quote. Two quotes in a row stand for one, and a single quote ends
    // the string. Blanks are cut only at the end, so "'  LEADING BLANKS  '" keeps its two leading
    // ones.
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '\'') {
        if (i + 1 < v.size() && v[i + 1] == '\'') {
          want += '\'';
          ++i;
          continue;
        }
        break;
      }
      want += v[i];
    }
    while (!want.empty() && want.back() == ' ') want.pop_back();
    EXPECT_EQ(quick, want);
  }
}

// Each card is accepted on its own, and the fault in the set shows only at END, when the table
// would be made. The cases share one file, so a refused definition must also leave FITS_new_table
// usable for the next.
TEST_F(LayerTest, TableDefinitionsThatMakeNoTable) {
  const struct {
    const char *what;
    std::vector<std::string> cards;
  } cases[] = {
      {"a gap in the column numbers", {"TTYPE1  = 'A'", "TFORM1  = 'J'", "TFORM3  = 'J'"}},
      {"no TFORM", {"TTYPE1  = 'A'"}},
      {"a variable-length column", {"TFORM1  = '1PJ(5)'"}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(FITS_new_table(fits), 1) << c.what;
    for (const std::string &card : c.cards) ASSERT_EQ(write(card), 1) << c.what;
    EXPECT_EQ(write("END"), 0) << c.what;
    EXPECT_EQ(FITS_err(), FITS_E_COLUMNS) << c.what;
  }
}

TEST_F(LayerTest, TableWithoutEndIsCreatedWhenTheHeaderEnds) {
  unsigned char row[4] = {};
  EXPECT_EQ(FITS_write_row(fits, row), 0) << "the primary header is no table";
  EXPECT_EQ(FITS_err(), FITS_E_NO_TABLE);
  ASSERT_EQ(FITS_new_table(fits), 1);
  ASSERT_EQ(write("EXTNAME = 'FIRST'"), 1);
  ASSERT_EQ(write("TFORM1  = 'J'"), 1);
  // Beginning another table ends the first one's header and so creates it without an END card;
  // close() does the same for the second.
  ASSERT_EQ(FITS_new_table(fits), 1);
  ASSERT_EQ(write("TFORM1  = 'E'"), 1);
  ASSERT_EQ(close(), 1);
  // EXTNAME was written before TFORM1 but comes after it in the file: the structural and column
  // keywords are placed first.
  EXPECT_EQ(keywords_of(read_cards(path, 2)), (Names{"XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT",
                                                     "GCOUNT", "TFIELDS", "TFORM1", "EXTNAME"}));
  // Index 8 follows the eight structural cards, XTENSION to TFIELDS.
  EXPECT_EQ(read_cards(path, 3)[8], "TFORM1  = 'E'");
}

TEST_F(LayerTest, DeleteKeepsTheStructuralKeywords) {
  for (const char *card : {"OBJECT  = 'M31'", "COMMENT a comment", "EXTNAME = 'PRI'", " ", "HISTORY done"})
    ASSERT_EQ(write(card), 1) << card;
  ASSERT_EQ(FITS_new_table(fits), 1);
  for (const char *card : {"TTYPE1  = 'A'", "TFORM1  = 'J'", "TUNIT1  = 'm'", "EXTNAME = 'TAB'", "END"})
    ASSERT_EQ(write(card), 1) << card;
  ASSERT_EQ(close(), 1);

  ASSERT_EQ(FITS_open(path.c_str(), &fits), 1);
  int count = -1;
  ASSERT_EQ(FITS_delete_keywords(fits, &count), 1);
  // All five cards written above, the blank one included; the four that creation made stay.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(FITS_move_to(fits, 2), 1);
  ASSERT_EQ(FITS_delete_keywords(fits, &count), 1);
  // Only EXTNAME goes. TTYPE1, TFORM1 and TUNIT1 describe the column and are kept with the
  // structural cards.
  EXPECT_EQ(count, 1);
  ASSERT_EQ(write("EXTNAME = 'AGAIN'"), 1) << "a header is open again after FITS_move_to";
  ASSERT_EQ(close(), 1);
  EXPECT_EQ(keywords_of(read_cards(path, 1)), (Names{"SIMPLE", "BITPIX", "NAXIS", "EXTEND"}));
  EXPECT_EQ(keywords_of(read_cards(path, 2)), (Names{"XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT",
                                                     "GCOUNT", "TFIELDS", "TTYPE1", "TFORM1", "TUNIT1", "EXTNAME"}));
}

TEST_F(LayerTest, ReportsCfitsioFailures) {
  FITS_ID other = 0;
  EXPECT_EQ(FITS_open((dir.path() + "/missing.fits").c_str(), &other), 0);
  // CFITSIO's own status codes come through FITS_err unchanged, next to the layer's FITS_E_ codes.
  EXPECT_EQ(FITS_err(), FILE_NOT_OPENED);
  EXPECT_NE(std::string(FITS_errmsg(FITS_err())).find("could not open"), std::string::npos) << FITS_errmsg(FITS_err());
  // The new file has only its primary header, so header 5 lies past the end.
  EXPECT_EQ(FITS_move_to(fits, 5), 0);
  EXPECT_EQ(FITS_err(), END_OF_FILE);
}

}  // namespace
