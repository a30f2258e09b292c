// The small text-route data set the kwtool tests run on, and the readers that judge
// what kwtool wrote (astropy, fitsverify).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runner.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace kwtest::tool {

// Builds fixed-width text tables for a small keyword dictionary and runs outside readers on the
// FITS files made from it. Rows come from def() and layout(), whose padding has to agree with the
// column tables. A DataSet writes these texts to disk and hands their paths to kwtool as
// arguments. Padding never shortens a text, so a field wider than its column pushes the rest of
// its row to the right.
inline std::string pad(std::string text, std::size_t width) {
  text.resize(std::max(width, text.size()), ' ');
  return text;
}

// The columns of the definitions and layout files of these tests, as their names
// files give them.
inline const std::vector<kwtest::Column> kDefinitionColumns = {
    {"INSTRUMENT", 0, 4}, {"GROUP", 5, 4},     {"ORDER", 10, 3},    {"NAME", 14, 16},
    {"TYPE", 31, 4},      {"DEFAULT", 36, 22}, {"OPTIONAL", 59, 1}, {"COMMENT", 61, 69},
};
// INST and GROUP select a group of the definitions, and INST may differ from the layout's own
// INSTRUMENT, so one group can serve layouts of two instruments.
inline const std::vector<kwtest::Column> kLayoutColumns = {
    {"INSTRUMENT", 0, 4}, {"HEADER", 5, 20}, {"ORDER", 26, 3}, {"INST", 30, 4}, {"GROUP", 35, 4},
};

// One definitions line in kDefinitionColumns.
inline std::string def(const std::string &inst, const std::string &group, const std::string &order,
                const std::string &name, const std::string &type, const std::string &default_val,
                const std::string &optional, const std::string &comment) {
  // Each width is the field's width plus one separating blank, so the running sums must hit the
  // starts in kDefinitionColumns: 5 + 5 + 4 + 17 = 31 for TYPE, then 5 + 23 more give 59 for
  // OPTIONAL. The comment comes last and needs no padding.
  return pad(inst, 5) + pad(group, 5) + pad(order, 4) + pad(name, 17) + pad(type, 5) + pad(default_val, 23) +
         pad(optional, 2) + comment + "\n";
}

// One layout line in kLayoutColumns, padded to the end of the last field.
inline std::string layout(const std::string &inst, const std::string &header, const std::string &order,
                   const std::string &def_inst, const std::string &group) {
  return pad(inst, 5) + pad(header, 21) + pad(order, 4) + pad(def_inst, 5) + pad(group, 4) + "\n";
}

// The diff tests search for some of these rows as exact text, so a row changed here must be
// changed there too. EXPTIME, GAIN and NCOMBINE stand in both SCI and TAB to give one name two
// definitions. NOTE has a "/" inside its text because the import test expects the database route
// to cut it there.
inline const std::string kDefs = def("ACS", "PRI", "1", "TELESCOP", "CHR", "HST", "N", "telescope used") +
                          def("ACS", "PRI", "2", "OBSERVER", "C12", "nobody", "Y", "observer name") +
                          def("ACS", "PRI", "3", "COMMENT", "COM", "", "N", "/ instrument settings") +
                          def("ACS", "PRI", "4", "NOTE", "COM", "", "N", "Detector settings / as used") +
                          def("ACS", "SCI", "1", "EXPTIME", "R4", "0", "N", "EXPTIME s exposure time") +
                          def("ACS", "SCI", "2", "FILTER", "C8", "CLEAR", "N", "filter name") +
                          def("ACS", "SCI", "3", "GAIN", "R8", "1.5", "C", "GAIN e/ADU detector gain") +
                          def("ACS", "SCI", "4", "NCOMBINE", "I4", "1", "N", "NCOMBINE _ images combined") +
                          def("ACS", "SCI", "5", "FLAGGED", "L", "F", "N", "frame flagged") +
                          def("ACS", "TAB", "1", "EXPTIME", "R4", "0", "N", "EXPTIME s exposure time") +
                          def("ACS", "TAB", "2", "GAIN", "R8", "1.5", "C", "GAIN e/ADU detector gain") +
                          def("ACS", "TAB", "3", "NCOMBINE", "I4", "1", "N", "NCOMBINE _ images combined") +
                          def("NIC", "SCI", "1", "DETTEMP", "R4", "77.0", "N", "detector temperature");

// The ACS layout SCI joins two groups: the five ACS keywords take places 1 to 5 and DETTEMP of NIC
// takes place 6. A keyword added to the NIC group therefore shows up in the SCI layouts of both
// instruments, at 7 and at 2.
inline const std::string kLayouts = layout("ACS", "PRIMARY", "1", "ACS", "PRI") + layout("ACS", "SCI", "1", "ACS", "SCI") +
                             layout("ACS", "SCI", "2", "NIC", "SCI") + layout("ACS", "TIMING", "1", "ACS", "TAB") +
                             layout("NIC", "SCI", "1", "NIC", "SCI");

