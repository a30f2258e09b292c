// The checks of sources and values files (KW_check_text_source, KW_check_values_file):
// each rule once, with its code, severity and place, in the order the checks find them;
// the caller's rule of values; the data file named as its opener expands it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kw_public.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::TempDir;

struct Found {
  int rule;
  std::string severity;
  long line;
  std::string keyword;

  bool operator==(const Found &o) const {
    return rule == o.rule && severity == o.severity && line == o.line && keyword == o.keyword;
  }
};

void PrintTo(const Found &f, std::ostream *out) {
  *out << f.rule << " " << f.severity << " line " << f.line << " " << f.keyword;
}

std::vector<Found> found(const KW_FINDINGS *list) {
  std::vector<Found> out;
  for (int i = 0; i < KW_findings_count(list); ++i) {
    const KW_FINDING *f = KW_findings_at(list, i);
    EXPECT_NE(KW_rule_name(f->rule), nullptr) << f->rule;
    out.push_back({f->rule, f->severity, f->line, f->keyword});
  }
  return out;
}

class SourceChecks : public kwtest::StoreTest {
 protected:
  TempDir dir;
  KW_FINDINGS *list = KW_findings_new();
  KW_CHECK_OPTIONS options{};

  void TearDown() override {
    KW_findings_free(list);
    unsetenv("KW_TEST_CHECK_DIR");
    StoreTest::TearDown();
  }

  // A names file whose FILENAME names the data file through $KW_TEST_CHECK_DIR.
  std::string names(const std::string &names_name, const std::string &data_name, const std::string &data,
                    const std::vector<kwtest::Column> &columns) {
    setenv("KW_TEST_CHECK_DIR", dir.path().c_str(), 1);
    dir.write(data_name, data);
    std::string text = "FILENAME = $KW_TEST_CHECK_DIR/" + data_name + "\n";
    for (const auto &c : columns)
      text += c.field + ".OFFSET = " + std::to_string(c.offset) + "\n" + c.field + ".SIZE = " +
              std::to_string(c.size) + "\n";
    return dir.write(names_name, text);
  }
};

TEST_F(SourceChecks, EachRuleOfTheTextRouteWithItsCodeAndLine) {
  std::string nul = kwtest::definition_line({"AAA", "OBS", "4", "NULL", "I4", "", "1", "x y"});
  nul[nul.find(" y")] = '\0';
  std::string long_line = kwtest::definition_line({"AAA", "OBS", "5", "LONGLINE", "I4", "", "1", "c"});
  long_line.pop_back();
  long_line.resize(131, ' ');
  long_line += "more\n";
  const std::string defs = kwtest::definitions_file({
                               {"AAA", "OBS", "1", "OBJECT", "C20", "", "none", "target"},       // 1
                               {"AAA", "OBS", "2", "EXPOSURETIME1", "I4", "", "1", "a"},          // 2
                               {"AAA", "OBS", "3", "EXPOSURETIME2", "X9", "", "abc", "b"},        // 3
                           }) +
                           nul + long_line +                                                    // 4, 5
                           kwtest::definitions_file({{"AAA", "TAB", "1", "OBJECT", "C20", "", "other", "obj"},  // 6
                                                     {"AAA", "TAB", "2", "OBJ", "I4", "", "1", "obj"},          // 7
                                                     {"BBB", "OBS", "1", "SKIPPED", "X9", "", "x", ""}});       // 8
  const std::string layouts = kwtest::layout_line("AAA", "PRIMARY", "AAA", "OBS") +  // 1
                              kwtest::layout_line("AAA", "TABLE", "AAA", "TAB") +    // 2
                              kwtest::layout_line("AAA", "NONE", "AAA", "XYZ") +     // 3
                              kwtest::layout_line("AAA", "PRIMARY", "AAA", "OBS");   // 4: comes back
  const std::string d = names("defs.nam", "defs.txt", defs, kwtest::definition_columns());
  const std::string l = names("layout.nam", "layout.txt", layouts, kwtest::layout_columns());
  const char *tables[] = {"TABLE"};
  options.tables = tables;
  options.table_count = 1;
  const char *instruments[] = {"AAA"};
  ASSERT_EQ(KW_check_text_source(d.c_str(), l.c_str(), instruments, 1, &options, list), 1) << sink.dump();

  // In the order the checks find them: the definitions' lines, the layouts' lines, then
  // the entries of the loaded layouts.
  const std::vector<Found> expected = {
      {304, "W", 3, "EXPOSURETIME2"},  // X9 loads as integer
      {101, "W", 3, "EXPOSURETIME2"},  // "abc" is no integer: the rule kwtool write holds it to
      {302, "E", 4, ""},               // the NUL byte
      {301, "E", 5, ""},               // text past column 131
      {305, "E", 6, "OBJECT"},         // a second default of OBJECT
      {308, "E", 3, ""},               // NONE matches no definition
      {310, "E", 4, ""},               // PRIMARY comes back
      {307, "W", 2, "EXPOSURETIME1"},  // its card cuts it to EXPOSURE
      {307, "W", 3, "EXPOSURETIME2"},
      {311, "W", 7, "OBJ"},            // the column names of OBJECT and OBJ are both OBJ
  };
  const std::vector<Found> got = found(list);
  EXPECT_EQ(got, expected);
  // Each names its data file as the opener expands its path.
  const std::string def_file = dir.path() + "/defs.txt", layout_file = dir.path() + "/layout.txt";
  for (int i = 0; i < KW_findings_count(list) && i < static_cast<int>(expected.size()); ++i) {
    const bool layout = expected[static_cast<std::size_t>(i)].rule == 308 || expected[static_cast<std::size_t>(i)].rule == 310;
    EXPECT_STREQ(KW_findings_at(list, i)->source, (layout ? layout_file : def_file).c_str()) << i;
  }
  EXPECT_STREQ(KW_findings_at(list, 1)->text,
               "default 'abc' of EXPOSURETIME2 is not valid for its type, integer: not an integer");
  // The store holds what the source loads.
  EXPECT_NE(KW_find_header("TABLE"), nullptr);
}

