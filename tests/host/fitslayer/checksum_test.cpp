// The CHECKSUM and DATASUM cards through the FITS layer: the sums it holds a read-only
// file's headers against agree with CFITSIO's own verdict (fits_verify_chksum) on files
// that CFITSIO and astropy wrote and on the same files changed afterwards; the cards it
// writes satisfy CFITSIO, fitsverify and astropy; files cut short are told apart; cards
// found and inserted by name.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fits_public.h"
#include "support/command.h"
#include "support/files.h"
#include "support/writer_fixture.h"

namespace {

using kwtest::TempDir;

std::string message() { return FITS_errmsg(FITS_err()); }

// CFITSIO's verdict on the sums of every header of the file: "data,hdu" per header, 1
// good, 0 no card, -1 wrong.
std::vector<std::string> cfitsio_verdicts(const std::string &path) {
  std::vector<std::string> out;
  fitsfile *f = nullptr;
  int status = 0, headers = 0, type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &headers, &status);
  for (int h = 1; h <= headers && status == 0; ++h) {
    int data = 0, hdu = 0;
    fits_movabs_hdu(f, h, &type, &status);
    fits_verify_chksum(f, &data, &hdu, &status);
    out.push_back(std::to_string(data) + "," + std::to_string(hdu));
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return out;
}

// The layer's verdict on the same, in the same form.
std::vector<std::string> layer_verdicts(const std::string &path, std::vector<FITS_SUMS> *sums = nullptr) {
  std::vector<std::string> out;
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) {
    ADD_FAILURE() << path << ": " << message();
    return out;
  }
  int headers = 0;
  EXPECT_EQ(FITS_num_headers(fits, &headers), 1);
  for (int h = 1; h <= headers; ++h) {
    FITS_SUMS s{};
    EXPECT_EQ(FITS_move_to(fits, h), 1);
    EXPECT_EQ(FITS_check_sums(fits, &s), 1) << message();
    out.push_back(std::to_string(s.datasum) + "," + std::to_string(s.checksum));
    if (sums != nullptr) sums->push_back(s);
  }
  FITS_close(fits);
  return out;
}

