// New files through the FITS layer on a real file system: what may not be replaced,
// an earlier file kept whole until the new one is complete, a full file system, a
// signal handler's removal and the failure texts CFITSIO gives.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fits_public.h"
#include "support/files.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using kwtest::holds;
using kwtest::names_in;
using kwtest::TempDir;

// An earlier output as CFITSIO writes one: a primary header with a few keywords.
std::string write_earlier_file(const std::string &path) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
  fits_write_key_str(f, "OBJECT", "earlier", "the file that must survive", &status);
  fits_write_key_dbl(f, "EXPTIME", 226.0, 15, "seconds", &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return kwtest::read_file(path);
}

// Writes `headers` image headers of `cards` cards each.
bool write_headers(FITS_ID fits, int headers, int cards) {
  for (int h = 0; h < headers; ++h) {
    if (h > 0 && FITS_new_image(fits) != 1) return false;
    for (int k = 0; k < cards; ++k) {
      char card[FITS_CARD_SIZE];
      std::snprintf(card, sizeof card, "K%07d= %20d / card %d of header %d", k, k, k, h);
      if (FITS_write_keyword(fits, card) != 1) return false;
    }
  }
  return true;
}

std::string message() { return FITS_errmsg(FITS_err()); }

TEST(NewFile, OutputsThatAreNoRegularFileAreRefused) {
  TempDir dir;
  const std::string target = dir.write("target.fits", "the file a link points to");
  const std::string empty_dir = dir.path() + "/empty", fifo = dir.path() + "/fifo";
  const std::string dangling = dir.path() + "/dangling", link = dir.path() + "/link";
  ASSERT_EQ(mkdir(empty_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(dir.path() + "/nowhere.fits", dangling);
  fs::create_symlink(target, link);
  const std::vector<std::string> before = names_in(dir.path());

  struct Case {
    std::string path;
    const char *kind;
  };
  std::vector<Case> cases = {{empty_dir, "a directory"},
                             {fifo, "a FIFO"},
                             {dangling, "a symbolic link"},
                             {link, "a symbolic link"}};
  struct stat null_before;
  const bool have_null = stat("/dev/null", &null_before) == 0 && S_ISCHR(null_before.st_mode);
  if (have_null) cases.push_back({"/dev/null", "a character device"});
  for (const Case &c : cases) {
    for (int overwrite : {0, 1}) {
      FITS_ID fits = 0;
      EXPECT_EQ(FITS_create(c.path.c_str(), overwrite, &fits), 0) << c.path << " overwrite " << overwrite;
      EXPECT_EQ(FITS_err(), FITS_E_NOT_REGULAR) << c.path;
      EXPECT_NE(message().find(c.path + " is " + c.kind), std::string::npos) << message();
      if (fits != 0) FITS_close(fits);
    }
  }
  // Nothing written anywhere: no file created, replaced or left behind, the link's
  // target untouched and never created for the dangling one.
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(empty_dir));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(dir.path() + "/nowhere.fits"));
  EXPECT_TRUE(holds(target, "the file a link points to"));
  if (have_null) {
    struct stat null_after;
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
  }
}

