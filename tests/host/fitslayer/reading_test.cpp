// Reading through the FITS layer: headers and cards of files that CFITSIO and astropy
// wrote, compared with what astropy reads from them; read-only files, plain file names,
// and files made in memory.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fits_public.h"
#include "support/command.h"
#include "support/files.h"
#include "support/writer_fixture.h"

namespace {

namespace fs = std::filesystem;
using kwtest::joined;
using kwtest::TempDir;
using Lines = std::vector<std::string>;

std::string message() { return FITS_errmsg(FITS_err()); }

// Runs the astropy script with `command` on `path` ("write" makes the file, "cards"
// prints its cards), its standard error in the output.
kwtest::CommandOutput header_cards(const std::string &command, const std::string &path) {
  return kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " " + kwtest::shell_quoted(KW_HEADER_CARDS_SCRIPT) +
                             " " + command + " " + kwtest::shell_quoted(path) + " 2>&1");
}

// The cards of the current header, without a move.
Lines current_cards(FITS_ID fits) {
  Lines lines;
  int cards = 0;
  EXPECT_EQ(FITS_num_cards(fits, &cards), 1) << message();
  for (int n = 1; n <= cards; ++n) {
    char card[FITS_CARD_SIZE];
    EXPECT_EQ(FITS_read_card(fits, n, card), 1) << message();
    lines.emplace_back(card);
  }
  return lines;
}

// Every header of an open file through the layer: "hdu N", then its cards.
Lines read_all(FITS_ID fits) {
  Lines lines;
  int headers = 0;
  EXPECT_EQ(FITS_num_headers(fits, &headers), 1) << message();
  for (int hdu = 1; hdu <= headers; ++hdu) {
    lines.push_back("hdu " + std::to_string(hdu));
    EXPECT_EQ(FITS_move_to(fits, hdu), 1) << message();
    const Lines cards = current_cards(fits);
    lines.insert(lines.end(), cards.begin(), cards.end());
  }
  return lines;
}

Lines read_file(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) {
    ADD_FAILURE() << path << ": " << message();
    return {};
  }
  Lines lines = read_all(fits);
  EXPECT_EQ(FITS_close(fits), 1) << message();
  return lines;
}

// `bytes` at `path`, compressed by zlib in gzip's format.
void write_gzip(const std::string &path, const std::string &bytes) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr) << path;
  EXPECT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(gz), Z_OK) << path;
}

Lines astropy_cards(const std::string &path) {
  const kwtest::CommandOutput r = header_cards("cards", path);
  EXPECT_EQ(r.status, 0) << r.out;
  return kwtest::lines_of(r.out);
}