// A file of CFITSIO's own writing with its sums: a primary header, an image with data, a
// binary table with rows, each with CHECKSUM and DATASUM; a last image without them.
void write_summed(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_write_key_str(f, "OBJECT", "NGC 891", "target", &status);
  fits_write_chksum(f, &status);
  long axes[2] = {5, 7};
  std::vector<short> pixels(35);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<short>(1000 * i + 7);
  fits_create_img(f, SHORT_IMG, 2, axes, &status);
  fits_write_img(f, TSHORT, 1, 35, pixels.data(), &status);
  fits_write_key_str(f, "EXTNAME", "SCI", nullptr, &status);
  fits_write_chksum(f, &status);
  char ttype[] = "EXPTIME", tform[] = "D", tunit[] = "s";
  char *types[] = {ttype}, *forms[] = {tform}, *units[] = {tunit};
  fits_create_tbl(f, BINARY_TBL, 4, 1, types, forms, units, "LOG", &status);
  double exptime[4] = {1.5, 2.5, 30.0, 0.001};
  fits_write_col(f, TDOUBLE, 1, 1, 1, 4, exptime, &status);
  fits_write_chksum(f, &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// `bytes` with the byte at `at` changed.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

TEST(Checksums, VerdictsAreCfitsiosOnFilesAsWrittenAndChanged) {
  TempDir dir;
  const std::string path = dir.path() + "/summed.fits";
  write_summed(path);
  const std::string bytes = kwtest::read_file(path);
  const std::size_t image_data = 2 * 2880, table_data = 4 * 2880;
  ASSERT_EQ(bytes.compare(image_data - 2880, 8, "XTENSION"), 0);
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::string> expected;
  };
  std::string object = bytes;
  object.replace(object.find("NGC 891"), 7, "NGC 892");
  const Case cases[] = {
      {"as CFITSIO wrote it", bytes, {"1,1", "1,1", "1,1", "0,0"}},
      {"a card of the primary header changed", object, {"1,-1", "1,1", "1,1", "0,0"}},
      {"a byte of the image's data changed", flipped(bytes, image_data + 10), {"1,1", "-1,-1", "1,1", "0,0"}},
      {"a byte of the table's rows changed", flipped(bytes, table_data + 3), {"1,1", "1,1", "-1,-1", "0,0"}},
      {"a byte of the data's fill changed", flipped(bytes, image_data + 2000), {"1,1", "-1,-1", "1,1", "0,0"}},
  };
  for (const Case &c : cases) {
    const std::string file = dir.write("case.fits", c.bytes);
    EXPECT_EQ(cfitsio_verdicts(file), c.expected) << c.what;
    std::vector<FITS_SUMS> sums;
    EXPECT_EQ(layer_verdicts(file, &sums), c.expected) << c.what;
    // Compressed, the file is read as the file it holds, its sums taken on the way.
    const std::string gz = dir.path() + "/case.fits.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    gzwrite(out, c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    gzclose(out);
    EXPECT_EQ(layer_verdicts(gz), c.expected) << c.what << ", gzip";
  }
  // The data sum of the image is what DATASUM holds, and a CHECKSUM that fits nothing is
  // given the one CFITSIO would write for the header and data as they are.
  const std::string changed = dir.write("changed.fits", object);
  std::vector<FITS_SUMS> sums;
  layer_verdicts(changed, &sums);
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  char datasum[FLEN_VALUE], checksum[FLEN_VALUE];
  fits_open_diskfile(&f, changed.c_str(), READWRITE, &status);
  fits_movabs_hdu(f, 2, &type, &status);
  fits_read_key_str(f, "DATASUM", datasum, nullptr, &status);
  EXPECT_EQ(std::to_string(sums[1].data), datasum);
  fits_movabs_hdu(f, 1, &type, &status);
  fits_update_chksum(f, &status);  // CFITSIO rewrites the primary header's CHECKSUM
  fits_read_key_str(f, "CHECKSUM", checksum, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  EXPECT_STREQ(sums[0].expected, checksum);
  EXPECT_EQ(sums[0].checksum, FITS_SUM_BAD);
}

TEST(Checksums, AstropysSumsAreGoodAndItsChangedOnesBad) {
  TempDir dir;
  const std::string path = dir.path() + "/astropy.fits";
  const std::string script =
      "import sys\nimport numpy as np\nfrom astropy.io import fits\n"
      "h = fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(np.arange(100, dtype='>i4'), name='SCI'),\n"
      "                  fits.BinTableHDU.from_columns([fits.Column(name='A', format='J', array=[1, 2, 3])])])\n"
      "h.writeto(sys.argv[1], checksum=True)\n";
  kwtest::CommandOutput r = kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " -c " +
                                                kwtest::shell_quoted(script) + " " + kwtest::shell_quoted(path) +
                                                " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(layer_verdicts(path), (std::vector<std::string>{"1,1", "1,1", "1,1"}));
  const std::string bytes = kwtest::read_file(path);
  const std::string changed = dir.write("changed.fits", flipped(bytes, 2 * 2880 + 40));
  EXPECT_EQ(layer_verdicts(changed), cfitsio_verdicts(changed));
  EXPECT_EQ(layer_verdicts(changed)[1], "-1,-1");
}

// Sums written through the layer, into a file on disk and one in memory, after tables of
// rows and headers left and come back to: CFITSIO, fitsverify and astropy confirm every
// one of them; the header takes no card after them.
TEST(Checksums, WrittenSumsAreConfirmedByCfitsioFitsverifyAndAstropy) {
  TempDir dir;
  const std::string path = dir.path() + "/written.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << message();
  ASSERT_EQ(FITS_write_keyword(fits, "OBJECT  = 'NGC 891'"), 1);
  ASSERT_EQ(FITS_new_image(fits), 1);
  ASSERT_EQ(FITS_write_keyword(fits, "EXTNAME = 'SCI'"), 1);
  ASSERT_EQ(FITS_new_table(fits), 1);
  for (const char *card : {"TTYPE1  = 'EXPTIME'", "TFORM1  = 'E'", "TTYPE2  = 'FRAME'", "TFORM2  = 'J'", "END"})
    ASSERT_EQ(FITS_write_keyword(fits, card), 1) << card << ": " << message();
  struct Row {
    float exptime;
    int frame;
  };
  for (int i = 0; i < 5; ++i) {
    unsigned char row[8];
    const Row r{1.5f * static_cast<float>(i), i + 1};
    std::memcpy(row, &r.exptime, 4);
    std::memcpy(row + 4, &r.frame, 4);
    ASSERT_EQ(FITS_write_row(fits, row), 1) << message();
  }
  ASSERT_EQ(FITS_write_checksums(fits), 1) << message();
  EXPECT_EQ(FITS_write_keyword(fits, "LATE    = 1"), 0);
  EXPECT_EQ(FITS_err(), FITS_E_CLOSED);
  int headers = 0;
  long cards = 0, rows = 0;
  ASSERT_EQ(FITS_written_contents(fits, &headers, &cards, &rows), 1);
  ASSERT_EQ(FITS_close(fits), 1) << message();
  EXPECT_EQ(cfitsio_verdicts(path), (std::vector<std::string>{"1,1", "1,1", "1,1"}));
  EXPECT_EQ(layer_verdicts(path), (std::vector<std::string>{"1,1", "1,1", "1,1"}));
  FITS_ID back = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &back), 1);
  int read_headers = 0;
  long read_cards = 0, read_rows = 0;
  ASSERT_EQ(FITS_count_contents(back, &read_headers, &read_cards, &read_rows), 1);
  FITS_close(back);
  EXPECT_EQ(cards, read_cards);  // the written counts hold the sums' cards too
  EXPECT_EQ(rows, 5);

  kwtest::CommandOutput fitsverify = kwtest::run_command("fitsverify " + kwtest::shell_quoted(path) + " 2>&1");
  EXPECT_EQ(fitsverify.status, 0) << fitsverify.out;
  EXPECT_NE(fitsverify.out.find("0 warning(s) and 0 error(s)"), std::string::npos) << fitsverify.out;
  const std::string script =
      "import sys, warnings\nfrom astropy.io import fits\nwarnings.simplefilter('error')\n"
      "with fits.open(sys.argv[1], checksum=True) as h:\n"
      "    print(len(h), [x.verify_checksum() for x in h], [x.verify_datasum() for x in h])\n";
  kwtest::CommandOutput astropy = kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " -c " +
                                                      kwtest::shell_quoted(script) + " " + kwtest::shell_quoted(path) +
                                                      " 2>&1");
  EXPECT_EQ(astropy.status, 0) << astropy.out;
  EXPECT_EQ(astropy.out, "3 [1, 1, 1] [1, 1, 1]\n");

  // In memory, and not for a file that is only read.
  ASSERT_EQ(FITS_create_memory(&fits), 1);
  ASSERT_EQ(FITS_new_image(fits), 1);
  EXPECT_EQ(FITS_write_checksums(fits), 1) << message();
  int n = 0;
  char card[FITS_CARD_SIZE];
  EXPECT_EQ(FITS_find_card(fits, "DATASUM", &n, card), 1);
  EXPECT_EQ(std::string(card, 22), "DATASUM = '         0'");  // as CFITSIO writes it
  FITS_abandon(fits);
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1);
  EXPECT_EQ(FITS_write_checksums(fits), 0);
  EXPECT_EQ(FITS_err(), READONLY_FILE);
  FITS_SUMS sums{};
  FITS_close(fits);
  ASSERT_EQ(FITS_create_memory(&fits), 1);
  EXPECT_EQ(FITS_check_sums(fits, &sums), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  FITS_abandon(fits);
}

