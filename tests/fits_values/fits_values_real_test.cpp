// Headers written by CFITSIO and by astropy, read through KW_load_fits_values into a
// table whose definitions match, written back through KW_write_keywords and the FITS
// layer: astropy reads every value of the copy as it reads it from the original.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fits_public.h"
#include "reliability/store_snapshot.h"
#include "support/command.h"
#include "support/real_writers.h"
#include "support/writer_fixture.h"

namespace {

using kwtest::TempDir;

std::string message() { return FITS_errmsg(FITS_err()); }

// What the astropy script prints for `command` on `path`, its standard error included.
std::string script(const std::string &command, const std::string &path) {
  const kwtest::CommandOutput r =
      kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " " + kwtest::shell_quoted(KW_FITS_VALUES_SCRIPT) + " " +
                          command + " " + kwtest::shell_quoted(path) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The values astropy reads from the primary header of `path`: keyword to repr.
std::map<std::string, std::string> astropy_values(const std::string &path) {
  std::map<std::string, std::string> values;
  std::string out = script("values", path), line;
  for (char c : out) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "hdu 2") break;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    line.clear();
  }
  return values;
}

// A primary header as CFITSIO's key writers make it, with a Fortran program's D
// exponent among them.
void write_with_cfitsio(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  char object[] = "O'Hara  field  ", leading[] = "  two leading blanks", file[] = "it's raw.fits";
  fits_write_key_str(f, "OBJECT", object, "a quote and blanks", &status);
  fits_write_key_str(f, "LEADING", leading, "leading blanks stay", &status);
  char long_text[] = "a string too long for one card, which CFITSIO continues over CONTINUE cards";
  fits_write_key_longstr(f, "LONGSTR", long_text, "long", &status);
  fits_write_key_longwarn(f, &status);
  fits_write_key_dbl(f, "GAIN", 226.0, 15, "a real of 21 characters", &status);
  fits_write_key_fixdbl(f, "DEC", -1601185.365, 15, "a real of 24 characters", &status);
  fits_write_key_flt(f, "EXPTIME", 30.5f, 9, "a float", &status);
  const std::string d = kwtest::fortran_d(-1601185.365, 17);
  char card[FLEN_CARD];
  std::snprintf(card, sizeof card, "DEXP    = %s / a Fortran D exponent", d.c_str());
  fits_write_record(f, card, &status);
  fits_write_key_log(f, "FLAGGED", 1, "a logical", &status);
  fits_write_key_log(f, "SHUTTER", 0, "a logical", &status);
  fits_write_key_lng(f, "NCOMBINE", 42, "an integer", &status);
  fits_write_key_lng(f, "BIGINT", -9223372036854775807LL, "an integer of 20 characters", &status);
  fits_write_key_null(f, "UNDEF", "an undefined value", &status);
  fits_write_key_str(f, "FILENAME", file, "a string of a keyword without width", &status);
  fits_write_comment(f, "a comment card", &status);
  fits_write_history(f, "written by CFITSIO", &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

class RealHeaders : public kwtest::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    make_table({"BIGINT", "DEC", "DEXP", "EXPTIME", "FILENAME", "FLAGGED", "GAIN", "LEADING", "LONGSTR",
                "NCOMBINE", "NEGINT", "OBJECT", "SHUTTER", "UNDEF"});
    for (int i = 1; i < KW_num_keywords; ++i) KW_array[i].default_val[0] = '\0';
    // Definitions that match the headers: an undefined value and a string written as it
    // stands are data type 0. Optional, so that a keyword one of the headers lacks is
    // not written; the undefined value is required, so that it is written undefined.
    const struct {
      const char *keyword;
      int datatype;
    } definitions[] = {
        {"OBJECT", 18},
        {"LEADING", 20},
        {"LONGSTR", 68},
        {"BIGINT", KW_TYPE_INTEGER},
        {"NEGINT", KW_TYPE_INTEGER},
        {"EXPTIME", KW_TYPE_REAL8},
        {"GAIN", KW_TYPE_REAL8},
        {"DEC", KW_TYPE_REAL8},
        {"DEXP", KW_TYPE_REAL8},
        {"FLAGGED", KW_TYPE_LOGICAL},
        {"SHUTTER", KW_TYPE_LOGICAL},
        {"NCOMBINE", KW_TYPE_INTEGER},
        {"UNDEF", KW_TYPE_NOWIDTH},
        {"FILENAME", KW_TYPE_NOWIDTH},
    };
    for (const auto &d : definitions) {
      const bool undefined = std::string(d.keyword) == "UNDEF";
      add("PRI", d.keyword, d.datatype, undefined ? KW_REQUIRED : KW_OPTIONAL, "", "copied");
    }
  }

  // Reads the primary header of `original` into group number 3 and writes it into
  // `copy` as header PRI.
  void copy(const std::string &original, const std::string &copy) {
    FITS_ID in = 0, out = 0;
    ASSERT_EQ(FITS_open_readonly(original.c_str(), &in), 1) << message();
    int stored = KW_load_fits_values(in, 3);
    EXPECT_EQ(FITS_close(in), 1) << message();
    EXPECT_GE(stored, 13) << sink.dump();
    ASSERT_EQ(FITS_create(copy.c_str(), 0, &out), 1) << message();
    EXPECT_EQ(KW_write_keywords(out, "PRI", 3), 1) << sink.dump();
    ASSERT_EQ(FITS_close(out), 1) << message();
  }

  // Every value of the original but the long string comes back as astropy read it; the
  // long string is stored whole and written as the header writer writes strings of
  // more than 68 characters, its first 68.
  void expect_same_values(const std::string &original, const std::string &copied) {
    const auto before = astropy_values(original), after = astropy_values(copied);
    int compared = 0;
    for (const auto &[keyword, value] : before) {
      if (KW_access_kw(keyword.c_str()) < 1) continue;
      SCOPED_TRACE(keyword);
      ++compared;
      auto it = after.find(keyword);
      ASSERT_NE(it, after.end()) << "not written";
      if (keyword != "LONGSTR") {
        EXPECT_EQ(it->second, value);
        continue;
      }
      ASSERT_GT(value.size(), 2u + 68u);
      const std::string text = value.substr(1, value.size() - 2);  // the repr's quotes off
      char stored[KW_VALUE_SIZE];
      KW_get_value(KW_access_kw("LONGSTR"), 3, stored);
      EXPECT_EQ(stored, text);
      EXPECT_EQ(it->second, "'" + text.substr(0, 68) + "'");
    }
    EXPECT_GE(compared, 13);
    for (const std::string keyword : {"SIMPLE", "BITPIX"})
      EXPECT_TRUE(sink.has_exact('D', "No such keyword: " + keyword + "\n")) << sink.dump();
    for (const std::string keyword : {"COMMENT", "HISTORY", "CONTINUE"})
      EXPECT_FALSE(sink.has('D', "No such keyword: " + keyword)) << "commentary cards are no lookups";
    EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
    EXPECT_EQ(sink.texts('W'), std::vector<std::string>{}) << sink.dump();
  }

  TempDir dir;
};

