// kwtool verify over an archive: many products from files, @LIST files and folders, in the
// order of the inputs whatever -j is, each unreadable one a finding of its own code; the
// JSON document and the JUnit report as Python's json and xml modules read them; the
// progress line on a terminal only; checksums and extension versions that kwtool write
// makes, as astropy and fitsverify confirm them; keywords allowed and rules left out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runner.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using kwtest::TempDir;
using Lines = std::vector<std::string>;

const std::string kExamples = KW_EXAMPLES_DIR;
const Lines kEnv = {"KW_EXAMPLES=" + kExamples};
const Lines kSource = {"--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                       "-i", "CAM", "-i", "SPC"};
const Lines kPlacement = {"--primary", "PRIMARY", "--extension", "FRAME", "--table", "LOG"};

Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The shipped examples written by kwtool into `path`, with `extra` options.
void write_examples(const std::string &path, const Lines &extra = {}) {
  RunResult r = kwtool(Lines{"write", "--values", kExamples + "/values.txt", "-o", path} + kSource + kPlacement + extra,
                       kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

RunResult verify(const Lines &inputs, const Lines &extra = {}) {
  return kwtool(Lines{"verify"} + inputs + kSource + kPlacement + extra, kEnv);
}

// A finding's line without the file, and with its rule: "NAME: ... [code".
std::string code_of(const std::string &line) {
  const std::size_t open = line.rfind(" [");
  return open == std::string::npos ? "" : line.substr(open + 2, line.find(' ', open + 2) - open - 2);
}

// An archive of the examples' product: a folder of ten copies written with checksums,
// one of them with a byte of its table changed afterwards, one cut short, a text file
// named as a product, another file that is none, and a folder of one more product; a
// list naming a product outside the folder, a blank line and a folder.
struct Archive {
  TempDir dir;
  std::string folder, list, outside;
  Archive() {
    folder = dir.path() + "/night";
    fs::create_directories(folder + "/more");
    const std::string product = dir.path() + "/product.fits";
    write_examples(product, {"--checksum"});
    const std::string bytes = kwtest::read_file(product);
    for (int i = 0; i < 10; ++i) fs::copy_file(product, folder + "/p" + std::to_string(i) + ".fits");
    std::string broken = bytes;
    broken[broken.size() - 2880 + 10] = static_cast<char>(broken[broken.size() - 2880 + 10] ^ 0x20);
    dir.write("night/broken.fits", broken);
    dir.write("night/cut.fits", bytes.substr(0, bytes.size() - 1000));
    dir.write("night/text.fits", "not a FITS file\n");
    dir.write("night/notes.txt", "not a product: its name says so\n");
    fs::copy_file(product, folder + "/more/q.fit");
    outside = dir.path() + "/outside.fits";
    fs::copy_file(product, outside);
    list = dir.write("list.txt", outside + "\n\n   \n  " + folder + "/more  \n");
  }
};

TEST(KwtoolArchive, ProductsAreReportedInTheOrderOfTheInputsWhateverJobsVerifyThem) {
  Archive a;
  const Lines inputs = {a.folder, "@" + a.list};
  RunResult one = verify(inputs, {"-r", "-j", "1"});
  EXPECT_EQ(one.status, 3) << one.err;
  EXPECT_EQ(one.err, "");
  const Lines lines = lines_of(one.out);
  ASSERT_EQ(lines.size(), 6u) << one.out;
  const std::string n = a.folder + "/";
  // The folder's products in the byte order of their names, its folder's at its place,
  // then the list's.
  EXPECT_EQ(lines[0].rfind(n + "broken.fits[4]: CHECKSUM: '", 0), 0u) << lines[0];
  EXPECT_EQ(code_of(lines[0]), "234");
  EXPECT_EQ(lines[1].rfind(n + "broken.fits[4]: DATASUM: '", 0), 0u) << lines[1];
  EXPECT_EQ(code_of(lines[1]), "235");
  EXPECT_EQ(lines[2].rfind(n + "cut.fits: truncated at byte 16280: ", 0), 0u) << lines[2];
  EXPECT_EQ(code_of(lines[2]), "232");
  EXPECT_EQ(lines[3].rfind(n + "text.fits: not a FITS file", 0), 0u) << lines[3];
  EXPECT_EQ(code_of(lines[3]), "231");
  EXPECT_EQ(lines[4].rfind(a.folder + "/more: cannot be read (FITS error: 1010: not a regular file (", 0), 0u)
      << lines[4];
  EXPECT_EQ(code_of(lines[4]), "230");
  // broken, cut, more/q.fit, p0 to p9, text; outside and the folder the list names.
  EXPECT_EQ(lines[5], "verified 16 products (65 headers): 5 findings in 4 products, 3 unreadable");

  for (const char *jobs : {"2", "8", "64"}) {
    RunResult many = verify(inputs, {"-r", "-j", jobs});
    EXPECT_EQ(many.status, 3) << jobs;
    EXPECT_EQ(many.out, one.out) << "-j " << jobs;
  }
  // Without -r the folder's folder is left; a product named twice is verified twice.
  RunResult flat = verify({a.folder, a.outside, a.outside});
  EXPECT_EQ(lines_of(flat.out).back(), "verified 15 products (65 headers): 4 findings in 3 products, 2 unreadable");
  // Findings without an unreadable product: exit status 1; none at all: 0.
  EXPECT_EQ(verify({a.folder + "/broken.fits", a.outside}).status, 1);
  RunResult clean = verify({a.outside, a.folder + "/p3.fits"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "verified 2 products (10 headers): 0 findings in 0 products, 0 unreadable\n");
}

// The JSON document and the JUnit report of one run, as Python reads them; the report
// replaces an earlier one, and nothing else is left in its folder.
TEST(KwtoolArchive, JsonDocumentAndJunitReport) {
  Archive a;
  fs::create_directories(a.dir.path() + "/reports");
  const std::string report = a.dir.write("reports/junit.xml", "an earlier report");
  RunResult r = verify({a.folder, "@" + a.list}, {"-r", "--json", "--junit", report, "-j", "3"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string json_reader =
      "import json, sys\nd = json.load(sys.stdin)\n"
      "print(d['schema_version'], d['error'], d['summary'])\n"
      "for p in d['products']:\n"
      "  print(p['file'].rsplit('/', 1)[1], p['headers'], p['readable'], p['count'],"
      " [(f['rule'], f['name'], f['severity'], f['header'], f['keyword']) for f in p['findings']])\n";
  RunResult json = kwtest::run_program(KW_PYTHON, {"-c", json_reader}, {}, &r.out);
  ASSERT_EQ(json.status, 0) << json.err << r.out;
  const Lines parsed = lines_of(json.out);
  ASSERT_EQ(parsed.size(), 17u) << json.out;
  EXPECT_EQ(parsed[0], "1 None {'products': 16, 'headers': 65, 'findings': 5, 'products_with_findings': 4, "
                       "'unreadable': 3}");
  EXPECT_EQ(parsed[1], "broken.fits 5 True 2 [(234, 'checksum-differs', 'E', 4, 'CHECKSUM'), (235, "
                       "'datasum-differs', 'E', 4, 'DATASUM')]");
  EXPECT_EQ(parsed[2], "cut.fits 0 False 1 [(232, 'file-truncated', 'E', None, None)]");
  EXPECT_EQ(parsed[3], "q.fit 5 True 0 []");

  const std::string xml_reader =
      "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n"
      "suite = root.find('testsuite')\n"
      "print(root.tag, root.get('tests'), root.get('failures'), root.get('errors'), suite.get('tests'))\n"
      "for case in suite.findall('testcase'):\n"
      "  kinds = [(c.tag, c.get('type')) for c in case]\n"
      "  print(case.get('name').rsplit('/', 1)[1], kinds, len((case[0].text or '').splitlines()) if kinds else 0)\n";
  RunResult xml = kwtest::run_program(KW_PYTHON, {"-c", xml_reader, report});
  ASSERT_EQ(xml.status, 0) << xml.err << kwtest::read_file(report);
  const Lines cases = lines_of(xml.out);
  ASSERT_EQ(cases.size(), 17u) << xml.out;
  EXPECT_EQ(cases[0], "testsuites 16 1 3 16");
  EXPECT_EQ(cases[1], "broken.fits [('failure', 'findings')] 2");
  EXPECT_EQ(cases[2], "cut.fits [('error', 'file-truncated')] 1");
  EXPECT_EQ(cases[3], "q.fit [] 0");
  EXPECT_EQ(cases[15], "outside.fits [] 0");
  EXPECT_EQ(cases[16], "more [('error', 'file-unreadable')] 1");
  EXPECT_EQ(kwtest::names_in(a.dir.path() + "/reports"), Lines{"junit.xml"});

  // Text lines and the report from one run: the same products, the lines unchanged.
  RunResult lines = verify({a.folder, "@" + a.list}, {"-r", "--junit", report});
  EXPECT_EQ(lines.out, verify({a.folder, "@" + a.list}, {"-r"}).out);
  EXPECT_NE(kwtest::read_file(report).find("tests=\"16\""), std::string::npos);
}

// The bytes a pseudo-terminal receives as standard error of a verify run; its standard
// output goes to a file.
std::string on_a_terminal(const Lines &args, RunResult &result) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return "";
  }
  TempDir dir;
  const std::string out_path = dir.path() + "/out";
  kwtest::Launch launch;
  launch.in_path = "/dev/null";
  launch.out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  launch.err_fd = slave;
  const pid_t pid = kwtest::start_program(KWTOOL_BIN, args, kEnv, launch);
  close(launch.out_fd);
  close(slave);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = kwtest::read_file(out_path);
  return seen;
}

TEST(KwtoolArchive, ProgressLineOnATerminalOnly) {
  Archive a;
  const Lines args = Lines{"verify", a.folder, "-j", "2"} + kSource + kPlacement;
  RunResult shown;
  const std::string terminal = on_a_terminal(args, shown);
  EXPECT_EQ(shown.status, 3);
  // Drawn over itself, cleared at the end, and never on standard output.
  EXPECT_NE(terminal.find("\r\033[Kverify: 0/13 products, 0/s, 0 findings"), std::string::npos) << terminal;
  EXPECT_TRUE(terminal.ends_with("\r\033[K")) << terminal;
  EXPECT_EQ(terminal.find('\n'), std::string::npos) << terminal;
  EXPECT_EQ(shown.out.find('\033'), std::string::npos) << shown.out;
  EXPECT_EQ(lines_of(shown.out).back(), "verified 13 products (55 headers): 4 findings in 3 products, 2 unreadable");

  RunResult quiet;
  EXPECT_EQ(on_a_terminal(Lines{"-q"} + args, quiet), "");
  EXPECT_EQ(quiet.out, shown.out);
  RunResult piped = kwtool(args, kEnv);  // standard error a file
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, shown.out);
}

// Keywords the layouts do not name, allowed by --allow (patterns and a file of them), and
// a rule left out by --ignore (by code and by name); each option takes one word.
TEST(KwtoolArchive, AllowedKeywordsAndIgnoredRules) {
  TempDir dir;
  const std::string path = dir.path() + "/cam.fits";
  write_examples(path);
  RunResult edited = kwtest::run_program(
      KW_PYTHON, {"-c",
                  "import sys\nfrom astropy.io import fits\nwith fits.open(sys.argv[1], mode='update') as h:\n"
                  "  h[0].header['AIRMASS'] = 1.2\n  h[1].header['EXTNAME'] = 'SCI'\n"
                  "  h[2].header['DATE'] = '2026-12-20T20:02:05'\n",
                  path});
  ASSERT_EQ(edited.status, 0) << edited.err;
  const std::string patterns = dir.write("patterns.txt", "EXT*\n# the archive's own\nair??ss\ndate\n");
  const struct {
    const char *what;
    Lines extra;
    std::size_t findings;
  } cases[] = {
      {"nothing allowed", {}, 3},
      {"two patterns", {"--allow", "EXTNAME", "--allow", "AIR*"}, 1},
      {"a file of patterns", {"--allow", "@" + patterns}, 0},
      {"the rule by code", {"--ignore", "213"}, 0},
      {"the rule by name", {"--ignore", "keyword-not-in-layout"}, 0},
      {"another rule", {"--ignore", "201"}, 3},
  };
  for (const auto &c : cases) {
    RunResult r = verify({path}, c.extra);
    const Lines lines = lines_of(r.out);
    EXPECT_EQ(lines.size(), c.findings + 1) << c.what << ":\n" << r.out << r.err;
    EXPECT_EQ(r.status, c.findings > 0 ? 1 : 0) << c.what;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(code_of(lines[i]), "213") << lines[i];
  }
  // --allow takes one word: a file after it is a file to verify.
  RunResult r = kwtool(Lines{"verify", "--allow", "EXTNAME", path, "--allow", "AIR*", "--allow", "DATE"} + kSource +
                           kPlacement,
                       kEnv);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// What kwtool write makes of EXTVER and --checksum, as fitsverify and astropy read it,
// and verify's view of it: EXTVER expected by default, not with --no-extver.
TEST(KwtoolArchive, ExtensionVersionsAndChecksumsThatWriteMakes) {
  TempDir dir;
  RunResult made = kwtest::run_program(KW_PYTHON, {KW_LARGE_SET, dir.path() + "/set", "--frames", "3", "--extnames"});
  ASSERT_EQ(made.status, 0) << made.err;
  const Lines source = {"--defs", dir.path() + "/set/defs.nam", "--layouts", dir.path() + "/set/layouts.nam",
                        "-i", "GAA", "-i", "GAB", "-i", "GAC", "-i", "GAD"};
  const Lines placement = {"--primary", "PRIMARY", "--extension", "SCI", "--extension", "ERR",
                           "--extension", "DQ", "--table", "TABLE"};
  auto write = [&](const std::string &name, const Lines &extra) {
    const std::string out = dir.path() + "/" + name;
    RunResult w = kwtool(Lines{"write", "--values", dir.path() + "/set/values.txt", "-o", out} + source + placement +
                         extra);
    EXPECT_EQ(w.status, 0) << w.err;
    return out;
  };
  auto check = [&](const std::string &path, const Lines &extra) {
    return kwtool(Lines{"verify", path} + source + placement + extra);
  };
  const std::string numbered = write("numbered.fits", {}), plain = write("plain.fits", {"--no-extver"}),
                    summed = write("summed.fits", {"--checksum"});
  auto fitsverify = [](const std::string &path) {
    return kwtest::run_command(std::string(KW_FITSVERIFY) + " " + kwtest::shell_quoted(path) + " 2>&1").out;
  };
  EXPECT_NE(fitsverify(numbered).find("0 warning(s) and 0 error(s)"), std::string::npos) << fitsverify(numbered);
  EXPECT_NE(fitsverify(plain).find("9 warning(s) and 0 error(s)"), std::string::npos) << fitsverify(plain);
  EXPECT_NE(fitsverify(summed).find("0 warning(s) and 0 error(s)"), std::string::npos) << fitsverify(summed);
  RunResult astropy = kwtest::run_program(
      KW_PYTHON, {"-c",
                  "import sys, warnings\nfrom astropy.io import fits\nwarnings.simplefilter('error')\n"
                  "with fits.open(sys.argv[1], checksum=True) as h:\n"
                  "  print(len(h), h[('DQ', 3)].header['EXTVER'], h[('ERR', 2)].header['EXTVER'])\n",
                  summed});
  EXPECT_EQ(astropy.out, "11 3 2\n") << astropy.err;

  EXPECT_EQ(check(numbered, {}).status, 0);
  EXPECT_EQ(check(summed, {}).status, 0);
  EXPECT_EQ(check(plain, {"--no-extver"}).status, 0);
  EXPECT_EQ(check(numbered, {"--no-extver"}).status, 0);  // accepted where not expected
  RunResult missing = check(plain, {});
  EXPECT_EQ(missing.status, 1);
  const Lines lines = lines_of(missing.out);
  ASSERT_EQ(lines.size(), 10u) << missing.out;
  EXPECT_EQ(lines[0], plain + "[1 SCI]: EXTVER: missing: EXTNAME 'SCI' is that of 3 image extensions, and write gives "
                              "each EXTVER = its frame (1) [236 extver-missing]");
}

}  // namespace
