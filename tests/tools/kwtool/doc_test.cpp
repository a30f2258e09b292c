// kwtool doc: the same dictionary from both routes, every text escaped for HTML and
// Markdown, entries that name every place that uses them, and an output file that is
// replaced only when complete. The page in a browser is doc_browser.py's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_set.h"
#include "route_database.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using kwtest::TempDir;
using namespace kwtest::tool;

const std::string kExamples = KW_EXAMPLES_DIR;
const std::vector<std::string> kExampleEnv = {"KW_EXAMPLES=" + kExamples};
const std::vector<std::string> kExampleSource = {"--defs", kExamples + "/keywords.nam", "--layouts",
                                                 kExamples + "/layouts.nam"};

// The Markdown page cut into its sections ("### ..." to the next heading), by heading.
std::map<std::string, std::vector<std::string>> sections(const std::string &page) {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> *current = nullptr;
  for (const std::string &line : lines_of(page)) {
    if (line.rfind("### ", 0) == 0) {
      current = &out[line];
    } else if (line.rfind("#", 0) == 0) {
      current = nullptr;
    } else if (current != nullptr && !line.empty()) {
      current->push_back(line);
    }
  }
  return out;
}

// The row of `section` whose second cell is `cell`.
std::string row_of(const std::vector<std::string> &section, const std::string &cell) {
  for (const std::string &row : section)
    if (row.find("| " + cell + " |") != std::string::npos) return row;
  return "";
}

