// The plan of a product: which header holds which layout and group, the product written
// by it into a real FITS file, the findings of its values before writing, and files held
// against it after CFITSIO changed them: from the file, from memory and from many
// threads at once with the store gone.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/command.h"
#include "support/files.h"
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

// ---- Extension versions, checksums, dates, files of every kind, what is allowed ------

using Records = std::vector<std::string>;

// The findings of KW_verify_file.
Records verified(const KW_PLAN *plan, const std::string &path, const KW_VERIFY_RULES *rules = nullptr) {
  List list = new_list();
  KW_verify_file(plan, rules, path.c_str(), list.get());
  return records(list.get());
}

// The examples with image layouts that name their extensions, as pipelines name science,
// error and quality extensions: SCI and ERR (a fixed EXTNAME each, then FRAMENUM and
// GAIN) and DQ (EXTNAME 'DQ' and an EXTVER of its own, fixed to 1).
class NamedExtensions : public ExampleProduct {
 protected:
  void SetUp() override {
    ExampleProduct::SetUp();
    for (const char *layout : {"SCI", "ERR", "DQ"}) {
      add_layout(layout, fixed("EXTNAME", layout, 8), {"FRAMENUM", "GAIN"});
    }
    KW_save_order("DQ", 9, fixed("EXTVER", "1", KW_TYPE_INTEGER));
  }

  // A fixed definition of its own, not in the keyword table: the card gets its default.
  KW_INFO *fixed(const char *keyword, const char *value, int datatype) {
    KW_INFO *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, keyword);
    kw::copy_field(info->default_val, value);
    info->datatype = datatype;
    info->optional = KW_FIXED;
    info->next = KW_first_info->next;
    KW_first_info->next = info;
    return info;
  }

  void add_layout(const char *layout, KW_INFO *first, const std::vector<const char *> &keywords) {
    int order = 1;
    KW_save_order(layout, order++, first);
    for (const char *name : keywords) {
      for (KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
        if (std::strcmp(info->keyword, name) == 0 && std::strcmp(info->group, "TAB") != 0) {
          KW_save_order(layout, order++, info);
          break;
        }
      }
    }
  }

  // Writes the product of SCI, ERR and DQ per frame, with a table, by a plan of `flags`.
  Plan write_named(const std::string &path, int flags) {
    Plan plan(KW_plan_new_flags("PRIMARY", kNamed.data(), 3, "LOG", flags), KW_plan_free);
    EXPECT_NE(plan, nullptr);
    if (plan != nullptr) write(plan.get(), path);
    return plan;
  }

  const std::vector<const char *> kNamed = {"SCI", "ERR", "DQ"};
};

// The cards of header `hdu` (from 1) that CFITSIO reads, by name.
std::vector<std::string> names_of(const std::string &path, int hdu) {
  std::vector<std::string> out;
  fitsfile *f = nullptr;
  int status = 0, type = 0, count = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, &type, &status);
  fits_get_hdrspace(f, &count, nullptr, &status);
  for (int k = 1; k <= count && status == 0; ++k) {
    char card[FLEN_CARD];
    fits_read_record(f, k, card, &status);
    std::string name(card, strnlen(card, 8));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    out.push_back(name);
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return out;
}

