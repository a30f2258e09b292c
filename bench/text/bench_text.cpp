// The text loaders beside their floors: a values file of 400 frames of 300 cards
// against a bare fgets loop over it, and a definitions file of 2,000 lines for three
// instruments with its layouts against reading and sorting the same lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"

namespace {

constexpr int kCardsPerFrame = 300;
const char *const kInstruments[] = {"AAA", "BBB", "CCC"};
constexpr int kDefinitionLines = 2000;
constexpr int kGroupsPerInstrument = 40;

std::string temp_dir() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(temp_dir()); });
    return pattern;
  }();
  return dir;
}

std::string write_file(const std::string &name, const std::string &text) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string keyword_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KEY%05d", i);
  return buf;
}

// A table of the 300 card keywords, sorted, as a definitions load leaves it.
void make_card_table() {
  KW_init_empty();
  for (int i = 0; i < kCardsPerFrame; ++i) {
    if (KW_num_keywords == KW_num_alloc) {
      KW_num_alloc += KW_TABLE_STEP;
      KW_array = static_cast<KW_ENTRY *>(std::realloc(KW_array, KW_num_alloc * sizeof(KW_ENTRY)));
    }
    KW_ENTRY &e = KW_array[KW_num_keywords++];
    std::snprintf(e.keyword, sizeof e.keyword, "%s", keyword_name(i).c_str());
    std::snprintf(e.default_val, sizeof e.default_val, "0");
    e.group_vals = nullptr;
  }
}

// `frames` frames of 300 cards: a frame line, then card images with a value, a
// comment and a raw value in hexadecimal before the closing "x".
std::string values_file(int frames) {
  static std::vector<std::string> cache(KW_MAX_GROUPS + 1);
  std::string &path = cache[frames];
  if (!path.empty()) return path;
  std::string text;
  char card[128];
  for (int f = 1; f <= frames; ++f) {
    text += "Keywords, frame " + std::to_string(f) + "\n";
    for (int k = 0; k < kCardsPerFrame; ++k) {
      int raw = f * 1000 + k;
      std::snprintf(card, sizeof card, "%-8s= %20.4f / keyword %d of the frame   %08Xx\n",
                    keyword_name(k).c_str(), raw * 0.25, k, raw);
      text += card;
    }
  }
  path = write_file("values" + std::to_string(frames) + ".txt", text);
  return path;
}

// Loads the values file at `path` of `cards` cards into the table of the card
// keywords, the values reset (untimed) before each load.
void load_values(benchmark::State &state, const std::string &path, int cards) {
  make_card_table();
  for (auto _ : state) {
    state.PauseTiming();
    KW_reset_values();
    state.ResumeTiming();
    FILE *fp = std::fopen(path.c_str(), "r");
    benchmark::DoNotOptimize(KW_load_keyword_values(fp));
    std::fclose(fp);
  }
  state.SetItemsProcessed(state.iterations() * cards);
  KW_free();
}

void BM_ValuesFile(benchmark::State &state) {
  MSGRPT_set_level("I");
  const int frames = static_cast<int>(state.range(0));
  load_values(state, values_file(frames), frames * kCardsPerFrame);
}
BENCHMARK(BM_ValuesFile)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The same file against a table holding only the blank entry: every card is parsed,
// looked up in one probe and skipped, so this is the parsing cost of the loader.
void BM_ValuesFileNoKeywords(benchmark::State &state) {
  MSGRPT_set_level("I");
  const int frames = static_cast<int>(state.range(0));
  std::string path = values_file(frames);
  KW_init_empty();
  for (auto _ : state) {
    FILE *fp = std::fopen(path.c_str(), "r");
    benchmark::DoNotOptimize(KW_load_keyword_values(fp));
    std::fclose(fp);
  }
  state.SetItemsProcessed(state.iterations() * frames * kCardsPerFrame);
  KW_free();
}
BENCHMARK(BM_ValuesFileNoKeywords)->Arg(400)->Unit(benchmark::kMillisecond);

// Floor: the same file read line by line with fgets and a buffer of the same size.
void BM_ValuesFileFgetsFloor(benchmark::State &state) {
  const int frames = static_cast<int>(state.range(0));
  std::string path = values_file(frames);
  char line[256];
  for (auto _ : state) {
    FILE *fp = std::fopen(path.c_str(), "r");
    long lines = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) ++lines;
    benchmark::DoNotOptimize(lines);
    std::fclose(fp);
  }
  state.SetItemsProcessed(state.iterations() * frames * kCardsPerFrame);
}
BENCHMARK(BM_ValuesFileFgetsFloor)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// Frames with negative numbers (a values file written with frame -1, -2, ...): every
// frame is a group number of its own below 0, so each keyword collects one record
// per frame. 20 cards per frame; the time per card should not grow with the number
// of frames (compare the per-card figure of BM_ValuesFile).
constexpr int kCardsPerNegativeFrame = 20;

std::string negative_frames_file(int frames) {
  static std::vector<std::pair<int, std::string>> cache;
  for (const auto &[n, path] : cache)
    if (n == frames) return path;
  std::string text;
  char card[128];
  for (int f = 1; f <= frames; ++f) {
    text += "Keywords, frame -" + std::to_string(f) + "\n";
    for (int k = 0; k < kCardsPerNegativeFrame; ++k) {
      std::snprintf(card, sizeof card, "%-8s= %20d / keyword %d of the frame   %08Xx\n", keyword_name(k).c_str(), f,
                    k, f);
      text += card;
    }
  }
  cache.emplace_back(frames, write_file("negative" + std::to_string(frames) + ".txt", text));
  return cache.back().second;
}