// The frames give different keywords: FLAGGED is only in frame 2, OBSERVER only in frame 1. The
// final newline matters, since tests append a "Keywords, frame 3" block directly to this text.
inline const std::string kValues =
    "Keywords, frame 1\n"
    "OBSERVER= Hubble              / observer\n"
    "EXPTIME =                 30.0 / exposure time\n"
    "FILTER  = F555W               / filter\n"
    "NCOMBINE=                    3 / images 1ax\n"
    "GAIN    =                  9.9 / fixed: never written\n"
    "Keywords, frame 2\n"
    "EXPTIME =                 45.5 / exposure time\n"
    "FILTER  = F814W               / filter\n"
    "FLAGGED =                    T / flagged\n"
    "NCOMBINE=                    4 / images 2bx\n";

// Definitions with values of the wrong kind waiting for them, a name a card cuts and
// a required keyword without default.
inline const std::string kWrongKindDefs = def("ACS", "PRI", "1", "SHUTTER", "L", "F", "N", "shutter open") +
                              def("ACS", "PRI", "2", "LONGKEYWORD1", "I4", "1", "N", "cut to 8 in its card") +
                              def("ACS", "PRI", "3", "MJD-OBS", "R8", "", "N", "date of the frame") +
                              def("ACS", "SCI", "1", "EXPTIME", "R4", "0", "N", "exposure time") +
                              def("ACS", "SCI", "2", "NCOMBINE", "I4", "1", "N", "images combined") +
                              def("ACS", "SCI", "3", "FILTER", "C8", "CLEAR", "N", "filter name") +
                              def("ACS", "TAB", "1", "EXPTIME", "R4", "0", "N", "EXPTIME s exposure time") +
                              def("ACS", "TAB", "2", "NCOMBINE", "I4", "1", "N", "NCOMBINE _ images combined");
inline const std::string kWrongKindLayouts = layout("ACS", "PRIMARY", "1", "ACS", "PRI") + layout("ACS", "SCI", "1", "ACS", "SCI") +
                                 layout("ACS", "TIMING", "1", "ACS", "TAB");

// Frame 1 has a wrong value for each keyword it names, such as 3.5 for the integer NCOMBINE and 22
// characters for the C8 FILTER. MJD-OBS gets no value at all.
inline std::string wrong_kind_values() {
  std::string values =
      "Keywords, frame 1\n"
      "SHUTTER =                  yes / open?\n"
      "EXPTIME =                  abc / exposure time\n"
      "NCOMBINE=                  3.5 / images 3x\n"
      "FILTER  = a filter name too long / filter\n";
  // Frames 2 to 5 repeat the bad EXPTIME beside a good NCOMBINE, so over the five frames EXPTIME
  // is wrong five times and NCOMBINE once.
  for (int frame = 2; frame <= 5; ++frame) {
    values += "Keywords, frame " + std::to_string(frame) + "\n";
    values += "EXPTIME =                  abc / exposure time\n";
    values += "NCOMBINE=                    2 / images 2x\n";
  }
  return values;
}

// A text-route data set in a temporary directory: both data files with their names
// files, and a values file.
struct DataSet {
  kwtest::TempDir dir;
  // Paths rather than contents, passed on as the arguments of --defs, --layouts and --values.
  std::string defs, layouts, values;

  // Takes the contents of the files. The file names are fixed, and tests hold two DataSets at once
  // to compare them, so each needs a directory of its own.
  DataSet(const std::string &defs_text, const std::string &layouts_text, const std::string &values_text) {
    defs = kwtest::write_names(dir, "defs.nam", "defs.dat", defs_text, kDefinitionColumns);
    layouts = kwtest::write_names(dir, "layouts.nam", "layouts.dat", layouts_text, kLayoutColumns);
    values = dir.write("values.txt", values_text);
  }
  DataSet() : DataSet(kDefs, kLayouts, kValues) {}

  // The values file is left out because only some commands take one; write adds --values itself.
  std::vector<std::string> text_source() const {
    return {"--defs", defs, "--layouts", layouts, "--instrument", "ACS", "--instrument", "NIC"};
  }
  // Only joins the names and creates nothing, so it serves for output files and for files that are
  // meant to be missing.
  std::string path(const std::string &name) const { return dir.path() + "/" + name; }
};

// Argument-dependent lookup searches std for these operands, so callers outside this namespace
// need a using directive. One operand must already be a vector, as a bare braced list cannot stand
// beside +.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The whole line has to match, so a longer line that merely contains the text does not count.
inline bool contains_line(const std::string &text, const std::string &line) {
  auto lines = kwtest::lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What astropy reads from a FITS file: "hdu", "card", "key" and "row" lines.
inline std::string read_with_astropy(const std::string &path) {
  kwtest::RunResult r = kwtest::run_program(KW_PYTHON, {KW_READER, path});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. After a failure the caller still gets whatever was printed.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// fitsverify's one-line verdict; its exit status counts the errors.
inline std::string fitsverify(const std::string &path) {
  kwtest::RunResult r = kwtest::run_program(KW_FITSVERIFY, {"-q", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Both streams are joined, so the caller finds the verdict whichever one it was printed on.
  return r.out + r.err;
}

}  // namespace kwtest::tool