// Sets integer keyword `key` of header `hdu` (from 1) of the file at `path`, by CFITSIO.
void cfitsio_set(const std::string &path, int hdu, const char *key, long value) {
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_movabs_hdu(f, hdu, &type, &status);
  fits_update_key_lng(f, key, value, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << path;
}

kwtest::CommandOutput python(const std::string &script, const std::string &path) {
  return kwtest::run_command(kwtest::shell_quoted(KW_PYTHON3) + " -c " + kwtest::shell_quoted(script) + " " +
                             kwtest::shell_quoted(path) + " 2>&1");
}

// EXTVER = the frame right after EXTNAME where extensions share one, so that astropy
// addresses ('SCI', 2) and fitsverify finds no extensions alike; none where the layout
// names EXTVER; without the flag, the bytes of before.
TEST_F(NamedExtensions, ExtensionVersionsWhereNamesRepeat) {
  const std::string with = dir.path() + "/with.fits", without = dir.path() + "/without.fits",
                    before = dir.path() + "/before.fits";
  Plan plan = write_named(with, KW_PLAN_EXTVER);
  Plan old = write_named(without, 0);
  write(plan_of("PRIMARY", kNamed, "LOG").get(), before);
  EXPECT_TRUE(kwtest::holds(without, kwtest::read_file(before)));
  EXPECT_EQ(KW_plan_flags(plan.get()), KW_PLAN_EXTVER);
  EXPECT_EQ(KW_plan_flags(old.get()), 0);

  for (int frame = 1; frame <= 3; ++frame) {
    const int sci = 2 + 3 * (frame - 1);
    EXPECT_EQ(names_of(with, sci), (std::vector<std::string>{"XTENSION", "BITPIX", "NAXIS", "PCOUNT", "GCOUNT",
                                                             "EXTNAME", "EXTVER", "FRAMENUM", "GAIN"}))
        << frame;
    EXPECT_EQ(names_of(with, sci + 1)[6], "EXTVER") << frame;
    const std::vector<std::string> dq = names_of(with, sci + 2);
    EXPECT_EQ(std::count(dq.begin(), dq.end(), "EXTVER"), 1) << "DQ names EXTVER itself";
  }
  const kwtest::CommandOutput astropy = python(
      "import sys\nfrom astropy.io import fits\nwith fits.open(sys.argv[1]) as h:\n"
      "    print(h[('SCI', 2)].header['FRAMENUM'], h[('ERR', 3)].header['FRAMENUM'], h[('SCI', 1)].header['EXTVER'])\n",
      with);
  EXPECT_EQ(astropy.out, "2 3 1\n");
  const kwtest::CommandOutput fv_with = kwtest::run_command("fitsverify " + kwtest::shell_quoted(with) + " 2>&1");
  const kwtest::CommandOutput fv_without = kwtest::run_command("fitsverify " + kwtest::shell_quoted(without) + " 2>&1");
  // DQ's own EXTVER is 1 in every frame: fitsverify still finds its three alike.
  EXPECT_NE(fv_with.out.find("found 3 warning(s) and 0 error(s)"), std::string::npos) << fv_with.out;
  EXPECT_NE(fv_without.out.find("found 9 warning(s) and 0 error(s)"), std::string::npos) << fv_without.out;

  // verify expects EXTVER by the plan's flag, and accepts it without.
  EXPECT_EQ(verified(plan.get(), with), Records{});
  EXPECT_EQ(verified(old.get(), with), Records{});
  EXPECT_EQ(verified(old.get(), without), Records{});
  const Records missing = verified(plan.get(), without);
  ASSERT_EQ(missing.size(), 6u);
  EXPECT_EQ(missing[0], "236W [1 SCI] " + without + " SCI EXTVER {} missing: EXTNAME 'SCI' is that of 3 image "
                                                    "extensions, and write gives each EXTVER = its frame (1)");
  cfitsio_set(with, 6, "EXTVER", 3);
  EXPECT_EQ(verified(old.get(), with),
            Records{"237E [5 ERR] " + with + " ERR EXTVER {3} 3 where this is frame 2: EXTNAME 'ERR' is that of 3 "
                                             "image extensions, and write gives each EXTVER = its frame"});
}

// Checksums written by the plan, confirmed by CFITSIO and held by verify; a changed byte
// is a finding of the sum it breaks.
TEST_F(NamedExtensions, ChecksumsWrittenAndVerified) {
  const std::string path = dir.path() + "/summed.fits";
  Plan plan = write_named(path, KW_PLAN_EXTVER | KW_PLAN_CHECKSUM);
  fitsfile *f = nullptr;
  int status = 0, headers = 0, type = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &headers, &status);
  EXPECT_EQ(headers, 11);
  for (int h = 1; h <= headers; ++h) {
    int data = 0, hdu = 0;
    fits_movabs_hdu(f, h, &type, &status);
    fits_verify_chksum(f, &data, &hdu, &status);
    EXPECT_EQ(data, 1) << h;
    EXPECT_EQ(hdu, 1) << h;
    EXPECT_EQ(names_of(path, h).back(), "DATASUM") << "the sums come after everything else";
  }
  fits_close_file(f, &status);
  EXPECT_EQ(verified(plan.get(), path), Records{});

  std::string bytes = kwtest::read_file(path);
  const std::size_t at = bytes.rfind("XTENSION= 'BINTABLE'");
  ASSERT_NE(at, std::string::npos);
  bytes[bytes.size() - 2880 + 5] = static_cast<char>(bytes[bytes.size() - 2880 + 5] ^ 0x10);  // a row's byte
  const std::string changed = dir.write("changed.fits", bytes);
  const Records found = verified(plan.get(), changed);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rfind("234E [10 ] " + changed + " LOG CHECKSUM {'", 0), 0u) << found[0];
  EXPECT_NE(found[1].find("235E [10 ] " + changed + " LOG DATASUM {"), std::string::npos) << found[1];
  EXPECT_NE(found[1].find("where the data sum to "), std::string::npos) << found[1];
}