TEST_F(RealHeaders, CfitsioHeaderComesBackAsAstropyReadsIt) {
  const std::string original = dir.path() + "/cfitsio.fits", copied = dir.path() + "/copy.fits";
  write_with_cfitsio(original);
  copy(original, copied);
  expect_same_values(original, copied);
  char value[KW_VALUE_SIZE];
  KW_get_value(KW_access_kw("FILENAME"), 3, value);
  EXPECT_STREQ(value, "'it''s raw.fits'") << "data type 0 keeps the quotes";
  KW_get_value(KW_access_kw("GAIN"), 3, value);
  EXPECT_STREQ(value, "2.260000000000000E+02");
  KW_get_value(KW_access_kw("DEC"), 3, value);
  EXPECT_STREQ(value, "-1601185.364999999990687") << "24 characters, as CFITSIO wrote them";
  KW_get_value(KW_access_kw("DEXP"), 3, value);
  EXPECT_STREQ(value, "-0.16011853650000000D+07");
}

TEST_F(RealHeaders, AstropyHeaderComesBackAsAstropyReadsIt) {
  const std::string original = dir.path() + "/astropy.fits", copied = dir.path() + "/copy.fits";
  script("write", original);
  copy(original, copied);
  expect_same_values(original, copied);
  char value[KW_VALUE_SIZE];
  KW_get_value(KW_access_kw("NEGINT"), 3, value);
  EXPECT_STREQ(value, "-1180591620717411303424");
}

