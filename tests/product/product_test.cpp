// The plan of a product: which header holds which layout and group, the product written
// by it into a real FITS file, the findings of its values before writing, and files held
// against it after CFITSIO changed them: from the file, from memory and from many
// threads at once with the store gone.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/writer_fixture.h"

namespace {

using Plan = std::unique_ptr<KW_PLAN, void (*)(KW_PLAN *)>;
using List = std::unique_ptr<KW_FINDINGS, void (*)(KW_FINDINGS *)>;

Plan plan_of(const char *primary, const std::vector<const char *> &extensions, const char *table) {
  return Plan(KW_plan_new(primary, extensions.data(), static_cast<int>(extensions.size()), table), KW_plan_free);
}

List new_list() { return List(KW_findings_new(), KW_findings_free); }

// Every field of each finding, one line each.
std::vector<std::string> records(const KW_FINDINGS *list) {
  std::vector<std::string> out;
  for (int i = 0; i < KW_findings_count(list); ++i) {
    const KW_FINDING &f = *KW_findings_at(list, i);
    out.push_back(std::to_string(f.rule) + f.severity + " [" + std::to_string(f.header) + " " + f.extname + "] " +
                  f.source + " " + f.layout + " " + f.keyword + " {" + f.value + "} " + f.text);
  }
  return out;
}

std::string place_text(const KW_PLACE &p) {
  return std::to_string(p.kind) + " " + p.layout + " " + std::to_string(p.group) + " " + std::to_string(p.frame);
}

// The shipped examples loaded as a task loads them: CAM and SPC, CAM's layouts and the
// values of three frames.
class ExampleProduct : public kwtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    setenv("KW_EXAMPLES", KW_EXAMPLES_DIR, 1);
    const std::string examples = KW_EXAMPLES_DIR;
    ASSERT_EQ(KW_load_kw_names((examples + "/keywords.nam").c_str(), "CAM", "SPC", static_cast<char *>(nullptr)), 1);
    ASSERT_EQ(KW_load_headers((examples + "/layouts.nam").c_str(), "CAM"), 1);
    FILE *values = std::fopen((examples + "/values.txt").c_str(), "r");
    ASSERT_NE(values, nullptr);
    frames = KW_load_keyword_values(values);
    std::fclose(values);
    ASSERT_EQ(frames, 3);
  }

  // Writes the product of `plan` into `path` through the FITS layer.
  void write(const KW_PLAN *plan, const std::string &path) {
    FITS_ID fits = 0;
    ASSERT_EQ(FITS_create(path.c_str(), 1, &fits), 1);
    ASSERT_EQ(KW_write_product(fits, plan, frames, path.c_str()), 1) << sink.dump();
    ASSERT_EQ(FITS_close(fits), 1) << FITS_errmsg(FITS_err());
  }

  int frames = 0;
  kwtest::TempDir dir;
};

TEST_F(ExampleProduct, PlacesOfTheHeaders) {
  Plan plan = plan_of("PRIMARY", {"FRAME", "LOG"}, "LOG");
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(KW_plan_headers(plan.get(), 2), 6);
  const std::vector<std::string> expected = {"1 PRIMARY 0 0", "2 FRAME 0 1", "2 LOG 0 1",
                                             "2 FRAME 1 2",   "2 LOG 1 2",   "3 LOG -1 0"};
  for (int n = 0; n < 6; ++n) {
    KW_PLACE place;
    ASSERT_EQ(KW_plan_place(plan.get(), 2, n, &place), 1) << n;
    EXPECT_EQ(place_text(place), expected[static_cast<std::size_t>(n)]) << n;
  }
  KW_PLACE untouched{9, "x", 9, 9};
  for (auto [frames, header] : {std::pair{2, 6}, {2, -1}, {0, 0}, {KW_MAX_GROUPS + 1, 0}}) {
    EXPECT_EQ(KW_plan_place(plan.get(), frames, header, &untouched), -1) << frames << " " << header;
  }
  EXPECT_EQ(untouched.kind, 9);
  EXPECT_EQ(KW_plan_headers(plan.get(), 0), -1);

  // Without a primary layout the primary header is still there, with none.
  Plan images = plan_of(nullptr, {"FRAME"}, "");
  KW_PLACE place;
  ASSERT_EQ(KW_plan_place(images.get(), 1, 0, &place), 1);
  EXPECT_EQ(place_text(place), "1  0 0");
  EXPECT_EQ(KW_plan_headers(images.get(), KW_MAX_GROUPS), KW_MAX_GROUPS + 1);

  // A layout the store has not: no plan, the store's own report.
  sink.clear();
  EXPECT_EQ(plan_of("PRIMARY", {"NOPE"}, nullptr), nullptr);
  EXPECT_EQ(sink.texts('E'), std::vector<std::string>{"Unknown header id = NOPE"});
}

