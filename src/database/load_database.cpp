// KW_load_database: the database route's keyword list and layouts in one load that is
// all or nothing, refusing an instrument cgg1_keyword has no row of.
#include <algorithm>
#include <string>
#include <vector>

#include "database/rows.h"
#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "store/aside.h"
#include "store/store.h"

namespace {

int load_database(const char *const *instruments, int count) {
  // As KW_load_cgg1 takes them: of the first KW_MAX_INSTRUMENTS entries at most.
  const std::vector<std::string> names = kw::store::instrument_names(instruments, std::min(count, KW_MAX_INSTRUMENTS));
  const std::string database = kw::database::database_name();
  if (count <= KW_MAX_INSTRUMENTS) {
    std::vector<std::string> held;
    if (!kw::database::held_instruments("KW_load_database", KW_DB_KEYWORD_ROWS, held)) {
      kw::report_step_failure("Cannot read the instruments of cgg1_keyword of database " + database);
      return -1;
    }
    std::vector<std::string> missing;
    for (const std::string &name : names)
      if (std::find(held.begin(), held.end(), name) == held.end()) missing.push_back(name);
    if (!missing.empty()) {
      kw::report_instruments_missing(missing, "cgg1_keyword of database " + database, held);
      return -1;
    }
  }
  kw::store::StoreAside before;
  if (KW_load_cgg1_list(instruments, count) != 1) {
    kw::report_step_failure("Cannot load the keyword list from database " + database);
    return -1;
  }
  const std::string first = names.empty() ? "" : names.front();
  if (KW_load_cgg4(first.c_str()) != 1) {
    kw::report_step_failure("Cannot load the header layouts of " + first + " from database " + database);
    return -1;
  }
  before.drop();
  return 1;
}

}  // namespace

extern "C" int KW_load_database(const char *const *instruments, int count) {
  return kw::Call::run("KW_load_database", -1, [](int r) { return r != 1; },
                       [&] { return load_database(instruments, count); });
}