// A file as CFITSIO's own key writers make one: strings with quotes and blanks, a long
// string over CONTINUE cards, reals of 15 decimals, a logical, an integer, an
// undefined value, COMMENT and HISTORY; an image extension with data; a binary table
// with rows; an empty image extension last. With `gzip`, CFITSIO compresses the file as
// it does for a name ending in .gz.
void write_with_cfitsio(const std::string &path, bool gzip = false) {
  fitsfile *f = nullptr;
  int status = 0;
  if (gzip) {
    fits_create_file(&f, path.c_str(), &status);
  } else {
    fits_create_diskfile(&f, path.c_str(), &status);
  }
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  char object[] = "O'Hara  field  ";
  fits_write_key_str(f, "OBJECT", object, "a quote and blanks", &status);
  char long_text[] = "a string far too long for one card, which CFITSIO continues over CONTINUE cards "
                     "with an ampersand at the end of every part but the last one";
  fits_write_key_longstr(f, "LONGSTR", long_text, "long", &status);
  fits_write_key_longwarn(f, &status);
  fits_write_key_dbl(f, "GAIN", 226.0, 15, "a real of 21 characters", &status);
  fits_write_key_dbl(f, "DEC", -1601185.365, -15, "fixed notation", &status);
  int flag = 1;
  fits_write_key_log(f, "FLAGGED", flag, "a logical", &status);
  fits_write_key_lng(f, "NCOMBINE", 42, "an integer", &status);
  fits_write_key_null(f, "UNDEF", "an undefined value", &status);
  fits_write_comment(f, "a comment card", &status);
  fits_write_history(f, "written by CFITSIO", &status);
  long axes[2] = {4, 3};
  short pixels[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  fits_create_img(f, SHORT_IMG, 2, axes, &status);
  fits_write_img(f, TSHORT, 1, 12, pixels, &status);
  char sci[] = "SCI";
  fits_write_key_str(f, "EXTNAME", sci, "extension name", &status);
  char ttype1[] = "EXPTIME", ttype2[] = "NAME", tform1[] = "E", tform2[] = "8A", tunit1[] = "s", tunit2[] = "";
  char *ttype[] = {ttype1, ttype2}, *tform[] = {tform1, tform2}, *tunit[] = {tunit1, tunit2};
  char log[] = "LOG";
  fits_create_tbl(f, BINARY_TBL, 3, 2, ttype, tform, tunit, log, &status);
  float exptime[3] = {1.5f, 2.5f, 3.5f};
  char a[] = "a", bb[] = "bb", ccc[] = "ccc";
  char *names[] = {a, bb, ccc};
  fits_write_col(f, TFLOAT, 1, 1, 1, 3, exptime, &status);
  fits_write_col(f, TSTRING, 2, 1, 1, 3, names, &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

bool contains(const Lines &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

TEST(Reading, FilesWrittenByCfitsioAndAstropyReadAsAstropyReadsThem) {
  TempDir dir;
  const std::string by_cfitsio = dir.path() + "/cfitsio.fits", by_astropy = dir.path() + "/astropy.fits";
  write_with_cfitsio(by_cfitsio);
  const kwtest::CommandOutput written = header_cards("write", by_astropy);
  ASSERT_EQ(written.status, 0) << written.out;

  for (const std::string &path : {by_cfitsio, by_astropy}) {
    const Lines layer = read_file(path);
    EXPECT_EQ(layer, astropy_cards(path)) << path;
    for (const std::string &line : layer) {
      if (line.rfind("hdu ", 0) == 0) continue;
      EXPECT_EQ(line.size(), 80u) << line;
    }
  }
  // The cards that matter are there as CFITSIO wrote them, CONTINUE cards separate,
  // and the headers after an image with data and a table with rows are found.
  const Lines layer = read_file(by_cfitsio);
  EXPECT_EQ(std::count_if(layer.begin(), layer.end(), [](const std::string &l) { return l.rfind("hdu ", 0) == 0; }),
            4)
      << joined(layer);
  for (const std::string card :
       {"OBJECT  = 'O''Hara  field  '   / a quote and blanks",
        "LONGSTR = 'a string far too long for one card, which CFITSIO continues over CO&'",
        "CONTINUE  'NTINUE cards with an ampersand at the end of every part but the las&'",
        "CONTINUE  't one'              / long", "GAIN    = 2.260000000000000E+02 / a real of 21 characters",
        "FLAGGED =                    T / a logical", "UNDEF   =                      / an undefined value",
        "COMMENT a comment card", "HISTORY written by CFITSIO", "EXTNAME = 'SCI     '           / extension name",
        "NAXIS2  =                    3 / number of rows in table"}) {
    EXPECT_TRUE(contains(layer, kwtest::card80(card))) << card << "\n" << joined(layer);
  }
  EXPECT_EQ(layer.back(), kwtest::card80("GCOUNT  =                    1 / required keyword; must = 1"));
}

TEST(Reading, ReadOnlyFileIsReadAndNeverChanged) {
  TempDir dir;
  const std::string path = dir.path() + "/raw.fits";
  write_with_cfitsio(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const auto before = fs::last_write_time(path);
  const Lines expected = astropy_cards(path);

  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1) << message();
  ASSERT_EQ(FITS_move_to(fits, 3), 1) << message();
  unsigned char row[12] = {};
  int count = 0;
  const struct {
    const char *what;
    int result;
  } refused[] = {
      {"FITS_write_keyword", FITS_write_keyword(fits, "OBJECT  = 'changed'")},
      {"FITS_write_row", FITS_write_row(fits, row)},
      {"FITS_delete_keywords", FITS_delete_keywords(fits, &count)},
      {"FITS_new_image", FITS_new_image(fits)},
      {"FITS_new_table", FITS_new_table(fits)},
  };
  for (const auto &r : refused) EXPECT_EQ(r.result, 0) << r.what;
  EXPECT_EQ(FITS_err(), READONLY_FILE);
  EXPECT_EQ(read_all(fits), expected);
  EXPECT_EQ(FITS_close(fits), 1) << message();
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(astropy_cards(path), expected);
}

// A read-only file has each header read at once; a file open for writing is read card
// by card through CFITSIO. Both give the same cards, a NUL byte in a card (which ends
// its text) included.
TEST(Reading, ReadOnlyAndReadWriteHandlesReadTheSameCards) {
  TempDir dir;
  const std::string path = dir.path() + "/f.fits";
  write_with_cfitsio(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t at = bytes.find("COMMENT a comment card");
    ASSERT_NE(at, std::string::npos);
    file.seekp(static_cast<std::streamoff>(at + 12));
    file.put('\0');
  }
  const Lines read_only = read_file(path);
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open(path.c_str(), &fits), 1) << message();
  EXPECT_EQ(read_all(fits), read_only);
  EXPECT_EQ(FITS_close(fits), 1) << message();
  EXPECT_TRUE(contains(read_only, kwtest::card80("COMMENT a co"))) << joined(read_only);
}

TEST(Reading, NamesAreFileNamesNeverCfitsioSyntax) {
  TempDir dir;
  const std::string plain = dir.path() + "/plain.fits", odd = dir.path() + "/odd.fits[0]";
  write_with_cfitsio(plain);
  {
    FITS_ID made = 0;
    ASSERT_EQ(FITS_create(odd.c_str(), 0, &made), 1) << message();
    ASSERT_EQ(FITS_write_keyword(made, "OBJECT  = 'the odd one'"), 1);
    ASSERT_EQ(FITS_close(made), 1) << message();
  }
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(odd.c_str(), &fits), 1) << message();
  const Lines lines = read_all(fits);
  FITS_close(fits);
  EXPECT_EQ(lines, (Lines{"hdu 1", kwtest::card80("SIMPLE  =                    T / file does conform to FITS standard"),
                          kwtest::card80("BITPIX  =                    8 / number of bits per data pixel"),
                          kwtest::card80("NAXIS   =                    0 / number of data axes"),
                          kwtest::card80("EXTEND  =                    T / FITS dataset may contain extensions"),
                          kwtest::card80("OBJECT  = 'the odd one'")}));
  for (const std::string &name : Lines{plain + "[1]", plain + "+1", "mem://", "-", "file://" + plain}) {
    EXPECT_EQ(FITS_open_readonly(name.c_str(), &fits), 0) << name;
    EXPECT_EQ(FITS_err(), FILE_NOT_OPENED) << name << ": " << message();
  }
}

TEST(Reading, BadArgumentsAndCardNumbers) {
  TempDir dir;
  const std::string path = dir.path() + "/f.fits";
  write_with_cfitsio(path);
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1) << message();
  int cards = 0;
  ASSERT_EQ(FITS_num_cards(fits, &cards), 1);
  char card[FITS_CARD_SIZE] = "untouched";
  const struct {
    int n;
    int code;
  } cases[] = {{0, FITS_E_ARGUMENT}, {-1, FITS_E_ARGUMENT}, {cards + 1, KEY_OUT_BOUNDS}};
  for (const auto &c : cases) {
    EXPECT_EQ(FITS_read_card(fits, c.n, card), 0) << c.n;
    EXPECT_EQ(FITS_err(), c.code) << c.n;
    EXPECT_STREQ(card, "untouched") << c.n;
  }
  EXPECT_EQ(FITS_read_card(fits, 1, nullptr), 0);
  EXPECT_EQ(FITS_num_cards(fits, nullptr), 0);
  EXPECT_EQ(FITS_num_headers(fits, nullptr), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  EXPECT_EQ(FITS_move_to(fits, 0), 0);
  EXPECT_EQ(FITS_move_to(fits, 6), 0);
  EXPECT_EQ(FITS_err(), END_OF_FILE);
  EXPECT_EQ(FITS_read_card(fits, cards, card), 1) << "the current header is unchanged after a failed move";
  ASSERT_EQ(FITS_close(fits), 1);
  EXPECT_EQ(FITS_num_cards(fits, &cards), 0);
  EXPECT_EQ(FITS_err(), FITS_E_HANDLE);
  EXPECT_EQ(FITS_read_card(fits, 1, card), 0);
  EXPECT_EQ(FITS_num_headers(fits, &cards), 0);
  EXPECT_EQ(FITS_create_memory(nullptr), 0);
  EXPECT_EQ(FITS_open_readonly(nullptr, &fits), 0);
  EXPECT_EQ(FITS_open_readonly((dir.path() + "/missing.fits").c_str(), &fits), 0);
  EXPECT_EQ(FITS_err(), FILE_NOT_OPENED);
}

std::string card_of(const Lines &lines, const std::string &keyword) {
  for (const std::string &line : lines)
    if (line.compare(0, 8, (keyword + "        ").substr(0, 8)) == 0) return line;
  return "no " + keyword;
}

// A binary table read while its rows are written, on disk and in memory: NAXIS2
// counts the rows appended so far, also after more rows follow the first read, and a
// NAXIS2 card that agrees with them is taken. The file holds every row.
TEST(Reading, TableBeingWrittenShowsTheRowsAppended) {
  TempDir dir;
  const std::string path = dir.path() + "/table.fits";
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "on disk");
    FITS_ID fits = 0;
    ASSERT_EQ(in_memory ? FITS_create_memory(&fits) : FITS_create(path.c_str(), 0, &fits), 1) << message();
    ASSERT_EQ(FITS_new_table(fits), 1);
    for (const char *card : {"TTYPE1  = 'FRAME'", "TFORM1  = 'J'", "TTYPE2  = 'EXPTIME'", "TFORM2  = 'D'", "END"})
      ASSERT_EQ(FITS_write_keyword(fits, card), 1) << card << ": " << message();
    EXPECT_EQ(card_of(current_cards(fits), "NAXIS2"),
              kwtest::card80("NAXIS2  =                    0 / number of rows in table"));
    auto write_rows = [&](std::int32_t from, std::int32_t to) {
      for (std::int32_t frame = from; frame <= to; ++frame) {
        unsigned char row[12];  // J, then D: packed, in the machine's byte order
        const double exptime = 1.5 * frame;
        std::memcpy(row, &frame, 4);
        std::memcpy(row + 4, &exptime, 8);
        ASSERT_EQ(FITS_write_row(fits, row), 1) << message();
      }
    };
    write_rows(1, 3);
    const std::string three = kwtest::card80("NAXIS2  =                    3 / number of rows in table");
    EXPECT_EQ(card_of(current_cards(fits), "NAXIS2"), three);
    char card[FITS_CARD_SIZE];
    ASSERT_EQ(FITS_read_card(fits, 5, card), 1) << message();
    EXPECT_EQ(std::string(card), three) << "a card read on its own";
    write_rows(4, 5);
    EXPECT_EQ(card_of(current_cards(fits), "NAXIS2"),
              kwtest::card80("NAXIS2  =                    5 / number of rows in table"));
    // A row, then the table opened again for its cards (a move to the header it is
    // at), then a NAXIS2 card that agrees with the rows.
    write_rows(6, 6);
    ASSERT_EQ(FITS_move_to(fits, 2), 1) << message();
    EXPECT_EQ(FITS_write_keyword(fits, "NAXIS2  =                    6 / number of rows in table"), 1) << message();
    const Lines before_close = current_cards(fits);
    EXPECT_EQ(card_of(before_close, "NAXIS2"),
              kwtest::card80("NAXIS2  =                    6 / number of rows in table"));
    if (in_memory) {
      EXPECT_EQ(FITS_close(fits), 1) << message();
      continue;
    }
    ASSERT_EQ(FITS_close(fits), 1) << message();
    const Lines lines = read_file(path);  // "hdu 1", 4 cards, "hdu 2", the table's cards
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(Lines(lines.begin() + 6, lines.end()), before_close) << joined(lines);
    fitsfile *f = nullptr;
    int status = 0;
    long rows = 0;
    fits_open_table(&f, path.c_str(), READONLY, &status);
    fits_get_num_rows(f, &rows, &status);
    std::int32_t frames[6] = {};
    double exptimes[6] = {};
    fits_read_col(f, TINT, 1, 1, 1, 6, nullptr, frames, nullptr, &status);
    fits_read_col(f, TDOUBLE, 2, 1, 1, 6, nullptr, exptimes, nullptr, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rows, 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(frames[i], i + 1);
      EXPECT_EQ(exptimes[i], 1.5 * (i + 1));
    }
  }
}