// Cards found by name and inserted at a place, in a file being written (a header left
// and come back to among them) and in a read-only one.
TEST(Cards, FoundByNameAndInsertedAtTheirPlace) {
  TempDir dir;
  const std::string path = dir.path() + "/cards.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1);
  ASSERT_EQ(FITS_new_image(fits), 1);
  for (const char *card : {"EXTNAME = 'SCI'", "GAIN    = 1.5", "EXTNAME = 'ERR'"}) ASSERT_EQ(FITS_write_keyword(fits, card), 1);
  int n = 0;
  char card[FITS_CARD_SIZE];
  ASSERT_EQ(FITS_find_card(fits, "EXTNAME", &n, card), 1);
  EXPECT_EQ(n, 6);  // after XTENSION, BITPIX, NAXIS, PCOUNT, GCOUNT: the first of two
  EXPECT_EQ(std::string(card), "EXTNAME = 'SCI'" + std::string(65, ' '));
  EXPECT_EQ(FITS_find_card(fits, "EXTVER", &n, card), 0);
  EXPECT_EQ(FITS_err(), KEY_NO_EXIST);
  ASSERT_EQ(FITS_new_image(fits), 1);
  ASSERT_EQ(FITS_move_to(fits, 2), 1);
  EXPECT_EQ(FITS_insert_card(fits, 7, "EXTVER  =                    1"), 1) << message();
  EXPECT_EQ(FITS_insert_card(fits, 1, "NAXIS   =                    0"), 0);
  EXPECT_EQ(FITS_err(), FITS_E_STRUCTURE);
  EXPECT_EQ(FITS_insert_card(fits, 99, "LATE    = 1"), 0);
  EXPECT_EQ(FITS_err(), KEY_OUT_BOUNDS);
  ASSERT_EQ(FITS_close(fits), 1) << message();

  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1);
  ASSERT_EQ(FITS_move_to(fits, 2), 1);
  ASSERT_EQ(FITS_find_card(fits, "EXTVER", &n, card), 1);
  EXPECT_EQ(n, 7);
  ASSERT_EQ(FITS_find_card(fits, "GAIN", &n, nullptr), 1);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(FITS_insert_card(fits, 1, "X       = 1"), 0);
  EXPECT_EQ(FITS_err(), READONLY_FILE);
  EXPECT_EQ(FITS_find_card(fits, "TOOLONGNAME", &n, card), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  FITS_close(fits);
}

