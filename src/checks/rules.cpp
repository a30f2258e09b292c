// The names of the rules, one table per range of codes. A code once given stays with
// its rule: add rows, never renumber or reuse one.
#include <algorithm>
#include <iterator>

#include "kw_public.h"

namespace {

struct Rule {
  int code;
  const char *name;
};

// 100-199: values held against their definitions before they are written.
constexpr Rule kValueRules[] = {
    {0, nullptr},  // (no rule yet)
};

// 200-299: FITS headers and products held against their layouts.
constexpr Rule kFileRules[] = {
    {0, nullptr},  // (no rule yet)
};

// 300-399: definitions and layouts, from files or the database.
constexpr Rule kSourceRules[] = {
    {0, nullptr},  // (no rule yet)
};

// 400-499: values files.
constexpr Rule kValuesFileRules[] = {
    {0, nullptr},  // (no rule yet)
};

template <std::size_t N>
const char *find(const Rule (&rules)[N], int code) {
  const Rule *r = std::find_if(std::begin(rules), std::end(rules), [code](const Rule &r) { return r.code == code; });
  return r != std::end(rules) ? r->name : nullptr;
}

}  // namespace

extern "C" const char *KW_rule_name(int rule) {
  if (rule <= 0) return nullptr;
  if (rule < KW_RULES_FILES) return find(kValueRules, rule);
  if (rule < KW_RULES_SOURCES) return find(kFileRules, rule);
  if (rule < KW_RULES_VALUES_FILES) return find(kSourceRules, rule);
  return find(kValuesFileRules, rule);
}
