// Which definition the headers give a keyword and the value text its card gets: the
// first layout entry of the name, else its first definition; a fixed keyword's default.
#include <gtest/gtest.h>

#include <string>

#include "support/writer_fixture.h"

namespace {

class KeywordDefinitionTest : public kwtest::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    make_table({"EXPTIME", "GAIN", "INSTRUME", "LONELY", "t_x"});
  }

  // A definition in the definition list only, as a loader makes one that no layout uses.
  static KW_INFO *define(const char *keyword, int datatype, const char *default_val) {
    auto *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, keyword);
    kw::copy_field(info->default_val, default_val);
    info->datatype = datatype;
    KW_INFO **link = &KW_first_info;
    while (*link != nullptr) link = &(*link)->next;
    *link = info;
    return info;
  }

  static std::string header_value(const char *name, int group, const KW_INFO **info = nullptr) {
    char value[KW_VALUE_SIZE] = "unwritten";
    const int index = KW_header_value(name, group, value, info);
    return std::to_string(index) + ":" + value;
  }
};

TEST_F(KeywordDefinitionTest, TheFirstLayoutEntryOfANameElseItsFirstDefinition) {
  const KW_INFO *lonely = define("LONELY", KW_TYPE_INTEGER, "7");
  define("INSTRUME", 3, "SPC");  // another instrument's, before the layouts' own
  const KW_INFO *spc_exptime = define("EXPTIME", KW_TYPE_REAL8, "1.0");
  const KW_INFO *cam_instrume = add("PRIMARY", "INSTRUME", 3, KW_FIXED, "CAM")->kw_info;
  const KW_INFO *frame_exptime = add("FRAME", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "0.0")->kw_info;
  add("LOG", "EXPTIME", KW_TYPE_INTEGER);  // a later layout: not the headers' first

  EXPECT_EQ(KW_keyword_definition("INSTRUME"), cam_instrume);
  EXPECT_EQ(KW_keyword_definition("EXPTIME"), frame_exptime);
  EXPECT_NE(KW_keyword_definition("EXPTIME"), spc_exptime);
  EXPECT_EQ(KW_keyword_definition("LONELY"), lonely);
  EXPECT_EQ(KW_keyword_definition("NOSUCH"), nullptr);
  EXPECT_EQ(KW_keyword_definition("t_x"), nullptr);
  EXPECT_EQ(KW_keyword_definition(nullptr), nullptr);

  // A layout entry added later is seen at once.
  const KW_INFO *gain = add("EXTRA", "GAIN", KW_TYPE_REAL8, KW_FIXED, "1.5")->kw_info;
  EXPECT_EQ(KW_keyword_definition("GAIN"), gain);
  // The lists released: nothing is left to point at.
  KW_free();
  make_table({"GAIN"});
  EXPECT_EQ(KW_keyword_definition("GAIN"), nullptr);
}

TEST_F(KeywordDefinitionTest, TheValueTextACardGets) {
  add("PRIMARY", "GAIN", KW_TYPE_REAL8, KW_FIXED, "1.5");
  add("PRIMARY", "EXPTIME", KW_TYPE_REAL4, KW_REQUIRED, "0.0");
  set("GAIN", 2, "9.9");
  set("EXPTIME", 2, "30.0");
  const KW_INFO *info = nullptr;
  EXPECT_EQ(header_value("GAIN", 2, &info), "2:1.5") << "a fixed keyword's card holds its default";
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->optional, KW_FIXED);
  EXPECT_EQ(header_value("EXPTIME", 2), "1:30.0");
  EXPECT_EQ(header_value("EXPTIME", 3), "1:d_EXPTIME") << "the table's default for a group without a value";
  EXPECT_EQ(header_value("t_x", 0, &info), "5:d_t_x");
  EXPECT_EQ(info, nullptr) << "a temporary keyword has no definition";
  EXPECT_EQ(header_value("NOSUCH", 0, &info), "-1:");
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(header_value("EXPTIME", 400), "-1:");
  EXPECT_EQ(header_value("EXPTIME", -1), "-1:");
  EXPECT_EQ(KW_header_value("EXPTIME", 2, nullptr, nullptr), 1);
  EXPECT_FALSE(sink.has('E', "")) << sink.dump();
}

}  // namespace