// Headers written by the writers into memory and into a file on disk.
class InMemory : public kwtest::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    make_table({"END", "EXPTIME", "EXTNAME", "FILTER", "GAIN", "OBJECT"});
    add("PRIMARY", "OBJECT", 18, KW_REQUIRED, "", "target name");
    add("PRIMARY", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "exposure time (s)");
    add("PRIMARY", " ", KW_TYPE_COMMENT, KW_REQUIRED, "", "        Observation settings");
    add("PRIMARY", "FILTER", 8, KW_OPTIONAL, "", "filter name");
    add("PRIMARY", "END", KW_TYPE_COMMENT, KW_REQUIRED, "", "");
    add("SCI", "EXTNAME", 8, KW_FIXED, "SCI", "extension name");
    add("SCI", "GAIN", KW_TYPE_REAL4, KW_REQUIRED, "", "gain");
    add("LOG", "EXPTIME", KW_TYPE_REAL8, KW_REQUIRED, "", "EXPTIME s exposure time");
    add("LOG", "GAIN", KW_TYPE_REAL4, KW_REQUIRED, "", "GAIN e/ADU detector gain");
    set("OBJECT", 0, "O'Hara field");
    set("EXPTIME", 0, "30");
    set("FILTER", 0, "F555W");
    set("GAIN", 0, "1.5");
  }

  // The primary header, one image extension and a table with one row.
  static void write_job(FITS_ID fits) {
    EXPECT_EQ(KW_write_keywords(fits, "PRIMARY", 0), 1);
    ASSERT_EQ(FITS_new_image(fits), 1);
    EXPECT_EQ(KW_write_keywords(fits, "SCI", 0), 1);
    ASSERT_EQ(FITS_new_table(fits), 1);
    EXPECT_EQ(KW_tform_keywords(fits, "LOG"), 1);
    EXPECT_EQ(KW_tform_row(fits, 0, "LOG"), 1);
  }

  TempDir dir;
};