// Files that end too early are told by where they end; files damaged otherwise, and
// files that are whole, are not.
TEST(Reading, FilesCutShortAreToldByTheirLength) {
  TempDir dir;
  const std::string path = dir.path() + "/whole.fits";
  write_summed(path);
  const std::string bytes = kwtest::read_file(path);
  struct Case {
    const char *what;
    std::string bytes;
    long long truncated;  // FITS_truncated_at after the refusal; -2 when the file opens
  };
  const Case cases[] = {
      {"whole", bytes, -2},
      {"inside the first header", bytes.substr(0, 1000), 1000},
      {"inside a header after the first", bytes.substr(0, 2880 + 1600), 2880 + 1600},
      {"inside the data", bytes.substr(0, 2 * 2880 + 10), 2 * 2880 + 10},
      {"garbage after the last header", bytes + std::string(100, 'x'), -1},
      {"a header that is no FITS header", bytes.substr(0, 2880) + std::string(2880, '~'), -1},
      {"no FITS file at all", std::string("hello\n"), -1},
      {"empty", std::string(), -1},
  };
  for (const Case &c : cases) {
    for (bool gzip : {false, true}) {
      const std::string file = dir.path() + "/case.fits" + (gzip ? ".gz" : "");
      if (gzip) {
        gzFile out = gzopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!c.bytes.empty()) gzwrite(out, c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
        gzclose(out);
      } else {
        dir.write("case.fits", c.bytes);
      }
      FITS_ID fits = 0;
      const int opened = FITS_open_readonly(file.c_str(), &fits);
      EXPECT_EQ(opened, c.truncated == -2 ? 1 : 0) << c.what << (gzip ? ", gzip" : "");
      if (opened == 1) {
        FITS_close(fits);
        continue;
      }
      EXPECT_EQ(FITS_truncated_at(), c.truncated) << c.what << (gzip ? ", gzip" : "") << ": " << message();
    }
  }
  // A later failure of another kind forgets it.
  FITS_ID fits = 0;
  EXPECT_EQ(FITS_open_readonly((dir.path() + "/none.fits").c_str(), &fits), 0);
  EXPECT_EQ(FITS_truncated_at(), -1);
}

