// kwtool write on numeric values as CFITSIO, astropy and Fortran programs write them:
// every value comes back as the same number when astropy reads the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fits/real_writers.h"
#include "kw_public.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

using kwtest::RunResult;
using kwtest::WrittenValue;

// Text wider than the column is kept whole, not cut, so an oversized field would push the later
// columns of its row to the right.
std::string pad(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// The definitions file's TYPE text of a data type.
std::string type_text(int datatype) {
  switch (datatype) {
    case KW_TYPE_REAL4: return "R4";
    case KW_TYPE_REAL8: return "R8";
    case KW_TYPE_LOGICAL: return "L";
    case KW_TYPE_NOWIDTH: return "C";
    case KW_TYPE_INTEGER: return "I4";
    // For the remaining types the number is itself the string length, so 68 becomes "C68".
    default: return "C" + std::to_string(datatype);
  }
}

// A data set of one primary header holding every value, for instrument TST.
struct LongValues {
  kwtest::TempDir dir;
  std::string defs, layouts, values;

  explicit LongValues(const std::vector<WrittenValue> &written) {
    std::string defs_text, values_text = "Keywords, frame 1\n";
    int order = 1;
    // Each field is padded to its size plus at least one blank. The widths 5, 5, 4, 17, 5, 23 and
    // 2 add up to 61, where COMMENT begins; a changed width needs the matching offset changed in
    // defs.nam below.
    for (const WrittenValue &v : written) {
      // INSTRUMENT 0/4, GROUP 5/4, ORDER 10/3, NAME 14/16, TYPE 31/4, DEFAULT 36/22,
      // OPTIONAL 59/1, COMMENT 61/69.
      defs_text += pad("TST", 5) + pad("PRI", 5) + pad(std::to_string(order++), 4) + pad(v.key, 17) +
                   pad(type_text(v.datatype), 5) + pad("", 23) + pad("N", 2) + "from " + v.key + "\n";
      // The key fills eight columns and "= " two, so the value starts at column 10. The " / "
      // marks its end, which lets values longer than 20 characters through, such as the 24
      // characters of a Fortran D24.17 number.
      values_text += pad(v.key, 8) + "= " + v.text + " / as written\n";
    }
    std::string defs_data = dir.write("defs.dat", defs_text);
    // The columns of this row have to agree with the offsets in layouts.nam: header name at 5,
    // order at 26, instrument at 30 and group at 35.
    std::string layout_data = dir.write("layouts.dat", "TST  PRIMARY              1   TST  PRI \n");
    defs = dir.write("defs.nam", "FILENAME = " + defs_data +
                                     "\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 4\n"
                                     "GROUP.OFFSET = 5\nGROUP.SIZE = 4\nORDER.OFFSET = 10\nORDER.SIZE = 3\n"
                                     "NAME.OFFSET = 14\nNAME.SIZE = 16\nTYPE.OFFSET = 31\nTYPE.SIZE = 4\n"
                                     "DEFAULT.OFFSET = 36\nDEFAULT.SIZE = 22\nOPTIONAL.OFFSET = 59\n"
                                     "OPTIONAL.SIZE = 1\nCOMMENT.OFFSET = 61\nCOMMENT.SIZE = 69\n");
    layouts = dir.write("layouts.nam", "FILENAME = " + layout_data +
                                           "\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 4\n"
                                           "HEADER.OFFSET = 5\nHEADER.SIZE = 20\nORDER.OFFSET = 26\n"
                                           "ORDER.SIZE = 3\nINST.OFFSET = 30\nINST.SIZE = 4\n"
                                           "GROUP.OFFSET = 35\nGROUP.SIZE = 4\n");
    values = dir.write("values.txt", values_text);
  }

  RunResult write(const std::string &out) const {
    return kwtest::kwtool({"write", "--defs", defs, "--layouts", layouts, "--instrument", "TST", "--values", values,
                           "--primary", "PRIMARY", "-o", out});
  }
};

// What astropy reads for `key` from the primary header: the repr after "key 0 KEY=".
std::string astropy_value(const std::string &read, const std::string &key) {
  for (const std::string &line : kwtest::lines_of(read)) {
    // The '=' belongs to the prefix so that looking up FORTRAN does not match the line of
    // FORTRANE. The first matching line wins, so keys in one data set need to differ.
    const std::string head = "key 0 " + key + "=";
    if (line.rfind(head, 0) == 0) return line.substr(head.size());
  }
  return "(missing)";
}

TEST(KwtoolLongValues, NumbersFromRealWritersComeBackTheSame) {
  std::vector<WrittenValue> written = kwtest::cfitsio_values();
  for (WrittenValue &v : kwtest::astropy_values(KW_PYTHON)) written.push_back(v);
  written.push_back({"FORTRAN", KW_TYPE_REAL8, kwtest::fortran_d(-1601185.365, 17), true, -1601185.365,
                     "Fortran D24.17 of -1601185.365"});
  written.push_back({"FORTRANE", KW_TYPE_REAL8, kwtest::fortran_d(6.02214076e-23, 17), true, 6.02214076e-23,
                     "Fortran D24.17 of 6.02214076e-23"});
  // Pins the helper's own output: 17 digits after a leading "0.", with the exponent raised to fit,
  // so -1601185.365 is written as -0.16...D+07.
  ASSERT_EQ(kwtest::fortran_d(-1601185.365, 17), "-0.16011853650000000D+07");
  LongValues data(written);
  const std::string out = data.dir.path() + "/long.fits";
  RunResult r = data.write(out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  RunResult read = kwtest::run_program(KW_PYTHON, {KW_READER, out});
  ASSERT_EQ(read.status, 0) << read.err;
  for (const WrittenValue &v : written) {
    const std::string got = astropy_value(read.out, v.key);
    if (v.real) {
      char *end = nullptr;
      double number = std::strtod(got.c_str(), &end);
      // The whole text has to parse as a number. This also catches "(missing)", for which strtod
      // consumes nothing and would otherwise hand back 0.
      EXPECT_TRUE(end != got.c_str() && *end == '\0') << v.source << ": astropy read " << got;
      // Exact equality is intended. Python's repr of a float has enough digits to give back the
      // same double, so a difference here means the number changed on its way through the file.
      EXPECT_EQ(number, v.number) << v.source << ": " << v.text << ", astropy read " << got;
    } else if (v.datatype == KW_TYPE_LOGICAL) {
      EXPECT_EQ(got, v.text == "T" ? "True" : "False") << v.source;
    } else {
      // Integers and strings are compared as text, so a changed spelling fails even where the
      // numeric value is equal.
      EXPECT_EQ(got, v.text) << v.source;
    }
  }
  RunResult verify = kwtest::run_program(KW_FITSVERIFY, {"-q", out});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST(KwtoolLongValues, OverflowingRealsAndCutQuotedStringsStayReadable) {
  // A card has 80 columns; ten go to the keyword and "= ", and two to the enclosing quotes,
  // leaving 68. The 67 letters fit, but the quote after them is written doubled and would need
  // columns for 69, so the expected card stops after the letters.
  const std::string a67(67, 'A');
  const std::vector<WrittenValue> written = {
      {"OVERFLOW", KW_TYPE_REAL8, "1e9999", false, 0.0, "exponent past the range of a double"},
      {"DOVERFL", KW_TYPE_REAL8, "-2.5D+999", false, 0.0, "D exponent past the range of a double"},
      {"QUOTED", 68, a67 + "'B", false, 0.0, "string whose doubled quote falls across column 80"},
  };
  LongValues data(written);
  const std::string out = data.dir.path() + "/odd.fits";
  RunResult r = data.write(out);
  ASSERT_EQ(r.status, 0) << r.err;
  // An overflowing real does not fail the command: the status stays 0, a message names the keyword
  // and its text, and the card is written with an empty value field.
  EXPECT_NE(r.err.find("OVERFLOW value 1e9999 is not a finite number; written undefined"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("DOVERFL value -2.5D+999 is not a finite number; written undefined"), std::string::npos)
      << r.err;

  RunResult read = kwtest::run_program(KW_PYTHON, {KW_READER, out});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::vector<std::string> lines = kwtest::lines_of(read.out);
  for (const std::string &card : {std::string("card OVERFLOW=                      / from OVERFLOW"),
                                  std::string("card DOVERFL =                      / from DOVERFL"),
                                  "card QUOTED  = '" + a67 + "'"}) {
    // The search compares complete lines, so the blank value field, the column of the slash and
    // the comment all have to match exactly.
    EXPECT_NE(std::find(lines.begin(), lines.end(), card), lines.end()) << card << "\n" << read.out;
  }
  EXPECT_EQ(astropy_value(read.out, "QUOTED"), "'" + a67 + "'") << read.out;
  EXPECT_EQ(read.err, "") << "astropy reads every card without a warning";
}

}  // namespace
