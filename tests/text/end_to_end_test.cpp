// The example task on the sample data, end to end: text files, values, a FITS file
// that fitsverify accepts and whose cards astropy reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "support/command.h"
#include "support/store_fixture.h"

namespace {

using kwtest::run_command;
using kwtest::shell_quoted;

TEST(EndToEnd, SampleDataBecomesAValidFitsFile) {
  kwtest::TempDir dir;
  std::string fits_path = dir.path() + "/example.fits";
  setenv("KW_EXAMPLES", KW_EXAMPLES_DIR, 1);

  auto [task_status, task_out] = run_command(shell_quoted(KW_EXAMPLE_TASK) + " " + shell_quoted(fits_path) + " 2>&1");
  ASSERT_EQ(task_status, 0) << task_out;
  EXPECT_NE(task_out.find("3 frames"), std::string::npos) << task_out;

  auto [verify_status, verify_out] = run_command("fitsverify -q " + shell_quoted(fits_path) + " 2>&1");
  EXPECT_EQ(verify_status, 0) << verify_out;
  EXPECT_NE(verify_out.find("verification OK"), std::string::npos) << verify_out;

  auto [read_status, cards_out] =
      run_command("/usr/bin/python3 " + shell_quoted(KW_DUMP_CARDS) + " " + shell_quoted(fits_path));
  ASSERT_EQ(read_status, 0) << cards_out;
  std::map<std::pair<int, std::string>, std::string> cards;
  std::istringstream lines(cards_out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    cards[{std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
  }

  struct Case {
    int hdu;
    const char *keyword;
    const char *value;  // repr of astropy's value; null: the card must be absent
  } cases[] = {
      // Primary header: the first frame's values, fixed keywords from their defaults; a
      // commentary card has a blank keyword and its text from column 15.
      {0, "TELESCOP", "'Example 1m'"},
      {0, "INSTRUME", "'CAM'"},
      {0, "OBJECT", "'NGC 891'"},
      {0, "OBSERVER", "'A. Observer'"},
      {0, "DATE-OBS", "'2026-12-20T20:01:12'"},
      {0, "EXPTIME", "30.0"},
      {0, "FILTER", "'R'"},
      {0, "SHUTTER", "True"},
      {0, "", "'      -------------------- CAM observation --------------------'"},
      {0, "AIRMASS", nullptr},
      {0, "FRAMENUM", nullptr},
      // Frame 2.
      {2, "FRAMENUM", "2"},
      {2, "SEQNUM", "18"},
      {2, "MJD-OBS", "61394.834780093"},
      {2, "GAIN", "1.5"},
      {2, "CCDTEMP", "-110.5"},
      {2, "SATURATE", "65535"},
      {2, "DATE-OBS", "'2026-12-20T20:02:05'"},
      {2, "EXPTIME", "45.5"},
      {2, "FILTER", "'V'"},
      {2, "OBJECT", nullptr},
      // Frame 3: no temperature in the values, and the keyword is optional.
      {3, "FRAMENUM", "3"},
      {3, "EXPTIME", "2.0"},
      {3, "SHUTTER", "False"},
      {3, "CCDTEMP", nullptr},
      {4, "FRAMENUM", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.hdu) + " " + c.keyword);
    auto it = cards.find({c.hdu, c.keyword});
    if (c.value == nullptr) {
      EXPECT_EQ(it, cards.end());
    } else {
      ASSERT_NE(it, cards.end()) << cards_out;
      EXPECT_EQ(it->second, c.value);
    }
  }
}

}  // namespace
