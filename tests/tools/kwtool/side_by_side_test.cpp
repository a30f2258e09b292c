// kwtool write, verify and check beside the library's own calls on the same sources:
// the shipped examples and a data set of values of the wrong kind give the same
// findings, with the same rule codes, whichever does the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data_set.h"
#include "runner.h"
#include "support/message_sink.h"

namespace {

using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using namespace kwtest::tool;

const std::string kExamples = KW_EXAMPLES_DIR;

// A source, its values and where write places the layouts.
struct Job {
  std::string defs, layouts, values;
  std::vector<std::string> instruments;
  std::string primary;
  std::vector<std::string> extensions;
  std::string table;

  std::vector<std::string> source() const {
    std::vector<std::string> out{"--defs", defs, "--layouts", layouts};
    for (const auto &i : instruments) out.insert(out.end(), {"-i", i});
    return out;
  }
  std::vector<std::string> placement() const {
    std::vector<std::string> out{"--primary", primary};
    for (const auto &e : extensions) out.insert(out.end(), {"--extension", e});
    out.insert(out.end(), {"--table", table});
    return out;
  }
};

using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;
using List = std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)>;

// The job's source and values loaded in this process, and its plan.
struct Loaded {
  int frames = 0;
  Plan plan{nullptr, KW_plan_free};

  explicit Loaded(const Job &job) {
    std::vector<const char *> instruments;
    for (const auto &i : job.instruments) instruments.push_back(i.c_str());
    EXPECT_EQ(KW_load_kw_names_list(job.defs.c_str(), instruments.data(), static_cast<int>(instruments.size())), 1);
    EXPECT_EQ(KW_load_headers(job.layouts.c_str(), instruments[0]), 1);
    FILE *f = std::fopen(job.values.c_str(), "r");
    EXPECT_NE(f, nullptr) << job.values;
    if (f != nullptr) {
      frames = KW_load_keyword_values(f);
      std::fclose(f);
    }
    std::vector<const char *> extensions;
    for (const auto &e : job.extensions) extensions.push_back(e.c_str());
    plan.reset(KW_plan_new(job.primary.c_str(), extensions.data(), static_cast<int>(extensions.size()),
                           job.table.c_str()));
    EXPECT_NE(plan, nullptr);
  }
  ~Loaded() { KW_free(); }
};

// What the library finds before writing the job: the "W" lines of its report and the
// rule and keyword of each finding.
struct WriteFindings {
  std::vector<std::string> lines;
  std::vector<std::string> rules;
  int count = 0;
};

WriteFindings library_write(const Job &job) {
  WriteFindings out;
  kwtest::RecordingSink sink;
  Loaded loaded(job);
  List list(KW_findings_new(), KW_findings_free);
  out.count = KW_check_product(loaded.plan.get(), loaded.frames, list.get());
  sink.clear();
  KW_report_findings(list.get(), 3);
  out.lines = sink.texts('W');
  for (int i = 0; i < KW_findings_count(list.get()); ++i) {
    const KW_FINDING *f = KW_findings_at(list.get(), i);
    out.rules.push_back(std::to_string(f->rule) + " " + f->keyword);
  }
  return out;
}

// The findings of verifying `path` as "rule|severity|header|extname|keyword|value|text",
// by the library in this process.
std::vector<std::string> library_verify(const Job &job, const std::string &path) {
  std::vector<std::string> out;
  kwtest::RecordingSink sink;
  Loaded loaded(job);
  FITS_ID fits = 0;
  EXPECT_EQ(FITS_open_readonly(path.c_str(), &fits), 1);
  List list(KW_findings_new(), KW_findings_free);
  EXPECT_GT(KW_verify_product(loaded.plan.get(), fits, path.c_str(), 0, list.get()), 0);
  FITS_close(fits);
  for (int i = 0; i < KW_findings_count(list.get()); ++i) {
    const KW_FINDING &f = *KW_findings_at(list.get(), i);
    out.push_back(std::to_string(f.rule) + "|" + f.severity + "|" + std::to_string(f.header) + "|" + f.extname + "|" +
                  f.keyword + "|" + f.value + "|" + f.text);
  }
  return out;
}

// The same, from kwtool verify's JSON document.
std::vector<std::string> kwtool_verify(const Job &job, const std::string &path, const std::vector<std::string> &env) {
  RunResult r = kwtool(std::vector<std::string>{"verify", path, "--json"} + job.source() + job.placement(), env);
  const std::string reader =
      "import json, sys\n"
      "for f in json.load(sys.stdin)['findings']:\n"
      "  print(f['rule'], f['severity'], f['header'], f['extname'] or '', f['keyword'], f['value'] or '', f['text'],"
      " sep='|')\n";
  RunResult parsed = kwtest::run_program(KW_PYTHON, {"-c", reader}, {}, &r.out);
  EXPECT_EQ(parsed.status, 0) << parsed.err << r.out;
  return lines_of(parsed.out);
}