TEST(KwtoolDoc, EntriesNameEveryPlaceThatUsesThem) {
  RunResult r = kwtool(std::vector<std::string>{"doc", "--format", "md"} + kExampleSource, kExampleEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto s = sections(r.out);
  const auto &cam = s["### <a id=\"k.CAM\"></a>Keywords of CAM"];
  ASSERT_FALSE(cam.empty()) << r.out;
  // One name, two definitions: the one of PRIMARY and FRAME, and the table's own.
  const struct {
    std::string entry;
    std::string row;
  } cases[] = {
      {"<a id=\"k.CAM.EXPTIME\"></a>EXPTIME",
       "| <a id=\"k.CAM.EXPTIME\"></a>EXPTIME | real (R4) |  | 0.0 | required | exposure time \\[s\\] | "
       "[PRIMARY 7](#l.CAM.PRIMARY), [FRAME 8](#l.CAM.FRAME) |"},
      {"<a id=\"k.CAM.EXPTIME.2\"></a>EXPTIME",
       "| <a id=\"k.CAM.EXPTIME.2\"></a>EXPTIME | real (R4) |  | 0.0 | required | EXPTIME s exposure time | "
       "[LOG 2](#l.CAM.LOG) |"},
      {"<a id=\"k.CAM.GAIN\"></a>GAIN",
       "| <a id=\"k.CAM.GAIN\"></a>GAIN | real (R8) |  | 1.5 | fixed | detector gain \\[e-/ADU\\] | "
       "[FRAME 4](#l.CAM.FRAME) |"},
  };
  for (const auto &c : cases) {
    std::string found;
    for (const std::string &row : cam)
      if (row.rfind("| " + c.entry + " |", 0) == 0) found = row;
    EXPECT_EQ(found, c.row) << c.entry;
  }
  // Each layout row links to the entry of its own definition; commentary has none.
  EXPECT_EQ(row_of(s["### <a id=\"l.CAM.LOG\"></a>Layout LOG"], "2"),
            "| 2 | [EXPTIME](#k.CAM.EXPTIME.2) | real (R4) |  | 0.0 | required | EXPTIME s exposure time |");
  EXPECT_EQ(row_of(s["### <a id=\"l.CAM.PRIMARY\"></a>Layout PRIMARY"], "5"),
            "| 5 |  | commentary |  |  |  | -------------------- CAM observation -------------------- |");
}

TEST(KwtoolDoc, DefinitionsOfNoLayoutAndInstrumentsWithout) {
  DataSet data(kDefs + def("ACS", "XTR", "1", "UNUSED", "I4", "3", "N", "used by no layout"), kLayouts, kValues);
  RunResult r = kwtool({"doc", "--format", "md", "--defs", data.defs, "--layouts", data.layouts});
  ASSERT_EQ(r.status, 0) << r.err;
  auto s = sections(r.out);
  EXPECT_EQ(row_of(s["### <a id=\"k.ACS\"></a>Keywords of ACS"], "<a id=\"k.ACS.UNUSED\"></a>UNUSED"),
            "| <a id=\"k.ACS.UNUSED\"></a>UNUSED | integer |  | 3 | required | used by no layout | no layout |");
  // NIC's layout SCI takes the definition of NIC only; ACS's SCI those of both (rows
  // after the table's two heading lines).
  EXPECT_EQ(s["### <a id=\"l.NIC.SCI\"></a>Layout SCI"].size(), 3u) << r.out;
  EXPECT_EQ(s["### <a id=\"l.ACS.SCI\"></a>Layout SCI"].size(), 8u) << r.out;

  RunResult one = kwtool({"doc", "--format", "md", "--defs", data.defs, "--layouts", data.layouts, "-i", "NIC"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out.find("Instrument ACS"), std::string::npos);
  EXPECT_NE(one.out.find("Instrument NIC"), std::string::npos);
}

// Texts that mean something to HTML or Markdown, and bytes no terminal should get raw.
TEST(KwtoolDoc, EveryDictionaryTextIsEscaped) {
  const std::string comment = "<script>alert(1)</script> & \"q\" 'a' | *b* _c_ [d](e) `f` \\ \x01 \xff";
  DataSet data(def("ESC", "GRP", "1", "A|B<i>", "C20", "<b>&amp;", "N", comment),
               layout("ESC", "H<1>|", "1", "ESC", "GRP"), "");
  RunResult html = kwtool({"doc", "--defs", data.defs, "--layouts", data.layouts});
  ASSERT_EQ(html.status, 0) << html.err;
  const std::string shown_comment =
      "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39; | *b* _c_ [d](e) `f` \\ \\x01 \\xff";
  EXPECT_NE(html.out.find("<td class=\"c\">" + shown_comment + "</td>"), std::string::npos) << html.out;
  EXPECT_NE(html.out.find("data-keyword=\"A|B&lt;i&gt;\""), std::string::npos);
  EXPECT_NE(html.out.find("<td>&lt;b&gt;&amp;amp;</td>"), std::string::npos);
  EXPECT_NE(html.out.find("<h3>Layout H&lt;1&gt;|</h3>"), std::string::npos);
  // The dictionary's texts never open an element: the page's own script is its only one.
  std::size_t scripts = 0;
  for (std::size_t at = 0; (at = html.out.find("<script", at)) != std::string::npos; ++at) ++scripts;
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(html.out.find("<b>"), std::string::npos);
  EXPECT_EQ(html.out.find("<i>"), std::string::npos);

  RunResult md = kwtool({"doc", "--format", "md", "--defs", data.defs, "--layouts", data.layouts});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_NE(md.out.find("| [A\\|B&lt;i&gt;](#k.ESC.A_7CB_3Ci_3E) | string of 20 characters | 20 | &lt;b&gt;&amp;amp; | "
                        "required | &lt;script&gt;alert(1)&lt;/script&gt; &amp; \"q\" 'a' \\| \\*b\\* \\_c\\_ \\[d\\](e) "
                        "\\`f\\` \\\\ \\\\x01 \\\\xff |"),
            std::string::npos)
      << md.out;
  EXPECT_NE(md.out.find("### <a id=\"l.ESC.H_3C1_3E_7C\"></a>Layout H&lt;1&gt;\\|"), std::string::npos);
}

class KwtoolDocRoutes : public ::testing::TestWithParam<bool> {};

// After an import the database gives the layouts with the same entries; only the order
// of the layouts (the database's is by name) and what the page says of its source differ.
TEST_P(KwtoolDocRoutes, TextAndDatabaseGiveTheSameLayouts) {
  DataSet scratch;
  RouteDatabase db(GetParam(), scratch);
  if (!db.available) GTEST_SKIP() << "DSQUERY names no PostgreSQL server (run the tests through scripts/with-postgres)";
  const std::vector<std::string> env = db.env + kExampleEnv;
  RunResult imported = kwtool(std::vector<std::string>{"import"} + kExampleSource + db.args, env);
  ASSERT_EQ(imported.status, 0) << imported.err;
  RunResult text = kwtool(std::vector<std::string>{"doc", "--format", "md"} + kExampleSource, kExampleEnv);
  RunResult database = kwtool(std::vector<std::string>{"doc", "--format", "md", "--db"} + db.args, env);
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(database.status, 0) << database.err;
  auto from_text = sections(text.out), from_db = sections(database.out);
  // The database says that it knows only the definitions its layouts use, and an
  // entry names the places that use it in the order of the page's layouts.
  for (auto &[heading, rows] : from_db) {
    rows.erase(std::remove(rows.begin(), rows.end(), "The keywords its layouts use (a database gives no others)."),
               rows.end());
  }
  auto places_sorted = [](std::map<std::string, std::vector<std::string>> &page) {
    for (auto &[heading, rows] : page) {
      for (std::string &row : rows) {
        const std::size_t cell = row.rfind("| [");
        if (cell == std::string::npos || heading.find("Keywords of") == std::string::npos) continue;
        std::vector<std::string> links;
        std::string rest = row.substr(cell + 2, row.size() - cell - 4);
        for (std::size_t at; (at = rest.find(", [")) != std::string::npos; rest.erase(0, at + 2)) {
          links.push_back(rest.substr(0, at));
        }
        links.push_back(rest);
        std::sort(links.begin(), links.end());
        row.erase(cell + 2);
        for (const auto &l : links) row += l + " ";
      }
    }
  };
  places_sorted(from_text);
  places_sorted(from_db);
  EXPECT_EQ(from_db, from_text);
  EXPECT_EQ(from_text.size(), 7u);
}

INSTANTIATE_TEST_SUITE_P(Engines, KwtoolDocRoutes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST(KwtoolDoc, OutputFileReplacedOnlyWhenComplete) {
  TempDir dir;
  const std::string out = dir.path() + "/page.html";
  const std::vector<std::string> doc = std::vector<std::string>{"doc", "-o", out} + kExampleSource;
  RunResult first = kwtool(doc, kExampleEnv);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string page = kwtest::read_file(out);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(page, kwtool(std::vector<std::string>{"doc"} + kExampleSource, kExampleEnv).out) << "the same as on stdout";

  // An existing file only with --force, and then with its permission bits.
  dir.write("page.html", "earlier");
  ASSERT_EQ(chmod(out.c_str(), 0600), 0);
  RunResult refused = kwtool(doc, kExampleEnv);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists; give --force"), std::string::npos) << refused.err;
  EXPECT_EQ(kwtest::read_file(out), "earlier");
  RunResult forced = kwtool(doc + std::vector<std::string>{"--force"}, kExampleEnv);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(kwtest::read_file(out), page);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A load that fails leaves the file as it was, and no temporary file.
  dir.write("page.html", "earlier");
  RunResult failed =
      kwtool(std::vector<std::string>{"doc", "-o", out, "--force", "-i", "XYZ"} + kExampleSource, kExampleEnv);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("No instrument XYZ in " + kExamples + "/keywords.nam and " + kExamples +
                            "/layouts.nam; it holds CAM, SPC"),
            std::string::npos)
      << failed.err;
  EXPECT_EQ(kwtest::read_file(out), "earlier");
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"page.html"});

  // What is no regular file is refused before anything is loaded.
  std::filesystem::create_directory(dir.path() + "/folder");
  RunResult folder = kwtool(std::vector<std::string>{"doc", "-o", dir.path() + "/folder", "--force"} + kExampleSource,
                            kExampleEnv);
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("is a directory; the output must be a regular file"), std::string::npos) << folder.err;
}

TEST(KwtoolDoc, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"doc"}, "Give either --defs NAMES --layouts NAMES or --db"},
      {{"doc", "--defs", "a.nam"}, "Give either --defs NAMES --layouts NAMES or --db"},
      {std::vector<std::string>{"doc", "--format", "pdf"} + kExampleSource, "--format"},
      {{"doc", "--db", "--defs", "a.nam"}, "excludes"},
  };
  for (const auto &c : cases) {
    RunResult r = kwtool(c.args, kExampleEnv);
    EXPECT_EQ(r.status, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