TEST_F(InMemory, HeadersReadBackAsTheFileOnDiskHoldsThem) {
  const std::string path = dir.path() + "/job.fits";
  FITS_ID disk = 0, memory = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &disk), 1) << message();
  write_job(disk);
  ASSERT_EQ(FITS_close(disk), 1) << message();

  ASSERT_EQ(FITS_create_memory(&memory), 1) << message();
  // The cards of a header can be read while it is written, before its END.
  EXPECT_EQ(KW_write_keywords(memory, "SCI", 0), 1);
  int cards = 0;
  ASSERT_EQ(FITS_num_cards(memory, &cards), 1);
  char card[FITS_CARD_SIZE];
  ASSERT_EQ(FITS_read_card(memory, cards, card), 1);
  EXPECT_EQ(std::string(card), kwtest::card80("GAIN    =                  1.5 / gain"));
  int deleted = 0;
  ASSERT_EQ(FITS_delete_keywords(memory, &deleted), 1);
  EXPECT_EQ(deleted, 2);
  write_job(memory);
  const Lines in_memory = read_all(memory);
  EXPECT_EQ(FITS_close(memory), 1) << message();

  EXPECT_EQ(in_memory, read_file(path));
  EXPECT_EQ(in_memory, astropy_cards(path));
}

TEST_F(InMemory, PendingTableIsCreatedBeforeItIsRead) {
  FITS_ID memory = 0;
  ASSERT_EQ(FITS_create_memory(&memory), 1) << message();
  ASSERT_EQ(FITS_new_table(memory), 1);
  ASSERT_EQ(FITS_write_keyword(memory, "TTYPE1  = 'A'"), 1);
  ASSERT_EQ(FITS_write_keyword(memory, "TFORM1  = 'J'"), 1);
  int headers = 0;
  ASSERT_EQ(FITS_num_headers(memory, &headers), 1) << message();
  EXPECT_EQ(headers, 2);
  const Lines lines = read_all(memory);
  EXPECT_TRUE(contains(lines, kwtest::card80("TFORM1  = 'J'"))) << joined(lines);
  EXPECT_EQ(FITS_abandon(memory), 1);
  EXPECT_EQ(FITS_num_headers(memory, &headers), 0) << "the handle is free after FITS_abandon";
}

// ---- Counting a file's contents ---------------------------------------------------

// Headers, cards and table rows of a file, or nothing when the walk fails.
struct Counts {
  int headers = 0;
  long cards = 0;
  long rows = 0;
  bool operator==(const Counts &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Counts &c) {
  return os << c.headers << " headers, " << c.cards << " cards, " << c.rows << " rows";
}

// CFITSIO's own figures: every header it moves to, its header space and the NAXIS2 of
// its binary tables. Nothing when a move fails other than past the last header, or when
// the file does not end where the last header's data end (padded to a whole block).
std::optional<Counts> cfitsio_counts(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0;
  if (fits_open_diskfile(&f, path.c_str(), READONLY, &status) > 0) return std::nullopt;
  Counts counts;
  bool ok = true;
  LONGLONG end = 0;
  for (int hdu = 1;; ++hdu) {
    int type = 0;
    if (fits_movabs_hdu(f, hdu, &type, &status) > 0) {
      ok = hdu > 1 && status == END_OF_FILE && end == static_cast<LONGLONG>(fs::file_size(path));
      break;
    }
    LONGLONG headstart = 0, datastart = 0;
    fits_get_hduaddrll(f, &headstart, &datastart, &end, &status);
    int keys = 0, more = 0;
    long naxis2 = 0;
    if (fits_get_hdrspace(f, &keys, &more, &status) > 0 ||
        (type == BINARY_TBL && fits_read_key_lng(f, "NAXIS2", &naxis2, nullptr, &status) > 0)) {
      ok = false;
      break;
    }
    counts.headers = hdu;
    counts.cards += keys;
    counts.rows += naxis2;
  }
  status = 0;
  fits_close_file(f, &status);
  fits_clear_errmsg();
  if (!ok) return std::nullopt;
  return counts;
}

std::optional<Counts> layer_counts(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) return std::nullopt;
  Counts counts;
  const int result = FITS_count_contents(fits, &counts.headers, &counts.cards, &counts.rows);
  EXPECT_EQ(FITS_close(fits), 1) << message();
  if (result != 1) return std::nullopt;
  return counts;
}

// Images and a table through the layer, as kw writes them: cards over several blocks,
// blank cards, a table with rows.
void write_with_layer(const std::string &path, bool table) {
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1) << message();
  for (int h = 0; h < 3; ++h) {
    if (h > 0) {
      ASSERT_EQ(FITS_new_image(fits), 1) << message();
    }
    for (int n = 0; n < 40 * h + 5; ++n) {
      char card[FITS_CARD_SIZE];
      std::snprintf(card, sizeof card, "KEY%-5d= %20d", n, n);
      ASSERT_EQ(FITS_write_keyword(fits, card), 1) << card << ": " << message();
    }
    ASSERT_EQ(FITS_write_keyword(fits, " "), 1) << message();
  }
  if (table) {
    ASSERT_EQ(FITS_new_table(fits), 1) << message();
    ASSERT_EQ(FITS_write_keyword(fits, "TTYPE1  = 'N'"), 1) << message();
    ASSERT_EQ(FITS_write_keyword(fits, "TFORM1  = 'J'"), 1) << message();
    ASSERT_EQ(FITS_write_keyword(fits, "END"), 1) << message();
    std::int32_t row = 0;
    for (int r = 0; r < 4; ++r) ASSERT_EQ(FITS_write_row(fits, &row), 1) << message();
  }
  ASSERT_EQ(FITS_close(fits), 1) << message();
}

