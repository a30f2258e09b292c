// The FITS layer in many threads at once: read-only files of every kind (plain images,
// tables that CFITSIO walks, gzip-compressed files) opened, read and closed by each
// thread while others write, each thread's failures its own, with the messages of its
// own file.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fits_public.h"
#include "support/files.h"
#include "support/writer_fixture.h"

namespace {

using kwtest::TempDir;

// Every card of every header of `path` through the layer, or the failure's text.
std::string read_whole(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1) return "failed " + std::to_string(FITS_err()) + ": " + FITS_errmsg(FITS_err());
  std::string out;
  int headers = 0;
  FITS_num_headers(fits, &headers);
  for (int h = 1; h <= headers; ++h) {
    int cards = 0;
    if (FITS_move_to(fits, h) != 1 || FITS_num_cards(fits, &cards) != 1) out += "unreadable header\n";
    for (int n = 1; n <= cards; ++n) {
      char card[FITS_CARD_SIZE];
      if (FITS_read_card(fits, n, card) != 1) out += "unreadable card\n";
      out += card;
    }
    FITS_SUMS sums{};
    if (FITS_check_sums(fits, &sums) != 1) out += "unreadable sums\n";
    out += " sums " + std::to_string(sums.datasum) + std::to_string(sums.checksum) + "\n";
  }
  if (FITS_close(fits) != 1) out += "close failed\n";
  return out;
}

// A file of `frames` image extensions named after `tag`, with a table when `table`,
// written by CFITSIO with its sums.
void write_file(const std::string &path, const std::string &tag, int frames, bool table) {
  fitsfile *f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  fits_write_key_str(f, "OBJECT", tag.c_str(), nullptr, &status);
  fits_write_chksum(f, &status);
  for (int i = 0; i < frames; ++i) {
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    fits_write_key_lng(f, "FRAME", i + 1, nullptr, &status);
  }
  if (table) {
    char ttype[] = "FRAME", tform[] = "J";
    char *types[] = {ttype}, *forms[] = {tform};
    fits_create_tbl(f, BINARY_TBL, frames, 1, types, forms, nullptr, "LOG", &status);
    std::vector<int> rows(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) rows[static_cast<std::size_t>(i)] = i + 1;
    fits_write_col(f, TINT, 1, 1, 1, frames, rows.data(), &status);
    fits_write_chksum(f, &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << path;
}

TEST(Threads, ReadOnlyFilesOfEveryKindReadAtOnceAsOneByOne) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    const std::string plain = dir.path() + "/plain" + std::to_string(i) + ".fits";
    write_file(plain, "plain " + std::to_string(i), 3 + i, false);
    const std::string table = dir.path() + "/table" + std::to_string(i) + ".fits";
    write_file(table, "table " + std::to_string(i), 2 + i, true);
    const std::string bytes = kwtest::read_file(table);
    const std::string gz = dir.path() + "/table" + std::to_string(i) + ".fits.gz";
    gzFile out = gzopen(gz.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
    // A damaged one and a cut one of each, whose failures name their own file.
    const std::string damaged = dir.write("damaged" + std::to_string(i) + ".fits", bytes + std::string(200, 'x'));
    const std::string cut = dir.write("cut" + std::to_string(i) + ".fits", bytes.substr(0, bytes.size() - 100));
    paths.insert(paths.end(), {plain, table, gz, damaged, cut});
  }
  paths.push_back(dir.path() + "/missing.fits");
  std::vector<std::string> expected;
  for (const std::string &p : paths) expected.push_back(read_whole(p));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].find("damaged") != std::string::npos || paths[i].find("cut") != std::string::npos) {
      EXPECT_NE(expected[i].find(paths[i]), std::string::npos) << expected[i];
    }
  }

  constexpr int kThreads = 8, kRounds = 6;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::atomic<int> writes_failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at another file, so that different kinds run side by side.
        for (std::size_t k = 0; k < paths.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t) * 5) % paths.size();
          std::string got = read_whole(paths[i]);
          if (got != expected[i]) seen[static_cast<std::size_t>(t)].push_back(paths[i] + ":\n" + got);
        }
        // And a file written meanwhile, in memory.
        FITS_ID fits = 0;
        if (FITS_create_memory(&fits) != 1 || FITS_new_image(fits) != 1 ||
            FITS_write_keyword(fits, "FRAME   = 1") != 1 || FITS_write_checksums(fits) != 1 || FITS_abandon(fits) != 1)
          ++writes_failed;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], std::vector<std::string>{}) << t;
  EXPECT_EQ(writes_failed.load(), 0);
}

}  // namespace