// A date keyword whose value is no date of the FITS standard: a finding before writing and
// in the written file, of one rule.
TEST_F(ExampleProduct, DatesBeforeWritingAndInTheFile) {
  const int date = KW_access_kw("DATE-OBS");
  ASSERT_GT(date, 0);
  KW_set_value(date, 1, "2026-02-30T20:02:05");
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  List before = new_list();
  EXPECT_EQ(KW_check_product(plan.get(), frames, before.get()), 1);
  EXPECT_EQ(records(before.get()),
            Records{"116W [-1 ]  FRAME DATE-OBS {2026-02-30T20:02:05} not a date of the FITS standard's forms "
                    "YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...]: month 2 of 2026 has no day 30"});
  const std::string path = dir.path() + "/dates.fits";
  write(plan.get(), path);
  List after = new_list();
  EXPECT_EQ(KW_verify_file(plan.get(), nullptr, path.c_str(), after.get()), 5);
  EXPECT_EQ(records(after.get()),
            Records{"116W [2 ] " + path + " FRAME DATE-OBS {'2026-02-30T20:02:05'} '2026-02-30T20:02:05': not a date "
                    "of the FITS standard's forms YYYY-MM-DD or YYYY-MM-DDThh:mm:ss[.s...]: month 2 of 2026 has no "
                    "day 30"});
}