// CFITSIO's figures of a file (headers, cards, table rows), or "refused".
std::string cfitsio_figures(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  long cards = 0, rows = 0;
  int hdu = 0;
  if (fits_open_diskfile(&f, path.c_str(), READONLY, &status) > 0) {
    fits_clear_errmsg();
    return "refused";
  }
  for (hdu = 1; fits_movabs_hdu(f, hdu, &type, &status) == 0; ++hdu) {
    int n = 0;
    fits_get_hdrspace(f, &n, nullptr, &status);
    cards += n;
    long r = 0;
    if (type == BINARY_TBL) fits_get_num_rows(f, &r, &status);
    rows += r;
  }
  const bool whole = status == END_OF_FILE;
  status = 0;
  fits_close_file(f, &status);
  fits_clear_errmsg();
  if (!whole) return "refused";
  return std::to_string(hdu - 1) + " " + std::to_string(cards) + " " + std::to_string(rows);
}

std::string layer_figures(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) return "refused";
  int headers = 0;
  long cards = 0, rows = 0;
  FITS_count_contents(fits, &headers, &cards, &rows);
  FITS_close(fits);
  return std::to_string(headers) + " " + std::to_string(cards) + " " + std::to_string(rows);
}

// Binary tables that the layer walks without CFITSIO and those it leaves to CFITSIO give
// CFITSIO's own figures, or are refused as CFITSIO refuses them.
TEST(Reading, TablesOfEveryKindGiveCfitsiosFigures) {
  TempDir dir;
  auto table = [&](const std::string &name, std::vector<const char *> forms, bool scaled) {
    const std::string path = dir.path() + "/" + name + ".fits";
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, path.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    std::vector<std::string> names;
    std::vector<char *> types, tforms;
    for (std::size_t i = 0; i < forms.size(); ++i) names.push_back("C" + std::to_string(i + 1));
    for (std::size_t i = 0; i < forms.size(); ++i) {
      types.push_back(names[i].data());
      tforms.push_back(const_cast<char *>(forms[i]));
    }
    fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(forms.size()), types.data(), tforms.data(), nullptr, "T",
                    &status);
    if (scaled) fits_write_key_dbl(f, "TSCAL1", 2.0, 3, nullptr, &status);
    std::vector<unsigned char> zeros(64, 0);
    for (long row = 1; row <= 3; ++row) fits_write_col(f, TBYTE, 1, row, 1, 1, zeros.data(), &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0) << name;
    return path;
  };
  std::vector<std::string> paths = {
      table("plain", {"1J", "8A", "E", "2D", "X", "3I", "K", "L", "C", "M", "B"}, false),
      table("scaled", {"1J", "E"}, true),
      table("variable", {"1J", "1PE(5)"}, false),
  };
  // NAXIS1 other than the columns' widths, and a TFORM that is no format.
  std::string bytes = kwtest::read_file(paths[0]);
  std::string wide = bytes;
  const std::size_t naxis1 = wide.find("NAXIS1  =");
  wide.replace(naxis1, 30, "NAXIS1  =                   99");
  paths.push_back(dir.write("wide.fits", wide));
  std::string bad = bytes;
  bad.replace(bad.find("TFORM2  = '8A      '"), 20, "TFORM2  = '8Z      '");
  paths.push_back(dir.write("badform.fits", bad));
  for (const std::string &path : paths) EXPECT_EQ(layer_figures(path), cfitsio_figures(path)) << path;
  EXPECT_EQ(layer_figures(paths[0]).substr(layer_figures(paths[0]).rfind(' ') + 1), "3");
}

}  // namespace
