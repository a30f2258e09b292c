// The keyword table: creation, adding, lookup by name, value records and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "support/store_fixture.h"

namespace {

using kwtest::StoreTest;

class TableTest : public StoreTest {};

TEST_F(TableTest, InitEmptyMakesTableWithBlankEntry) {
  KW_init_empty();
  EXPECT_EQ(KW_num_alloc, 100);
  EXPECT_EQ(KW_num_keywords, 1);
  EXPECT_STREQ(KW_array[0].keyword, " ");
  EXPECT_STREQ(KW_array[0].default_val, " ");
  EXPECT_EQ(KW_array[0].group_vals, nullptr);
  EXPECT_EQ(KW_get_num(), 1);
}

TEST_F(TableTest, InitEmptyReleasesEarlierStoreAndInitBlankKeepsUsedTable) {
  make_table({"AAA", "BBB"});
  KW_set_value(1, 0, "v");
  KW_init_blank();
  EXPECT_EQ(KW_num_keywords, 3);
  EXPECT_STREQ(KW_array[1].keyword, "AAA");

  KW_init_empty();
  EXPECT_EQ(KW_num_keywords, 1);
  EXPECT_EQ(KW_access_kw("AAA"), -1);
}

TEST_F(TableTest, AddingTheHundredFirstEntryGrowsTheTable) {
  KW_init_empty();
  for (int i = 1; i < 100; ++i) KW_add_kw(("t_" + std::to_string(i)).c_str(), -2, 0);
  EXPECT_EQ(KW_num_keywords, 100);
  EXPECT_FALSE(sink.has('D', "reallocating"));

  KW_add_kw("t_last", -2, 0);
  EXPECT_TRUE(sink.has_exact('D', "reallocating  100")) << sink.dump();
  EXPECT_EQ(KW_num_alloc, 200);
  EXPECT_EQ(KW_num_keywords, 101);
  EXPECT_STREQ(KW_array[0].keyword, " ");
  EXPECT_STREQ(KW_array[50].keyword, "t_50");
  EXPECT_STREQ(KW_array[100].keyword, "t_last");
}

TEST_F(TableTest, AddedKeywordHasEmptyDefaultAndOneEmptyRecord) {
  KW_init_empty();
  KW_add_kw("t_x", -2, 0);
  const KW_ENTRY &e = KW_array[1];
  EXPECT_STREQ(e.keyword, "t_x");
  EXPECT_STREQ(e.default_val, "");
  ASSERT_NE(e.group_vals, nullptr);
  EXPECT_EQ(e.group_vals->group_number, 0);
  EXPECT_STREQ(e.group_vals->value_string, "");
  EXPECT_EQ(e.group_vals->quality, 0);
  EXPECT_EQ(e.group_vals->raw_value, 0);
  EXPECT_EQ(e.group_vals->next, nullptr);
}

TEST_F(TableTest, AddedNameIsCutToFourteenCharacters) {
  KW_init_empty();
  KW_add_kw("t_abcdefghijklmnopq", -2, 7);
  EXPECT_STREQ(KW_array[1].keyword, "t_abcdefghijkl");
  EXPECT_EQ(KW_array[1].group_vals->group_number, 7);
}

TEST_F(TableTest, LookupReportsEveryProbeAndTheFind) {
  make_table({"AAA", "BBB", "CCC"});
  sink.clear();
  EXPECT_EQ(KW_access_kw("CCC"), 3);
  std::vector<std::string> expected = {
      "KW_access_kw: compare keyword CCC to keyword AAA in KW_array[1] ",
      "KW_access_kw: compare keyword CCC to keyword BBB in KW_array[2] ",
      "KW_access_kw: compare keyword CCC to keyword CCC in KW_array[3] ",
      "KW_access_kw: found keyword CCC in KW_array[3] ",
  };
  EXPECT_EQ(sink.texts('D'), expected);
  EXPECT_EQ(KW_access_kw(" "), 0);
}

TEST_F(TableTest, LookupOfMissingAndTemporaryNames) {
  make_table({"AAA", "BBB"});
  KW_add_kw("t_b", -2, 0);
  KW_add_kw("t_a", -2, 0);
  EXPECT_EQ(KW_access_kw("t_b"), 3);
  EXPECT_EQ(KW_access_kw("t_a"), 4);

  sink.clear();
  EXPECT_EQ(KW_access_kw("t_c"), -1);
  EXPECT_TRUE(sink.has_exact('D', "KW_access_kw: t_c is not a valid keyword (two) ")) << sink.dump();

  sink.clear();
  EXPECT_EQ(KW_access_kw("ZZZ"), -1);
  EXPECT_TRUE(sink.has_exact('D', "KW_access_kw: ZZZ is not a valid keyword (one) ")) << sink.dump();
}

// Names of every length from 0 to 14 characters, that share their first bytes with
// their neighbours, end at or past the eighth byte or go on with bytes above 0x7f: the
// lookup orders them as strcmp does. Each name looked for is followed by other bytes
// after its NUL, which must decide nothing.
TEST_F(TableTest, LookupOrdersNamesOfEveryLengthAsStrcmp) {
  std::vector<std::string> names = {"A",        "AB",        "ABCDEFG",   "ABCDEFGH",        "ABCDEFGH\x80",
                                    "ABCDEFGHI", "ABCDEFGHIJ", "ABCDEFGHIJKLMN", "ABCDEFGI", "ABCDEFGZZZZZZZ",
                                    "ABD",      "B\xff",     "DATE-OBS",  "EXPTIME",         "EXPTIMEX",
                                    "t_a"};
  std::sort(names.begin(), names.end());
  make_table(names);
  std::vector<std::string> lookups = names;
  for (const char *miss : {"", "AA", "ABCDEF", "ABCDEFGG", "ABCDEFGHH", "ABCDEFGHIJKLM", "ABCDEFGHIJKLMO",
                           "EXPTIM", "EXPTIMEY", "\xff", "ZZZZZZZZZZZZZZ"})
    lookups.emplace_back(miss);
  for (const std::string &name : lookups) {
    SCOPED_TRACE(name);
    int expected = -1;
    for (int i = 1; i < KW_num_keywords; ++i)
      if (std::strcmp(KW_array[i].keyword, name.c_str()) == 0) expected = i;
    std::string followed = name + '\0' + "ZZZZZZZZZZZZZZZZ";
    EXPECT_EQ(KW_access_kw(followed.c_str()), expected);
  }
}

TEST_F(TableTest, LookupOfTemporaryNameOnTableWithoutEntriesIsSilentMiss) {
  KW_init_empty();
  KW_num_keywords = 0;
  EXPECT_EQ(KW_access_kw("t_x"), -1);
  EXPECT_FALSE(sink.has('D', "(one)"));
  EXPECT_FALSE(sink.has('D', "(two)"));
}

TEST_F(TableTest, RecordsAreChainedInCreationOrder) {
  make_table({"AAA"});
  for (int g : {3, 1, 2}) KW_get_group(1, g);
  EXPECT_EQ(KW_get_group(1, 1)->group_number, 1);  // found, not created again
  const KW_GROUP_STRUCT *r = KW_array[1].group_vals;
  std::vector<int> order;
  for (; r != nullptr; r = r->next) order.push_back(r->group_number);
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

// Group numbers outside 0 to 399 (negative frames of a values file, KW_add_kw's
// group number) are records of the chain like any other, found again, never doubled.
TEST_F(TableTest, GroupNumbersOutsideTheValidRangeAreChainedAndFoundLikeOthers) {
  make_table({"AAA"});
  const int created[] = {3, -1, 1, -40000, 400, 2, 100000};
  std::vector<KW_GROUP_STRUCT *> records;
  for (int g : created) records.push_back(KW_get_group(1, g));
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(created[i]);
    ASSERT_NE(records[i], nullptr);
    EXPECT_EQ(records[i]->group_number, created[i]);
    EXPECT_EQ(KW_get_group(1, created[i]), records[i]);  // found, not created again
  }
  std::vector<int> order;
  for (const KW_GROUP_STRUCT *r = KW_array[1].group_vals; r != nullptr; r = r->next) order.push_back(r->group_number);
  EXPECT_EQ(order, (std::vector<int>(std::begin(created), std::end(created))));
  KW_set_value(1, -40000, "far");
  char value[KW_VALUE_SIZE];
  ASSERT_EQ(KW_get_value(1, -40000, value), 1);
  EXPECT_STREQ(value, "far");
  EXPECT_EQ(records[3]->value_string, std::string("far"));

  // A chain written directly, holding a negative number twice: the first record counts.
  auto *first = static_cast<KW_GROUP_STRUCT *>(std::calloc(1, sizeof(KW_GROUP_STRUCT)));
  auto *second = static_cast<KW_GROUP_STRUCT *>(std::calloc(1, sizeof(KW_GROUP_STRUCT)));
  first->group_number = second->group_number = -7;
  std::strcpy(first->value_string, "first");
  std::strcpy(second->value_string, "second");
  first->next = second;
  KW_reset_values();
  KW_array[1].group_vals = first;
  ASSERT_EQ(KW_get_value(1, -7, value), 1);
  EXPECT_STREQ(value, "first");
  EXPECT_EQ(KW_get_group(1, -7), first);
  // A record appended behind the store's back is found too.
  auto *third = static_cast<KW_GROUP_STRUCT *>(std::calloc(1, sizeof(KW_GROUP_STRUCT)));
  third->group_number = -8;
  std::strcpy(third->value_string, "third");
  second->next = third;
  ASSERT_EQ(KW_get_value(1, -8, value), 1);
  EXPECT_STREQ(value, "third");
  EXPECT_EQ(KW_get_group(1, -9)->group_number, -9);
  EXPECT_EQ(third->next->group_number, -9);
}

// The record lookups against a plain walk of the chains, over a store changed both
// through the setters and behind the store's back (records linked in after the tail,
// in front of the head, a chain replaced): every read finds the chain's first record
// of its number, or the default.
TEST_F(TableTest, RecordLookupsAreThoseOfAWalkOfTheChain) {
  make_table({"AAA", "BBB", "CCC"});
  std::mt19937 rng(24);
  auto walk = [](int index, int group) -> const KW_GROUP_STRUCT * {
    for (const KW_GROUP_STRUCT *r = KW_array[index].group_vals; r != nullptr; r = r->next)
      if (r->group_number == group) return r;
    return nullptr;
  };
  auto linked = [](int group, const char *text) {
    auto *r = static_cast<KW_GROUP_STRUCT *>(std::calloc(1, sizeof(KW_GROUP_STRUCT)));
    r->group_number = group;
    std::strcpy(r->value_string, text);
    r->raw_value = -group;
    return r;
  };
  for (int step = 0; step < 3000; ++step) {
    const int index = 1 + static_cast<int>(rng() % 3);
    const int group = static_cast<int>(rng() % 410) - 5;
    const std::string text = "v" + std::to_string(step);
    switch (rng() % 8) {
      case 0: {  // after the tail
        KW_GROUP_STRUCT **end = &KW_array[index].group_vals;
        while (*end != nullptr) end = &(*end)->next;
        *end = linked(group, text.c_str());
        break;
      }
      case 1: {  // in front of the head
        KW_GROUP_STRUCT *r = linked(group, text.c_str());
        r->next = KW_array[index].group_vals;
        KW_array[index].group_vals = r;
        break;
      }
      case 2:
        if (rng() % 20 == 0) KW_reset_values();
        break;
      default:
        KW_set_value(index, group, text.c_str());
        KW_set_raw(index, group, step);
        break;
    }
    for (int g : {group, group + 1, 0, 399}) {
      SCOPED_TRACE("step " + std::to_string(step) + ", index " + std::to_string(index) + ", group " +
                   std::to_string(g));
      const KW_GROUP_STRUCT *want = walk(index, g);
      char value[KW_VALUE_SIZE];
      KW_get_value(index, g, value);
      if (g <= 399) {
        ASSERT_STREQ(value, want != nullptr ? want->value_string : KW_array[index].default_val);
      }
      int raw = 12345;
      const int found = KW_get_raw(index, g, &raw);
      if (g <= 399 && want != nullptr) {
        ASSERT_EQ(found, 1);
        ASSERT_EQ(raw, want->raw_value);
      } else {
        ASSERT_EQ(found, -1);
      }
      if (want != nullptr) {
        ASSERT_EQ(KW_get_group(index, g), want);
      }
    }
  }
}

TEST_F(TableTest, GetGroupRefusesIndexesThatAreNotUsedEntries) {
  EXPECT_EQ(KW_get_group(0, 0), nullptr);  // no table
  make_table({"AAA"});
  EXPECT_EQ(KW_get_group(2, 0), nullptr);
  EXPECT_EQ(KW_get_group(-1, 0), nullptr);
  EXPECT_EQ(KW_array[1].group_vals, nullptr);
}

TEST_F(TableTest, ClearBlanksRecordsAndResetDropsThem) {
  make_table({"AAA"});
  KW_set_value(1, 1, "v");
  KW_set_raw(1, 1, 9);
  KW_set_quality(1, 1, 1);
  char value[KW_VALUE_SIZE];

  KW_clear();
  ASSERT_EQ(KW_get_value(1, 1, value), 1);
  EXPECT_STREQ(value, "");
  int raw = -5;
  EXPECT_EQ(KW_get_raw(1, 1, &raw), 1);
  EXPECT_EQ(raw, 0);

  KW_reset_values();
  EXPECT_EQ(KW_array[1].group_vals, nullptr);
  KW_get_value(1, 1, value);
  EXPECT_STREQ(value, "d_AAA");
}

TEST_F(TableTest, FreeWithoutTableReleasesListsAndKeepsCounts) {
  auto *info = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
  KW_first_info = info;
  KW_num_keywords = 3;
  KW_num_alloc = 7;
  KW_num_lines = 11;
  KW_free();
  EXPECT_EQ(KW_first_info, nullptr);
  EXPECT_EQ(KW_num_keywords, 3);
  EXPECT_EQ(KW_num_alloc, 7);
  EXPECT_EQ(KW_num_lines, 11);
  KW_num_keywords = 0;
  KW_num_alloc = 0;
}

TEST_F(TableTest, FreeReleasesEverythingButTheLineCount) {
  make_table({"AAA"});
  KW_set_value(1, 0, "v");
  KW_num_lines = 4;
  KW_free();
  EXPECT_EQ(KW_array, nullptr);
  EXPECT_EQ(KW_num_keywords, 0);
  EXPECT_EQ(KW_num_alloc, 0);
  EXPECT_EQ(KW_num_lines, 4);
}

// Loaders write entries directly and may put a new array in place without releasing
// the old one; records must then be found from the new entries only.
TEST_F(TableTest, RecordsFollowEntriesWrittenDirectly) {
  make_table({"AAA", "BBB"});
  for (int g = 0; g < 400; ++g) KW_set_value(1, g, std::to_string(g).c_str());
  char value[KW_VALUE_SIZE];
  KW_get_value(1, 399, value);
  EXPECT_STREQ(value, "399");

  KW_ENTRY *old = KW_array;
  KW_array = static_cast<KW_ENTRY *>(std::malloc(KW_TABLE_STEP * sizeof(KW_ENTRY)));
  std::memcpy(KW_array, old, 3 * sizeof(KW_ENTRY));
  KW_array[1].group_vals = nullptr;
  KW_get_value(1, 5, value);
  EXPECT_STREQ(value, "d_AAA");
  KW_set_value(1, 5, "new");
  KW_get_value(1, 5, value);
  EXPECT_STREQ(value, "new");
  EXPECT_EQ(KW_array[1].group_vals->next, nullptr);

  // The old chain goes back into the table, whose release frees it.
  KW_array[2].group_vals = old[1].group_vals;
  std::free(old);
}

// A caller may set a whole store aside, load and release another in the globals, and
// put the first back (as a load that must leave the store alone on failure does): the
// values of the store set aside stay valid through the other's release.
TEST_F(TableTest, ValuesOfAStoreSetAsideOutliveTheReleaseOfAnother) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("K" + std::to_string(1000 + i));
  make_table(names);
  for (int g = 0; g < KW_MAX_GROUPS; ++g)
    for (int i = 1; i <= 100; ++i) KW_set_value(i, g, ("a" + std::to_string(g * 1000 + i)).c_str());
  KW_ENTRY *array = KW_array;
  const int used = KW_num_keywords, slots = KW_num_alloc;
  KW_array = nullptr;
  KW_num_keywords = KW_num_alloc = 0;

  make_table({"OTHER"});
  for (int g = 0; g < KW_MAX_GROUPS; ++g) KW_set_value(1, g, "other");
  KW_free();

  KW_array = array;
  KW_num_keywords = used;
  KW_num_alloc = slots;
  char value[KW_VALUE_SIZE];
  for (int g = 0; g < KW_MAX_GROUPS; g += 7) {
    for (int i = 1; i <= 100; i += 9) {
      ASSERT_EQ(KW_get_value(i, g, value), 1);
      ASSERT_EQ(std::string(value), "a" + std::to_string(g * 1000 + i)) << i << " " << g;
    }
  }
}

TEST_F(TableTest, OutOfMemoryStopsTheProcess) {
  EXPECT_EXIT(
      {
        kw::fail_allocation_after(1);
        KW_init_empty();
      },
      ::testing::ExitedWithCode(1), "^QUEX: Out of memory\n$");
  EXPECT_EXIT(
      {
        make_table({"AAA"});
        kw::fail_allocation_after(1);
        KW_set_value(1, 0, "v");
      },
      ::testing::ExitedWithCode(1), "QUEX: Out of memory\n");
}

}  // namespace