// A file that cannot be verified is one finding of its own code, of no header, and
// KW_verify_file gives -1; the bytes of real writers cut or spoilt.
TEST_F(ExampleProduct, FilesThatCannotBeVerifiedAreFindingsOfTheirOwnCodes) {
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  const std::string whole = dir.path() + "/whole.fits";
  write(plan.get(), whole);
  const std::string bytes = kwtest::read_file(whole);
  std::filesystem::create_directory(dir.path() + "/folder.fits");
  const struct {
    const char *what;
    std::string path;
    int rule;
    std::string text;  // the start of the finding's text
  } cases[] = {
      {"not there", dir.path() + "/missing.fits", 230, "cannot be read (FITS error: 104: "},
      {"a directory", dir.path() + "/folder.fits", 230, "cannot be read (FITS error: 1010: not a regular file ("},
      {"empty", dir.write("empty.fits", ""), 231, "not a FITS file: its first header cannot be read (FITS error: "},
      {"text", dir.write("text.fits", "hello\n"), 231, "not a FITS file: its first header cannot be read"},
      {"cut in the table's rows", dir.write("cut.fits", bytes.substr(0, bytes.size() - 2000)), 232,
       "truncated at byte " + std::to_string(bytes.size() - 2000) + ": it ends before its headers and data do"},
      {"cut in a header", dir.write("cut2.fits", bytes.substr(0, 2880 + 800)), 232, "truncated at byte 3680"},
      {"bytes after the last header", dir.write("trail.fits", bytes + "garbage"), 233,
       "not a whole FITS file (FITS error: 1012: "},
  };
  for (const auto &c : cases) {
    List list = new_list();
    EXPECT_EQ(KW_verify_file(plan.get(), nullptr, c.path.c_str(), list.get()), -1) << c.what;
    ASSERT_EQ(KW_findings_count(list.get()), 1) << c.what;
    const KW_FINDING &f = *KW_findings_at(list.get(), 0);
    EXPECT_EQ(f.rule, c.rule) << c.what;
    EXPECT_STREQ(f.severity, "E");
    EXPECT_EQ(f.header, -1);
    EXPECT_STREQ(f.keyword, "");
    EXPECT_STREQ(f.value, "");
    EXPECT_EQ(std::string(f.text).substr(0, c.text.size()), c.text) << c.what << ": " << f.text;
    char line[400];
    KW_finding_line(&f, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(0, c.path.size() + 2), c.path + ": ") << line;
  }
  EXPECT_EQ(KW_verify_file(nullptr, nullptr, whole.c_str(), nullptr), -1);
  EXPECT_EQ(KW_verify_file(plan.get(), nullptr, nullptr, nullptr), -1);
}