void BM_ValuesFileNegativeFrames(benchmark::State &state) {
  MSGRPT_set_level("I");
  const int frames = static_cast<int>(state.range(0));
  load_values(state, negative_frames_file(frames), frames * kCardsPerNegativeFrame);
}
BENCHMARK(BM_ValuesFileNegativeFrames)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// The definitions file: 2,000 lines spread over three instruments and 40 keyword
// groups each, in no particular order; the layout file: one line per group, eight
// headers per instrument.
struct DefinitionFiles {
  std::string defs_names, layout_names, defs_data, layout_data;
};

const DefinitionFiles &definition_files() {
  static DefinitionFiles files = [] {
    DefinitionFiles f;
    std::string defs;
    char line[160];
    for (int i = 0; i < kDefinitionLines; ++i) {
      int j = (i * 7919) % kDefinitionLines;  // scrambled order
      const char *inst = kInstruments[j % 3];
      int group = (j / 3) % kGroupsPerInstrument;
      std::snprintf(line, sizeof line, "%-3s G%02d %3d %-14s %-4s %c %-20s %s\n", inst, group, j % 100,
                    keyword_name(j / 2).c_str(), j % 5 == 0 ? "R8" : j % 5 == 1 ? "C20" : "I4",
                    j % 7 == 0 ? 'Y' : 'N', "0", "a keyword of the benchmark definitions file");
      defs += line;
    }
    std::string layout;
    for (const char *inst : kInstruments) {
      for (int g = 0; g < kGroupsPerInstrument; ++g) {
        std::snprintf(line, sizeof line, "%-5s %-20s %3d %-5s %-5s\n", inst, ("HEADER" + std::to_string(g % 8)).c_str(),
                      g, inst, ("G" + std::string(g < 10 ? "0" : "") + std::to_string(g)).c_str());
        layout += line;
      }
    }
    f.defs_data = write_file("defs.txt", defs);
    f.layout_data = write_file("layout.txt", layout);
    f.defs_names = write_file("defs.nam",
                              "FILENAME = " + f.defs_data +
                                  "\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\nGROUP.OFFSET = 4\nGROUP.SIZE = 3\n"
                                  "ORDER.OFFSET = 8\nORDER.SIZE = 3\nNAME.OFFSET = 12\nNAME.SIZE = 14\n"
                                  "TYPE.OFFSET = 27\nTYPE.SIZE = 4\nOPTIONAL.OFFSET = 32\nOPTIONAL.SIZE = 1\n"
                                  "DEFAULT.OFFSET = 34\nDEFAULT.SIZE = 20\nCOMMENT.OFFSET = 55\nCOMMENT.SIZE = 72\n");
    f.layout_names = write_file("layout.nam", "FILENAME = " + f.layout_data +
                                                  "\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 5\nHEADER.OFFSET = 6\n"
                                                  "HEADER.SIZE = 20\nORDER.OFFSET = 27\nORDER.SIZE = 3\n"
                                                  "INST.OFFSET = 31\nINST.SIZE = 5\nGROUP.OFFSET = 37\n"
                                                  "GROUP.SIZE = 5\n");
    return f;
  }();
  return files;
}

void BM_DefinitionsAndLayouts(benchmark::State &state) {
  MSGRPT_set_level("W");
  const DefinitionFiles &f = definition_files();
  for (auto _ : state) {
    if (KW_load_kw_names(f.defs_names.c_str(), "AAA", "BBB", "CCC", nullptr) != 1) state.SkipWithError("load");
    if (KW_load_headers(f.layout_names.c_str(), "BBB") != 1) state.SkipWithError("layouts");
  }
  KW_free();
  MSGRPT_set_level("I");
}
BENCHMARK(BM_DefinitionsAndLayouts)->Unit(benchmark::kMicrosecond);

void BM_DefinitionsOnly(benchmark::State &state) {
  MSGRPT_set_level("W");
  const DefinitionFiles &f = definition_files();
  for (auto _ : state) {
    if (KW_load_kw_names(f.defs_names.c_str(), "AAA", "BBB", "CCC", nullptr) != 1) state.SkipWithError("load");
  }
  KW_free();
  MSGRPT_set_level("I");
}
BENCHMARK(BM_DefinitionsOnly)->Unit(benchmark::kMicrosecond);

// Floor: reading both files with fgets, keeping a copy of each definitions line and
// sorting the copies twice by pointer, by the name column and the instrument column.
void BM_ReadAndSortFloor(benchmark::State &state) {
  const DefinitionFiles &f = definition_files();
  char line[132];
  for (auto _ : state) {
    std::vector<char> copies;
    std::vector<std::size_t> starts;
    FILE *fp = std::fopen(f.defs_data.c_str(), "r");
    while (std::fgets(line, sizeof line, fp) != nullptr) {
      starts.push_back(copies.size());
      copies.insert(copies.end(), line, line + std::strlen(line) + 1);
    }
    std::fclose(fp);
    std::vector<const char *> by_name, by_inst;
    for (std::size_t s : starts) by_name.push_back(copies.data() + s);
    by_inst = by_name;
    std::stable_sort(by_name.begin(), by_name.end(),
                     [](const char *a, const char *b) { return std::strcmp(a + 12, b + 12) < 0; });
    std::stable_sort(by_inst.begin(), by_inst.end(), [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    fp = std::fopen(f.layout_data.c_str(), "r");
    long layout_lines = 0;
    while (std::fgets(line, sizeof line, fp) != nullptr) ++layout_lines;
    std::fclose(fp);
    benchmark::DoNotOptimize(by_name.data());
    benchmark::DoNotOptimize(by_inst.data());
    benchmark::DoNotOptimize(layout_lines);
  }
}
BENCHMARK(BM_ReadAndSortFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
