// Loading, reloading and releasing the store by every route leaves no memory behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "reliability/heap_check.h"
#include "support/store_fixture.h"
#include "text/text_files.h"

namespace {

using kwtest::cycle_leaks;

// A definition owned by the definition list, as the loaders make them.
KW_INFO *append_definition(KW_INFO **last, const char *name, int datatype, int optional) {
  auto *info = kw::new_record<KW_INFO>();
  kw::copy_field(info->keyword, name);
  kw::copy_field(info->comment, "a comment");
  kw::copy_field(info->default_val, "0");
  info->datatype = datatype;
  info->optional = optional;
  if (*last == nullptr) {
    KW_first_info = info;
  } else {
    (*last)->next = info;
  }
  *last = info;
  return info;
}

class Lifecycle : public kwtest::StoreTest {};

// The store's own functions: table, values in every group, temporary keywords,
// layouts replaced by a second layout load, blanking, dropping, reloading, freeing.
TEST_F(Lifecycle, StoreFunctionsReleaseEverything) {
  const std::vector<std::string> names = {"AAA", "BBB", "CCC", "END", "EXPTIME", "OBJECT"};
  auto cycle = [&] {
    for (int load = 0; load < 2; ++load) {  // KW_init_empty releases the first load
      KW_init_empty();
      for (const std::string &n : names) KW_add_kw(n.c_str(), 0, load);
      auto fill = [] {
        for (int i = 1; i < KW_num_keywords; ++i) {
          for (int g = 0; g < KW_MAX_GROUPS; g += 7) KW_set_value(i, g, "value");
          KW_set_raw(i, 3, 42);
          KW_set_quality(i, 3, 1);
        }
        char tmp[KW_VALUE_SIZE] = "temporary";
        KW_set_value_safe("t_extra", 5, tmp);  // appended after the sorted names
        KW_copy_group(0, 1);
      };
      fill();
      KW_clear();
      KW_set_double(1, 2, 1.5);
      KW_reset_values();
      fill();  // KW_free below releases value records of every entry

      KW_INFO *last = nullptr;
      for (int layout = 0; layout < 2; ++layout) {  // count 0 releases the first list
        int count = 0;
        for (const std::string &n : names) {
          KW_INFO *info = append_definition(&last, n.c_str(), -3, 0);
          KW_save_order(count < 3 ? "PRIMARY" : "SCI", count, info);
          ++count;
        }
      }
      ASSERT_NE(KW_find_header("SCI"), nullptr);
    }
    KW_free();
    EXPECT_EQ(KW_array, nullptr);
    EXPECT_EQ(KW_first_info, nullptr);
    EXPECT_EQ(KW_first_header, nullptr);
    sink.clear();
  };
  EXPECT_EQ(cycle_leaks(cycle), "");
}

// The text route: definitions, layouts and values loaded, loaded again over them,
// failed loads in between, then everything released.
TEST_F(Lifecycle, TextRouteReleasesEverything) {
  kwtest::TempDir dir;
  const std::string defs = kwtest::write_names(
      dir, "defs.nam", "defs.dat",
      kwtest::definitions_file({{"ACS", "PRI", "1", "SIMPLE", "L", "C", "T", "conforms to FITS"},
                                {"ACS", "PRI", "2", "OBJECT", "C18", "N", "none", "target"},
                                {"ACS", "SCI", "1", "EXPTIME", "R4", "N", "0.0", "exposure time"},
                                {"WFC", "SCI", "1", "EXPTIME", "R4", "N", "0.0", "exposure time"}}),
      kwtest::definition_columns());
  const std::string layout = kwtest::write_names(
      dir, "layout.nam", "layout.dat",
      kwtest::layout_line("ACS", "PRIMARY", "ACS", "PRI") + kwtest::layout_line("ACS", "SCI", "ACS", "SCI") +
          kwtest::layout_line("ACS", "SCI", "WFC", "SCI"),
      kwtest::layout_columns());
  const std::string values = dir.write(
      "values.txt",
      "Keywords, frame 1\nOBJECT  = 'NGC 1275'           / target\nEXPTIME =              12.5 / s 1fx\n"
      "Keywords, frame 3\nEXPTIME =              20.0 / s\nt_TEMP  = 1 / not in the table\n");
  auto load_values = [&] {
    FILE *fp = std::fopen(values.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(KW_load_keyword_values(fp), 3);
    std::fclose(fp);
  };
  auto cycle = [&] {
    ASSERT_EQ(KW_load_kw_names(defs.c_str(), "ACS", "WFC", nullptr), 1);
    ASSERT_EQ(KW_load_headers(layout.c_str(), "ACS"), 1);
    load_values();
    KW_clear();
    load_values();
    EXPECT_EQ(KW_load_kw_names((dir.path() + "/missing.nam").c_str(), "ACS", nullptr), -1);
    EXPECT_EQ(KW_load_headers((dir.path() + "/missing.nam").c_str(), "ACS"), -1);
    ASSERT_EQ(KW_load_kw_names(defs.c_str(), "ACS", nullptr), 1);  // over the loaded store
    ASSERT_EQ(KW_load_headers(layout.c_str(), "ACS"), 1);
    ASSERT_EQ(KW_load_headers(layout.c_str(), "ACS"), 1);  // over the loaded layouts
    load_values();
    KW_reset_values();
    load_values();
    KW_free();
    sink.clear();
  };
  EXPECT_EQ(cycle_leaks(cycle), "");
}

// Pointers hidden from LeakSanitizer's scan, so that the check below sees a real leak
// and the process still frees them before it ends.
std::vector<std::uintptr_t> g_hidden;
constexpr std::uintptr_t kMask = 0x5a5a5a5a5a5a5a5aULL;

TEST(HeapCheck, NoticesACycleThatLeaks) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{64}}) {
    std::string verdict = cycle_leaks([bytes] {
      void *p = std::malloc(bytes);
      g_hidden.push_back(reinterpret_cast<std::uintptr_t>(p) ^ kMask);
    });
    for (std::uintptr_t h : g_hidden) std::free(reinterpret_cast<void *>(h ^ kMask));
    g_hidden.clear();
    EXPECT_NE(verdict, "") << bytes << " bytes a cycle";
  }
}

// What moves the heap without leaking: a block that alternates between two sizes, and
// one that grows once and then stays.
TEST(HeapCheck, AcceptsMovesThatAreNoLeak) {
  if (kwtest::sanitized_build()) GTEST_SKIP() << "LeakSanitizer judges reachability, not the heap's size";
  void *block = std::malloc(16);
  int calls = 0;
  EXPECT_EQ(cycle_leaks([&] { block = std::realloc(block, ++calls % 2 ? 32 : 48); }), "");
  calls = 0;
  EXPECT_EQ(cycle_leaks([&] { block = std::realloc(block, ++calls < 5 ? 16 : 4096); }), "");
  std::free(block);
}

}  // namespace
