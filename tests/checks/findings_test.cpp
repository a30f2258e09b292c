// The list of findings: records in the order they were added, whose texts stay where
// they are while the list grows, and the rule names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/findings.h"
#include "kw_public.h"

namespace {

TEST(Findings, RecordsKeepTheirTextsWhileTheListGrows) {
  KW_FINDINGS *list = KW_findings_new();
  ASSERT_NE(list, nullptr);
  kw::checks::add(list, {101, 'E', 3, 2, 0, "", "FRAME", "SCI", "EXPTIME", "abc", "not a number"});
  const KW_FINDING *first = KW_findings_at(list, 0);
  ASSERT_NE(first, nullptr);
  const char *text = first->text;
  // Enough findings that a vector would have moved its elements many times over.
  for (int i = 0; i < 5000; ++i) kw::checks::add(list, {102, 'W', -1, i + 1, i, "f", "", "", "K", std::to_string(i), "t"});
  ASSERT_EQ(KW_findings_count(list), 5001);
  EXPECT_EQ(KW_findings_at(list, 0), first);
  EXPECT_EQ(first->text, text);
  EXPECT_STREQ(first->text, "not a number");
  EXPECT_EQ(first->rule, 101);
  EXPECT_STREQ(first->severity, "E");
  EXPECT_EQ(first->header, 3);
  EXPECT_EQ(first->frame, 2);
  EXPECT_STREQ(first->layout, "FRAME");
  EXPECT_STREQ(first->extname, "SCI");
  EXPECT_STREQ(first->source, "");  // a text that does not apply is empty, never null
  const KW_FINDING *last = KW_findings_at(list, 5000);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->value, "4999");
  EXPECT_EQ(last->line, 4999);
  EXPECT_EQ(KW_findings_at(list, 5001), nullptr);
  EXPECT_EQ(KW_findings_at(list, -1), nullptr);
  KW_findings_clear(list);
  EXPECT_EQ(KW_findings_count(list), 0);
  EXPECT_EQ(KW_findings_at(list, 0), nullptr);
  KW_findings_free(list);
  // Null lists are empty.
  EXPECT_EQ(KW_findings_count(nullptr), 0);
  EXPECT_EQ(KW_findings_at(nullptr, 0), nullptr);
  KW_findings_free(nullptr);
}

TEST(Findings, CodesThatNameNoRuleHaveNoName) {
  for (int code : {0, -1, 99, 199, 299, 399, 499, 500, 100000}) {
    EXPECT_EQ(KW_rule_name(code), nullptr) << code;
  }
}

}  // namespace