// The images of write_with_cfitsio alone, with data of odd sizes and blank cards
// before END.
void write_images_with_cfitsio(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  long primary_axes[2] = {7, 5};
  std::vector<std::int32_t> pixels(35, 3);
  fits_create_img(f, LONG_IMG, 2, primary_axes, &status);
  fits_write_img(f, TINT, 1, 35, pixels.data(), &status);
  fits_write_record(f, " ", &status);
  fits_write_record(f, " ", &status);
  long axes[3] = {2881, 1, 1};
  std::vector<unsigned char> bytes(2881, 1);
  fits_create_img(f, BYTE_IMG, 3, axes, &status);
  fits_write_img(f, TBYTE, 1, 2881, bytes.data(), &status);
  fits_create_img(f, DOUBLE_IMG, 0, nullptr, &status);
  for (int n = 0; n < 80; ++n) fits_write_key_lng(f, ("K" + std::to_string(n)).c_str(), n, "a key", &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// FITS_count_contents gives CFITSIO's own figures for files that kw, CFITSIO and
// astropy wrote, and for files out of the ordinary: bytes after the last header, a
// file cut short, a last header without END, a NUL byte, axes CFITSIO refuses, a first
// header that is an extension, a SIMPLE card in free format, cards that are no
// keywords. Each file compressed by gzip gives the same figures, or fails as it does.
TEST(Reading, CountedContentsAreCfitsiosOwn) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  write_with_layer(d + "kw_images.fits", false);
  write_with_layer(d + "kw_table.fits", true);
  write_with_cfitsio(d + "cfitsio.fits");
  write_images_with_cfitsio(d + "cfitsio_images.fits");
  for (const char *command : {"write", "images"}) {
    const kwtest::CommandOutput written = header_cards(command, d + "astropy_" + command + ".fits");
    ASSERT_EQ(written.status, 0) << written.out;
  }
  const std::string images = kwtest::read_file(d + "astropy_images.fits");
  dir.write("trailing_block.fits", images + std::string(2880, '\0'));
  dir.write("trailing_bytes.fits", images + "junk");
  dir.write("cut_short.fits", images.substr(0, images.size() - 2880));
  std::string no_end = kwtest::read_file(d + "kw_images.fits");  // the last header's END renamed
  std::size_t last_end = std::string::npos;
  for (std::size_t at = 0; (at = no_end.find("END     ", at)) != std::string::npos; ++at)
    if (at % 80 == 0) last_end = at;
  ASSERT_NE(last_end, std::string::npos);
  no_end.replace(last_end, 3, "NED");
  dir.write("no_end.fits", no_end);
  std::string nul = images;
  nul[nul.find("OBJECT") + 3] = '\0';
  dir.write("nul.fits", nul);
  std::string bad_axes = kwtest::read_file(d + "kw_images.fits");  // NAXIS = 2 without NAXIS2
  bad_axes.replace(160, 160,
                   kwtest::card80("NAXIS   =                    2") + kwtest::card80("NAXIS1  =                    0"));
  dir.write("bad_axes.fits", bad_axes);
  dir.write("extension_first.fits", images.substr(images.find("XTENSION")));
  std::string free_format = images;
  free_format.replace(0, 80, kwtest::card80("SIMPLE  = T"));
  dir.write("free_format.fits", free_format);

  // Cards CFITSIO reads past without a word: a name with a character no FITS name
  // may hold, an unclosed string, bytes outside printable ASCII, a name of "=".
  auto header_bytes = [](const Lines &cards) {
    std::string b;
    for (const std::string &c : cards) b += kwtest::card80(c);
    b += kwtest::card80("END");
    return b + std::string((2880 - b.size() % 2880) % 2880, ' ');
  };
  dir.write("odd_cards.fits",
            header_bytes({"SIMPLE  =                    T", "BITPIX  =                    8",
                          "NAXIS   =                    0", "EXTEND  =                    T", "ab$d    = 1"}) +
                header_bytes({"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                              "NAXIS   =                    0", "PCOUNT  =                    0",
                              "GCOUNT  =                    1", "A       = 'unclosed", "B       = \x01\xe9",
                              "=       = 3", ""}));
  // Cards that CFITSIO takes as END, or not: END=, END and more text, ENDE.
  const std::string primary_cards = header_bytes({"SIMPLE  =                    T", "BITPIX  =                    8",
                                                  "NAXIS   =                    0", "EXTEND  =                    T"});
  const std::string image = header_bytes({"XTENSION= 'IMAGE   '", "BITPIX  =                    8",
                                          "NAXIS   =                    0", "PCOUNT  =                    0",
                                          "GCOUNT  =                    1"});
  auto with_card = [&](const std::string &card) {
    std::string b = image;
    b.replace(5 * 80, 80, kwtest::card80(card));
    b.replace(6 * 80, 80, kwtest::card80("A       = 1"));
    b.replace(7 * 80, 80, kwtest::card80("END"));
    return primary_cards + b + image;
  };
  dir.write("end_equals.fits", with_card("END=    1"));
  dir.write("end_blank_text.fits", with_card("END X"));
  dir.write("end_text.fits", with_card("END     x"));
  dir.write("ende.fits", with_card("ENDE    = 1"));
  const char *const files[] = {"odd_cards.fits", "end_equals.fits", "end_blank_text.fits", "end_text.fits", "ende.fits",
                               "kw_images.fits",      "kw_table.fits",     "cfitsio.fits",     "cfitsio_images.fits",
                               "astropy_write.fits",  "astropy_images.fits", "trailing_block.fits",
                               "trailing_bytes.fits", "cut_short.fits",    "no_end.fits",      "nul.fits",
                               "bad_axes.fits",         "extension_first.fits", "free_format.fits"};
  for (const char *name : files) {
    const std::optional<Counts> expected = cfitsio_counts(d + name), counted = layer_counts(d + name);
    EXPECT_EQ(counted.has_value(), expected.has_value()) << name << ": " << message();
    if (counted && expected) {
      EXPECT_EQ(*counted, *expected) << name;
    }
    write_gzip(d + name + ".gz", kwtest::read_file(d + name));
    const std::optional<Counts> compressed = layer_counts(d + name + ".gz");
    EXPECT_EQ(compressed.has_value(), expected.has_value()) << name << ".gz: " << message();
    if (compressed && expected) {
      EXPECT_EQ(*compressed, *expected) << name << ".gz";
    }
  }
  // The ordinary files are walked to the end and hold what they were written with.
  EXPECT_EQ(layer_counts(d + "kw_table.fits").value_or(Counts{}).rows, 4);
  EXPECT_EQ(layer_counts(d + "astropy_images.fits").value_or(Counts{}).headers, 6);
  EXPECT_EQ(layer_counts(d + "cfitsio_images.fits").value_or(Counts{}).headers, 3);
  EXPECT_EQ(layer_counts(d + "odd_cards.fits").value_or(Counts{}), (Counts{2, 13, 0}));
}

TEST(Reading, CountingLeavesTheCurrentHeaderAndRefusesOtherHandles) {
  TempDir dir;
  for (bool table : {false, true}) {
    const std::string path = dir.path() + (table ? "/table.fits" : "/images.fits");
    write_with_layer(path, table);
    FITS_ID fits = 0;
    ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1) << message();
    ASSERT_EQ(FITS_move_to(fits, 2), 1) << message();
    const Lines second = current_cards(fits);
    int headers = 0;
    long cards = 0, rows = 0;
    ASSERT_EQ(FITS_count_contents(fits, &headers, &cards, &rows), 1) << message();
    EXPECT_EQ(headers, table ? 4 : 3);
    EXPECT_EQ(current_cards(fits), second) << path;
    EXPECT_EQ(FITS_count_contents(fits, nullptr, &cards, &rows), 0);
    EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
    EXPECT_EQ(FITS_close(fits), 1) << message();
  }
  FITS_ID written = 0;
  ASSERT_EQ(FITS_create_memory(&written), 1) << message();
  int headers = 0;
  long cards = 0, rows = 0;
  EXPECT_EQ(FITS_count_contents(written, &headers, &cards, &rows), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  EXPECT_EQ(FITS_abandon(written), 1);
  EXPECT_EQ(FITS_count_contents(written, &headers, &cards, &rows), 0);
  EXPECT_EQ(FITS_err(), FITS_E_HANDLE);
}

// ---- Inputs that are not whole, compressed inputs, inputs that are no regular file --------

// Where each header of a file starts: at each block whose first card is SIMPLE or
// XTENSION (the files here hold no such data).
std::vector<std::size_t> header_starts(const std::string &bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 2880)
    if (bytes.compare(at, 8, "SIMPLE  ") == 0 || bytes.compare(at, 8, "XTENSION") == 0) starts.push_back(at);
  return starts;
}