// Long strings and damaged strings in headers that astropy and CFITSIO write, read
// through the FITS layer and KW_load_fits_values beside astropy's reading of the same
// file.
class RealStrings : public kwtest::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    make_table({"AMPER", "BADNOWID", "BADSTR", "COMMENTD", "CUTEND", "CUTSHORT", "EMPTYAMP", "FOLLOWS", "LONGSTR",
                "QUOTED"});
    add("PRI", "BADSTR", 20);
    add("PRI", "BADNOWID", KW_TYPE_NOWIDTH);
  }

  // Reads the primary header of `path` into group number 0.
  void load(const std::string &path) {
    FITS_ID in = 0;
    ASSERT_EQ(FITS_open_readonly(path.c_str(), &in), 1) << message();
    EXPECT_GT(KW_load_fits_values(in, 0), 0) << sink.dump();
    EXPECT_EQ(FITS_close(in), 1) << message();
  }

  static std::string stored(const char *keyword) {
    char value[KW_VALUE_SIZE] = "unread";
    KW_get_value(KW_access_kw(keyword), 0, value);
    return value;
  }

  TempDir dir;
};

// The text of a Python str's repr as the astropy script prints it: its quotes off.
std::string repr_text(const std::string &repr) {
  EXPECT_GE(repr.size(), 2u) << repr;
  EXPECT_EQ(repr.find('\\'), std::string::npos) << "an escape in " << repr;
  return repr.substr(1, repr.size() - 2);
}

