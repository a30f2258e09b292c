// Table rows as the file holds them: rows written through the FITS layer (and through
// KW_tform_row) compared byte for byte with the same values written by CFITSIO's own
// column writers, over generated rows of every column type, special numbers included.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fits_public.h"
#include "host/fitslayer/cfitsio_cards.h"
#include "support/store_fixture.h"
#include "support/writer_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kwtest::read_cards;

// The data bytes of every row of binary table `hdu` of a file, as CFITSIO reads them.
std::vector<Bytes> table_rows(const std::string &path, int hdu = 2) {
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  long nrows = 0, width = 0;
  std::vector<Bytes> rows;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, &type, &status);
  fits_get_num_rows(f, &nrows, &status);
  fits_read_key_lng(f, "NAXIS1", &width, nullptr, &status);
  for (long r = 1; r <= nrows && status == 0; ++r) {
    Bytes row(static_cast<std::size_t>(width));
    if (width > 0) fits_read_tblbytes(f, r, 1, width, row.data(), &status);
    rows.push_back(row);
  }
  int ignored = 0;
  fits_close_file(f, &ignored);
  EXPECT_EQ(status, 0) << path;
  return rows;
}

// A bare CFITSIO file with an empty primary header and a binary table of `tforms`,
// whose rows the caller writes with fits_write_col.
fitsfile *reference_table(const std::string &path, std::vector<std::string> tforms) {
  std::vector<std::string> names;
  std::vector<char *> ttype, tform;
  for (std::size_t c = 0; c < tforms.size(); ++c) names.push_back("C" + std::to_string(c + 1));
  for (std::size_t c = 0; c < tforms.size(); ++c) {
    ttype.push_back(names[c].data());
    tform.push_back(tforms[c].data());
  }
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(tforms.size()), ttype.data(), tform.data(), nullptr, nullptr,
                  &status);
  EXPECT_EQ(status, 0) << path;
  return f;
}

// Numbers that a row must carry through unchanged: the signs of zero and of NaN, the
// infinities, the edges of each range.
const float kFloats[] = {std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         -0.0f,
                         FLT_MIN,
                         std::numeric_limits<float>::denorm_min(),
                         FLT_MAX,
                         -FLT_MAX,
                         -1.0f};
const double kDoubles[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           -0.0,
                           DBL_MIN,
                           std::numeric_limits<double>::denorm_min(),
                           DBL_MAX,
                           -DBL_MAX,
                           -1.0};
const long long kIntegers[] = {LLONG_MIN, LLONG_MAX, INT_MIN, INT_MAX, SHRT_MIN, SHRT_MAX, -1, 0, 1, 255};