// What FITS_open_readonly says of `path`: "" when it opens the file, else the code and
// the failure's text.
std::string refusal(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) == 1) {
    FITS_close(fits);
    return "";
  }
  return std::to_string(FITS_err()) + " " + message();
}

// Files astropy and CFITSIO wrote, damaged as files are damaged on their way: a block
// overwritten, a name misspelt, a copy cut short, bytes appended. Each is refused as a
// whole, plain or compressed by gzip, and its text says where it breaks; the files they
// were made from are read whole.
TEST(Reading, FilesThatAreNotWholeAreRefused) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  const kwtest::CommandOutput written = header_cards("images", d + "images.fits");  // 6 images, data last
  ASSERT_EQ(written.status, 0) << written.out;
  write_with_cfitsio(d + "table.fits");  // an image, an image with data, a table, an empty image
  const std::string images = kwtest::read_file(d + "images.fits"), table = kwtest::read_file(d + "table.fits");
  const std::vector<std::size_t> image_starts = header_starts(images), table_starts = header_starts(table);
  ASSERT_EQ(image_starts.size(), 6u);
  ASSERT_EQ(table_starts.size(), 4u);
  auto replaced = [](std::string bytes, std::size_t at, const std::string &with) {
    return bytes.replace(at, with.size(), with);
  };
  struct Case {
    std::string name, bytes, where;
  };
  const Case cases[] = {
      {"block_between_extensions", replaced(images, image_starts[3], std::string(2880, 'x')), "header 3 and its data"},
      {"block_in_table_file", replaced(table, table_starts[2], std::string(2880, 'x')), "header 2 and its data"},
      {"misspelt_xtension", replaced(images, image_starts[1], "XTENSIOM"), "header 1 and its data"},
      {"misspelt_in_table_file", replaced(table, table_starts[3], "XTENSIOM"), "header 3 and its data"},
      {"second_header_cut", images.substr(0, image_starts[1] + 1000), "header 1 and its data"},
      {"table_header_cut", table.substr(0, table_starts[2] + 2000), "header 2 and its data"},
      {"bytes_after_the_last_header", images + "junk", "header 6 and its data"},
      {"nul_block_after_the_last_header", table + std::string(2880, '\0'), "header 4 and its data"},
      {"data_cut_short", images.substr(0, images.size() - 100), "ends inside the data of header 6"},
  };
  for (const Case &c : cases) {
    const std::string plain = dir.write(c.name + ".fits", c.bytes), compressed = plain + ".gz";
    write_gzip(compressed, c.bytes);
    for (const std::string &path : {plain, compressed}) {
      const std::string said = refusal(path);
      EXPECT_EQ(said.rfind(std::to_string(FITS_E_DAMAGED) + " not a whole FITS file (" + path, 0), 0u) << said;
      EXPECT_NE(said.find(c.where), std::string::npos) << path << ": " << said;
    }
  }
  for (const std::string name : {"images.fits", "table.fits"}) {
    write_gzip(d + name + ".gz", kwtest::read_file(d + name));
    EXPECT_EQ(refusal(d + name), "");
    EXPECT_EQ(read_file(d + name + ".gz"), read_file(d + name)) << name;
  }
}