TEST(NewFile, EarlierFileStaysWholeUntilTheNewOneIsComplete) {
  TempDir dir;
  const std::string path = dir.path() + "/out.fits";
  const std::string earlier = write_earlier_file(path);

  // Abandoned: the earlier file as it was, nothing else left.
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1) << message();
  ASSERT_TRUE(write_headers(fits, 50, 40)) << message();
  EXPECT_TRUE(holds(path, earlier)) << "written under the final name before FITS_close";
  const std::vector<std::string> during = names_in(dir.path());
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".out.fits.", 0), 0u) << during[0];
  EXPECT_EQ(during[0].substr(during[0].size() - 4), ".tmp") << during[0];
  EXPECT_EQ(FITS_abandon(fits), 1);
  EXPECT_TRUE(holds(path, earlier));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.fits"});
  EXPECT_EQ(FITS_close(fits), 0) << "the handle is free after FITS_abandon";
  EXPECT_EQ(FITS_err(), FITS_E_HANDLE);

  // Removed as a signal handler removes it: the earlier file stays, FITS_close fails.
  ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1) << message();
  ASSERT_TRUE(write_headers(fits, 5, 40)) << message();
  FITS_remove_temporary_files();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.fits"});
  EXPECT_EQ(FITS_close(fits), 0);
  EXPECT_TRUE(holds(path, earlier));

  // Completed: the new file in place, read back whole, no temporary file left.
  ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1) << message();
  ASSERT_TRUE(write_headers(fits, 50, 40)) << message();
  ASSERT_EQ(FITS_close(fits), 1) << message();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.fits"});
  fitsfile *f = nullptr;
  int status = 0, hdus = 0, nkeys = 0, more = 0, type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &hdus, &status);
  fits_movabs_hdu(f, 50, &type, &status);
  fits_get_hdrspace(f, &nkeys, &more, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(hdus, 50);
  EXPECT_EQ(nkeys, 5 + 40);  // XTENSION, BITPIX, NAXIS, PCOUNT, GCOUNT and the cards
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a new file gets the mode the umask gives";
}