// Appends the card images `records` to the primary header of the file at `path`.
void append_records(const std::string &path, const std::vector<std::string> &records) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  for (const std::string &record : records) fits_write_record(f, record.c_str(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

// Every part of a long string ends in "&" but the last, as a rule; a chain cut short
// ends in one as well, which astropy drops. astropy writes a long comment on CONTINUE
// cards of its own after the value's.
TEST_F(RealStrings, LongStringsReadAsAstropyReadsThem) {
  const std::string path = dir.path() + "/chains.fits";
  script("chains", path);
  append_records(path, {"CUTSHORT= 'part one &'", "CONTINUE  'part two &'", "FOLLOWS =                    1",
                        "AMPER   = 'a string of one card ends in &'", "EMPTYAMP= 'abc&'", "CONTINUE  '&'",
                        "QUOTED  = 'it''s &'", "CONTINUE  'O''Hara&'", "CUTEND  = 'the last one &'",
                        "CONTINUE  'is cut short &'"});
  load(path);
  // The header's cards as one run of bytes, for the library's long-string call.
  std::string cards;
  {
    FITS_ID in = 0;
    int count = 0;
    ASSERT_EQ(FITS_open_readonly(path.c_str(), &in), 1) << message();
    ASSERT_EQ(FITS_num_cards(in, &count), 1) << message();
    char card[FITS_CARD_SIZE];
    for (int n = 1; n <= count; ++n) {
      ASSERT_EQ(FITS_read_card(in, n, card), 1) << message();
      cards.append(card, FITS_CARD_SIZE - 1);
    }
    EXPECT_EQ(FITS_close(in), 1) << message();
  }
  auto long_string = [&](const std::string &keyword) {
    std::string name = keyword;
    name.resize(8, ' ');
    for (std::size_t at = 0; at < cards.size(); at += FITS_CARD_SIZE - 1) {
      if (cards.compare(at, 8, name) != 0) continue;
      const int left = static_cast<int>((cards.size() - at) / (FITS_CARD_SIZE - 1));
      char text[KW_VALUE_SIZE];
      int taken = -1, stopped = -1;
      const long length = KW_long_string(cards.data() + at, left, text, sizeof text, &taken, &stopped);
      EXPECT_EQ(length, static_cast<long>(std::strlen(text))) << "the whole text fits";
      return std::string(text);
    }
    return std::string("(no card)");
  };
  const auto astropy = astropy_values(path);
  int compared = 0;
  for (const char *keyword : {"AMPER", "COMMENTD", "CUTEND", "CUTSHORT", "EMPTYAMP", "QUOTED"}) {
    SCOPED_TRACE(keyword);
    auto it = astropy.find(keyword);
    ASSERT_NE(it, astropy.end());
    EXPECT_EQ(stored(keyword), repr_text(it->second));
    EXPECT_EQ(long_string(keyword), repr_text(it->second));
    ++compared;
  }
  EXPECT_EQ(compared, 6);
  // What the call says of a chain, and of a card that holds no string.
  {
    char text[8];
    int taken = -1, stopped = -1;
    const std::string chain = std::string("CUTSHORT= 'part one &'").append(58, ' ') +
                              std::string("CONTINUE  'part two &'").append(58, ' ') +
                              std::string("CONTINUE  = 3").append(67, ' ');
    EXPECT_EQ(KW_long_string(chain.data(), 3, text, sizeof text, &taken, &stopped), 19);  // "part one part two &"
    EXPECT_STREQ(text, "part on") << "cut to fit, terminated";
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(KW_long_string(chain.data() + 160, 1, text, sizeof text, &taken, &stopped), -1);
    EXPECT_EQ(taken, 0);
  }
  EXPECT_EQ(stored("CUTSHORT"), "part one part two");
  EXPECT_EQ(stored("AMPER"), "a string of one card ends in &");
  EXPECT_EQ(stored("FOLLOWS"), "1");
  EXPECT_EQ(sink.texts('W'), std::vector<std::string>{}) << sink.dump();
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
}

// A string whose closing quote is missing, as a writer that cuts its cards at column
// 80 leaves one: astropy reads it only once verify("fix") has taken its text as it
// stands. The load keeps the same text with a warning, and the header written from it
// holds a well-formed string that astropy reads, without a word, as that text.
TEST_F(RealStrings, AStringWithoutItsClosingQuoteReadsAsAstropyMendsIt) {
  const std::string original = dir.path() + "/open.fits", copied = dir.path() + "/copy.fits";
  {
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, original.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    fits_write_record(f, "BADSTR  = 'no closing quote / as a writer that cuts its cards leaves it", &status);
    fits_write_record(f, "BADNOWID= 'it''s open", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  load(original);
  EXPECT_EQ(stored("BADSTR"), "'no closing quote");
  EXPECT_EQ(stored("BADNOWID"), "'''it''''s open'") << "data type 0: written as a string again";
  EXPECT_EQ(sink.count('W', "has a string without its closing quote; its value is kept as it stands"), 2)
      << sink.dump();
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();

  std::map<std::string, std::string> mended;
  int astropy_warnings = 0;
  for (const std::string &line : kwtest::lines_of(script("fixed", original))) {
    if (line.starts_with("warning: ")) {
      astropy_warnings += line.find("is not FITS standard") != std::string::npos;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) mended[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(astropy_warnings, 2) << "astropy finds both cards bad";
  EXPECT_EQ(stored("BADSTR"), repr_text(mended["BADSTR"]));

  FITS_ID out = 0;
  ASSERT_EQ(FITS_create(copied.c_str(), 0, &out), 1) << message();
  EXPECT_EQ(KW_write_keywords(out, "PRI", 0), 1) << sink.dump();
  ASSERT_EQ(FITS_close(out), 1) << message();
  const auto written = astropy_values(copied);
  for (const char *keyword : {"BADSTR", "BADNOWID"}) {
    SCOPED_TRACE(keyword);
    ASSERT_EQ(written.count(keyword), 1u);
    EXPECT_EQ(written.at(keyword), mended[keyword]);
  }
}

// A string of more than a million characters, which CFITSIO writes over 20,000
// CONTINUE cards, is joined whole and cut to 99 characters; the setter's warning
// quotes its first 255 and counts the rest rather than repeating all of it.
TEST_F(RealStrings, AChainOfThousandsOfCardsIsCutWithACount) {
  const std::string path = dir.path() + "/chain.fits";
  std::string text;
  for (int i = 0; text.size() < 20000 * 67; ++i) text += std::to_string(i) + " ";
  {
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, path.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    fits_write_key_longwarn(f, &status);
    fits_write_key_longstr(f, "LONGSTR", text.data(), "long", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  while (text.back() == ' ') text.pop_back();  // not part of a FITS string
  load(path);
  EXPECT_EQ(stored("LONGSTR"), text.substr(0, KW_VALUE_SIZE - 1));
  EXPECT_EQ(sink.texts('W'), std::vector<std::string>{"KW_set_value: Maximum keyword length exceeded; value |" +
                                                      text.substr(0, 255) + "|... (" +
                                                      std::to_string(text.size() - 255) +
                                                      " of its characters not shown) truncated to |" +
                                                      text.substr(0, KW_VALUE_SIZE - 1) + "|\n"});
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{}) << sink.dump();
}

// A whole file's headers read into groups (KW_load_fits_file): header n, from the
// primary header's 1, into group number n - 1, as KW_load_fits_values stores each.
class RealFiles : public kwtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    make_table({"EXPTIME", "FRAME", "OBJECT"});
  }

  // A file of `headers` headers as CFITSIO writes them: the primary one, then image
  // extensions, each with FRAME (its number) and, from the second on, EXPTIME.
  void write(const std::string &path, int headers) {
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, path.c_str(), &status);
    for (int n = 1; n <= headers; ++n) {
      fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
      long frame = n;
      fits_write_key_lng(f, "FRAME", frame, "the header's number", &status);
      if (n > 1) fits_write_key_dbl(f, "EXPTIME", 10.0 * n, 6, "exposure", &status);
    }
    char object[] = "primary";
    fits_movabs_hdu(f, 1, nullptr, &status);
    fits_write_key_str(f, "OBJECT", object, "", &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }

  static std::string value(const char *keyword, int group) {
    char text[KW_VALUE_SIZE] = "unread";
    KW_get_value(KW_access_kw(keyword), group, text);
    return text;
  }

  TempDir dir;
};

TEST_F(RealFiles, EveryHeaderGoesToItsGroup) {
  const std::string path = dir.path() + "/three.fits";
  write(path, 3);
  int counts[KW_MAX_GROUPS] = {};
  ASSERT_EQ(KW_load_fits_file(path.c_str(), counts), 3) << sink.dump();
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 2);
  EXPECT_EQ(counts[2], 2);
  EXPECT_EQ(value("OBJECT", 0), "primary");
  for (int group = 0; group < 3; ++group) EXPECT_EQ(value("FRAME", group), std::to_string(group + 1));
  EXPECT_EQ(value("EXPTIME", 2), "3.000000E+01");
  EXPECT_EQ(value("OBJECT", 1), "d_OBJECT") << "no value where its header has none";

  // The same values as KW_load_fits_values gives header by header.
  const std::string whole = kwtest::store_snapshot();
  KW_reset_values();
  FITS_ID in = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &in), 1) << message();
  for (int hdu = 1; hdu <= 3; ++hdu) {
    ASSERT_EQ(FITS_move_to(in, hdu), 1) << message();
    EXPECT_EQ(KW_load_fits_values(in, hdu - 1), counts[hdu - 1]);
  }
  EXPECT_EQ(FITS_close(in), 1);
  EXPECT_EQ(kwtest::store_snapshot(), whole);

  // A file that cannot be read changes nothing and says why.
  sink.clear();
  const std::string missing = dir.path() + "/missing.fits";
  EXPECT_EQ(KW_load_fits_file(missing.c_str(), nullptr), -1);
  EXPECT_EQ(kwtest::store_snapshot(), whole);
  const std::vector<std::string> errors = sink.texts('E');
  ASSERT_EQ(errors.size(), 1u) << sink.dump();
  EXPECT_EQ(errors[0].rfind("Cannot open FITS file " + missing + ": FITS error: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[0], KW_last_error());
}

TEST_F(RealFiles, MoreThan400HeadersAreCutWithAWarning) {
  const std::string path = dir.path() + "/many.fits";
  write(path, KW_MAX_GROUPS + 1);
  EXPECT_EQ(KW_load_fits_file(path.c_str(), nullptr), KW_MAX_GROUPS) << sink.dump();
  EXPECT_EQ(sink.texts('W'), std::vector<std::string>{path + " has 401 headers; values are read from the first 400 only"});
  EXPECT_EQ(value("FRAME", KW_MAX_GROUPS - 1), "400");
}

}  // namespace
