// Cost of a filtered-out debug message, and of a name lookup on a table of 2,000
// keywords with debug output off, beside the floors they are measured against.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"

namespace {

// Floor: formatting the lookup's probe message into a buffer, which a filtered
// message must not pay.
void BM_FormatProbeMessage(benchmark::State &state) {
  char buf[256];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "KW_access_kw: compare keyword %s to keyword %s in KW_array[%d] ", "EXPTIME",
                  "FILTER", i++);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_FormatProbeMessage);

void BM_FilteredDebugMessage(benchmark::State &state) {
  MSGRPT_set_level("I");
  int i = 0;
  for (auto _ : state) {
    MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: compare keyword %s to keyword %s in KW_array[%d] ", "EXPTIME",
                  "FILTER", i++);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredDebugMessage);

std::vector<std::string> make_names(int n) {
  std::vector<std::string> names;
  char buf[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "KEY%05d", i);
    names.emplace_back(buf);
  }
  return names;
}

void BM_LookupIn2000(benchmark::State &state) {
  MSGRPT_set_level("I");
  std::vector<std::string> names = make_names(2000);
  KW_init_empty();
  for (const std::string &name : names) KW_add_kw(name.c_str(), -2, 0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(KW_access_kw(names[i].c_str()));
    i = (i + 7) % names.size();
  }
  KW_free();
}
BENCHMARK(BM_LookupIn2000);

// Floor: the same binary search over the same names without messages.
void BM_BareBinarySearch2000(benchmark::State &state) {
  std::vector<std::string> names = make_names(2000);
  std::vector<const char *> table;
  for (const std::string &n : names) table.push_back(n.c_str());
  std::size_t i = 0;
  for (auto _ : state) {
    const char *key = names[i].c_str();
    int low = 0, high = static_cast<int>(table.size()) - 1, found = -1;
    while (low <= high) {
      int mid = (low + high) / 2;
      int c = std::strcmp(key, table[mid]);
      if (c < 0) high = mid - 1; else if (c > 0) low = mid + 1; else { found = mid; break; }
    }
    benchmark::DoNotOptimize(found);
    i = (i + 7) % names.size();
  }
}
BENCHMARK(BM_BareBinarySearch2000);

}  // namespace

BENCHMARK_MAIN();