// A file cut short after it was opened: a small one, read whole at its opening, reads
// on as it was then; a large one fails the reads of what it no longer holds.
TEST(Reading, FileCutShortAfterOpeningReadsAsOpenedOrFails) {
  TempDir dir;
  const std::string small = dir.path() + "/raw.fits", large = dir.path() + "/large.fits";
  write_with_cfitsio(small);
  {
    // A primary image of 2 MB, then an extension with a card of its own.
    fitsfile *f = nullptr;
    int status = 0;
    long axes[2] = {1024, 1024};
    fits_create_diskfile(&f, large.c_str(), &status);
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    std::vector<short> pixels(1024 * 1024, 7);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    fits_write_key_lng(f, "NCOMBINE", 42, "an integer", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  auto cards_of = [](FITS_ID fits, int header) {
    std::vector<std::string> out;
    int count = 0;
    if (FITS_move_to(fits, header) != 1 || FITS_num_cards(fits, &count) != 1) return out;
    char card[FITS_CARD_SIZE];
    for (int n = 1; n <= count && FITS_read_card(fits, n, card) == 1; ++n) out.emplace_back(card);
    return out;
  };
  FITS_ID before = 0;
  ASSERT_EQ(FITS_open_readonly(small.c_str(), &before), 1) << message();
  const std::vector<std::string> third = cards_of(before, 3);
  ASSERT_FALSE(third.empty()) << message();
  EXPECT_EQ(FITS_close(before), 1);

  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(small.c_str(), &fits), 1) << message();
  fs::resize_file(small, 2880);
  EXPECT_EQ(cards_of(fits, 3), third) << message();
  EXPECT_EQ(FITS_close(fits), 1) << message();

  ASSERT_EQ(FITS_open_readonly(large.c_str(), &fits), 1) << message();
  fs::resize_file(large, 2880);
  int cards = 0;
  EXPECT_EQ(FITS_num_cards(fits, &cards), 1) << "the primary header is still there";
  ASSERT_EQ(FITS_move_to(fits, 2), 1) << message();
  EXPECT_EQ(FITS_num_cards(fits, &cards), 0);
  EXPECT_EQ(FITS_err(), FITS_E_FILE);
  EXPECT_NE(message().find(large + ": it is shorter than when it was opened"), std::string::npos) << message();
  EXPECT_EQ(FITS_close(fits), 1) << message();
}

// A gzip stream that is cut short or has a byte changed is refused, whatever it holds.
TEST(Reading, DamagedGzipStreamsAreRefused) {
  TempDir dir;
  const std::string path = dir.path() + "/raw.fits";
  write_with_cfitsio(path);
  write_gzip(path + ".gz", kwtest::read_file(path));
  const std::string gz = kwtest::read_file(path + ".gz");
  std::string changed = gz;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x55);
  const std::string damaged[] = {dir.write("cut.fits.gz", gz.substr(0, gz.size() - 20)),
                                 dir.write("changed.fits.gz", changed),
                                 dir.write("no_check.fits.gz", gz.substr(0, gz.size() - 4))};
  for (const std::string &p : damaged) {
    const std::string said = refusal(p);
    EXPECT_EQ(said.rfind(std::to_string(FITS_E_DAMAGED) + " not a whole FITS file (" + p, 0), 0u) << said;
    EXPECT_NE(said.find("gzip stream is damaged"), std::string::npos) << p << ": " << said;
    EXPECT_EQ(said.find("<fd:"), std::string::npos) << said;
  }
}

