// The plan of a product: its layouts by name, what the writers make of them, and which
// header holds which layout and group number.
#include "product/plan.h"

#include <memory>
#include <new>

#include "internal/internal.h"

// With 2 extension layouts, 3 frames and a table there are 8 headers: 0 is the primary, 1 to 6 are
// images and 7 is the table. Header 4 gives frame (4 - 1) / 2 + 1 = 2 and extension index 3 % 2 =
// 1. The division is reached only when there are extensions, since otherwise `images` is 0.
bool KW_PLAN_STR::place(long frames, long n, KW_PLACE &out) const {
  if (frames < 1 || n < 0 || n >= headers(frames)) return false;
  const long images = frames * static_cast<long>(extensions.size());
  if (n == 0) {
    // The name points into the plan's own string, so a place must not outlive its plan.
    out = {KW_PLACE_PRIMARY, primary.c_str(), 0, 0};
  } else if (n <= images) {
    const long frame = (n - 1) / static_cast<long>(extensions.size()) + 1;
    out = {KW_PLACE_IMAGE, extensions[extension_of(n)].c_str(), static_cast<int>(frame - 1), static_cast<int>(frame)};
  } else {
    out = {KW_PLACE_TABLE, table.c_str(), -1, 0};
  }
  return true;
}

namespace {

// The layout named `name`, or null after KW_find_header's report.
const KW_HEADERS *layout_of(const std::string &name) { return KW_find_header(name.c_str()); }

KW_PLAN *plan_new(const char *primary, const char *const *extensions, int count, const char *table, int flags) {
  auto plan = std::make_unique<KW_PLAN_STR>();
  plan->flags = flags & (KW_PLAN_EXTVER | KW_PLAN_CHECKSUM);
  plan->primary = primary != nullptr ? primary : "";
  plan->table = table != nullptr ? table : "";
  // A null entry stays as an empty name and is looked up like the others, whereas an empty primary
  // or table name is skipped.
  for (int i = 0; extensions != nullptr && i < count; ++i) plan->extensions.emplace_back(extensions[i] ? extensions[i] : "");
  // A miss does not end the search, so each missing layout gets its own report from one call.
  bool found = true;
  if (!plan->primary.empty()) {
    if (const KW_HEADERS *h = layout_of(plan->primary)) {
      plan->primary_layout = kw::checks::expect(*h);
    } else {
      found = false;
    }
  }
  for (const std::string &name : plan->extensions) {
    if (const KW_HEADERS *h = layout_of(name)) {
      // Pushed in the order of `extensions`, so one index serves both vectors; a miss would shift
      // them, but then the plan is dropped.
      plan->extension_layouts.push_back(kw::checks::expect(*h));
    } else {
      found = false;
    }
  }
  if (!plan->table.empty()) {
    if (const KW_HEADERS *h = layout_of(plan->table)) {
      plan->table_layout = kw::checks::expect(*h);
    } else {
      found = false;
    }
  }
  // Ownership passes to the caller, who ends it with KW_plan_free; until here a miss or an
  // exception frees the plan.
  return found ? plan.release() : nullptr;
}

}  // namespace

extern "C" {

KW_PLAN *KW_plan_new(const char *primary, const char *const *extensions, int count, const char *table) {
  return kw::guard(static_cast<KW_PLAN *>(nullptr), [&] { return plan_new(primary, extensions, count, table, 0); });
}

KW_PLAN *KW_plan_new_flags(const char *primary, const char *const *extensions, int count, const char *table,
                           int flags) {
  return kw::guard(static_cast<KW_PLAN *>(nullptr),
                   [&] { return plan_new(primary, extensions, count, table, flags); });
}

int KW_plan_flags(const KW_PLAN *plan) { return plan != nullptr ? plan->flags : 0; }

void KW_plan_free(KW_PLAN *plan) { delete plan; }

int KW_plan_headers(const KW_PLAN *plan, int frames) {
  if (plan == nullptr || frames < 1 || frames > KW_MAX_GROUPS) return -1;
  return static_cast<int>(plan->headers(frames));
}

int KW_plan_place(const KW_PLAN *plan, int frames, int header, KW_PLACE *place) {
  // Frames below 1 are left to place(), which refuses them.
  if (plan == nullptr || place == nullptr || frames > KW_MAX_GROUPS) return -1;
  return plan->place(frames, header, *place) ? 1 : -1;
}

}  // extern "C"
