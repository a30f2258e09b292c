// kwtool write and its output file on a real file system: outputs it must refuse,
// names CFITSIO would read as syntax, a full file system and signals in the middle of
// a large job, each leaving an earlier file exactly as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_set.h"
#include "runner.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using kwtest::holds;
using kwtest::names_in;
using kwtest::read_file;
using kwtest::TempDir;
using namespace kwtest::tool;

constexpr int kNotes = 8;  // string keywords declared 4 wide whose values are longer

// A data set of `frames` frames: the primary header PRIMARY and the extension SCI,
// whose NOTEn values are longer than their declared width, so that every SCI header
// gives debug messages ("... length = 90 > 4").
struct Job : DataSet {
  explicit Job(int frames) : DataSet(definitions_text(), layouts_text(), values_text(frames)) {}

  static std::string definitions_text() {
    std::string text = def("ACS", "PRI", "1", "TELESCOP", "CHR", "HST", "N", "telescope") +
                       def("ACS", "SCI", "1", "EXPTIME", "R4", "0", "N", "exposure time") +
                       def("ACS", "SCI", "2", "FILTER", "C8", "CLEAR", "N", "filter name");
    for (int n = 1; n <= kNotes; ++n)
      text += def("ACS", "SCI", std::to_string(2 + n), "NOTE" + std::to_string(n), "C4", "none", "N", "a note");
    return text;
  }

  static std::string layouts_text() {
    return layout("ACS", "PRIMARY", "1", "ACS", "PRI") + layout("ACS", "SCI", "1", "ACS", "SCI");
  }

  static std::string values_text(int frames) {
    std::string text;
    const std::string note(90, 'n');
    for (int frame = 1; frame <= frames; ++frame) {
      text += "Keywords, frame " + std::to_string(frame) + "\n";
      text += "EXPTIME =                 " + std::to_string(frame) + ".5 / exposure time\n";
      text += "FILTER  = F555W               / filter\n";
      for (int n = 1; n <= kNotes; ++n) text += pad("NOTE" + std::to_string(n), 8) + "= " + note + " / note\n";
    }
    return text;
  }

  // The source and the values; -o and the layouts to add.
  const std::vector<std::string> args = {"write", "--defs", defs,   "--layouts", layouts,  "-i",
                                         "ACS",   "--values", values, "--primary", "PRIMARY"};
  const std::vector<std::string> inputs = {"defs.dat", "defs.nam", "layouts.dat", "layouts.nam", "values.txt"};
};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

using kwtest::Launch;

// Starts the installed kwtool with `args` and standard input from /dev/null.
pid_t start(const std::vector<std::string> &args, Launch launch) {
  launch.in_path = "/dev/null";
  return kwtest::start_program(KWTOOL_BIN, args, {}, launch);
}

// Runs kwtool to its end, its output captured in files outside the job's folder.
kwtest::RunResult run(const std::vector<std::string> &args, Launch launch = {}) {
  launch.in_path = "/dev/null";
  return kwtest::run_program(KWTOOL_BIN, args, {}, nullptr, launch);
}

