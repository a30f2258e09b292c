// Definitions and header layouts: appending entries, finding headers, the dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "support/store_fixture.h"

namespace {

using kwtest::StoreTest;

// Drives the ordered header list through KW_save_order and checks what KW_get_header,
// KW_find_header and the two dump functions then give back. Each test starts with a table of AAA
// at index 1 and BBB at index 2, behind the blank entry 0. A test first appends definitions to the
// global list at KW_first_info, then passes them to KW_save_order with a header text and a running
// count, where count 0 begins a new load. The dumps are checked through the messages caught in the
// sink.
class LayoutsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    make_table({"AAA", "BBB"});
  }

  // Appends a definition to the definition list, as a loader does.
  KW_INFO *define(const char *keyword, const char *instrument = "", const char *group = "") {
    // Zeroed memory leaves next null, which ends the list, and any field not set below at 0. The
    // entry is linked into the global list, and the store's release frees it, so tests must not
    // free it themselves.
    auto *info = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
    kw::copy_field(info->keyword, keyword);
    kw::copy_field(info->instrument, instrument);
    kw::copy_field(info->group, group);
    kw::copy_field(info->default_val, "dflt");
    kw::copy_field(info->comment, "a comment");
    info->datatype = -3;
    // Walking by the address of the link lets an empty list and a filled one take the same path:
    // with no entries, link still points at KW_first_info itself.
    KW_INFO **link = &KW_first_info;
    while (*link != nullptr) link = &(*link)->next;
    *link = info;
    return info;
  }

  static std::vector<std::string> header_names() {
    std::vector<std::string> names;
    for (const KW_HEADERS *h = KW_get_header(); h != nullptr; h = h->next) names.push_back(h->header_name);
    return names;
  }

  static int entries(const KW_HEADERS *h) {
    int n = 0;
    for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) ++n;
    return n;
  }
};

// A header is continued only while its text repeats without a break, so A, A, B, A gives three
// headers with 2, 1 and 1 entries. ZZZ is in no table entry, yet its save still returns 1 and the
// entry is kept with index -1. With two headers named A, the search returns the earlier one.
TEST_F(LayoutsTest, ConsecutiveTextsMakeOneHeaderAndReturnsMakeAnother) {
  KW_INFO *a = define("AAA");
  KW_INFO *b = define("BBB");
  KW_INFO *missing = define("ZZZ");
  const char *texts[] = {"A", "A", "B", "A"};
  KW_INFO *infos[] = {a, b, missing, a};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(KW_save_order(texts[i], i, infos[i]), 1);

  EXPECT_EQ(header_names(), (std::vector<std::string>{"A", "B", "A"}));
  const KW_HEADERS *first = KW_get_header();
  EXPECT_EQ(entries(first), 2);
  EXPECT_EQ(entries(first->next), 1);
  EXPECT_EQ(entries(first->next->next), 1);
  EXPECT_EQ(first->hdr_type, 0);
  EXPECT_EQ(first->first_keyword->keyword_index, 1);
  EXPECT_EQ(first->first_keyword->next->keyword_index, 2);
  EXPECT_EQ(first->first_keyword->kw_info, a);
  EXPECT_EQ(first->next->first_keyword->keyword_index, -1);
  EXPECT_EQ(KW_find_header("A"), first);
  EXPECT_EQ(KW_find_header("B"), first->next);
}

// The two texts differ only in character 41, so the second adds an entry to the first header,
// which keeps the name it was created with.
TEST_F(LayoutsTest, TextsAgreeingInFortyCharactersContinueTheHeader) {
  KW_INFO *a = define("AAA");
  std::string base(40, 'h');
  KW_save_order((base + "x").c_str(), 0, a);
  KW_save_order((base + "y").c_str(), 1, a);
  EXPECT_EQ(header_names(), (std::vector<std::string>{base + "x"}));
  EXPECT_EQ(entries(KW_get_header()), 2);
}

TEST_F(LayoutsTest, HeaderTextIsCutToFortyEightCharacters) {
  std::string long_text(60, 'L');
  KW_save_order(long_text.c_str(), 0, define("AAA"));
  EXPECT_EQ(header_names(), (std::vector<std::string>{std::string(48, 'L')}));
}

