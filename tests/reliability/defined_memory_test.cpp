// The keyword table under valgrind memcheck: every slot that the loaders and the store
// make or grow is defined, whoever fills it, so that the lookups (which read a name a
// word at a time, past its NUL) and the writers (which lay a name out the same way)
// leave memcheck silent. CTest runs this program under memcheck; run on its own, its
// tests are skipped.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "support/database_fixture.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::Engine;

// 250 names of 2 to 14 characters, more than two steps of the table, so that short
// names lie beside longer ones and the table grows twice.
std::vector<std::string> names() {
  std::vector<std::string> out;
  for (int i = 0; i < 250; ++i) {
    std::string name = "N" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 8), 'X');
    if (i % 25 == 0) name = "LONGNAME" + std::to_string(100000 + i);  // 14 characters
    out.push_back(name);
  }
  return out;
}

// The offset from KW_array of the first byte of its KW_num_alloc slots that memcheck
// holds undefined; -1 when every byte is defined.
long first_undefined_byte() {
  const auto size = static_cast<std::size_t>(KW_num_alloc) * sizeof(KW_ENTRY);
  const auto at = VALGRIND_CHECK_MEM_IS_DEFINED(KW_array, size);
  if (at == 0) return -1;
  return static_cast<long>(reinterpret_cast<const char *>(at) - reinterpret_cast<const char *>(KW_array));
}

// Looks every name up, with a miss one character longer and one that differs in its
// last character; reads a values file of three frames over the names of up to eight
// characters; sets qualities; writes the layout `header` (when given) as a primary
// header and as a binary table into a FITS file in memory. Returns the errors
// memcheck counted meanwhile.
unsigned errors_of_lookups_and_writers(const std::vector<std::string> &names, const char *header) {
  const unsigned before = VALGRIND_COUNT_ERRORS;
  for (const std::string &name : names) {
    EXPECT_GE(KW_access_kw(name.c_str()), 1) << name;
    EXPECT_EQ(KW_access_kw((name + "A").c_str()), -1) << name;
    EXPECT_EQ(KW_access_kw((name.substr(0, name.size() - 1) + "~").c_str()), -1) << name;
  }
  std::string values;
  for (int frame = 1; frame <= 3; ++frame) {
    values += "CAM exposure 1, frame " + std::to_string(frame) + "\n";
    for (const std::string &name : names) {
      if (name.size() > 8) continue;
      char card[81];
      std::snprintf(card, sizeof card, "%-8s= v%d / comment of %s\n", name.c_str(), frame, name.c_str());
      values += card;
    }
    values += "NX      = not in the table / a miss\n";
  }
  FILE *fp = fmemopen(values.data(), values.size(), "r");
  EXPECT_NE(fp, nullptr);
  if (fp != nullptr) {
    EXPECT_EQ(KW_load_keyword_values(fp), 3);
    std::fclose(fp);
  }
  for (int i = 1; i < KW_num_keywords; i += 7) KW_set_quality(i, 2, 3);
  if (header != nullptr) {
    FITS_ID fits = 0;
    EXPECT_EQ(FITS_create_memory(&fits), 1);
    EXPECT_EQ(KW_write_keywords(fits, header, 1), 1);
    EXPECT_EQ(FITS_new_table(fits), 1);
    EXPECT_EQ(KW_tform_keywords(fits, header), 1);
    for (int group = 0; group < 3; ++group) EXPECT_EQ(KW_tform_row(fits, group, header), 1);
    FITS_abandon(fits);
  }
  return VALGRIND_COUNT_ERRORS - before;
}

void skip_unless_memcheck() {
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "runs under valgrind memcheck only (CTest runs it so)";
}

class DefinedTable : public kwtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    skip_unless_memcheck();
    MSGRPT_set_level("W");  // the lookups' debug messages are made but not kept
  }
  kwtest::TempDir dir;
};

// The text route: KW_init_empty's slots and the two steps the definitions loader adds.
TEST_F(DefinedTable, TextRouteLoadsDefineEverySlot) {
  std::vector<kwtest::Definition> defs;
  for (const std::string &name : names()) defs.push_back({"CAM", "G1", "1", name, "C20", "N", "none", "a keyword"});
  const std::string defs_names =
      kwtest::write_names(dir, "defs.nam", "defs.txt", kwtest::definitions_file(defs), kwtest::definition_columns());
  const std::string layout_names = kwtest::write_names(
      dir, "layouts.nam", "layouts.txt", kwtest::layout_line("CAM", "HDR", "CAM", "G1"), kwtest::layout_columns());
  ASSERT_EQ(KW_load_kw_names(defs_names.c_str(), "CAM", nullptr), 1);
  ASSERT_EQ(KW_load_headers(layout_names.c_str(), "CAM"), 1);
  ASSERT_EQ(KW_num_alloc, 300);
  EXPECT_EQ(first_undefined_byte(), -1);
  EXPECT_EQ(errors_of_lookups_and_writers(names(), "HDR"), 0u);
}

// Temporary keywords added past the slots KW_init_empty made, and entries a caller
// writes itself into slots the table has to spare.
TEST_F(DefinedTable, AddedAndCallerWrittenEntriesAreDefined) {
  KW_init_empty();
  std::vector<std::string> temporaries;
  for (int i = 0; i < 150; ++i) temporaries.push_back("t_" + std::to_string(i));
  for (const std::string &name : temporaries) KW_add_kw(name.c_str(), -2, 0);
  ASSERT_EQ(KW_num_alloc, 200);
  for (const char *name : {"t_a", "t_bcdefghij"}) {  // as a caller that adds a keyword itself
    KW_ENTRY &entry = KW_array[KW_num_keywords++];
    std::strcpy(entry.keyword, name);
    entry.default_val[0] = '\0';
    entry.group_vals = nullptr;
    temporaries.push_back(name);
  }
  EXPECT_EQ(first_undefined_byte(), -1);
  const unsigned before = VALGRIND_COUNT_ERRORS;
  for (const std::string &name : temporaries) EXPECT_GE(KW_access_kw(name.c_str()), 1) << name;
  EXPECT_EQ(KW_access_kw("t_x"), -1);
  EXPECT_EQ(KW_access_kw("NOTHERE"), -1);
  EXPECT_EQ(VALGRIND_COUNT_ERRORS - before, 0u);
}

// The database route: the table KW_load_cgg1 makes and the steps it adds.
class DefinedDatabaseTable : public kwtest::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    skip_unless_memcheck();
    MSGRPT_set_level("W");
  }
};

TEST_P(DefinedDatabaseTable, DatabaseRouteLoadsDefineEverySlot) {
  int order = 0;
  for (const std::string &name : names()) add_keyword("CAM", "G1", ++order, name, "C20", "none", "a keyword");
  add_order("CAM", "HDR", 1, "CAM", "G1");
  ASSERT_EQ(KW_load_cgg1(1, "CAM"), 1);
  ASSERT_EQ(KW_load_cgg4("CAM"), 1);
  ASSERT_EQ(KW_num_alloc, 300);
  EXPECT_EQ(first_undefined_byte(), -1);
  EXPECT_EQ(errors_of_lookups_and_writers(names(), "HDR"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, DefinedDatabaseTable, ::testing::Values(Engine::sqlite), kwtest::engine_label);

}  // namespace
