// kwtool write holds the values it writes against their definitions: findings as
// warnings and in the summary, --strict failures that leave no file, NaN in real
// table columns, values from standard input.
#include <gtest/gtest.h>

#include <algorithm>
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

// Shared by the two tests that run on wrong-kind data. The output path comes last, so a caller can
// append further flags such as --force and --strict to the returned vector.
std::vector<std::string> write_args(const DataSet &data, const std::string &out) {
  return {"write", "--defs", data.defs, "--layouts", data.layouts, "-i", "ACS", "--values", data.values,
          "--primary", "PRIMARY", "--extension", "SCI", "--table", "TIMING", "-o", out};
}

// Searching backwards from position 0 can match only at the very start of a line, so a prefix that
// turns up later in a message doesn't count. Order is kept, which lets callers compare the whole
// sequence.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  for (const auto &line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Without --strict, findings leave the exit status at 0 and the file is written. A keyword that
// fails in every frame gets three full lines under its header, then one closing line with the
// number left over: EXPTIME in SCI fails in five frames, so frames 1 to 3 are spelled out and "2
// more findings" covers the rest.
TEST(KwtoolWriteChecks, EachValueOfTheWrongKindIsOneWarningAndCounted) {
  DataSet data(kWrongKindDefs, kWrongKindLayouts, wrong_kind_values());
  const std::string out = data.path("out.fits");
  RunResult r = kwtool(write_args(data, out));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> expected = {
      "W header PRIMARY, frame 1, keyword SHUTTER, value 'yes': not T or F",
      "W header PRIMARY, frame 1, keyword LONGKEYWORD1, value '1': a name of 12 characters; its card cuts it to "
      "LONGKEYW",
      "W header PRIMARY, frame 1, keyword MJD-OBS, value '': required, but has neither a value nor a default; the "
      "card gets 0.000000000000E+00",
      "W header SCI, frame 1, keyword EXPTIME, value 'abc': not a number; the card gets 0.0",
      "W header SCI, frame 1, keyword NCOMBINE, value '3.5': not an integer",
      "W header SCI, frame 1, keyword FILTER, value 'a filter name too long': 22 characters, more than its declared "
      "width of 8",
      "W header SCI, frame 2, keyword EXPTIME, value 'abc': not a number; the card gets 0.0",
      "W header SCI, frame 3, keyword EXPTIME, value 'abc': not a number; the card gets 0.0",
      "W header TIMING, frame 1, keyword EXPTIME, value 'abc': not a number; its column holds NaN",
      "W header TIMING, frame 2, keyword EXPTIME, value 'abc': not a number; its column holds NaN",
      "W header TIMING, frame 3, keyword EXPTIME, value 'abc': not a number; its column holds NaN",
      "W header SCI, keyword EXPTIME: 2 more findings",
      "W header TIMING, keyword EXPTIME: 2 more findings",
  };
  // The comparison is exact, so a missing, extra or reordered warning fails it. The "more
  // findings" lines come after all the detailed ones, not next to their own header.
  EXPECT_EQ(lines_starting(r.err, "W "), expected) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + out + ": 7 headers, ", 0), 0u) << r.out;
  // The summary counts findings, not printed lines: 11 detailed warnings plus 2 and 2 held back
  // make 15, though only 13 lines appear.
  EXPECT_NE(r.out.find(" 5 rows, 15 findings\n"), std::string::npos) << r.out;

  // What a reader then gets: the card writer's 0.0, a real column's NaN.
  const std::string read = read_with_astropy(out);
  EXPECT_TRUE(contains_line(read, "key 1 EXPTIME=0.0")) << read;
  EXPECT_TRUE(contains_line(read, "row EXPTIME=nan NCOMBINE=3")) << read;
  EXPECT_TRUE(contains_line(read, "row EXPTIME=nan NCOMBINE=2")) << read;
}

TEST(KwtoolWriteChecks, StrictFailsOnFindingsAndKeepsTheEarlierFile) {
  DataSet data(kWrongKindDefs, kWrongKindLayouts, wrong_kind_values());
  // An output file with known text exists before the run, so any write to it would show up in the
  // comparison below.
  const std::string out = data.dir.write("out.fits", "an earlier file");
  RunResult r = kwtool(write_args(data, out) + std::vector<std::string>{"--force", "--strict"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(lines_starting(r.err, "W ").size(), 13u) << r.err;
  // Comparing the whole list proves that the --strict line is the only error, so nothing else made
  // the run fail.
  EXPECT_EQ(lines_starting(r.err, "E "), std::vector<std::string>{"E --strict: 15 findings; " + out +
                                                                  " is not written"})
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(kwtest::read_file(out), "an earlier file");
  // The full directory listing would expose a temporary or partial output left beside the kept
  // file. It is sorted because directory_iterator gives entries in no specified order.
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(data.dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"defs.dat", "defs.nam", "layouts.dat", "layouts.nam", "out.fits",
                                             "values.txt"}));
}