TEST_F(SourceChecks, EachRuleOfAValuesFileWithItsCodeAndLine) {
  const std::string d = names("defs.nam", "defs.txt",
                              kwtest::definitions_file({{"AAA", "OBS", "1", "OBJECT", "C08", "", "", "target"},
                                                        {"AAA", "OBS", "2", "EXPTIME", "I4", "", "0", "exposure"},
                                                        {"AAA", "OBS", "3", "FILTER", "C08", "", "", "filter"}}),
                              kwtest::definition_columns());
  const std::string l = names("layout.nam", "layout.txt", kwtest::layout_line("AAA", "PRIMARY", "AAA", "OBS"),
                              kwtest::layout_columns());
  const char *instruments[] = {"AAA"};
  ASSERT_EQ(KW_load_text(d.c_str(), l.c_str(), instruments, 1), 1) << sink.dump();
  const std::string values = "Keywords, frame 1\n"                                                   // 1
                             "Keywords, frame\n"                                                     // 2
                             "EXPTIME =                   12 / exposure, frame 2 of the night\n"     // 3
                             "BAD= 1 / separator too early\n"                                        // 4
                             "X =1\n"                                                                // 5
                             "UNKNOWN =                    1 / no such keyword\n"                    // 6
                             "OBJECT  = Edwin Powell Hubble and Milton\n"                            // 7
                             "FILTER  = 'F555W'            / quoted\n"                               // 8
                             "EXPTIME =                  abc / letters\n"                            // 9
                             "OBJECT  = M31                / " + std::string(280, 'a') + "\n";        // 10
  FILE *fp = std::fopen(dir.write("values.txt", values).c_str(), "r");
  ASSERT_NE(fp, nullptr);
  options.raw_words = 1;
  EXPECT_EQ(KW_check_values_file(fp, "values.txt", &options, list), 1);
  std::fclose(fp);
  const std::vector<Found> expected = {
      {402, "W", 2, ""},         // a frame line without its number
      {403, "W", 3, ""},         // ", frame" in a card's comment
      {410, "W", 3, "EXPTIME"},  // the raw value from the word "exposure,"
      {404, "E", 4, "BAD="},     // " / " before column 11
      {405, "W", 5, "X"},        // ends before column 11
      {406, "E", 6, "UNKNOWN"},  // not in the table
      {407, "E", 7, "OBJECT"},   // cut at column 30
      {106, "W", 7, "OBJECT"},   // and longer than its 8 characters: the rule write holds it to
      {408, "W", 8, "FILTER"},   // quoted, of a string of declared width
      {101, "W", 9, "EXPTIME"},  // no integer: the rule kwtool write holds it to
      {401, "E", 10, ""},        // text past the 255th character
  };
  EXPECT_EQ(found(list), expected);
  for (int i = 0; i < KW_findings_count(list); ++i) EXPECT_STREQ(KW_findings_at(list, i)->source, "values.txt");
  EXPECT_STREQ(KW_findings_at(list, 9)->text, "value 'abc' of EXPTIME is not valid for its type, integer: not an integer");

  // Without the raw-value words, they are not reported.
  KW_findings_clear(list);
  fp = std::fopen((dir.path() + "/values.txt").c_str(), "r");
  ASSERT_NE(fp, nullptr);
  KW_CHECK_OPTIONS plain{};
  EXPECT_EQ(KW_check_values_file(fp, "values.txt", &plain, list), 1);
  std::fclose(fp);
  std::vector<Found> without = expected;
  std::erase_if(without, [](const Found &f) { return f.rule == 410; });
  EXPECT_EQ(found(list), without);
  EXPECT_EQ(KW_check_values_file(nullptr, "none", &plain, list), -1);
}

}  // namespace
