// Fuzz target for keyword values files: the whole input is the file, read into a
// table of a few keywords, after which every stored value is read back.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kw_public.h"
#include "support.h"

namespace {

// Sorted, as a loaded table is; "t_" names are found by the backward scan.
const char *const kNames[] = {"BITPIX", "DATE-OBS", "EXPTIME", "FILTER", "NAXIS", "OBJECT", "ROOTNAME", "t_TEMP"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  kwfuzz::quiet_messages();
  KW_init_empty();
  for (const char *name : kNames) KW_add_kw(name, 0, 0);

  FILE *fp = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
  if (fp == nullptr) {  // fmemopen refuses a size of 0
    KW_free();
    return 0;
  }
  int highest = KW_load_keyword_values(fp);
  std::fclose(fp);
  kwfuzz::check(highest >= 0 && highest <= KW_MAX_GROUPS, "highest frame out of 0..400");
  kwfuzz::check(KW_num_keywords == 1 + static_cast<int>(sizeof kNames / sizeof kNames[0]),
                "values file changed the table");

  char value[KW_VALUE_SIZE];
  for (int i = 1; i < KW_num_keywords; ++i) {
    for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next) {
      kwfuzz::check(std::strlen(r->value_string) < KW_VALUE_SIZE, "value not terminated");
      kwfuzz::check(r->quality == (r->value_string[0] != '\0' ? 1 : 0), "quality flag not that of the value");
      kwfuzz::check(r->group_number < KW_MAX_GROUPS, "group number above 399 stored");
      if (r->group_number >= 0) {
        kwfuzz::check(KW_get_value(i, r->group_number, value) == 1, "stored group not readable");
        kwfuzz::check(std::strcmp(value, r->value_string) == 0, "read value differs from record");
      }
    }
    int ngroups = KW_get_ngroups(i);
    kwfuzz::check(ngroups >= -1 && ngroups < KW_MAX_GROUPS, "group count out of range");
  }
  KW_free();
  return 0;
}