TEST_F(LayoutsTest, CountZeroStartsNewListAndReleasesTheOldOne) {
  KW_INFO *a = define("AAA");
  KW_save_order("A", 0, a);
  KW_save_order("B", 1, a);
  // Had the old list survived, this B would have continued its last header and given two entries;
  // one header with one entry shows that the list was started afresh.
  KW_save_order("B", 0, a);  // a new load that begins with the text the last one ended with
  EXPECT_EQ(header_names(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(entries(KW_get_header()), 1);
  EXPECT_EQ(KW_get_first_info(), a);  // definitions belong to the definition list
}

TEST_F(LayoutsTest, SaveWithoutAStartedLoadAppendsAHeader) {
  KW_INFO *a = define("AAA");
  KW_save_order("A", 0, a);
  // This releases the definitions and the table along with the headers, so both are made again
  // below and the pointer a must not be used any more.
  KW_free();
  make_table({"AAA"});
  KW_INFO *b = define("AAA");
  // The count is not 0 and the text equals the last one saved before the release, but with no
  // header left to continue, a new one must still be made.
  KW_save_order("A", 5, b);
  EXPECT_EQ(header_names(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(entries(KW_get_header()), 1);
}

// The search is case-sensitive, and the message quotes even a 300-character name uncut, although
// stored header names end at 48 characters.
TEST_F(LayoutsTest, UnknownHeaderIsReportedWhole) {
  KW_save_order("Primary", 0, define("AAA"));
  EXPECT_EQ(KW_find_header("primary"), nullptr);
  EXPECT_TRUE(sink.has_exact('E', "Unknown header id = primary"));
  std::string long_name(300, 'n');
  EXPECT_EQ(KW_find_header(long_name.c_str()), nullptr);
  EXPECT_TRUE(sink.has_exact('E', "Unknown header id = " + long_name));
}

// Instrument and group lines appear only where they change from the entry before, so IN1 is
// printed once and G2 only ahead of ZZZ. AAA alone has a record to print, that of group 3; the
// blank keyword resolves to entry 0, and ZZZ prints index -1 with an empty default.
TEST_F(LayoutsTest, DumpValuesPrintsLayoutsWithTableValues) {
  KW_INFO *a = define("AAA", "IN1", "G1");
  KW_INFO *blank = define(" ", "IN1", "G1");
  KW_INFO *missing = define("ZZZ", "IN1", "G2");
  KW_save_order("H", 0, a);
  KW_save_order("H", 1, blank);
  KW_save_order("H", 2, missing);
  KW_set_value(1, 3, "v3");
  KW_set_raw(1, 3, 5);
  KW_set_quality(1, 3, 1);
  // The comparison below covers the complete list of 'D' messages in order, so those reported
  // during the setup must go first.
  sink.clear();
  KW_dump_values();
  std::vector<std::string> expected = {
      "KW_dump_values:\n", "\n\nheader name: H\n", "hdr_type   : 0\n",
      "   instrument: IN1\n", "   group: G1\n",
      "      ---------------------------\n", "      keyword     : AAA\n", "      (default)   : dflt\n",
      "      keyword_index: 1\n", "      -  -  -  -  -  -  -  -  -  \n", "      KW_default  : d_AAA\n",
      "        group_num: 3\n", "          value    : v3\n", "          quality  : 1\n", "          raw_value: 5\n",
      "      ---------------------------\n", "      keyword     :  \n", "      (default)   : dflt\n",
      "      keyword_index: 0\n", "      -  -  -  -  -  -  -  -  -  \n", "      KW_default  :  \n",
      "   group: G2\n",
      "      ---------------------------\n", "      keyword     : ZZZ\n", "      (default)   : dflt\n",
      "      keyword_index: -1\n", "      -  -  -  -  -  -  -  -  -  \n", "      KW_default  : \n",
  };
  EXPECT_EQ(sink.texts('D'), expected);
}

// Empty instrument and group texts print no line of their own, and this dump shows the
// definition's fields without looking at table values.
TEST_F(LayoutsTest, DumpDefinitionsWithoutInstrumentOrGroupLines) {
  KW_INFO *a = define("AAA");
  a->datatype = 18;
  a->optional = 1;
  KW_save_order("H", 0, a);
  sink.clear();
  KW_dump_definitions();
  std::vector<std::string> expected = {
      "KW_dump_definitions:\n", "\n\nheader name: H\n", "hdr_type   : 0\n",
      "      keyword     : AAA\n", "         default_val : dflt\n", "         comment     : a comment\n",
      "         datatype    : 18\n", "         optional    : 1\n",
  };
  EXPECT_EQ(sink.texts('D'), expected);
}

}  // namespace
