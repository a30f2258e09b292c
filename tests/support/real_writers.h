// Value texts of numeric header keywords as real FITS writers make them: CFITSIO's key
// writers, astropy's cards and the D-exponent form of Fortran programs.
#pragma once

#include <string>
#include <vector>

namespace kwtest {

struct WrittenValue {
  std::string key;     // keyword name, at most 8 characters
  int datatype;        // the definition's data type the value is loaded under
  std::string text;    // the value text as the writer put it in its card
  bool real;           // `number` is the value (otherwise `text` is compared as digits)
  double number;       // the number the writer was given
  std::string source;  // the writer and call that made it, for failure messages
};

// Values written by CFITSIO's key writers (fits_write_key_dbl, _fixdbl, _flt, _lng,
// _log) into a header in memory and read back from its cards.
std::vector<WrittenValue> cfitsio_values();

// Values of astropy Cards (long Python ints, floats at astropy's 20-character limit),
// made by running `python` with astropy.
std::vector<WrittenValue> astropy_values(const std::string &python);

// `number` as a Fortran program writes it with the edit descriptor D(digits+7).digits:
// "-0.16011853650000000D+07" for -1601185.365 and 17 digits.
std::string fortran_d(double number, int digits);

// The value text CFITSIO parses from the card image `card` (quotes kept for strings).
std::string parsed_value(const std::string &card);

// The value of keyword `key` as CFITSIO reads it from the header made of `cards`:
// its value text, and as a double. False when the card is missing or CFITSIO cannot
// read the value.
bool read_back(const std::vector<std::string> &cards, const std::string &key, std::string &text, double &number);

}  // namespace kwtest
