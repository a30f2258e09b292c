// Value texts made by CFITSIO, astropy and the Fortran D edit descriptor.
#include "support/real_writers.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kw_public.h"

namespace kwtest {

namespace {

// A header in memory, closed at the end of the scope.
class MemoryHeader {
 public:
  // CFITSIO calls do nothing once the status they are given is nonzero, so errors pile up in
  // status_ and one check after a series of calls covers them all. Zero axes make a header without
  // data.
  MemoryHeader() {
    fits_create_file(&fptr_, "mem://", &status_);
    fits_create_img(fptr_, BYTE_IMG, 0, nullptr, &status_);
  }
  ~MemoryHeader() {
    // The close gets a status of its own, so an earlier error in status_ is not passed on to it.
    int status = 0;
    if (fptr_ != nullptr) fits_close_file(fptr_, &status);
  }
  MemoryHeader(const MemoryHeader &) = delete;
  MemoryHeader &operator=(const MemoryHeader &) = delete;
  fitsfile *fptr() { return fptr_; }
  int &status() { return status_; }

 private:
  fitsfile *fptr_ = nullptr;
  int status_ = 0;
};

std::string cfitsio_message(int status) {
  char text[FLEN_STATUS] = "";
  fits_get_errstatus(status, text);
  return std::to_string(status) + " " + text;
}

}  // namespace

// Works in two passes over one header: the first writes every keyword and notes what was given,
// the second fetches the text CFITSIO put in each card. The status is checked after each pass,
// which tells a write error from a read error. Keys must differ, since the second pass looks cards
// up by name.
std::vector<WrittenValue> cfitsio_values() {
  struct Real {
    const char *key;
    int datatype;
    bool fixed;  // fits_write_key_fixdbl ("%.*f") rather than fits_write_key_dbl ("%.*E")
    double number;
    int decimals;
  };
  // Doubles with 15 decimals (21 and 22 characters), more decimals, fixed-point forms
  // of 19 and 24 characters, and the longest value CFITSIO puts in a card (70).
  const Real reals[] = {
      {"DBL15", KW_TYPE_REAL8, false, 226.0, 15},
      {"DBL15NEG", KW_TYPE_REAL8, false, -1601185.365, 15},
      {"DBL17", KW_TYPE_REAL8, false, 6.02214076e23, 17},
      {"DBLTINY", KW_TYPE_REAL8, false, 1.0e-300, 15},
      {"DBL40", KW_TYPE_REAL8, false, 1.5, 40},
      {"DBL10", KW_TYPE_REAL8, false, 226.0, 10},
      {"FIX15", KW_TYPE_REAL8, true, -1601185.365, 15},
      {"FIX15R4", KW_TYPE_REAL4, true, 226.0, 15},
      {"FIXBIG", KW_TYPE_REAL8, true, 1.0e60, 15},
      {"DBLNOW", KW_TYPE_NOWIDTH, false, -1601185.365, 15},
  };
  std::vector<WrittenValue> values;
  MemoryHeader header;
  for (const Real &r : reals) {
    // Only the choice of call and the decimals shape the card: 226 with 15 decimals becomes
    // 2.260000000000000E+02 (21 characters) in the exponent form and 226.000000000000000 (19) in
    // the fixed form. The datatype is merely passed on in the result.
    if (r.fixed) {
      fits_write_key_fixdbl(header.fptr(), r.key, r.number, r.decimals, "c", &header.status());
    } else {
      fits_write_key_dbl(header.fptr(), r.key, r.number, r.decimals, "c", &header.status());
    }
    // The text stays empty until the second pass fills it in.
    values.push_back({r.key, r.datatype, "", true, r.number,
                      std::string(r.fixed ? "fits_write_key_fixdbl" : "fits_write_key_dbl") + " of " +
                          std::to_string(r.number) + " with " + std::to_string(r.decimals) + " decimals"});
  }
  fits_write_key_flt(header.fptr(), "FLT9", 226.0f, 9, "c", &header.status());
  values.push_back({"FLT9", KW_TYPE_REAL4, "", true, 226.0, "fits_write_key_flt of 226 with 9 decimals"});
  // The lowest 64-bit value, one less than this, cannot be written as a plain literal, because its
  // digits without the minus sign do not fit a long long.
  fits_write_key_lng(header.fptr(), "LNGMIN", -9223372036854775807LL, "c", &header.status());
  values.push_back({"LNGMIN", KW_TYPE_INTEGER, "", false, 0.0, "fits_write_key_lng of -(2^63 - 1)"});
  fits_write_key_log(header.fptr(), "LOGT", 1, "c", &header.status());
  values.push_back({"LOGT", KW_TYPE_LOGICAL, "", false, 0.0, "fits_write_key_log of true"});
  EXPECT_EQ(header.status(), 0) << cfitsio_message(header.status());

  for (WrittenValue &v : values) {
    char text[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    fits_read_keyword(header.fptr(), v.key.c_str(), text, comment, &header.status());
    v.text = text;
  }
  EXPECT_EQ(header.status(), 0) << cfitsio_message(header.status());
  return values;
}

std::vector<WrittenValue> astropy_values(const std::string &python) {
  // Python ints are written whole (past 20 characters); floats are cut to 20, so the
  // number of a float is the one astropy reads back from its own card.
  const char *script =
      "import math\n"
      "from astropy.io import fits\n"
      "for key, value in [('BIGINT', 10**25), ('NEGINT', -2**70), ('TINYF', 1.2345678901234567e-100),\n"
      "                   ('PI', math.pi), ('AVOGADRO', 6.02214076e23)]:\n"
      "    kind = 'f' if isinstance(value, float) else 'i'\n"
      "    image = fits.Card(key, value, 'c').image\n"
      "    print(kind + repr(fits.Card.fromstring(image).value) + '|' + image)\n";
  // The shell sees the script inside double quotes, so the Python code must keep to single quotes
  // for its strings.
  std::string command = "'" + python + "' -c \"" + script + "\"";
  std::vector<WrittenValue> values;
  FILE *pipe = popen(command.c_str(), "r");
  // popen succeeds even when the program does not exist; that case shows up as a nonzero pclose
  // result below.
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << python;
    return values;
  }
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    auto bar = text.find('|');
    // A line is the kind letter, the number, a bar and an 80-column card. For 10**25 the letter
    // and 26 digits put the bar at index 27, so the line must be 27 + 81 = 108 characters long.
    if (bar == std::string::npos || text.size() != bar + 81) {
      ADD_FAILURE() << "unexpected astropy output: " << text;
      continue;
    }
    std::string card = text.substr(bar + 1);
    bool real = text[0] == 'f';
    // The keyword fills the first 8 columns of a card; cutting the blanks turns "PI      " into
    // "PI".
    std::string key = card.substr(0, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    // strtod starts after the kind letter and stops at the bar.
    values.push_back({key, real ? KW_TYPE_REAL8 : KW_TYPE_INTEGER, parsed_value(card),
                      real, real ? std::strtod(text.c_str() + 1, nullptr) : 0.0,
                      "astropy Card of " + text.substr(1, bar - 1)});
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  // One value for each pair in the script's list; a line rejected above makes this fail as well.
  EXPECT_EQ(values.size(), 5u);
  return values;
}

std::string fortran_d(double number, int digits) {
  // The E form with the same digits, then the point moved in front of them:
  // d.dddE+ee becomes 0.ddddD+(ee+1).
  char e_form[64];
  // One digit stands before the point, so digits - 1 decimals give `digits` in all: 226 with 4
  // digits prints as 2.260E+02.
  std::snprintf(e_form, sizeof e_form, "%.*E", digits - 1, number);
  std::string text(e_form);
  std::string sign = text[0] == '-' ? "-" : "";
  std::size_t first = sign.size();
  // Joins the digit before the point to those after it, skipping the point itself: 2.260 becomes
  // 2260.
  std::string mantissa = text.substr(first, 1) + text.substr(first + 2, static_cast<std::size_t>(digits - 1));
  // Moving the point one place left raises the exponent by one, so 226 ends as 0.2260D+03. Zero
  // has no leading digit to make up for and keeps D+00.
  int exponent = std::atoi(text.c_str() + text.find('E') + 1) + (number == 0.0 ? 0 : 1);
  char exp_text[16];
  // The sign comes from the raised exponent: 0.1 is 1E-01 in the E form and gets +00 here.
  std::snprintf(exp_text, sizeof exp_text, "%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return sign + "0." + mantissa + "D" + exp_text;
}

std::string parsed_value(const std::string &card) {
  char image[FLEN_CARD] = "", value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
  // FLEN_CARD counts the terminator, so a card longer than 80 characters is cut to fit.
  std::snprintf(image, sizeof image, "%s", card.c_str());
  int status = 0;
  fits_parse_value(image, value, comment, &status);
  EXPECT_EQ(status, 0) << cfitsio_message(status) << ": " << card;
  return value;
}

// An error from any card stays in the status, so the reads after it do nothing and the result is
// false. The text is stored before the conversion to double, so a value that is no number still
// hands its text back along with false.
bool read_back(const std::vector<std::string> &cards, const std::string &key, std::string &text, double &number) {
  MemoryHeader header;
  for (const std::string &card : cards) fits_write_record(header.fptr(), card.c_str(), &header.status());
  char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
  fits_read_keyword(header.fptr(), key.c_str(), value, comment, &header.status());
  text = value;
  fits_read_key_dbl(header.fptr(), key.c_str(), &number, comment, &header.status());
  return header.status() == 0;
}

}  // namespace kwtest