// The product as kwtool write lays it out, read back by CFITSIO; it verifies clean, and
// its values had no findings.
TEST_F(ExampleProduct, WrittenByThePlanAndVerifiedClean) {
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  EXPECT_EQ(KW_check_product(plan.get(), frames, nullptr), 0);
  const std::string path = dir.path() + "/cam.fits";
  write(plan.get(), path);

  fitsfile *f = nullptr;
  int status = 0, headers = 0, type = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &headers, &status);
  EXPECT_EQ(headers, 5);
  for (int frame = 1; frame <= 3; ++frame) {
    long number = 0;
    fits_movabs_hdu(f, frame + 1, &type, &status);
    EXPECT_EQ(type, IMAGE_HDU);
    fits_read_key_lng(f, "FRAMENUM", &number, nullptr, &status);
    EXPECT_EQ(number, frame);
  }
  long rows = 0;
  fits_movabs_hdu(f, 5, &type, &status);
  fits_get_num_rows(f, &rows, &status);
  EXPECT_EQ(type, BINARY_TBL);
  EXPECT_EQ(rows, 3);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);

  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1);
  List found = new_list();
  EXPECT_EQ(KW_verify_product(plan.get(), fits, path.c_str(), KW_VERIFY_ORDER, found.get()), 5);
  EXPECT_EQ(records(found.get()), std::vector<std::string>{});
  FITS_close(fits);
}

// A step of the product that fails stops the write with a line that names it.
TEST_F(ExampleProduct, AFailedStepIsNamed) {
  // SIMPLE in an image extension is refused by the FITS layer.
  KW_INFO *simple = kw::new_record<KW_INFO>();
  kw::copy_field(simple->keyword, "SIMPLE");
  kw::copy_field(simple->default_val, "T");
  simple->datatype = KW_TYPE_LOGICAL;
  simple->optional = KW_FIXED;
  simple->next = KW_first_info->next;
  KW_first_info->next = simple;
  KW_save_order("BROKEN", 1, simple);  // after the layouts loaded; SIMPLE is in no table
  Plan plan = plan_of("PRIMARY", {"FRAME", "BROKEN"}, "LOG");
  ASSERT_NE(plan, nullptr);
  FITS_ID fits = 0;
  ASSERT_EQ(FITS_create_memory(&fits), 1);
  sink.clear();
  EXPECT_EQ(KW_write_product(fits, plan.get(), frames, "memory"), -1);
  kwtest::expect_errors(sink, {"FITS error: 1004: ", "Error writing SIMPLE  =", "Cannot write header BROKEN of frame 1 to memory"});
  int headers = 0;
  FITS_num_headers(fits, &headers);
  EXPECT_LE(headers, 3);  // nothing after the failed header
  sink.clear();
  EXPECT_EQ(KW_write_product(fits, plan.get(), 0, "memory"), -1);
  kwtest::expect_errors(sink, {"KW_write_product: 0 frames; a product has 1 to 400"});
  FITS_abandon(fits);
}

