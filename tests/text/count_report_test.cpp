// The layout loader's count goes through MSGRPT_report_c, which this program defines
// itself, as a pipeline that replaces message reporting does.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_reports;  // severity, text

}  // namespace

extern "C" void MSGRPT_report_c(const char *severity, const char *text, const int *destination) {
  (void)destination;
  g_reports.emplace_back(severity != nullptr ? severity : "", text != nullptr ? text : "");
}

namespace {

using CountReport = kwtest::StoreTest;

TEST_F(CountReport, LayoutLoadReportsItsCountThroughReportC) {
  kwtest::TempDir dir;
  std::string defs = kwtest::write_names(dir, "defs.nam", "defs.txt",
                                         kwtest::definitions_file({
                                             {"AAA", "OBS", "1", "OBJECT", "C20", "", "", ""},
                                             {"AAA", "OBS", "2", "OBSERVER", "C20", "", "", ""},
                                         }),
                                         kwtest::definition_columns());
  ASSERT_EQ(KW_load_kw_names(defs.c_str(), "AAA", nullptr), 1);
  std::string layout = kwtest::write_names(dir, "layout.nam", "layout.txt",
                                           kwtest::layout_line("AAA", "PRIMARY", "AAA", "OBS"),
                                           kwtest::layout_columns());
  g_reports.clear();
  ASSERT_EQ(KW_load_headers(layout.c_str(), "AAA"), 1);
  using Report = std::pair<std::string, std::string>;
  EXPECT_EQ(g_reports, (std::vector<Report>{{"I", "found 2 keywords in cgg4\n"}}));
  // The recording sink sees only what went through the library's own MSGRPT_printf.
  EXPECT_FALSE(sink.has('I', "keywords in cgg4")) << sink.dump();
}

}  // namespace
