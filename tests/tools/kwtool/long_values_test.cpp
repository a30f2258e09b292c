// kwtool write on numeric values as CFITSIO, astropy and Fortran programs write them:
// every value comes back as the same number when astropy reads the written file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_set.h"
#include "kw_public.h"
#include "runner.h"
#include "support/real_writers.h"

namespace {

using kwtest::RunResult;
using kwtest::WrittenValue;
using namespace kwtest::tool;

// The definitions file's TYPE text of a data type.
std::string type_text(int datatype) {
  switch (datatype) {
    case KW_TYPE_REAL4: return "R4";
    case KW_TYPE_REAL8: return "R8";
    case KW_TYPE_LOGICAL: return "L";
    case KW_TYPE_NOWIDTH: return "C";
    case KW_TYPE_INTEGER: return "I4";
    // A code with no case of its own is taken as a string's length, so the 68 given for QUOTED
    // becomes C68.
    default: return "C" + std::to_string(datatype);
  }
}

// A data set of one primary header holding every value, for instrument TST.
struct LongValues : DataSet {
  // Definitions and values are built from the same vector, so each value has a definition under
  // its key. Both builders are static because they run as arguments of the base constructor,
  // before the object exists.
  explicit LongValues(const std::vector<WrittenValue> &written)
      : DataSet(definitions_of(written), layout("TST", "PRIMARY", "1", "TST", "PRI"), values_of(written)) {}

  static std::string definitions_of(const std::vector<WrittenValue> &written) {
    std::string text;
    int order = 1;
    for (const WrittenValue &v : written)
      text += def("TST", "PRI", std::to_string(order++), v.key, type_text(v.datatype), "", "N", "from " + v.key);
    return text;
  }

  static std::string values_of(const std::vector<WrittenValue> &written) {
    std::string text = "Keywords, frame 1\n";
    // The key fills eight columns so that "= " lands in columns 9 and 10, as on a FITS card. The
    // value's text goes in unchanged, which keeps the writer's own spelling.
    for (const WrittenValue &v : written) text += pad(v.key, 8) + "= " + v.text + " / as written\n";
    return text;
  }

  // The result is returned unchecked because the tests differ: one wants stderr empty, the other
  // looks for messages in it.
  RunResult write(const std::string &out) const {
    return kwtest::kwtool({"write", "--defs", defs, "--layouts", layouts, "--instrument", "TST", "--values", values,
                           "--primary", "PRIMARY", "-o", out});
  }
};

// What astropy reads for `key` from the primary header: the repr after "key 0 KEY=".
std::string astropy_value(const std::string &read, const std::string &key) {
  for (const std::string &line : kwtest::lines_of(read)) {
    // The closing "=" belongs to the match: without it FORTRAN would also match the line of
    // FORTRANE.
    const std::string head = "key 0 " + key + "=";
    if (line.rfind(head, 0) == 0) return line.substr(head.size());
  }
  // This text is no number and equals no expected value, so a lost key fails the comparison in the
  // caller.
  return "(missing)";
}

TEST(KwtoolLongValues, NumbersFromRealWritersComeBackTheSame) {
  std::vector<WrittenValue> written = kwtest::cfitsio_values();
  for (WrittenValue &v : kwtest::astropy_values(KW_PYTHON)) written.push_back(v);
  written.push_back({"FORTRAN", KW_TYPE_REAL8, kwtest::fortran_d(-1601185.365, 17), true, -1601185.365,
                     "Fortran D24.17 of -1601185.365"});
  written.push_back({"FORTRANE", KW_TYPE_REAL8, kwtest::fortran_d(6.02214076e-23, 17), true, 6.02214076e-23,
                     "Fortran D24.17 of 6.02214076e-23"});
  // Pins the helper's spelling, a leading zero, 17 digits and a D exponent; otherwise the two
  // Fortran values might not exercise that form.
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
      // The whole text must be a number. The first condition catches empty text, where the end
      // pointer already stands on the terminator.
      EXPECT_TRUE(end != got.c_str() && *end == '\0') << v.source << ": astropy read " << got;
      // Exact equality is intended: a Python float's repr parses back to the same double, so a
      // difference means that digits were lost on the way.
      EXPECT_EQ(number, v.number) << v.source << ": " << v.text << ", astropy read " << got;
    } else if (v.datatype == KW_TYPE_LOGICAL) {
      EXPECT_EQ(got, v.text == "T" ? "True" : "False") << v.source;
    } else {
      EXPECT_EQ(got, v.text) << v.source;
    }
  }
  RunResult verify = kwtest::run_program(KW_FITSVERIFY, {"-q", out});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST(KwtoolLongValues, OverflowingRealsAndCutQuotedStringsStayReadable) {
  // After the ten columns of name and "= ", the opening quote takes column 11 and the 67 letters
  // columns 12 to 78. A doubled quote would fill 79 and 80, leaving no room for the closing one.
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
  EXPECT_NE(r.err.find("OVERFLOW value 1e9999 is not a finite number; written undefined"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("DOVERFL value -2.5D+999 is not a finite number; written undefined"), std::string::npos)
      << r.err;

  RunResult read = kwtest::run_program(KW_PYTHON, {KW_READER, out});
  ASSERT_EQ(read.status, 0) << read.err;
  const std::vector<std::string> lines = kwtest::lines_of(read.out);
  // The overflowing values leave a blank value field but keep their comment. QUOTED ends at its
  // closing quote in column 79, without the apostrophe, the B or a comment.
  for (const std::string &card : {std::string("card OVERFLOW=                      / from OVERFLOW"),
                                  std::string("card DOVERFL =                      / from DOVERFL"),
                                  "card QUOTED  = '" + a67 + "'"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), card), lines.end()) << card << "\n" << read.out;
  }
  EXPECT_EQ(astropy_value(read.out, "QUOTED"), "'" + a67 + "'") << read.out;
  EXPECT_EQ(read.err, "") << "astropy reads every card without a warning";
}

}  // namespace