TEST(KwtoolWriteChecks, StrictFailsOnAnErrorOfTheLibraryWhileWriting) {
  // Frame 2 gives NCOMBINE no raw value: its integer column cannot be filled, which
  // the table writer reports at "E" while the file is being written.
  std::string values = kValues;
  // With only a position, erase drops everything from there to the end of the text, not just this
  // line. If the text no longer matches kValues exactly, find returns npos and erase throws
  // std::out_of_range, so the test can't run on unaltered values unnoticed.
  values.erase(values.find("NCOMBINE=                    4 / images 2bx\n"));
  DataSet data(kDefs, kLayouts, values);
  const std::string out = data.path("out.fits");
  const std::vector<std::string> args = std::vector<std::string>{"write", "--values", data.values, "--primary",
                                                                 "PRIMARY", "--table", "TIMING", "-o", out} +
                                        data.text_source();
  RunResult lenient = kwtool(args);
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  // The library counts groups from 0, so group 1 here is frame 2.
  EXPECT_NE(lenient.err.find("E KW_get_raw: group 1 was not found for NCOMBINE"), std::string::npos) << lenient.err;
  // A library error is not a finding: the count stays at 0 and, without --strict, the status does
  // too.
  EXPECT_NE(lenient.out.find(", 0 findings\n"), std::string::npos) << lenient.out;
  // The strict run uses the same path, so a file left by the lenient run would defeat the check
  // that none exists afterwards.
  std::filesystem::remove(out);

  RunResult strict = kwtool(args + std::vector<std::string>{"--strict"});
  EXPECT_EQ(strict.status, 1) << strict.err;
  // Errors are counted apart from findings, so this message says "1 error" where the wrong-kind
  // data gives "15 findings".
  EXPECT_NE(strict.err.find("E --strict: 1 error; " + out + " is not written"), std::string::npos) << strict.err;
  EXPECT_EQ(strict.out, "");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The counterpart to the failing runs: --strict alone neither changes the status nor prints
// anything to the error stream.
TEST(KwtoolWriteChecks, StrictWritesCleanData) {
  DataSet data;
  const std::string out = data.path("out.fits");
  RunResult r = kwtool(std::vector<std::string>{"write", "--strict", "--values", data.values, "--primary", "PRIMARY",
                                                "--extension", "SCI", "--table", "TIMING", "-o", out} +
                       data.text_source());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(", 0 findings\n"), std::string::npos) << r.out;
}

TEST(KwtoolWriteChecks, ValuesFromStandardInput) {
  DataSet data;
  const std::string from_file = data.path("file.fits"), from_input = data.path("input.fits");
  const std::vector<std::string> args = std::vector<std::string>{"write", "--primary", "PRIMARY", "--extension",
                                                                 "SCI", "--table", "TIMING"} +
                                        data.text_source();
  RunResult file = kwtool(args + std::vector<std::string>{"--values", data.values, "-o", from_file});
  ASSERT_EQ(file.status, 0) << file.err;
  // The last argument points to the text fed to standard input, which "--values -" selects.
  RunResult input = kwtool(args + std::vector<std::string>{"--values", "-", "-o", from_input}, {}, &kValues);
  ASSERT_EQ(input.status, 0) << input.err;
  // The two files are compared by what astropy reads from them, not byte by byte.
  EXPECT_EQ(read_with_astropy(from_input), read_with_astropy(from_file));

  RunResult dump = kwtool(std::vector<std::string>{"dump", "--values", "-"} + data.text_source(), {}, &kValues);
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("          value    : F814W\n"), std::string::npos) << dump.out;

  const std::string bad = kValues + "FLAGGED =                  yes / flagged?\n";
  RunResult check = kwtool(std::vector<std::string>{"check", "--values", "-"} + data.text_source(), {}, &bad);
  // Unlike write without --strict, check returns 1 for a single finding, and it reports on
  // standard output.
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out, "standard input:12: value 'yes' of FLAGGED is not valid for its type, logical: not T or F\n"
                       "1 finding\n");
}

}  // namespace
