// kwtool write and dump with --values-fits: values read from the headers of a FITS
// file, header n for frame n, on the shipped sample data and on files written by
// CFITSIO and astropy in the test; files that are not whole, compressed files and
// inputs that are no regular file.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "data_set.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

using kwtest::joined;
using kwtest::kwtool;
using kwtest::lines_of;
using kwtest::RunResult;
using kwtest::TempDir;
using kwtest::tool::operator+;
using kwtest::tool::read_with_astropy;
using Lines = std::vector<std::string>;

const std::string kExamples = KW_EXAMPLES_DIR;
const std::vector<std::string> kEnv = {"KW_EXAMPLES=" + kExamples};

// The sample data's definitions and layouts, written as scripts/demo writes them.
Lines write_job(const std::string &out) {
  return {"write", "--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
          "--instrument", "CAM", "--instrument", "SPC", "--primary", "PRIMARY", "--extension", "FRAME",
          "--table", "LOG", "-o", out};
}

// The lines of what astropy reads from `path` that start with one of `prefixes`.
Lines astropy_lines(const std::string &path, const Lines &prefixes) {
  Lines kept;
  for (const std::string &line : lines_of(read_with_astropy(path))) {
    for (const std::string &p : prefixes) {
      if (line.rfind(p, 0) == 0) {
        kept.push_back(line);
        break;
      }
    }
  }
  return kept;
}