// The findings of checking the job's values file by the library, as "rule keyword",
// and the lines kwtool check prints for the same file.
struct CheckFindings {
  std::vector<std::string> rules;
  std::vector<std::string> lines;
};

CheckFindings library_check(const Job &job) {
  CheckFindings out;
  kwtest::RecordingSink sink;
  Loaded loaded(job);
  List list(KW_findings_new(), KW_findings_free);
  FILE *f = std::fopen(job.values.c_str(), "r");
  EXPECT_NE(f, nullptr);
  KW_CHECK_OPTIONS options{};
  EXPECT_EQ(KW_check_values_file(f, job.values.c_str(), &options, list.get()), 1);
  std::fclose(f);
  for (int i = 0; i < KW_findings_count(list.get()); ++i) {
    const KW_FINDING &finding = *KW_findings_at(list.get(), i);
    out.rules.push_back(std::to_string(finding.rule) + " " + finding.keyword);
    out.lines.push_back(std::string(finding.source) + ":" + std::to_string(finding.line) + ": " + finding.text);
  }
  return out;
}

std::vector<std::string> warnings_of(const std::string &err) {
  std::vector<std::string> out;
  for (const auto &line : lines_of(err))
    if (line.rfind("W ", 0) == 0) out.push_back(line.substr(2));
  return out;
}

void side_by_side(const Job &job, const std::vector<std::string> &env, const std::vector<std::string> &rules,
                  std::size_t verify_findings) {
  kwtest::TempDir dir;
  const std::string out = dir.path() + "/product.fits";
  RunResult w = kwtool(std::vector<std::string>{"write", "--values", job.values, "-o", out} + job.source() +
                           job.placement(),
                       env);
  ASSERT_EQ(w.status, 0) << w.err;
  const WriteFindings library = library_write(job);
  EXPECT_EQ(warnings_of(w.err), library.lines);
  EXPECT_EQ(library.rules, rules);
  EXPECT_NE(w.out.find(", " + std::to_string(library.count) + (library.count == 1 ? " finding\n" : " findings\n")),
            std::string::npos)
      << w.out;

  const std::vector<std::string> by_tool = kwtool_verify(job, out, env);
  EXPECT_EQ(by_tool, library_verify(job, out));
  EXPECT_EQ(by_tool.size(), verify_findings) << kwtest::joined(by_tool);

  // check holds the values file's values to the rules write holds them to: a value
  // finding of check is one of write's, with its code; and kwtool check prints the
  // library's findings.
  const CheckFindings checked = library_check(job);
  for (const std::string &rule : checked.rules) {
    if (rule.compare(0, 1, "1") != 0 || rule.size() < 4 || rule[3] != ' ') continue;  // 100-199: values
    EXPECT_NE(std::find(library.rules.begin(), library.rules.end(), rule), library.rules.end()) << rule;
  }
  RunResult c = kwtool(std::vector<std::string>{"check", "--values", job.values} + job.source(), env);
  std::vector<std::string> values_lines;
  for (const std::string &line : lines_of(c.out))
    if (line.rfind(job.values + ":", 0) == 0) values_lines.push_back(line);
  EXPECT_EQ(values_lines, checked.lines) << c.out;
  if (!checked.lines.empty()) {
    EXPECT_EQ(c.status, 1) << c.err;
  }
}

TEST(SideBySide, ShippedExamples) {
  setenv("KW_EXAMPLES", kExamples.c_str(), 1);
  const Job job{kExamples + "/keywords.nam", kExamples + "/layouts.nam", kExamples + "/values.txt",
                {"CAM", "SPC"}, "PRIMARY", {"FRAME"}, "LOG"};
  side_by_side(job, {"KW_EXAMPLES=" + kExamples}, {}, 0);
}

TEST(SideBySide, ValuesOfTheWrongKind) {
  DataSet data(kWrongKindDefs, kWrongKindLayouts, wrong_kind_values());
  const Job job{data.defs, data.layouts, data.values, {"ACS"}, "PRIMARY", {"SCI"}, "TIMING"};
  std::vector<std::string> rules = {"104 SHUTTER", "111 LONGKEYWORD1", "109 MJD-OBS", "102 EXPTIME", "101 NCOMBINE",
                                    "106 FILTER"};
  for (int frame = 2; frame <= 5; ++frame) rules.push_back("102 EXPTIME");
  for (int frame = 1; frame <= 5; ++frame) rules.push_back("113 EXPTIME");
  // The file written from them: SHUTTER, NCOMBINE and FILTER as their cards hold them.
  side_by_side(job, {}, rules, 3);
}

}  // namespace