// Compressed files that CFITSIO and astropy write are read as the files they hold: the
// same headers, cards and counts.
TEST(Reading, GzipFilesReadAsTheFilesTheyHold) {
  TempDir dir;
  const std::string d = dir.path() + "/";
  write_with_cfitsio(d + "cfitsio.fits");
  write_with_cfitsio(d + "cfitsio.fits.gz", true);
  const kwtest::CommandOutput written = header_cards("write", d + "astropy.fits.gz");
  ASSERT_EQ(written.status, 0) << written.out;
  ASSERT_EQ(kwtest::read_file(d + "cfitsio.fits.gz").substr(0, 2), "\x1f\x8b");
  ASSERT_EQ(kwtest::read_file(d + "astropy.fits.gz").substr(0, 2), "\x1f\x8b");
  const Lines plain = read_file(d + "cfitsio.fits");
  EXPECT_EQ(read_file(d + "cfitsio.fits.gz"), plain);
  EXPECT_EQ(layer_counts(d + "cfitsio.fits.gz"), layer_counts(d + "cfitsio.fits"));
  EXPECT_EQ(layer_counts(d + "cfitsio.fits.gz").value_or(Counts{}).rows, 3);
  EXPECT_EQ(read_file(d + "astropy.fits.gz"), astropy_cards(d + "astropy.fits.gz"));
  // A tile-compressed image, a binary table in the file that CFITSIO shows as an image,
  // counts the rows of its table whether the file is compressed by gzip too or not.
  {
    fitsfile *f = nullptr;
    int status = 0;
    long axes[2] = {100, 40};
    std::vector<std::int32_t> pixels(4000, 7);
    fits_create_file(&f, (d + "tiles.fits[compress]").c_str(), &status);
    fits_create_img(f, LONG_IMG, 2, axes, &status);
    fits_write_img(f, TINT, 1, 4000, pixels.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  write_gzip(d + "tiles.fits.gz", kwtest::read_file(d + "tiles.fits"));
  EXPECT_EQ(read_file(d + "tiles.fits.gz"), read_file(d + "tiles.fits"));
  EXPECT_EQ(layer_counts(d + "tiles.fits.gz"), layer_counts(d + "tiles.fits"));
  EXPECT_EQ(layer_counts(d + "tiles.fits").value_or(Counts{}).rows, 40) << "one row per tile, a tile per row";
  // Moves among the headers and reads of one card, as on a plain file.
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly((d + "cfitsio.fits.gz").c_str(), &fits), 1) << message();
  char card[FITS_CARD_SIZE];
  ASSERT_EQ(FITS_move_to(fits, 3), 1) << message();
  ASSERT_EQ(FITS_read_card(fits, 1, card), 1) << message();
  EXPECT_EQ(std::string(card), kwtest::card80("XTENSION= 'BINTABLE'           / binary table extension"));
  EXPECT_EQ(FITS_move_to(fits, 5), 0);
  EXPECT_EQ(FITS_err(), END_OF_FILE);
  EXPECT_EQ(FITS_read_card(fits, 1, card), 1) << "the current header is unchanged after a failed move";
  EXPECT_EQ(FITS_write_keyword(fits, "OBJECT  = 'changed'"), 0);
  EXPECT_EQ(FITS_err(), READONLY_FILE);
  EXPECT_EQ(FITS_close(fits), 1) << message();
  // Opened to be changed, a compressed file is refused rather than decompressed into
  // memory and never written back.
  EXPECT_EQ(FITS_open((d + "cfitsio.fits.gz").c_str(), &fits), 0);
  EXPECT_EQ(FITS_err(), FITS_E_COMPRESSED) << message();
}

// Files of the compressors other than gzip that CFITSIO would decompress whole into
// memory are refused with a clear text; a file named .gz that is no gzip file is read
// as what it is.
TEST(Reading, OtherCompressorsAreRefused) {
  TempDir dir;
  const std::string path = dir.path() + "/raw.fits";
  write_with_cfitsio(path);
  const kwtest::CommandOutput packed = kwtest::run_command(
      kwtest::shell_quoted(KW_PYTHON3) + " -c 'import bz2, sys, zipfile; data = open(sys.argv[1], \"rb\").read(); " +
      "open(sys.argv[1] + \".bz2\", \"wb\").write(bz2.compress(data)); " +
      "zipfile.ZipFile(sys.argv[1] + \".zip\", \"w\", zipfile.ZIP_DEFLATED).write(sys.argv[1], \"raw.fits\")' " +
      kwtest::shell_quoted(path) + " 2>&1");
  ASSERT_EQ(packed.status, 0) << packed.out;
  for (const char *compressor : {"bzip2", "zip"}) {
    const std::string p = path + (std::string(compressor) == "zip" ? ".zip" : ".bz2");
    const std::string said = refusal(p);
    EXPECT_EQ(said.rfind(std::to_string(FITS_E_COMPRESSED) + " ", 0), 0u) << said;
    EXPECT_NE(said.find(p + " is compressed with " + compressor), std::string::npos) << said;
  }
  const std::string misnamed = dir.write("plain.fits.gz", kwtest::read_file(path));
  EXPECT_EQ(read_file(misnamed), read_file(path));
}

// Memory for a compressed file holds its headers, never its data: a header and 64 MB of
// zeros, compressed to a few kB, are read by a child process whose largest resident size
// grows by far less than the data.
TEST(Reading, GzipFileIsReadInBoundedMemory) {
  TempDir dir;
  const std::string plain = dir.path() + "/zeros.fits", path = plain + ".gz";
  {
    fitsfile *f = nullptr;
    int status = 0;
    long axes[2] = {8192, 8192};
    fits_create_diskfile(&f, plain.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 2, axes, &status);
    fits_write_key_lng(f, "FRAMENUM", 7, "frame number", &status);
    fits_close_file(f, &status);  // CFITSIO writes the zeros of the image
    ASSERT_EQ(status, 0);
  }
  write_gzip(path, kwtest::read_file(plain));
  fs::remove(plain);
  ASSERT_LT(fs::file_size(path), 1u << 20);
  ASSERT_EQ(kwtest::read_file(path).substr(0, 2), "\x1f\x8b");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(report[0]);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    FITS_ID fits = 0;
    int headers = 0;
    long cards = 0, rows = 0;
    char card[FITS_CARD_SIZE] = "";
    const bool read = FITS_open_readonly(path.c_str(), &fits) == 1 &&
                      FITS_count_contents(fits, &headers, &cards, &rows) == 1 && FITS_read_card(fits, 9, card) == 1;
    getrusage(RUSAGE_SELF, &after);
    const std::string text = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + std::to_string(headers) + " " +
                             std::to_string(cards) + " " + (read ? std::string(card) : message());
    _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << text;
  long grown_kb = -1;
  int headers = 0;
  long cards = 0;
  std::size_t used = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "%ld %d %ld %zn", &grown_kb, &headers, &cards, &used), 3) << text;
  EXPECT_EQ(text.substr(used), kwtest::card80("FRAMENUM=                    7 / frame number")) << text;
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(cards, 9);  // CFITSIO's image cards and two COMMENT cards before FRAMENUM
  EXPECT_LT(grown_kb, 8 * 1024) << "kB the resident size grew by, for 64 MB of data";
}

// Inputs that are no regular file are refused before anything is read from them, for
// reading and for changing: a FIFO (without a writer, and with one waiting), a
// directory, a device. Each runs in a child process that an alarm ends, so that a FIFO
// that waits cannot hang the tests.
TEST(Reading, InputsThatAreNoRegularFileAreRefusedBeforeTheyAreRead) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo.fits", folder = dir.path() + "/folder.fits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_with_cfitsio(dir.path() + "/raw.fits");
  const std::string raw = kwtest::read_file(dir.path() + "/raw.fits");
  struct Case {
    std::string path, kind;
    bool writer;
  };
  std::vector<Case> cases = {{fifo, "a FIFO", false}, {fifo, "a FIFO", true}, {folder, "a directory", false}};
  struct stat null_st;
  if (stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode))
    cases.push_back({"/dev/null", "a character device", false});
  for (const Case &c : cases) {
    for (const bool readonly : {true, false}) {
      SCOPED_TRACE(c.path + (c.writer ? ", a writer waiting" : "") + (readonly ? ", read-only" : ", read-write"));
      pid_t writer = -1;
      if (c.writer) {
        writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {  // waits in open until a reader comes, then writes a FITS file
          const int fd = open(c.path.c_str(), O_WRONLY);
          _exit(fd >= 0 && write(fd, raw.data(), raw.size()) > 0 ? 0 : 1);
        }
      }
      int report[2];
      ASSERT_EQ(pipe(report), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(report[0]);
        alarm(30);
        FITS_ID fits = 0;
        const int opened = readonly ? FITS_open_readonly(c.path.c_str(), &fits) : FITS_open(c.path.c_str(), &fits);
        const std::string text = std::to_string(opened) + " " + std::to_string(FITS_err()) + " " + message();
        _exit(write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
      }
      close(report[1]);
      std::string text;
      char buffer[4096];
      for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
      close(report[0]);
      int wstatus = 0;
      waitpid(pid, &wstatus, 0);
      EXPECT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
      EXPECT_EQ(text, "0 " + std::to_string(FITS_E_NOT_REGULAR) + " not a regular file (" + c.path + " is " + c.kind +
                          "; only a regular file is read)");
      if (writer > 0) {
        int writer_status = 0;
        EXPECT_EQ(waitpid(writer, &writer_status, WNOHANG), 0) << "the FIFO was opened for reading";
        kill(writer, SIGKILL);
        waitpid(writer, &writer_status, 0);
      }
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