bool contains(const Lines &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(KwtoolValuesFits, ShippedRawFramesGiveTheHeadersOfTheValuesFile) {
  TempDir dir;
  const std::string from_fits = dir.path() + "/fits.fits", from_text = dir.path() + "/text.fits";
  RunResult fits = kwtool(write_job(from_fits) + Lines{"--values-fits", kExamples + "/cam_raw.fits"}, kEnv);
  RunResult text = kwtool(write_job(from_text) + Lines{"--values", kExamples + "/values.txt"}, kEnv);
  ASSERT_EQ(fits.status, 0) << fits.err;
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(fits.err, "");
  EXPECT_EQ(fits.out, "wrote " + from_fits + ": 5 headers, 76 cards, 3 rows, 0 findings\n");
  EXPECT_EQ(text.out, "wrote " + from_text + ": 5 headers, 76 cards, 3 rows, 0 findings\n");
  // The same values in every header and row; raw values from the cards' comments.
  const Lines values = astropy_lines(from_fits, {"hdu ", "key ", "row "});
  EXPECT_EQ(values, astropy_lines(from_text, {"hdu ", "key ", "row "}));
  for (const std::string line : {"key 0 OBSERVER='A. Observer'", "key 0 TELESCOP='Example 1m'",
                                 "key 1 MJD-OBS=61394.834166667", "key 3 SHUTTER=False",
                                 "row FRAMENUM=1 EXPTIME=30.0 MJD=61394.834166667 CCDTEMP=-110.25"})
    EXPECT_TRUE(contains(values, line)) << line << "\n" << joined(values);
}

TEST(KwtoolValuesFits, ShippedRawFileIsWhatItsScriptWrites) {
  TempDir dir;
  const std::string made = dir.path() + "/cam_raw.fits";
  RunResult r = kwtest::run_program(KW_PYTHON, {kExamples + "/cam_raw.py", made});
  ASSERT_EQ(r.status, 0) << r.err;
  const Lines shipped = astropy_lines(kExamples + "/cam_raw.fits", {"hdu ", "key "});
  EXPECT_EQ(astropy_lines(made, {"hdu ", "key "}), shipped);
  EXPECT_TRUE(contains(shipped, "key 2 OBJECT='Vega'")) << joined(shipped);
}

// A raw file of `headers` headers as CFITSIO writes it: header n holds FRAMENUM n and a
// filter name with a quote and, for n of 2 and more, an image of 4 pixels.
void write_frames(const std::string &path, int headers) {
  fitsfile *f = nullptr;
  int status = 0;
  long axes[1] = {4};
  short pixels[4] = {1, 2, 3, 4};
  fits_create_diskfile(&f, path.c_str(), &status);
  for (int n = 1; n <= headers; ++n) {
    fits_create_img(f, SHORT_IMG, n == 1 ? 0 : 1, axes, &status);
    if (n > 1) fits_write_img(f, TSHORT, 1, 4, pixels, &status);
    fits_write_key_lng(f, "FRAMENUM", n, "frame number", &status);
    char filter[] = "it's R";
    fits_write_key_str(f, "FILTER", filter, "filter name", &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

TEST(KwtoolValuesFits, HeaderNIsFrameNAndTheValuesFileWins) {
  TempDir dir;
  const std::string raw = dir.path() + "/raw.fits", out = dir.path() + "/out.fits";
  write_frames(raw, 2);
  const std::string values = dir.write("values.txt",
                                       "frame 2 of the values file, frame 2\n"
                                       "FRAMENUM=                   20 / the values file's own\n"
                                       "Keywords, frame 4\n"
                                       "FILTER  = V                    / frame 4\n");
  RunResult r = kwtool(write_job(out) + Lines{"--values", values, "--values-fits", raw}, kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  // Frames 1 to 4: the primary header, four extensions, a table of four rows.
  EXPECT_EQ(r.out.rfind("wrote " + out + ": 6 headers, ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" cards, 4 rows, "), std::string::npos) << r.out;
  const Lines keys = astropy_lines(out, {"key 1 FRAMENUM", "key 2 FRAMENUM", "key 2 FILTER", "key 4 FILTER"});
  EXPECT_EQ(keys, (Lines{"key 1 FRAMENUM=1", "key 2 FRAMENUM=20", "key 2 FILTER=\"it's R\"", "key 4 FILTER='V'"}));

  RunResult dump = kwtool({"dump", "--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                           "-i", "CAM", "--values-fits", raw},
                          kEnv);
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("KW_dump_values:\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("        group_num: 1\n          value    : 2\n"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("          value    : it's R\n"), std::string::npos) << dump.out;
}

TEST(KwtoolValuesFits, HeadersPastThe400thAreLeftWithAWarning) {
  TempDir dir;
  const std::string raw = dir.path() + "/raw.fits", out = dir.path() + "/out.fits";
  write_frames(raw, 402);
  RunResult r = kwtool({"write", "--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                        "-i", "CAM", "--values-fits", raw, "--extension", "FRAME", "-o", out},
                       kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning first; then the write's findings about keywords the raw file lacks.
  EXPECT_EQ(r.err.rfind("W " + raw + " has 402 headers; values are read from the first 400 only\n", 0), 0u) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + out + ": 401 headers, ", 0), 0u) << r.out;
  const Lines last = astropy_lines(out, {"key 400 FRAMENUM", "key 401 "});
  EXPECT_EQ(last, Lines{"key 400 FRAMENUM=400"});
}

TEST(KwtoolValuesFits, UnreadableFilesFailWithOneAndLeaveNoFile) {
  TempDir dir;
  const std::string out = dir.path() + "/out.fits";
  const std::string text = dir.write("text.fits", "SIMPLE  = not really a FITS file\n");
  struct Case {
    const char *what;
    Lines args;
    std::string message;
  };
  const Lines dump = {"dump", "--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                      "-i", "CAM"};
  const Case cases[] = {
      {"write, missing file", write_job(out) + Lines{"--values-fits", dir.path() + "/none.fits"},
       "Cannot open FITS file " + dir.path() + "/none.fits: FITS error: 104"},
      {"write, not a FITS file", write_job(out) + Lines{"--values-fits", text}, "Cannot open FITS file " + text},
      {"dump, missing file", dump + Lines{"--values-fits", dir.path() + "/none.fits"},
       "Cannot open FITS file " + dir.path() + "/none.fits"},
  };
  for (const Case &c : cases) {
    RunResult r = kwtool(c.args, kEnv);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("E " + c.message, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

// Where each header of a file of write_frames starts: at each block whose first card is
// SIMPLE or XTENSION.
std::vector<std::size_t> header_starts(const std::string &bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 2880)
    if (bytes.compare(at, 8, "SIMPLE  ") == 0 || bytes.compare(at, 8, "XTENSION") == 0) starts.push_back(at);
  return starts;
}

// A raw file that is not whole fails the job with one error that says where it breaks:
// nothing is written, an earlier output stays, and dump stores nothing either; verify
// reports such a file as one that could not be read, by the code of what is wrong with
// it (232 cut short, 233 damaged).
TEST(KwtoolValuesFits, FilesThatAreNotWholeFailTheJob) {
  TempDir dir;
  const std::string raw = dir.path() + "/raw.fits", out = dir.path() + "/out.fits";
  write_frames(raw, 3);
  const std::string bytes = kwtest::read_file(raw);
  const std::vector<std::size_t> starts = header_starts(bytes);
  ASSERT_EQ(starts.size(), 3u);
  auto replaced = [&](std::size_t at, const std::string &with) {
    return std::string(bytes).replace(at, with.size(), with);
  };
  struct Case {
    std::string name, bytes, where, rule;
  };
  const Case cases[] = {
      {"damaged_block", replaced(starts[2], std::string(2880, '~')), "after header 2 and its data are no FITS header",
       "[233 file-damaged]"},
      {"misspelt_xtension", replaced(starts[1], "XTENSIOM"), "after header 1 and its data are no FITS header",
       "[233 file-damaged]"},
      {"second_header_cut", bytes.substr(0, starts[1] + 1600), "the 1600 bytes after header 1",
       "[232 file-truncated]"},
      {"bytes_after_the_last_header", bytes + std::string(100, ' '), "the 100 bytes after header 3",
       "[233 file-damaged]"},
      {"data_cut_short", bytes.substr(0, bytes.size() - 2879), "ends inside the data of header 3",
       "[232 file-truncated]"},
  };
  const std::string earlier = dir.write("out.fits", "an earlier output");
  const Lines dump = {"dump", "--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                      "-i", "CAM"};
  const Lines verify_source = {"--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam",
                               "-i", "CAM", "--primary", "PRIMARY"};
  for (const Case &c : cases) {
    const std::string path = dir.write(c.name + ".fits", c.bytes);
    for (const Lines &args : {write_job(out) + Lines{"--force", "--values-fits", path},
                              dump + Lines{"--values-fits", path}}) {
      RunResult r = kwtool(args, kEnv);
      EXPECT_EQ(r.status, 1) << c.name << " " << args[0] << ": " << r.err;
      const std::string error = "E Cannot open FITS file " + path + ": FITS error: 1012: not a whole FITS file (" + path;
      EXPECT_EQ(r.err.rfind(error, 0), 0u) << c.name << " " << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(c.where), std::string::npos) << c.name << " " << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.name << " " << args[0];
    }
    RunResult r = kwtool(Lines{"verify", path} + verify_source, kEnv);
    EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
    const Lines out_lines = kwtest::lines_of(r.out);
    ASSERT_EQ(out_lines.size(), 2u) << c.name << ": " << r.out;
    EXPECT_EQ(out_lines[0].rfind(path + ": ", 0), 0u) << c.name << ": " << r.out;
    EXPECT_NE(out_lines[0].find("FITS error: 1012: not a whole FITS file (" + path), std::string::npos) << r.out;
    EXPECT_NE(out_lines[0].find(c.where), std::string::npos) << c.name << ": " << r.out;
    EXPECT_TRUE(out_lines[0].ends_with(c.rule)) << c.name << ": " << r.out;
    EXPECT_EQ(out_lines[1], "verified 1 product (0 headers): 1 finding in 1 product, 1 unreadable") << c.name;
    EXPECT_TRUE(kwtest::holds(out, "an earlier output")) << c.name;
  }
}

// A raw file compressed by astropy gives the values of the file it holds.
TEST(KwtoolValuesFits, GzipFileGivesTheValuesOfTheFileItHolds) {
  TempDir dir;
  const std::string raw = dir.path() + "/cam_raw.fits.gz";
  RunResult made = kwtest::run_program(KW_PYTHON, {kExamples + "/cam_raw.py", raw});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(kwtest::read_file(raw).substr(0, 2), "\x1f\x8b");
  const std::string from_gzip = dir.path() + "/gzip.fits", from_plain = dir.path() + "/plain.fits";
  RunResult gzip = kwtool(write_job(from_gzip) + Lines{"--values-fits", raw}, kEnv);
  RunResult plain = kwtool(write_job(from_plain) + Lines{"--values-fits", kExamples + "/cam_raw.fits"}, kEnv);
  ASSERT_EQ(gzip.status, 0) << gzip.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(gzip.err, "");
  EXPECT_EQ(gzip.out, "wrote " + from_gzip + ": 5 headers, 76 cards, 3 rows, 0 findings\n");
  EXPECT_EQ(kwtest::read_file(from_gzip), kwtest::read_file(from_plain));
}

// kwtool with `args`, ended by SIGKILL if it has not ended within a minute (a bound that
// only keeps a broken build from hanging the tests): its exit status (-1 when it did
// not exit), standard output and standard error.
RunResult kwtool_bounded(const Lines &args) {
  TempDir dir;
  const std::string err_path = dir.path() + "/err", out_path = dir.path() + "/out";
  kwtest::Launch launch;
  launch.in_path = "/dev/null";
  launch.out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  launch.err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = kwtest::start_program(KWTOOL_BIN, args, kEnv, launch);
  close(launch.out_fd);
  close(launch.err_fd);
  int wstatus = 0;
  pid_t ended = 0;
  for (int round = 0; round < 6000 && (ended = waitpid(pid, &wstatus, WNOHANG)) == 0; ++round) usleep(10000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.err = kwtest::read_file(err_path);
  result.out = kwtest::read_file(out_path);
  return result;
}

// A FIFO given as the raw file or as the file to verify is refused before it is read,
// without a writer (which would keep a reader waiting for ever) and with one waiting;
// so is a directory (one that verify's list names: a folder on its command line is
// walked for its files). verify reports either as a product it could not read.
TEST(KwtoolValuesFits, InputsThatAreNoRegularFileAreRefused) {
  TempDir dir;
  const std::string fifo = dir.path() + "/raw.fits", folder = dir.path() + "/folder.fits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_frames(dir.path() + "/frames.fits", 2);
  const std::string frames = kwtest::read_file(dir.path() + "/frames.fits");
  const std::string out = dir.path() + "/out.fits";
  const Lines source = {"--defs", kExamples + "/keywords.nam", "--layouts", kExamples + "/layouts.nam", "-i", "CAM"};
  const std::string list = dir.write("inputs.txt", folder + "\n");
  struct Case {
    std::string path, kind;
    bool writer;
  };
  for (const Case &c : {Case{fifo, "a FIFO", false}, Case{fifo, "a FIFO", true}, Case{folder, "a directory", false}}) {
    const std::string refused = c.path + " is " + c.kind + "; only a regular file is read";
    const struct {
      const char *what;
      Lines args;
      std::string error;
    } runs[] = {
        {"write", write_job(out) + Lines{"--values-fits", c.path}, "E Cannot open FITS file " + c.path},
        {"dump", Lines{"dump"} + source + Lines{"--values-fits", c.path}, "E Cannot open FITS file " + c.path},
        {"verify", Lines{"verify", c.path} + source + Lines{"--primary", "PRIMARY"}, c.path + ": cannot be read"},
    };
    for (const auto &run : runs) {
      SCOPED_TRACE(std::string(run.what) + " " + c.path + (c.writer ? ", a writer waiting" : ""));
      pid_t writer = -1;
      if (c.writer) {
        writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {  // waits in open until a reader comes, then writes a FITS file
          const int fd = open(c.path.c_str(), O_WRONLY);
          _exit(fd >= 0 && write(fd, frames.data(), frames.size()) > 0 ? 0 : 1);
        }
      }
      Lines args = run.args;
      if (std::string(run.what) == "verify" && c.path == folder) args[1] = "@" + list;
      RunResult r = kwtool_bounded(args);
      if (std::string(run.what) == "verify") {
        EXPECT_EQ(r.status, 3) << r.err;
        const std::size_t at = r.out.find(run.error);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find(refused), std::string::npos) << r.out;
        EXPECT_TRUE(line.ends_with("[230 file-unreadable]")) << r.out;
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.rfind(run.error, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
      }
      if (writer > 0) {
        int writer_status = 0;
        EXPECT_EQ(waitpid(writer, &writer_status, WNOHANG), 0) << "the FIFO was opened for reading";
        kill(writer, SIGKILL);
        waitpid(writer, &writer_status, 0);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