// Keywords allowed by pattern, by a file of patterns and always (CHECKSUM, DATASUM, EXTVER
// in an image extension); rules left out by code and by name; and what is refused.
TEST_F(ExampleProduct, AllowedKeywordsAndIgnoredRules) {
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  const std::string path = dir.path() + "/extra.fits";
  write(plan.get(), path);
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_write_key_dbl(f, "AIRMASS", 1.2, 3, nullptr, &status);
  fits_write_key_str(f, "DATE", "2026-12-20T23:59:59", nullptr, &status);
  fits_movabs_hdu(f, 2, &type, &status);
  fits_write_key_str(f, "EXTNAME", "SCI", nullptr, &status);
  fits_write_key_lng(f, "EXTVER", 1, nullptr, &status);
  fits_write_chksum(f, &status);
  fits_movabs_hdu(f, 5, &type, &status);
  fits_write_key_lng(f, "EXTVER", 1, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  const Records all = {
      "213W [0 ] " + path + " PRIMARY AIRMASS {} a keyword layout PRIMARY does not name",
      "213W [0 ] " + path + " PRIMARY DATE {} a keyword layout PRIMARY does not name",
      "213W [1 SCI] " + path + " FRAME EXTNAME {} a keyword layout FRAME does not name",
      "213W [4 ] " + path + " LOG EXTVER {} a keyword layout LOG does not name (a table's layout gives its columns "
                            "only)",
  };
  using Rules = std::unique_ptr<KW_VERIFY_RULES, void (*)(KW_VERIFY_RULES *)>;
  auto rules = [](std::vector<const char *> allow, std::vector<const char *> ignore) {
    Rules r(KW_verify_rules_new(0), KW_verify_rules_free);
    for (const char *p : allow) EXPECT_EQ(KW_verify_rules_allow(r.get(), p), 1) << p;
    for (const char *i : ignore) EXPECT_EQ(KW_verify_rules_ignore(r.get(), i), 1) << i;
    return r;
  };
  const std::string patterns = dir.write("patterns.txt", "# names the archive adds\n  ext*  \n\nair?ass\n");
  const std::string at_file = "@" + patterns;
  const struct {
    const char *what;
    std::vector<const char *> allow, ignore;
    Records expected;
  } cases[] = {
      {"nothing allowed", {}, {}, all},
      {"wildcards, letter case aside", {"ext*", "AIR?ASS"}, {}, {all[1]}},
      {"a set", {"[A-D]*"}, {}, {all[2], all[3]}},
      {"a set not matched", {"[!A]*"}, {}, {all[0]}},
      {"a file of patterns", {at_file.c_str()}, {}, {all[1]}},
      {"a rule by code", {}, {"213"}, {}},
      {"a rule by name", {}, {"keyword-not-in-layout"}, {}},
      {"another rule", {}, {"201"}, all},
  };
  for (const auto &c : cases) {
    Rules r = rules(c.allow, c.ignore);
    EXPECT_EQ(verified(plan.get(), path, r.get()), c.expected) << c.what;
  }
  // An allowed DATE is still a date.
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  fits_update_key_str(f, "DATE", "yesterday", nullptr, &status);
  fits_close_file(f, &status);
  Rules dates = rules({"DATE"}, {});
  const Records found = verified(plan.get(), path, dates.get());
  ASSERT_GE(found.size(), 1u);
  EXPECT_EQ(found[1].substr(0, 4), "116W") << found[1];

  Rules bad(KW_verify_rules_new(0), KW_verify_rules_free);
  sink.clear();
  EXPECT_EQ(KW_verify_rules_allow(bad.get(), "  "), -1);
  EXPECT_EQ(KW_verify_rules_allow(bad.get(), ("@" + dir.path() + "/none.txt").c_str()), -1);
  EXPECT_EQ(KW_verify_rules_ignore(bad.get(), "998"), -1);
  EXPECT_EQ(KW_verify_rules_ignore(bad.get(), "no-such-rule"), -1);
  EXPECT_EQ(KW_verify_rules_allow(nullptr, "X"), -1);
  EXPECT_EQ(sink.texts('E').size(), 4u);
  EXPECT_EQ(KW_rule_code("value-not-date"), 116);
  EXPECT_EQ(KW_rule_code("nothing"), -1);
}

// Products verified by KW_verify_file in many threads at once, the store released: the
// same findings as one by one, for whole files and for files that cannot be read.
TEST_F(ExampleProduct, FilesVerifiedInManyThreadsAtOnce) {
  Plan plan = plan_of("PRIMARY", {"FRAME"}, "LOG");
  const std::string whole = dir.path() + "/whole.fits";
  write(plan.get(), whole);
  const std::string bytes = kwtest::read_file(whole);
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    std::string copy = bytes;
    if (i % 4 == 1) copy.replace(copy.find("SATURATE= "), 30, "SATURATE= 'many'                ");
    if (i % 4 == 2) copy = copy.substr(0, copy.size() - 100 * static_cast<std::size_t>(i));
    const std::string path = dir.write("p" + std::to_string(i) + ".fits", copy);
    if (i % 4 == 3) {
      const std::string gz = path + ".gz";
      gzFile out = gzopen(gz.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      gzwrite(out, copy.data(), static_cast<unsigned>(copy.size()));
      gzclose(out);
      paths.push_back(gz);
    }
    paths.push_back(path);
  }
  std::vector<Records> expected;
  for (const std::string &p : paths) {
    List list = new_list();
    KW_verify_file(plan.get(), nullptr, p.c_str(), list.get());
    expected.push_back(records(list.get()));
  }
  KW_free();
  constexpr int kThreads = 8;
  std::vector<int> differing(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t)) % paths.size();
          List list = new_list();
          KW_verify_file(plan.get(), nullptr, paths[i].c_str(), list.get());
          if (records(list.get()) != expected[i]) ++differing[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(differing, std::vector<int>(kThreads, 0));
  EXPECT_EQ(expected[1].size(), 1u);  // the one made unreadable
  EXPECT_EQ(expected[2].size(), 1u);
}

}  // namespace
