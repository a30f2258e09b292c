// Writing the headers of 400 frames of 300 cards each through KW_write_keywords and the
// FITS layer, beside the same cards through bare CFITSIO fits_write_record calls, and
// reading them back through the layer and into the store through KW_load_fits_values,
// beside bare fits_read_record calls; the run ends with the ratios.
#include <benchmark/benchmark.h>
#include <fitsio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"

namespace {

constexpr int kFrames = 400;
constexpr int kCards = 300;

std::string temp_path(const char *name) {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir + "/" + name;
}

// A table of 300 keywords of mixed types with a value for every frame, and the layout
// "FRAME" of all of them.
void build_store() {
  static bool built = false;
  if (built) return;
  built = true;
  MSGRPT_set_level("I");
  KW_init_empty();
  const int types[] = {KW_TYPE_INTEGER, KW_TYPE_REAL4, KW_TYPE_REAL8, KW_TYPE_LOGICAL, 18, 8};
  for (int i = 0; i < kCards; ++i) {
    char name[KW_KEYWORD_SIZE];
    std::snprintf(name, sizeof name, "K%05d", i);
    KW_add_kw(name, 0, 0);
  }
  KW_INFO **link = &KW_first_info;
  for (int i = 0; i < kCards; ++i) {
    auto *info = kw::new_record<KW_INFO>();
    std::snprintf(info->keyword, sizeof info->keyword, "K%05d", i);
    std::snprintf(info->comment, sizeof info->comment, "comment of keyword number %d", i);
    info->datatype = types[i % 6];
    *link = info;
    link = &info->next;
    KW_save_order("FRAME", i, info);
  }
  // Frame by frame, as a values file is read.
  for (int g = 0; g < kFrames; ++g) {
    for (int i = 0; i < kCards; ++i) {
      char value[KW_VALUE_SIZE];
      switch (i % 6) {
        case 0: std::snprintf(value, sizeof value, "%d", g * 1000 + i); break;
        case 1: std::snprintf(value, sizeof value, "%.3f", g + i / 7.0); break;
        case 2: std::snprintf(value, sizeof value, "%.9e", g * 1.0e-3 + i); break;
        case 3: std::snprintf(value, sizeof value, "%s", g % 2 ? "T" : "F"); break;
        default: std::snprintf(value, sizeof value, "frame %d of it's run", g); break;
      }
      KW_set_value(i + 1, g, value);
    }
  }
}

void write_through_layer(const std::string &path) {
  FITS_ID fits = 0;
  if (FITS_create(path.c_str(), 1, &fits) != 1) std::abort();
  for (int g = 0; g < kFrames; ++g) {
    FITS_new_image(fits);
    KW_write_keywords(fits, "FRAME", g);
  }
  if (FITS_close(fits) != 1) std::abort();
}

// The cards of every frame as the layer wrote them, read back from a file.
const std::vector<std::vector<std::string>> &frame_cards() {
  static std::vector<std::vector<std::string>> frames;
  if (!frames.empty()) return frames;
  build_store();
  std::string path = temp_path("cards.fits");
  write_through_layer(path);
  fitsfile *f = nullptr;
  int status = 0, type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  for (int g = 0; g < kFrames; ++g) {
    fits_movabs_hdu(f, g + 2, &type, &status);
    int nkeys = 0, more = 0;
    fits_get_hdrspace(f, &nkeys, &more, &status);
    std::vector<std::string> cards;
    for (int k = 6; k <= nkeys; ++k) {  // after XTENSION, BITPIX, NAXIS, PCOUNT, GCOUNT
      char card[FLEN_CARD];
      fits_read_record(f, k, card, &status);
      cards.emplace_back(card);
    }
    frames.push_back(std::move(cards));
  }
  fits_close_file(f, &status);
  if (status != 0 || frames[0].size() != kCards) std::abort();
  return frames;
}

void BM_WriteKeywordsThroughLayer(benchmark::State &state) {
  build_store();
  std::string path = temp_path("layer.fits");
  for (auto _ : state) write_through_layer(path);
  state.SetItemsProcessed(state.iterations() * kFrames * kCards);
}
BENCHMARK(BM_WriteKeywordsThroughLayer)->Unit(benchmark::kMillisecond);

void BM_BareWriteRecord(benchmark::State &state) {
  const auto &frames = frame_cards();
  std::string path = temp_path("bare.fits");
  for (auto _ : state) {
    std::filesystem::remove(path);
    fitsfile *f = nullptr;
    int status = 0;
    fits_create_diskfile(&f, path.c_str(), &status);
    fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
    for (const auto &cards : frames) {
      fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
      for (const std::string &card : cards) fits_write_record(f, card.c_str(), &status);
    }
    fits_close_file(f, &status);
    if (status != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kCards);
}
BENCHMARK(BM_BareWriteRecord)->Unit(benchmark::kMillisecond);

// Reading the 400 headers of a file the layer wrote, every card of each: through the
// layer's reading calls, and through bare CFITSIO fits_read_record calls.
const std::string &written_file() {
  static std::string path;
  if (path.empty()) {
    build_store();
    path = temp_path("read.fits");
    write_through_layer(path);
  }
  return path;
}

// Each reads every card of every header of `path` and returns how many it read; apart
// from the benchmarks, so that callgrind can count their instructions alone
// (--toggle-collect=read_through_layer*, --toggle-collect=read_bare*).
[[gnu::noinline]] long read_through_layer(const std::string &path) {
  long cards_read = 0;
  FITS_ID fits = 0;
  int headers = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1 || FITS_num_headers(fits, &headers) != 1) std::abort();
  for (int hdu = 1; hdu <= headers; ++hdu) {
    int cards = 0;
    if (FITS_move_to(fits, hdu) != 1 || FITS_num_cards(fits, &cards) != 1) std::abort();
    for (int n = 1; n <= cards; ++n) {
      char card[FITS_CARD_SIZE];
      if (FITS_read_card(fits, n, card) != 1) std::abort();
      benchmark::DoNotOptimize(card);
      ++cards_read;
    }
  }
  if (FITS_close(fits) != 1) std::abort();
  return cards_read;
}

[[gnu::noinline]] long read_bare(const std::string &path) {
  long cards_read = 0;
  fitsfile *f = nullptr;
  int status = 0, headers = 0, type = 0;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_get_num_hdus(f, &headers, &status);
  for (int hdu = 1; hdu <= headers; ++hdu) {
    int cards = 0, more = 0;
    fits_movabs_hdu(f, hdu, &type, &status);
    fits_get_hdrspace(f, &cards, &more, &status);
    for (int n = 1; n <= cards; ++n) {
      char card[FLEN_CARD];
      fits_read_record(f, n, card, &status);
      benchmark::DoNotOptimize(card);
      ++cards_read;
    }
  }
  fits_close_file(f, &status);
  if (status != 0) std::abort();
  return cards_read;
}

// Every header of `path` into the store, as kwtool --values-fits reads a file: the
// primary header into group number 0 (none of its cards is in the table), extension k
// into group number k - 1. Returns how many values it stored. Apart from the
// benchmark for callgrind too (--toggle-collect=*load_values*).
[[gnu::noinline]] long load_values(const std::string &path) {
  long stored = 0;
  FITS_ID fits = 0;
  int headers = 0;
  if (FITS_open_readonly(path.c_str(), &fits) != 1 || FITS_num_headers(fits, &headers) != 1) std::abort();
  for (int hdu = 1; hdu <= headers; ++hdu) {
    if (FITS_move_to(fits, hdu) != 1) std::abort();
    int n = KW_load_fits_values(fits, hdu == 1 ? 0 : hdu - 2);
    if (n < 0) std::abort();
    stored += n;
  }
  if (FITS_close(fits) != 1) std::abort();
  return stored;
}

void BM_LoadFitsValues(benchmark::State &state) {
  const std::string &path = written_file();
  long stored = 0;
  for (auto _ : state) stored += load_values(path);
  if (stored != static_cast<long>(state.iterations()) * kFrames * kCards) std::abort();
  state.SetItemsProcessed(stored);
}
BENCHMARK(BM_LoadFitsValues)->Unit(benchmark::kMillisecond);

void BM_ReadCardsThroughLayer(benchmark::State &state) {
  const std::string &path = written_file();
  long cards_read = 0;
  for (auto _ : state) cards_read += read_through_layer(path);
  state.SetItemsProcessed(cards_read);
}
BENCHMARK(BM_ReadCardsThroughLayer)->Unit(benchmark::kMillisecond);

void BM_BareReadRecord(benchmark::State &state) {
  const std::string &path = written_file();
  long cards_read = 0;
  for (auto _ : state) cards_read += read_bare(path);
  state.SetItemsProcessed(cards_read);
}
BENCHMARK(BM_BareReadRecord)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratios of the layer's times to the bare calls'.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // One run, or the mean of the repetitions.
    for (const Run &run : runs) {
      if (run.iterations <= 0) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
        cpu_[run.run_name.function_name] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_WriteKeywordsThroughLayer", "BM_BareWriteRecord", "KW_write_keywords + layer / bare fits_write_record",
          "goal at most 1.1");
    ratio("BM_ReadCardsThroughLayer", "BM_BareReadRecord", "layer reading / bare fits_read_record",
          "to stay close to 1");
    ratio("BM_LoadFitsValues", "BM_BareReadRecord", "KW_load_fits_values + layer / bare fits_read_record",
          "goal at most 2");
  }

 private:
  void ratio(const std::string &layer, const std::string &bare, const char *what, const char *goal) {
    auto l = seconds_.find(layer), b = seconds_.find(bare);
    if (l != seconds_.end() && b != seconds_.end() && b->second > 0)
      std::printf("ratio %s: %.3f real time, %.3f CPU time (%s)\n", what, l->second / b->second,
                  cpu_[layer] / cpu_[bare], goal);
  }
  std::map<std::string, double> seconds_, cpu_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(std::filesystem::path(temp_path("x")).parent_path());
  return 0;
}