TEST(KwtoolOutput, OutputsThatAreNoRegularFileAreRefused) {
  Job job(2);
  const TempDir &dir = job.dir;
  const std::string target = dir.write("target.fits", "the file a link points to");
  ASSERT_EQ(mkdir((dir.path() + "/empty").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  fs::create_symlink(dir.path() + "/nowhere.fits", dir.path() + "/dangling");
  fs::create_symlink(target, dir.path() + "/link");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.path() + "/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  const std::vector<std::string> before = names_in(dir.path());

  struct Case {
    std::string output;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"empty", 1, "empty is a directory; the output must be a regular file"},
      {"fifo", 1, "fifo is a FIFO; the output must be a regular file"},
      {"socket", 1, "socket is a socket; the output must be a regular file"},
      {"dangling", 1, "dangling is a symbolic link"},
      {"link", 1, "link is a symbolic link"},
      {"-", 2, "give -o a file name"},
  };
  struct stat null_before;
  const bool have_null = stat("/dev/null", &null_before) == 0 && S_ISCHR(null_before.st_mode);
  if (have_null) cases.push_back({"/dev/null", 1, "/dev/null is a device; the output must be a regular file"});
  for (const Case &c : cases) {
    for (bool force : {false, true}) {
      std::vector<std::string> args = job.args + std::vector<std::string>{"--extension", "SCI", "-o", c.output};
      if (force) args.push_back("--force");
      kwtest::RunResult r = run(args, {dir.path()});
      EXPECT_EQ(r.status, c.status) << c.output << ": " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.output << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.output;
    }
  }
  close(sock);
  EXPECT_EQ(names_in(dir.path()), before) << "nothing created or left behind";
  EXPECT_TRUE(fs::is_empty(dir.path() + "/empty"));
  EXPECT_TRUE(fs::is_fifo(dir.path() + "/fifo"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/dangling"));
  EXPECT_FALSE(fs::exists(dir.path() + "/nowhere.fits")) << "a dangling link's target was created";
  EXPECT_TRUE(holds(target, "the file a link points to"));
  if (have_null) {
    struct stat null_after;
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode)) << "/dev/null was replaced";
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
  }
}

TEST(KwtoolOutput, NamesWithBracketsAreFileNames) {
  Job job(3);
  const TempDir &dir = job.dir;
  // A file whose name the odd output name would select with CFITSIO's syntax.
  kwtest::RunResult other = run(job.args + std::vector<std::string>{"-o", "odd.fits"}, {dir.path()});
  ASSERT_EQ(other.status, 0) << other.err;
  ASSERT_EQ(other.out.rfind("wrote odd.fits: 1 header,", 0), 0u) << other.out;
  const std::string earlier = read_file(dir.path() + "/odd.fits");

  for (const std::string name : {"x.fits[1]", "odd.fits[0]"}) {
    kwtest::RunResult r = run(job.args + std::vector<std::string>{"--extension", "SCI", "-o", name}, {dir.path()});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out.rfind("wrote " + name + ": 4 headers, ", 0), 0u) << name << ": " << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir.path() + "/" + name)) << name;
    kwtest::RunResult read = kwtest::run_program(
        KW_PYTHON, {"-c", "import sys; from astropy.io import fits; print(len(fits.open(sys.argv[1])))",
                    dir.path() + "/" + name});
    EXPECT_EQ(read.out, "4\n") << name << ": " << read.err;
  }
  EXPECT_TRUE(holds(dir.path() + "/odd.fits", earlier));
}

