// The cards of header layout FRAME of the sample data for 400 group numbers, each as a
// C task gets them without writing a file, its values checked first as kwtool write
// checks them: KW_check_header and KW_report_findings, then a FITS file in memory, an
// image extension, KW_write_keywords, every card read into a buffer, the file closed.
// The floor that bench_cards.py holds the Python package's kw.cards against (which
// does the same work).
//
// `bench_cards --runs N` does the 400 frames N times after one warm-up run and nothing
// else, for instruction counts: the count of N = 3 less that of N = 1 is two runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fits_public.h"
#include "kw_public.h"
#include "msgrpt.h"

namespace {

constexpr int kFrames = KW_MAX_GROUPS;
constexpr int kMaxCards = 100;

// The sample data through the text route, with its three frames copied over all 400
// group numbers (frame g + 1 holds the values of frame g % 3 + 1); messages from "W"
// on, as the package shows them under logging's default level.
void load_store() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  MSGRPT_set_level("W");
  setenv("KW_EXAMPLES", KW_EXAMPLES_DIR, 0);
  const std::string examples = std::getenv("KW_EXAMPLES");
  if (KW_load_kw_names((examples + "/keywords.nam").c_str(), "CAM", "SPC", static_cast<char *>(nullptr)) != 1 ||
      KW_load_headers((examples + "/layouts.nam").c_str(), "CAM") != 1)
    std::abort();
  FILE *fp = std::fopen((examples + "/values.txt").c_str(), "r");
  if (fp == nullptr || KW_load_keyword_values(fp) != 3) std::abort();
  std::fclose(fp);
  for (int g = 3; g < kFrames; ++g)
    if (KW_copy_group(g % 3, g) != 1) std::abort();
}

char cards[kMaxCards][FITS_CARD_SIZE];

// The cards of FRAME for `group`, in `cards`; their number.
[[gnu::noinline]] int frame_cards(int group) {
  static KW_FINDINGS *findings = KW_findings_new();
  KW_findings_clear(findings);
  if (KW_check_header("FRAME", group, findings) < 0 || KW_report_findings(findings, 3) < 0) std::abort();
  FITS_ID fits = 0;
  int count = 0;
  if (FITS_create_memory(&fits) != 1 || FITS_new_image(fits) != 1 || KW_write_keywords(fits, "FRAME", group) != 1 ||
      FITS_num_cards(fits, &count) != 1 || count > kMaxCards)
    std::abort();
  for (int n = 1; n <= count; ++n)
    if (FITS_read_card(fits, n, cards[n - 1]) != 1) std::abort();
  if (FITS_close(fits) != 1) std::abort();
  return count;
}

// The 400 frames, once.
long cards_of_400_frames() {
  long total = 0;
  for (int g = 0; g < kFrames; ++g) total += frame_cards(g);
  return total;
}

void BM_CardsOf400Frames(benchmark::State &state) {
  load_store();
  long total = 0;
  for (auto _ : state) {
    total += cards_of_400_frames();
    benchmark::DoNotOptimize(cards);
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_CardsOf400Frames)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == "--runs") {
    load_store();
    cards_of_400_frames();
    for (int run = std::atoi(argv[2]); run > 0; --run) cards_of_400_frames();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
