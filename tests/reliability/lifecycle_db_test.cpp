// The database route loads, reloads and releases the store without leaving memory
// behind, also when a load fails.
#include <gtest/gtest.h>

#include <string>

#include "kw_public.h"
#include "reliability/heap_check.h"
#include "support/database_fixture.h"

namespace {

using kwtest::Engine;

class DatabaseLifecycle : public kwtest::DatabaseTest {};

TEST_P(DatabaseLifecycle, DatabaseRouteReleasesEverything) {
  add_keyword("ACS", "PRI", 1, "SIMPLE", "L", "T", "conforms", "C");
  add_keyword("ACS", "PRI", 2, "OBJECT", "C18", "none", "target");
  add_keyword("ACS", "SCI", 1, "EXPTIME", "R4", "0.0", "exposure / time", "N");
  add_keyword("WFC", "SCI", 1, "TITLE", "COM", "", "text / of a comment line", "N");
  add_order("ACS", "PRIMARY", 1, "ACS", "PRI");
  add_order("ACS", "SCI", 1, "ACS", "SCI");
  add_order("ACS", "SCI", 2, "WFC", "SCI");
  auto cycle = [&] {
    ASSERT_EQ(KW_load_cgg1(2, "ACS", "WFC"), 1);
    ASSERT_EQ(KW_load_cgg4("ACS"), 1);
    char value[KW_VALUE_SIZE] = "NGC 1275";
    KW_set_value_safe("OBJECT", 0, value);
    ASSERT_EQ(KW_load_cgg1(1, "ACS"), 1);  // over the loaded table, its values included
    ASSERT_EQ(KW_load_cgg4("ACS"), 1);     // over the loaded lists
    EXPECT_EQ(KW_load_cgg4("XYZ"), -1);    // no rows: the lists stay
    EXPECT_EQ(KW_load_cgg1(1, "XYZ"), -1);  // no rows: the table stays
    KW_free();
    EXPECT_EQ(KW_load_cgg1(1, "XYZ"), -1);  // no rows and no table before
    KW_free();
    sink.clear();
  };
  EXPECT_EQ(kwtest::cycle_leaks(cycle), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseLifecycle, ::testing::Values(Engine::sqlite), kwtest::engine_label);

}  // namespace