TEST(KwtoolOutput, FullFileSystemKeepsTheEarlierFile) {
  Job job(400);
  const TempDir &dir = job.dir;
  const std::vector<std::string> args =
      job.args + std::vector<std::string>{"--extension", "SCI", "--extension", "SCI", "-o", "out.fits", "--force"};
  kwtest::RunResult first = run(job.args + std::vector<std::string>{"-o", "out.fits"}, {dir.path()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string earlier = read_file(dir.path() + "/out.fits");

  // 800 extensions need more than 2 MB; a limit of 300 kB stands in for a full disk.
  // SIGXFSZ is at its default, as a shell leaves it: kwtool must not die of it.
  kwtest::RunResult r = run(args, {dir.path(), 300000});
  EXPECT_EQ(r.status, 1) << r.err;
  // The findings about the long notes come first, as warnings; then the error.
  const std::size_t error_line = r.err.rfind("E ", 0) == 0 ? 0 : r.err.find("\nE ");
  ASSERT_NE(error_line, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("out.fits", error_line), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large", error_line), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "no summary for a file not written";
  EXPECT_TRUE(holds(dir.path() + "/out.fits", earlier));
  EXPECT_EQ(names_in(dir.path()), sorted(job.inputs + std::vector<std::string>{"out.fits"}));

  kwtest::RunResult again = run(args, {dir.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.rfind("wrote out.fits: 801 headers, ", 0), 0u) << again.out;
  EXPECT_EQ(names_in(dir.path()), sorted(job.inputs + std::vector<std::string>{"out.fits"}));
}

// --force replaces a file by one of the same mode, narrower or wider than the umask
// gives; a new file gets the umask's.
TEST(KwtoolOutput, ForceKeepsTheModeOfTheFileItReplaces) {
  Job job(2);
  const TempDir &dir = job.dir;
  const std::string out = dir.path() + "/out.fits";
  const std::vector<std::string> args = job.args + std::vector<std::string>{"--extension", "SCI", "-o", "out.fits"};
  auto mode_of = [&] {
    struct stat st;
    return stat(out.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  kwtest::RunResult first = run(args, {dir.path()});
  ASSERT_EQ(first.status, 0) << first.err;
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode_of(), 0666 & ~mask) << std::oct << mode_of();
  for (const mode_t mode : {0600, 0640, 0444, 0666}) {
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    kwtest::RunResult r = run(args + std::vector<std::string>{"--force"}, {dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(), mode) << std::oct << mode;
  }
}

// The size of the largest file in `dir` that is not one of `inputs`.
long long largest_new_file(const std::string &dir, const std::vector<std::string> &inputs) {
  long long largest = -1;
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) continue;
    std::error_code ec;
    auto size = entry.file_size(ec);
    if (!ec) largest = std::max(largest, static_cast<long long>(size));
  }
  return largest;
}

TEST(KwtoolOutput, SignalsInTheMiddleOfAWriteKeepTheEarlierFile) {
  Job job(400);
  const TempDir &dir = job.dir;
  kwtest::RunResult first = run(job.args + std::vector<std::string>{"-o", "out.fits"}, {dir.path()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string earlier = read_file(dir.path() + "/out.fits");
  std::vector<std::string> inputs = job.inputs;
  inputs.push_back("out.fits");

  for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
    // 1200 extensions, each giving debug messages. Standard error is a pipe that the
    // test reads until the new file has grown, then no longer: kwtool then cannot
    // finish, whatever the machine's speed, as its messages fill the pipe.
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = start(std::vector<std::string>{"-vv"} + job.args +
                          std::vector<std::string>{"--extension", "SCI", "--extension", "SCI", "--extension", "SCI",
                                                   "-o", "out.fits", "--force"},
                      {dir.path(), RLIM_INFINITY, null_out, err_pipe[1]});
    close(err_pipe[1]);
    close(null_out);
    bool ended = false, grown = false;
    char buffer[65536];
    // The bound only keeps a broken build from hanging the suite.
    for (int round = 0; round < 6000 && !ended && !grown; ++round) {
      struct pollfd p = {err_pipe[0], POLLIN, 0};
      if (poll(&p, 1, 100) > 0) ended = read(err_pipe[0], buffer, sizeof buffer) <= 0;
      std::error_code ec;
      grown = largest_new_file(dir.path(), inputs) > 400000 ||
              fs::file_size(dir.path() + "/out.fits", ec) != earlier.size();
    }
    ASSERT_TRUE(grown && !ended) << "signal " << sig << ": the write ended before the file grew";
    kill(pid, sig);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(err_pipe[0]);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << "signal " << sig << ": status " << wstatus;
    EXPECT_TRUE(holds(dir.path() + "/out.fits", earlier)) << "signal " << sig;
    std::vector<std::string> left = names_in(dir.path());
    if (sig == SIGKILL) {
      // Nothing can clean up after SIGKILL: the partial temporary file stays beside
      // the untouched output.
      ASSERT_EQ(left.size(), inputs.size() + 1) << "signal " << sig;
      auto temporary = std::find_if(left.begin(), left.end(),
                                    [](const std::string &n) { return n.rfind(".out.fits.", 0) == 0; });
      ASSERT_NE(temporary, left.end());
      fs::remove(dir.path() + "/" + *temporary);
    } else {
      EXPECT_EQ(left, sorted(inputs)) << "signal " << sig << ": a temporary file was left";
    }
  }
}

}  // namespace
