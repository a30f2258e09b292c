// The names of the rules, one table per range of codes. A code once given stays with
// its rule: add rows, never renumber or reuse one.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kw_public.h"

namespace {

// A pair is looked up in both directions by a plain linear search, from code to name and from name
// to code, so rows need no sorting and a table may have gaps: kSourceRules goes from 305 straight
// to 307. The table a row stands in does matter, because KW_rule_name picks one table by the range
// of the code and looks nowhere else.
struct Rule {
  int code;
  // Points at a string literal in every row, so the pointer KW_rule_name hands out stays valid for
  // the whole run and is not the caller's to free.
  const char *name;
};

// 100-199: values held against their definitions before they are written.
constexpr Rule kValueRules[] = {
    {101, "value-not-integer"},
    {102, "value-not-number"},
    {103, "value-not-finite"},
    {104, "value-not-logical"},
    {105, "string-cut-to-card"},
    {106, "string-over-width"},
    {107, "value-unprintable"},
    {108, "value-not-fits"},
    {109, "required-without-value"},
    {110, "fixed-default-blank"},
    {111, "name-cut-to-card"},
    {112, "keyword-not-in-table"},
    {113, "column-value-not-number"},
    {114, "column-value-partly-number"},
    {115, "column-name-repeated"},
    {116, "value-not-date"},
};

// 200-299: FITS headers and products held against their layouts.
constexpr Rule kFileRules[] = {
    {201, "keyword-missing"},
    {202, "fixed-value-differs"},
    {203, "no-value-indicator"},
    {204, "card-not-integer"},
    {205, "card-not-number"},
    {206, "card-not-logical"},
    {207, "card-string-not-asked"},
    {208, "card-not-string"},
    {209, "card-string-malformed"},
    {210, "card-string-over-width"},
    {211, "card-unprintable"},
    {212, "card-not-fits"},
    {213, "keyword-not-in-layout"},
    {214, "keyword-repeated"},
    {215, "keyword-out-of-order"},
    {216, "column-extra"},
    {217, "column-missing"},
    {218, "column-name-missing"},
    {219, "column-name-differs"},
    {220, "column-format-missing"},
    {221, "column-format-differs"},
    {222, "column-unit-missing"},
    {223, "column-unit-extra"},
    {224, "column-unit-differs"},
    {225, "headers-too-many"},
    {226, "headers-too-few"},
    {227, "header-not-table"},
    {228, "header-not-image"},
    {229, "table-rows"},
    {230, "file-unreadable"},
    {231, "file-not-fits"},
    {232, "file-truncated"},
    {233, "file-damaged"},
    {234, "checksum-differs"},
    {235, "datasum-differs"},
    {236, "extver-missing"},
    {237, "extver-differs"},
};

// 300-399: definitions and layouts, from files or the database.
constexpr Rule kSourceRules[] = {
    {301, "line-too-long"},          {302, "line-holds-nul"},      {303, "field-too-wide"},
    {304, "type-loads-as-integer"},  {305, "defaults-differ"},
    {307, "name-cut-by-card"},       {308, "layout-matches-nothing"}, {309, "keyword-not-in-table"},
    {310, "header-comes-back"},      {311, "table-columns-alike"},
};

// 400-499: values files.
constexpr Rule kValuesFileRules[] = {
    {401, "values-line-too-long"}, {402, "frame-without-number"}, {403, "frame-in-card"},
    {404, "card-not-parsed"},      {405, "card-too-short"},       {406, "unknown-keyword"},
    {407, "value-cut-at-30"},      {408, "value-in-fits-quotes"},
    {410, "raw-value-from-word"},
};

// N is deduced from the array, so one function serves tables of different lengths without a count
// kept beside them. A code in a table's range but without a row, such as 306, gives a null
// pointer.
template <std::size_t N>
const char *find(const Rule (&rules)[N], int code) {
  const Rule *r = std::find_if(std::begin(rules), std::end(rules), [code](const Rule &r) { return r.code == code; });
  return r != std::end(rules) ? r->name : nullptr;
}

}  // namespace

// The reverse of KW_rule_name. The code's range is not known here, so the tables are searched one
// after another and the first match wins: "keyword-not-in-table", which stands at both 112 and
// 309, gives 112. The comparison is exact, letter case included.
extern "C" int KW_rule_code(const char *name) {
  // A null name and an unknown one get the same answer, -1, which is no rule's code.
  if (name == nullptr) return -1;
  for (const Rule &r : kValueRules)
    if (r.name != nullptr && std::strcmp(r.name, name) == 0) return r.code;
  for (const Rule &r : kFileRules)
    if (r.name != nullptr && std::strcmp(r.name, name) == 0) return r.code;
  for (const Rule &r : kSourceRules)
    if (r.name != nullptr && std::strcmp(r.name, name) == 0) return r.code;
  for (const Rule &r : kValuesFileRules)
    if (r.name != nullptr && std::strcmp(r.name, name) == 0) return r.code;
  return -1;
}

extern "C" const char *KW_rule_name(int rule) {
  if (rule <= 0) return nullptr;
  // The bounds have to be tested in ascending order, since each test relies on the ones before it
  // having failed. The last table takes whatever is left, so a code beyond all the ranges is
  // searched there and gives a null pointer.
  if (rule < KW_RULES_FILES) return find(kValueRules, rule);
  if (rule < KW_RULES_SOURCES) return find(kFileRules, rule);
  if (rule < KW_RULES_VALUES_FILES) return find(kSourceRules, rule);
  return find(kValuesFileRules, rule);
}
