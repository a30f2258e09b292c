// The keyword table: creation, adding, lookup, value records and release.
#include <gtest/gtest.h>

#include <cstring>

#include "kw_public.h"
#include "support/store_fixture.h"

namespace {

using kwtest::StoreTest;

class TableTest : public StoreTest {};

TEST_F(TableTest, InitEmptyMakesBlankEntry) {
  KW_init_empty();
  EXPECT_EQ(KW_num_alloc, 100);
  EXPECT_EQ(KW_num_keywords, 1);
  EXPECT_STREQ(KW_array[0].keyword, " ");
  EXPECT_STREQ(KW_array[0].default_val, " ");
  EXPECT_EQ(KW_array[0].group_vals, nullptr);
}

}  // namespace
