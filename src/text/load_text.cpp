// KW_load_text: the text route's definitions and layouts in one load that is all or
// nothing, refusing an instrument the definitions file has no line of.
#include <string>
#include <vector>

#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/aside.h"
#include "text/definitions.h"
#include "text/fixed_columns.h"

namespace {

// Definitions go in first because KW_load_headers matches each layout line against the
// KW_first_info list they fill.
int load_text(const char *definitions, const char *layouts, const char *const *instruments, int count) {
  const char *defs = definitions != nullptr ? definitions : "(null)";
  // Each early return below skips drop(), which leaves the earlier store in force.
  kw::store::StoreAside before;
  std::vector<std::string> names;
  std::vector<bool> found;
  if (kw::text::load_definitions(definitions, instruments, count, &names, &found) != 1) {
    kw::report_step_failure(std::string("Cannot load keyword definitions through ") + defs);
    return -1;
  }
  std::vector<std::string> missing;
  // `found` runs parallel to `names`; the whole list is gathered so that one report covers each
  // absent instrument.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!found[i]) missing.push_back(names[i]);
  if (!missing.empty()) {
    std::vector<std::string> held;
    // Reads the definitions file again, on this failure path only, to tell the caller which
    // instruments it does hold.
    if (!kw::text::held_instruments(definitions, held)) return -1;
    kw::report_instruments_missing(missing, std::string("the definitions file of ") + defs, held);
    return -1;
  }
  if (layouts != nullptr && layouts[0] != '\0') {
    // Only the first name selects layout lines: given two instruments, the second one's layouts
    // are not loaded.
    const char *first = names.empty() ? "" : names.front().c_str();
    if (KW_load_headers(layouts, first) != 1) {
      kw::report_step_failure(std::string("Cannot load header layouts through ") + layouts);
      return -1;
    }
  }
  // Reached only when both loads succeeded, so the new store stays.
  before.drop();
  return 1;
}

}  // namespace

extern "C" int KW_load_text(const char *definitions, const char *layouts, const char *const *instruments, int count) {
  return kw::Call::run("KW_load_text", -1, [](int r) { return r != 1; },
                       [&] { return load_text(definitions, layouts, instruments, count); });
}