// Value `i` of a generated row: a special number for the first rows, random after.
struct Generator {
  std::mt19937_64 rng{20261221};
  int row = 0;
  template <class T>
  T integer(int i) {
    const int pick = row + i;
    if (pick < 10 && row < 10) {
      long long v = kIntegers[pick % 10];
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        v = v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
      return static_cast<T>(v);
    }
    return static_cast<T>(rng());
  }
  float real4(int i) {
    if (row < 10) return kFloats[(row + i) % 10];
    std::uint32_t bits = static_cast<std::uint32_t>(rng());
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double real8(int i) {
    if (row < 10) return kDoubles[(row + i) % 10];
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
};

template <class T>
void put(Bytes &row, T value) {
  unsigned char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  row.insert(row.end(), raw, raw + sizeof value);
}

}  // namespace

// Every column type of a binary table but the variable-length ones, with repeats, an
// empty column and 8-byte numbers at offsets that are no multiple of 8 (or of 4): the
// layer's rows and CFITSIO's fits_write_col give the same bytes.
TEST(RowBytesTest, LayerRowsMatchCfitsioColumnWriters) {
  const std::vector<std::string> tforms = {"1L", "13X", "1D", "1B", "3B", "1I", "1K", "2I", "1J", "0J",
                                           "3J", "2K", "5A", "1E", "3E", "2D", "1C", "1M", "3L", "1D"};
  kwtest::TempDir dir;
  const std::string layer_path = dir.path() + "/layer.fits", reference_path = dir.path() + "/reference.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(layer_path.c_str(), 0, &fits), 1) << FITS_errmsg(FITS_err());
  ASSERT_EQ(FITS_new_table(fits), 1);
  for (std::size_t c = 0; c < tforms.size(); ++c) {
    char card[81];
    std::snprintf(card, sizeof card, "TTYPE%-3zu= 'C%zu'", c + 1, c + 1);
    ASSERT_EQ(FITS_write_keyword(fits, card), 1) << card;
    std::snprintf(card, sizeof card, "TFORM%-3zu= '%s'", c + 1, tforms[c].c_str());
    ASSERT_EQ(FITS_write_keyword(fits, card), 1) << card;
  }
  ASSERT_EQ(FITS_write_keyword(fits, "END"), 1) << FITS_errmsg(FITS_err());
  fitsfile *ref = reference_table(reference_path, tforms);

  constexpr int kRows = 60;
  Generator gen;
  int status = 0;
  for (int r = 0; r < kRows; ++r) {
    gen.row = r;
    Bytes row;  // the layer's row: native order, packed
    const long frow = r + 1;
    for (std::size_t c = 0; c < tforms.size(); ++c) {
      const int col = static_cast<int>(c + 1);
      const std::string &t = tforms[c];
      const long repeat = std::stol(t);
      const char code = t.back();
      for (long i = 0; i < repeat && code != 'X' && code != 'A'; ++i) {
        const int k = static_cast<int>(c * 3 + static_cast<std::size_t>(i));
        switch (code) {
          case 'L': {
            char logical = static_cast<char>(gen.rng() & 1);
            put(row, logical ? 'T' : 'F');
            fits_write_col(ref, TLOGICAL, col, frow, i + 1, 1, &logical, &status);
            break;
          }
          case 'B': {
            auto v = gen.integer<unsigned char>(k);
            put(row, v);
            fits_write_col(ref, TBYTE, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'I': {
            auto v = gen.integer<short>(k);
            put(row, v);
            fits_write_col(ref, TSHORT, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'J': {
            auto v = gen.integer<int>(k);
            put(row, v);
            fits_write_col(ref, TINT, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'K': {
            auto v = gen.integer<long long>(k);
            put(row, v);
            fits_write_col(ref, TLONGLONG, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'E': {
            float v = gen.real4(k);
            put(row, v);
            fits_write_col(ref, TFLOAT, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'D': {
            double v = gen.real8(k);
            put(row, v);
            fits_write_col(ref, TDOUBLE, col, frow, i + 1, 1, &v, &status);
            break;
          }
          case 'C': {
            float v[2] = {gen.real4(k), gen.real4(k + 5)};
            put(row, v[0]), put(row, v[1]);
            fits_write_col(ref, TCOMPLEX, col, frow, i + 1, 1, v, &status);
            break;
          }
          case 'M': {
            double v[2] = {gen.real8(k), gen.real8(k + 5)};
            put(row, v[0]), put(row, v[1]);
            fits_write_col(ref, TDBLCOMPLEX, col, frow, i + 1, 1, v, &status);
            break;
          }
          default: FAIL() << t;
        }
      }
      if (code == 'X') {
        // Bits from the most significant one of each byte on; unused bits stay 0.
        char bits[13];
        unsigned char packed[2] = {0, 0};
        for (int b = 0; b < 13; ++b) {
          bits[b] = static_cast<char>(gen.rng() & 1);
          if (bits[b]) packed[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
        }
        put(row, packed[0]), put(row, packed[1]);
        fits_write_col_bit(ref, col, frow, 1, 13, bits, &status);
      } else if (code == 'A') {
        char text[6];
        for (int i = 0; i < 5; ++i) text[i] = static_cast<char>('!' + gen.rng() % 94);
        text[5] = '\0';
        row.insert(row.end(), text, text + 5);
        char *texts[] = {text};
        fits_write_col(ref, TSTRING, col, frow, 1, 1, texts, &status);
      }
    }
    ASSERT_EQ(status, 0) << "row " << r;
    ASSERT_EQ(FITS_write_row(fits, row.data()), 1) << FITS_errmsg(FITS_err());
  }
  fits_close_file(ref, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(FITS_close(fits), 1) << FITS_errmsg(FITS_err());

  // The structural cards, NAXIS1 (the row width) and TFIELDS included, as
  // fits_create_tbl writes them for these columns.
  EXPECT_EQ(read_cards(layer_path, 2, 8), read_cards(reference_path, 2, 8));
  const std::vector<Bytes> expected = table_rows(reference_path), written = table_rows(layer_path);
  ASSERT_EQ(written.size(), static_cast<std::size_t>(kRows));
  ASSERT_EQ(expected.size(), written.size());
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(written[r], expected[r]) << "row " << r;
}

namespace {

class TableRowBytesTest : public kwtest::LayoutTest {};

// Value texts of the real columns: what writers print, numbers at and over the edges of
// each range, Fortran exponents, blanks and texts that are no number.
const char *const kTexts[] = {"1.5",       "-2.25e-3",   "nan",         "-nan",       "-inf",
                              "Infinity",  "1e39",       "-1e39",       "1e-310",     "1e-45",      "1e-50",
                              "3.4028235e38", "1.7976931348623157e308", "1e309", "-0", "",       "   ",
                              "abc",       "1.5D3",      " +7",         "+-3",        "0x1p3",      ".5",
                              "-.5e+2",    "1,5",        "12abc",       "\t-8.25",    "1e",         "-"};

// What the "%e" and "%le" scans make of a text; NaN where nothing scans.
float scanned_float(const char *text) {
  float v;
  return std::sscanf(text, "%e", &v) == 1 ? v : std::numeric_limits<float>::quiet_NaN();
}
double scanned_double(const char *text) {
  double v;
  return std::sscanf(text, "%le", &v) == 1 ? v : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// The rows of a layout through KW_tform_row and the real layer against the numbers the
// scans give written by fits_write_col: real columns from their value texts (or fixed
// defaults), integer columns from the raw values, unset raw values as 0.
TEST_F(TableRowBytesTest, KwRowsMatchCfitsioColumnWriters) {
  make_table({"K0", "K1", "K2", "K3", "K4", "K5", "K6", "K7"});
  struct Column {
    const char *keyword;
    int datatype;
    int optional;
    const char *default_val;
  };
  const Column columns[] = {{"K0", KW_TYPE_REAL4, KW_REQUIRED, ""},   {"K1", KW_TYPE_REAL8, KW_REQUIRED, ""},
                            {"K2", KW_TYPE_INTEGER, KW_REQUIRED, ""}, {"K3", KW_TYPE_REAL8, KW_REQUIRED, ""},
                            {"K4", KW_TYPE_LOGICAL, KW_REQUIRED, ""}, {"K5", 18, KW_REQUIRED, ""},
                            {"K6", KW_TYPE_REAL4, KW_FIXED, "-1.5D3"}, {"K7", KW_TYPE_REAL8, KW_FIXED, "2.5e-3"}};
  std::vector<std::string> tforms;
  for (const Column &c : columns) {
    add("ROWS", c.keyword, c.datatype, c.optional, c.default_val, (std::string(c.keyword) + " _ column").c_str());
    tforms.push_back(c.datatype == KW_TYPE_REAL4 ? "E" : c.datatype == KW_TYPE_REAL8 ? "D" : "J");
  }
  // Groups 0 to 89 have records: the texts above, then printed random numbers; every
  // seventh group has no record for K2 and K5 (no raw value: 0), and group 400 is past
  // the last group number (empty texts, no raw values).
  std::mt19937_64 rng(4242);
  const int kTextCount = static_cast<int>(std::size(kTexts));
  std::vector<std::vector<std::string>> texts(90, std::vector<std::string>(8));
  std::vector<std::vector<int>> raws(90, std::vector<int>(8, 0));
  const int kRaws[] = {INT_MIN, INT_MAX, -1, 0, 1};
  for (int g = 0; g < 90; ++g) {
    for (int c = 0; c < 8; ++c) {
      char text[64];
      if (g < kTextCount) {
        std::snprintf(text, sizeof text, "%s", kTexts[(g + c) % kTextCount]);
      } else {
        double v = std::ldexp(static_cast<double>(rng() % 2000001) - 1000000.0, static_cast<int>(rng() % 200) - 100);
        std::snprintf(text, sizeof text, c % 2 == 0 ? "%.9g" : "%.17g", v);
      }
      texts[g][c] = text;
      raws[g][c] = g < 5 ? kRaws[(g + c) % 5] : static_cast<int>(rng());
      if (g % 7 == 3 && (c == 2 || c == 5)) continue;
      set(columns[c].keyword, g, text, raws[g][c]);
    }
  }
  std::vector<int> groups;
  for (int g = 0; g < 90; ++g) groups.push_back(g);
  groups.push_back(400);

  kwtest::TempDir dir;
  const std::string kw_path = dir.path() + "/kw.fits", reference_path = dir.path() + "/reference.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(kw_path.c_str(), 0, &fits), 1) << FITS_errmsg(FITS_err());
  ASSERT_EQ(FITS_new_table(fits), 1);
  ASSERT_EQ(KW_tform_keywords(fits, "ROWS"), 1);
  for (int g : groups) ASSERT_EQ(KW_tform_row(fits, g, "ROWS"), 1) << g;
  ASSERT_EQ(FITS_close(fits), 1) << FITS_errmsg(FITS_err());

  fitsfile *ref = reference_table(reference_path, tforms);
  int status = 0;
  for (std::size_t n = 0; n < groups.size(); ++n) {
    const int g = groups[n];
    const long frow = static_cast<long>(n) + 1;
    for (int c = 0; c < 8; ++c) {
      const bool has_record = g < 90 && !(g % 7 == 3 && (c == 2 || c == 5));
      const std::string text = columns[c].optional == KW_FIXED ? columns[c].default_val
                               : g < 90                        ? texts[g][c]
                                                               : "";
      if (tforms[c] == "E") {
        float v = scanned_float(text.c_str());
        fits_write_col(ref, TFLOAT, c + 1, frow, 1, 1, &v, &status);
      } else if (tforms[c] == "D") {
        double v = scanned_double(text.c_str());
        fits_write_col(ref, TDOUBLE, c + 1, frow, 1, 1, &v, &status);
      } else {
        int v = has_record ? raws[g][c] : 0;
        fits_write_col(ref, TINT, c + 1, frow, 1, 1, &v, &status);
      }
    }
  }
  fits_close_file(ref, &status);
  ASSERT_EQ(status, 0);

  const std::vector<Bytes> expected = table_rows(reference_path), written = table_rows(kw_path);
  ASSERT_EQ(written.size(), groups.size());
  ASSERT_EQ(expected.size(), written.size());
  for (std::size_t n = 0; n < groups.size(); ++n) {
    const int g = groups[n];
    EXPECT_EQ(written[n], expected[n]) << "group " << g << " texts "
                                       << (g < 90 ? texts[g][0] + " | " + texts[g][1] + " | " + texts[g][3] : "");
  }
}

// A table that CFITSIO made with a variable-length column takes no row through the
// layer; the refusal names the column's format.
TEST(RowBytesTest, VariableLengthColumnsOfAnOpenedTableAreRefused) {
  kwtest::TempDir dir;
  const std::string path = dir.path() + "/heap.fits";
  fitsfile *ref = reference_table(path, {"1J", "1PJ(5)", "1E"});
  int status = 0;
  fits_close_file(ref, &status);
  ASSERT_EQ(status, 0);
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open(path.c_str(), &fits), 1) << FITS_errmsg(FITS_err());
  ASSERT_EQ(FITS_move_to(fits, 2), 1) << FITS_errmsg(FITS_err());
  unsigned char row[16] = {};
  EXPECT_EQ(FITS_write_row(fits, row), 0);
  EXPECT_EQ(FITS_err(), FITS_E_COLUMNS);
  EXPECT_NE(std::string(FITS_errmsg(FITS_err())).find("variable-length column TFORM2 = 1PJ(5)"), std::string::npos)
      << FITS_errmsg(FITS_err());
  EXPECT_EQ(FITS_close(fits), 1) << FITS_errmsg(FITS_err());
  EXPECT_EQ(table_rows(path).size(), 0u);
}