// A file replaced with overwrite keeps its permission bits, narrower or wider than the
// umask's, whatever the umask; its special bits are not taken over.
TEST(NewFile, ReplacedFileKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.path() + "/out.fits";
  struct Umask {
    mode_t earlier;
    ~Umask() { umask(earlier); }
  } restore{umask(022)};
  for (const mode_t mode : {0600, 0640, 0444, 0664, 0777, 02750}) {
    write_earlier_file(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    FITS_ID fits = 0;
    ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1) << message();
    ASSERT_TRUE(write_headers(fits, 2, 10)) << message();
    ASSERT_EQ(FITS_close(fits), 1) << message();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0777) << std::oct << mode;
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    fs::remove(path);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(NewFile, WithoutOverwriteAFileThatAppearedMeanwhileIsKept) {
  TempDir dir;
  const std::string path = dir.path() + "/out.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << message();
  ASSERT_TRUE(write_headers(fits, 2, 10)) << message();
  dir.write("out.fits", "written by someone else meanwhile");
  EXPECT_EQ(FITS_close(fits), 0);
  EXPECT_EQ(FITS_err(), FITS_E_EXISTS);
  EXPECT_TRUE(holds(path, "written by someone else meanwhile"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.fits"});
}

TEST(NewFile, LongestFileNameHasATemporaryNameToo) {
  TempDir dir;
  const std::string name = std::string(NAME_MAX - 5, 'n') + ".fits";
  const std::string path = dir.path() + "/" + name;
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << message();
  std::vector<std::string> during = names_in(dir.path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_LE(during[0].size(), static_cast<std::size_t>(NAME_MAX));
  ASSERT_TRUE(write_headers(fits, 2, 10)) << message();
  ASSERT_EQ(FITS_close(fits), 1) << message();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
}

TEST(NewFile, FolderWithoutRoomForTheFileFails) {
  TempDir dir;
  FITS_ID fits = 0;
  const std::string path = dir.path() + "/no/such/folder/out.fits";
  EXPECT_EQ(FITS_create(path.c_str(), 1, &fits), 0);
  EXPECT_EQ(FITS_err(), FITS_E_FILE);
  EXPECT_NE(message().find("No such file or directory"), std::string::npos) << message();
  EXPECT_EQ(FITS_create((dir.path() + "/").c_str(), 1, &fits), 0) << "a path ending in / names a folder";
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// What a child process that wrote under a file-size limit reports: FITS_close's result
// and the failure text.
struct LimitedWrite {
  int closed = -1;
  std::string text;
};

// Replaces `path` with a file of many headers in a child process whose files may not
// grow beyond `limit` bytes (SIGXFSZ ignored, so writes fail with EFBIG as they fail
// with ENOSPC on a full disk).
LimitedWrite write_with_limit(const std::string &path, rlim_t limit) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    int closed = -2;
    FITS_ID fits = 0;
    if (setrlimit(RLIMIT_FSIZE, &rl) == 0 && FITS_create(path.c_str(), 1, &fits) == 1) {
      write_headers(fits, 200, 60);  // a failure here is found again at close
      closed = FITS_close(fits);
    }
    std::string report = std::to_string(closed) + "\n" + FITS_errmsg(FITS_err());
    if (write(pipe_fd[1], report.data(), report.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipe_fd[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fd[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(pipe_fd[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  LimitedWrite result;
  std::size_t newline = report.find('\n');
  if (newline == std::string::npos) return result;
  result.closed = std::stoi(report.substr(0, newline));
  result.text = report.substr(newline + 1);
  return result;
}

std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(NewFile, FullFileSystemLeavesTheEarlierFileWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/out.fits";
  const std::string earlier = write_earlier_file(path);
  // 200 headers of 60 cards need 400 blocks of 2880 bytes; 100 kB holds about 35.
  LimitedWrite w = write_with_limit(path, 100000);
  EXPECT_EQ(w.closed, 0) << w.text;
  EXPECT_TRUE(holds(path, earlier));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.fits"});
  // The failure's own messages, each once: CFITSIO repeats its message for every
  // buffer it could not flush.
  EXPECT_NE(w.text.find("error writing to FITS file"), std::string::npos) << w.text;
  EXPECT_EQ(count_of(w.text, "Error writing data buffer to file"), 1u) << w.text;
  EXPECT_NE(w.text.find("File too large"), std::string::npos) << "the operating system's reason: " << w.text;
}

// What the layer counts while it writes a file is what a reading of the placed file
// counts, over files of every kind it writes: a primary header alone, images whose last
// cards are blank, COMMENT and HISTORY cards, binary tables with and without rows and
// after images, keywords deleted, a header moved back to and written again.
TEST(NewFile, WrittenContentsAreWhatAReadingOfTheFileCounts) {
  struct Case {
    const char *what;
    void (*write)(FITS_ID);
  };
  auto card = [](FITS_ID f, const char *text) { ASSERT_EQ(FITS_write_keyword(f, text), 1) << text << message(); };
  static auto table = [](FITS_ID f, int rows) {
    ASSERT_EQ(FITS_new_table(f), 1);
    ASSERT_EQ(FITS_write_keyword(f, "TTYPE1  = 'A       '"), 1);
    ASSERT_EQ(FITS_write_keyword(f, "TFORM1  = 'J       '"), 1);
    ASSERT_EQ(FITS_write_keyword(f, "TTYPE2  = 'B       '"), 1);
    ASSERT_EQ(FITS_write_keyword(f, "TFORM2  = 'D       '"), 1);
    ASSERT_EQ(FITS_write_keyword(f, "EXTNAME = 'LOG     '"), 1);
    ASSERT_EQ(FITS_write_keyword(f, "END"), 1);
    unsigned char row[12] = {};
    for (int r = 0; r < rows; ++r) ASSERT_EQ(FITS_write_row(f, row), 1);
  };
  static decltype(card) put = card;
  const Case cases[] = {
      {"primary header alone", [](FITS_ID) {}},
      {"images", [](FITS_ID f) { ASSERT_TRUE(write_headers(f, 5, 7)); }},
      {"blank cards before END",
       [](FITS_ID f) {
         put(f, "OBJECT  = 'M31     '");
         put(f, " ");
         put(f, " ");
         ASSERT_EQ(FITS_new_image(f), 1);
         put(f, " ");
         put(f, "COMMENT a comment");
         put(f, "HISTORY a history");
         put(f, " ");
       }},
      {"tables", [](FITS_ID f) {
         ASSERT_TRUE(write_headers(f, 2, 3));
         table(f, 4);
         table(f, 0);
         ASSERT_EQ(FITS_new_image(f), 1);
         put(f, "AFTER   = 1");
       }},
      {"keywords deleted", [](FITS_ID f) {
         ASSERT_TRUE(write_headers(f, 3, 6));
         int deleted = 0;
         ASSERT_EQ(FITS_delete_keywords(f, &deleted), 1);
       }},
      {"header written again", [](FITS_ID f) {
         ASSERT_TRUE(write_headers(f, 3, 2));
         ASSERT_EQ(FITS_move_to(f, 1), 1);
         put(f, "LATER   = 'added to the primary'");
         put(f, "LATER2  = 2");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/counted.fits";
    FITS_ID fits = 0;
    ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1) << message();
    c.write(fits);
    int headers = -1;
    long cards = -1, rows = -1;
    const int counted = FITS_written_contents(fits, &headers, &cards, &rows);
    ASSERT_EQ(FITS_close(fits), 1) << message();
    ASSERT_EQ(counted, 1) << message();
    FITS_ID in = 0;
    ASSERT_EQ(FITS_open_readonly(path.c_str(), &in), 1) << message();
    int read_headers = 0;
    long read_cards = 0, read_rows = 0;
    ASSERT_EQ(FITS_count_contents(in, &read_headers, &read_cards, &read_rows), 1) << message();
    FITS_close(in);
    EXPECT_EQ(headers, read_headers);
    EXPECT_EQ(cards, read_cards);
    EXPECT_EQ(rows, read_rows);
  }
}

// Counting a file that is not being written, or one whose table is still to be made,
// fails without harm to it.
TEST(NewFile, WrittenContentsOnlyOfFilesBeingWritten) {
  TempDir dir;
  const std::string path = dir.path() + "/pending.fits";
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create(path.c_str(), 0, &fits), 1);
  ASSERT_EQ(FITS_new_table(fits), 1);
  ASSERT_EQ(FITS_write_keyword(fits, "TTYPE1  = 'A       '"), 1);
  ASSERT_EQ(FITS_write_keyword(fits, "TFORM1  = 'J       '"), 1);
  int headers = 0;
  long cards = 0, rows = 0;
  EXPECT_EQ(FITS_written_contents(fits, &headers, &cards, &rows), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  ASSERT_EQ(FITS_close(fits), 1) << message();
  FITS_ID in = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &in), 1);
  EXPECT_EQ(FITS_written_contents(in, &headers, &cards, &rows), 0);
  EXPECT_EQ(FITS_err(), FITS_E_ARGUMENT);
  EXPECT_EQ(FITS_count_contents(in, &headers, &cards, &rows), 1);
  EXPECT_EQ(headers, 2);
  FITS_close(in);
}

TEST(NewFile, FailureTextsHoldOnlyTheirOwnMessages) {
  TempDir dir;
  // A program's own CFITSIO call leaves its messages on CFITSIO's stack.
  fitsfile *f = nullptr;
  int status = 0;
  fits_open_file(&f, (dir.path() + "/not-there.fits").c_str(), READONLY, &status);
  ASSERT_NE(status, 0);
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create((dir.path() + "/out.fits").c_str(), 0, &fits), 1) << message();
  EXPECT_EQ(FITS_move_to(fits, 3), 0);
  EXPECT_EQ(FITS_err(), END_OF_FILE);
  EXPECT_EQ(message().find("not-there.fits"), std::string::npos) << message();
  EXPECT_EQ(FITS_open((dir.path() + "/missing.fits").c_str(), &fits), 0);
  const std::string missing = message();
  EXPECT_NE(missing.find("missing.fits"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("HDU number 3"), std::string::npos) << missing;
  EXPECT_EQ(count_of(missing, "missing.fits"), 1u) << missing;
  char text[FLEN_ERRMSG];
  EXPECT_EQ(fits_read_errmsg(text), 0) << "left on CFITSIO's stack: " << text;
  // A header beyond the last one harms nothing: the file is still put in place.
  EXPECT_EQ(FITS_write_keyword(fits, "OBJECT  = 'after the failed move'"), 1);
  EXPECT_EQ(FITS_close(fits), 1) << message();
}

}  // namespace