// The cards of every header of the file at `path`, 80 columns each, as CFITSIO reads
// them.
std::vector<std::string> header_texts(const std::string &path) {
  std::vector<std::string> out;
  fitsfile *f = nullptr;
  int status = 0, headers = 0, type = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &headers, &status);
  for (int h = 1; h <= headers && status == 0; ++h) {
    fits_movabs_hdu(f, h, &type, &status);
    int count = 0;
    fits_get_hdrspace(f, &count, nullptr, &status);
    std::string text;
    for (int k = 1; k <= count && status == 0; ++k) {
      char card[FLEN_CARD];
      fits_read_record(f, k, card, &status);
      std::string c = card;
      c.resize(80, ' ');
      text += c;
    }
    out.push_back(text + "END" + std::string(77, ' '));  // an END card ends it
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return out;
}

// A product CFITSIO changed: the same findings from the file and from its headers in
// memory, and from the headers in many threads at once after the store is released.
TEST_F(ExampleProduct, VerifiedFromTheFileFromMemoryAndInThreads) {
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  const std::string path = dir.path() + "/changed.fits";
  write(plan.get(), path);
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_delete_key(f, "DATE-OBS", &status);
  fits_update_key_str(f, "SHUTTER", "T", nullptr, &status);
  fits_movabs_hdu(f, 3, &type, &status);
  fits_update_key_dbl(f, "GAIN", 2.5, 3, nullptr, &status);
  fits_write_key_str(f, "EXTNAME", "SCI", nullptr, &status);
  fits_movabs_hdu(f, 5, &type, &status);
  fits_update_key_str(f, "TTYPE3", "MJDOBS", nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);

  FITS_ID fits = 0;
  ASSERT_EQ(FITS_open_readonly(path.c_str(), &fits), 1);
  List from_file = new_list();
  EXPECT_EQ(KW_verify_product(plan.get(), fits, path.c_str(), 0, from_file.get()), 5);
  FITS_close(fits);
  const std::vector<std::string> expected = {
      "201E [0 ] " + path + " PRIMARY DATE-OBS {} missing: layout PRIMARY requires it",
      "207E [0 ] " + path + " PRIMARY SHUTTER {'T'} 'T': a string where logical is asked for",
      "202E [2 SCI] " + path + " FRAME GAIN {2.500E+00} 2.500E+00 where its definition fixes 1.5",
      "213W [2 SCI] " + path + " FRAME EXTNAME {} a keyword layout FRAME does not name",
      "219E [4 ] " + path + " LOG TTYPE3 {'MJDOBS'} 'MJDOBS' where layout LOG names it 'MJD'",
  };
  EXPECT_EQ(records(from_file.get()), expected);

  const std::vector<std::string> texts = header_texts(path);
  std::vector<const char *> headers;
  std::vector<int> counts;
  for (const std::string &t : texts) {
    headers.push_back(t.data());
    counts.push_back(static_cast<int>(t.size() / 80) + 5);  // the END card stops the header
  }
  KW_free();  // the plan holds what it needs
  const int n = static_cast<int>(texts.size());
  List in_memory = new_list();
  EXPECT_EQ(KW_verify_headers(plan.get(), headers.data(), counts.data(), n, path.c_str(), 0, in_memory.get()), 5);
  EXPECT_EQ(records(in_memory.get()), expected);

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        List list = new_list();
        KW_verify_headers(plan.get(), headers.data(), counts.data(), n, path.c_str(), 0, list.get());
        seen[static_cast<std::size_t>(t)] = records(list.get());
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (const auto &s : seen) EXPECT_EQ(s, expected);

  // One header alone, against a layout of the plan.
  List one = new_list();
  EXPECT_EQ(KW_verify_header(plan.get(), KW_PLACE_IMAGE, "FRAME", headers[2], counts[2], 2, 0, one.get()), 2);
  EXPECT_EQ(records(one.get()), (std::vector<std::string>{
                                    "202E [2 SCI]  FRAME GAIN {2.500E+00} 2.500E+00 where its definition fixes 1.5",
                                    "213W [2 SCI]  FRAME EXTNAME {} a keyword layout FRAME does not name",
                                }));
  EXPECT_EQ(KW_verify_header(plan.get(), KW_PLACE_IMAGE, "SPECTRUM", headers[2], counts[2], 2, 0, one.get()), -1);
  EXPECT_EQ(KW_verify_header(plan.get(), KW_PLACE_TABLE, "", headers[4], counts[4], 4, 0, one.get()), -1);
}

}  // namespace
