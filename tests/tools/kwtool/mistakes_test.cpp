// Mistakes a new user makes with kwtool, each met by a message that says what is wrong
// and what the source holds instead: instruments without definitions, layouts of
// another instrument, names files that are data files, instruments the importer
// cannot find; and kwtool list, which shows what a source holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_set.h"
#include "runner.h"

namespace {

using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using namespace kwtest::tool;

std::vector<std::string> error_lines(const std::string &err) {
  std::vector<std::string> out;
  for (const auto &line : lines_of(err))
    if (line.rfind("E ", 0) == 0) out.push_back(line.substr(2));
  return out;
}

TEST(KwtoolMistakes, EachEndsInOneLineThatSaysWhatIsWrong) {
  DataSet data;
  const std::string out = data.path("out.fits");
  const std::string data_file = data.path("defs.dat");
  const std::string missing = data.path("missing.nam");
  const std::string parse_error = data_file + ":1: not a KEY = VALUE line: " + kDefs.substr(0, kDefs.find('\n'));
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> errors;  // every "E" line, in order
  };
  const Case cases[] = {
      {"an instrument without definitions",
       {"write", "--defs", data.defs, "--layouts", data.layouts, "-i", "ACS", "-i", "XYZ", "--primary", "PRIMARY",
        "-o", out},
       {"No definition of instrument XYZ in the definitions file of " + data.defs + "; it holds ACS, NIC"}},
      {"two of them",
       {"check", "--defs", data.defs, "-i", "WFC", "-i", "ACS", "-i", "AC"},
       {"No definition of instruments WFC, AC in the definitions file of " + data.defs + "; it holds ACS, NIC"}},
      // list names what the files hold, as write does, instead of listing nothing.
      {"list of an instrument the files do not hold",
       {"list", "--defs", data.defs, "--layouts", data.layouts, "-i", "ACS", "-i", "XYZ"},
       {"No instrument XYZ in the definitions file of " + data.defs + " or the layout file of " + data.layouts +
        "; they hold ACS, NIC"}},
      {"list of two, definitions only",
       {"list", "--defs", data.defs, "-i", "WFC", "-i", "NIC", "-i", "AC"},
       {"No instruments WFC, AC in the definitions file of " + data.defs + "; it holds ACS, NIC"}},
      {"a layout of another instrument",
       {"write", "--defs", data.defs, "--layouts", data.layouts, "-i", "NIC", "-i", "ACS", "--primary", "PRIMARY",
        "-o", out},
       {"No header layout named PRIMARY among the layouts of NIC (layouts come from the first --instrument): SCI"}},
      // The parser's own message, then the loader's, then kwtool's with the reason; no
      // system message, since no system call failed.
      {"a data file where its names file belongs",
       {"dump", "--defs", data_file, "--layouts", data.layouts, "-i", "ACS"},
       {parse_error, "Failed to open " + data_file,
        "Cannot load keyword definitions through " + data_file + ": " + parse_error}},
      {"a names file that is not there",
       {"dump", "--defs", data.defs, "--layouts", missing, "-i", "ACS"},
       {"Unable to read " + missing + ": No such file or directory", "Failed to open " + missing,
        "System message: No such file or directory",
        "Cannot load header layouts through " + missing + ": Unable to read " + missing +
            ": No such file or directory"}},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(error_lines(r.err), c.errors) << c.what << ":\n" << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

TEST(KwtoolMistakes, ImportRefusesAnInstrumentWithoutLines) {
  DataSet data;
  const std::string db = data.path("k.db");
  RunResult r = kwtool({"import", "--defs", data.defs, "--layouts", data.layouts, "-i", "ACS", "-i", "XYZ",
                        "--database", db});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto errors = error_lines(r.err);
  ASSERT_FALSE(errors.empty()) << r.err;
  EXPECT_EQ(errors.front(), "No line of the definitions file of " + data.defs + " or the layout file of " +
                                data.layouts + " belongs to instrument XYZ; they hold ACS, NIC");
  EXPECT_FALSE(std::filesystem::exists(db)) << "nothing is written";
}

TEST(KwtoolList, TextFilesWithAndWithoutLayouts) {
  DataSet data;
  RunResult r = kwtool({"list", "--defs", data.defs, "--layouts", data.layouts});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "instrument ACS: 9 keywords, 3 header layouts\n"
            "  PRIMARY: 4 entries\n"
            "  SCI: 6 entries\n"
            "  TIMING: 3 entries\n"
            "instrument NIC: 1 keyword, 1 header layout\n"
            "  SCI: 1 entry\n");
  RunResult defs_only = kwtool({"list", "--defs", data.defs, "-i", "NIC"});
  ASSERT_EQ(defs_only.status, 0) << defs_only.err;
  EXPECT_EQ(defs_only.out, "instrument NIC: 1 keyword\n");
}

TEST(KwtoolList, AHeaderThatComesBackIsListedTwice) {
  // The second PRIMARY line follows another header: it starts a header of its own,
  // which no write reaches.
  DataSet data(kDefs,
               layout("ACS", "PRIMARY", "1", "ACS", "PRI") + layout("ACS", "SCI", "1", "ACS", "SCI") +
                   layout("ACS", "PRIMARY", "2", "ACS", "TAB"),
               kValues);
  RunResult r = kwtool({"list", "--defs", data.defs, "--layouts", data.layouts, "-i", "ACS"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "instrument ACS: 9 keywords, 3 header layouts\n"
            "  PRIMARY: 4 entries\n"
            "  SCI: 5 entries\n"
            "  PRIMARY: 3 entries\n");
}

}  // namespace
