// The whole jobs of a pipeline task, each beside its floor, as single runs for
// callgrind: every case does its setup first and its measured work inside
// kwbench_measured, so that `valgrind --tool=callgrind --toggle-collect=kwbench_measured`
// counts the instructions of that work alone. bench/goals/measure runs every case and
// its floor and prints the ratios.
//
//   bench_goals data DIR            writes the job's files into DIR (see write_job_files)
//   bench_goals values DIR          the values file into a table of 1,800 keywords, then KW_free
//   bench_goals values-floor DIR    the same file by the same rules without the library (floor.h)
//   bench_goals values-fgets DIR    fgets(256) over the same file with strstr and strchr
//   bench_goals write-floor DIR     kwtool write's job by the same rules without the library
//                                   (floor.h): DIR/out.floor.fits, to compare with DIR/out.fits
//   bench_goals table DIR           a binary table of 69 columns and 400 rows through libkw
//   bench_goals table-floor DIR     the same file through bare CFITSIO: libkw's cards, the rows
//                                   parsed from the same value texts with std::from_chars
//   bench_goals db-data DIR         a SQLite keyword database of the job's files (DIR/kw.db)
//   bench_goals db-route DIR        the database route's two loads of instrument CAM from it
//   bench_goals db-floor DIR        the same two statements through bare SQLite
//   bench_goals import-data DIR     a definitions file of 200,000 lines, 40 instruments
//   bench_goals dictionary-data DIR definitions of 10,000 and of 100,000 keywords, with
//                                   layouts and their SQLite database, in DIR/dict-SIZE
//   bench_goals dictionary-text D   the definitions load of D (a DIR/dict-SIZE)
//   bench_goals dictionary-db D     the database route's two loads from D/kw.db
//   bench_goals memory-data DIR     40,000 keywords and a values file of 16 million values
//   bench_goals memory DIR          its peak memory through libkw beside the data it keeps
//   bench_goals memory-floor DIR    the same by the same rules in plain arrays (floor.h)
//   bench_goals import DIR          kw::import of it into the database DSQUERY names: the
//                                   SQLite file DIR/import.db when DSQUERY is unset or
//                                   "sqlite", else a PostgreSQL schema of this run; each
//                                   repeat starts from an empty database
//
// Without callgrind each case also prints its wall time (the least of its repeats, given
// as a third argument), for a quick look; the ratios that count are the instruction counts.
#include <fitsio.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fits_public.h"
#include "kw_import.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "stdb.h"
#include "floor.h"
#include "support/loader_statements.h"

namespace {

// ---- The measured region ----------------------------------------------------------------

double g_best_seconds = 1e30;

}  // namespace

// Everything callgrind counts happens inside this function.
extern "C" __attribute__((noinline)) void kwbench_measured(const std::function<void()> *body) { (*body)(); }

namespace {

void measure(const std::function<void()> &setup, const std::function<void()> &body, int repeats) {
  for (int i = 0; i < repeats; ++i) {
    setup();
    auto start = std::chrono::steady_clock::now();
    kwbench_measured(&body);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_best_seconds = std::min(g_best_seconds, took.count());
  }
}

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "bench_goals: %s\n", what.c_str());
  std::exit(2);
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path);
}

// ---- The job's files -----------------------------------------------------------------------

constexpr int kFrames = 400;
constexpr int kCardsPerFrame = 500;
constexpr int kGroups = 36;           // keyword groups of 50 keywords: 1,800 keywords
constexpr int kKeywordsPerGroup = 50;
constexpr int kFrameGroups = kCardsPerFrame / kKeywordsPerGroup;  // the groups of header FRAME

const char *const kStems[] = {"ADC",  "AIRM", "AMB",  "APER", "AUTO", "BIAS", "CAL",  "CCD",  "CHIP", "DARK",
                              "DATE", "DEC",  "DET",  "DOME", "ELEV", "EXP",  "FILT", "FOC",  "GAIN", "GUID",
                              "HUM",  "INST", "LAMP", "LST",  "MJD",  "MOON", "OBS",  "PIX",  "PRES", "RA",
                              "RDN",  "SEQ",  "SHUT", "SLIT", "TEL",  "TEMP", "TIME", "WAVE", "WIND", "ZD"};
constexpr int kStemCount = sizeof kStems / sizeof kStems[0];

// Keyword k (0 to 1,799): a stem and a number, at most 8 characters, as FITS names are.
std::string keyword_name(int k) {
  return std::string(kStems[k % kStemCount]) + std::to_string(k / kStemCount + 1);
}

// Type text of keyword k in the definitions file, and what its values look like.
enum class Kind { integer, real4, real8, logical, string };
struct TypeOf {
  const char *text;
  Kind kind;
};
TypeOf type_of(int k) {
  static const TypeOf types[] = {{"I4", Kind::integer}, {"R4", Kind::real4},   {"R8", Kind::real8},
                                 {"L", Kind::logical},  {"C20", Kind::string}, {"I4", Kind::integer},
                                 {"R8", Kind::real8},   {"C08", Kind::string}, {"CHR", Kind::string},
                                 {"C", Kind::integer}};
  return types[(k * 7) % 10];
}

// The default of a keyword: one that its type takes.
const char *default_of(Kind kind) {
  switch (kind) {
    case Kind::string: return "none";
    case Kind::logical: return "F";
    case Kind::real4:
    case Kind::real8: return "0.0";
    default: return "0";
  }
}

// A deterministic pseudo-random sequence, the same on every machine.
struct Lcg {
  std::uint64_t state;
  explicit Lcg(std::uint64_t seed) : state(seed) {}
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

// Group g's keywords: 50 keywords spread over the whole table.
int group_keyword(int g, int i) { return (i * kGroups + g) % (kGroups * kKeywordsPerGroup); }

std::string group_code(int g) {
  char code[8];
  std::snprintf(code, sizeof code, "G%02d", g);
  return code;
}

// The value text of a card of keyword k in frame f.
std::string card_value(int k, int f, Lcg &rng) {
  char text[64];
  switch (type_of(k).kind) {
    case Kind::integer: std::snprintf(text, sizeof text, "%20d", static_cast<int>(rng.next() % 100000) - 500); break;
    case Kind::real4: std::snprintf(text, sizeof text, "%20.4f", (rng.next() % 2000000) / 1000.0 - 1000.0); break;
    case Kind::real8: std::snprintf(text, sizeof text, "%20.12E", (rng.next() % 1000000) * 1.0e-3 + f); break;
    case Kind::logical: std::snprintf(text, sizeof text, "%20s", rng.next() % 2 ? "T" : "F"); break;
    case Kind::string: {
      static const char *const words[] = {"NGC 891", "M31", "flat", "bias", "R", "open", "dome", "sky"};
      std::snprintf(text, sizeof text, "%-20s", words[rng.next() % 8]);
      break;
    }
  }
  return text;
}

// The definitions file: 1,800 keywords of instrument CAM in 36 groups of 50, each with
// a default and values its type takes, with their names files; the layout file: header FRAME of the first 10 groups (500
// keywords) and header PRIMARY of two more; the values file: 400 frames of 500 cards
// of the keywords of FRAME, in layout order, a fifth of them with a raw value.
void write_job_files(const std::string &dir) {
  std::filesystem::create_directories(dir);
  std::string defs = "! kw benchmark definitions: one instrument, 1,800 keywords in 36 groups\n";
  char line[256];
  for (int g = 0; g < kGroups; ++g) {
    for (int i = 0; i < kKeywordsPerGroup; ++i) {
      int k = group_keyword(g, i);
      char optional = i % 11 == 3 ? 'Y' : i % 17 == 5 ? 'C' : ' ';
      std::snprintf(line, sizeof line, "CAM %-3s %03d %-14s %-4s %c %-20s %s %d of group %s\n", group_code(g).c_str(),
                    i + 1, keyword_name(k).c_str(), type_of(k).text, optional,
                    default_of(type_of(k).kind), "keyword", k, group_code(g).c_str());
      defs += line;
    }
  }
  write_text(dir + "/keywords.def", defs);
  write_text(dir + "/keywords.nam", "FILENAME = " + dir +
                                        "/keywords.def\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\n"
                                        "GROUP.OFFSET = 4\nGROUP.SIZE = 3\nORDER.OFFSET = 8\nORDER.SIZE = 3\n"
                                        "NAME.OFFSET = 12\nNAME.SIZE = 14\nTYPE.OFFSET = 27\nTYPE.SIZE = 4\n"
                                        "OPTIONAL.OFFSET = 32\nOPTIONAL.SIZE = 1\nDEFAULT.OFFSET = 34\n"
                                        "DEFAULT.SIZE = 20\nCOMMENT.OFFSET = 55\nCOMMENT.SIZE = 72\n");
  std::string layouts = "! kw benchmark layouts\n";
  for (int g = 0; g < kFrameGroups; ++g) {
    std::snprintf(line, sizeof line, "CAM %-20s %03d CAM %-3s\n", "FRAME", g + 1, group_code(g).c_str());
    layouts += line;
  }
  for (int g = kFrameGroups; g < kFrameGroups + 2; ++g) {
    std::snprintf(line, sizeof line, "CAM %-20s %03d CAM %-3s\n", "PRIMARY", g + 1, group_code(g).c_str());
    layouts += line;
  }
  write_text(dir + "/layouts.def", layouts);
  write_text(dir + "/layouts.nam", "FILENAME = " + dir +
                                       "/layouts.def\nINSTRUMENT.OFFSET = 0\nINSTRUMENT.SIZE = 3\n"
                                       "HEADER.OFFSET = 4\nHEADER.SIZE = 20\nORDER.OFFSET = 25\nORDER.SIZE = 3\n"
                                       "INST.OFFSET = 29\nINST.SIZE = 3\nGROUP.OFFSET = 33\nGROUP.SIZE = 3\n");

  Lcg rng(20260101);
  std::string values = "Keyword values of the benchmark observation\n";
  values.reserve(static_cast<std::size_t>(kFrames) * kCardsPerFrame * 80);
  for (int f = 1; f <= kFrames; ++f) {
    values += "CAM observation 1, frame " + std::to_string(f) + "\n";
    for (int g = 0; g < kFrameGroups; ++g) {
      for (int i = 0; i < kKeywordsPerGroup; ++i) {
        int k = group_keyword(g, i);
        std::string comment = "keyword " + std::to_string(k) + " of group " + group_code(g);
        if (k % 5 == 0) {
          char raw[32];
          std::snprintf(raw, sizeof raw, ", raw  %Xx", rng.next() % 0x100000);
          comment += raw;
        }
        std::snprintf(line, sizeof line, "%-8s= %s / %s\n", keyword_name(k).c_str(), card_value(k, f, rng).c_str(),
                      comment.c_str());
        values += line;
      }
    }
  }
  write_text(dir + "/values.txt", values);
}

// ---- Values file ------------------------------------------------------------------------------

void quiet() {
  // As a task runs: debug messages are dropped (every lookup still makes its calls).
  MSGRPT_set_level("W");
}

void load_definitions(const std::string &dir) {
  if (KW_load_kw_names((dir + "/keywords.nam").c_str(), "CAM", nullptr) != 1) die("definitions did not load");
  if (KW_num_keywords != kGroups * kKeywordsPerGroup + 1) die("unexpected table size");
}

int run_values(const std::string &dir, int repeats) {
  quiet();
  const std::string path = dir + "/values.txt";
  int frames = 0;
  measure([&] { load_definitions(dir); },
          [&] {
            FILE *fp = std::fopen(path.c_str(), "r");
            if (fp == nullptr) die("cannot open " + path);
            frames = KW_load_keyword_values(fp);
            std::fclose(fp);
            KW_free();
          },
          repeats);
  if (frames != kFrames) die("values file read " + std::to_string(frames) + " frames");
  return 0;
}

// fgets(256) over the same file with strstr and strchr: the floor of the earlier goal.
int run_values_fgets(const std::string &dir, int repeats) {
  const std::string path = dir + "/values.txt";
  long frames = 0, cards = 0;
  measure([] {},
          [&] {
            frames = cards = 0;
            FILE *fp = std::fopen(path.c_str(), "r");
            if (fp == nullptr) die("cannot open " + path);
            char line[256];
            while (std::fgets(line, sizeof line, fp) != nullptr) {
              if (std::strstr(line, ", frame") != nullptr) ++frames;
              if (std::strchr(line, '=') != nullptr) ++cards;
            }
            std::fclose(fp);
          },
          repeats);
  if (frames != kFrames || cards != static_cast<long>(kFrames) * kCardsPerFrame) die("floor read the wrong lines");
  return 0;
}

// The same file by the same rules without the library (floor.h): the frame and card
// lines, the value-end rule, trailing blanks, quality and raw value of every card, its
// lookup with the debug call per probe through the message library, and the value
// text, raw value and quality kept per keyword and group number; released at the end.
int run_values_floor(const std::string &dir, int repeats) {
  quiet();
  const std::string path = dir + "/values.txt";
  kwfloor::Dictionary d;
  if (!kwfloor::load_dictionary(dir + "/keywords.nam", dir + "/layouts.nam", "CAM", d)) die("floor: no dictionary");
  int frames = 0;
  measure([] {},
          [&] {
            kwfloor::Values values;
            frames = kwfloor::load_values(path.c_str(), d.names, values);
          },
          repeats);
  if (frames != kFrames) die("floor read " + std::to_string(frames) + " frames");
  return 0;
}

// ---- Whole write job: the floor -------------------------------------------------------------

// What kwtool write does for the job, by the same rules without the library: the
// definitions and layouts of instrument CAM and the values file read (floor.h), the
// primary header of layout PRIMARY (group number 0) and one image extension of layout
// FRAME per frame written through bare CFITSIO into DIR/out.floor.fits, flushed to
// disk once. bench/goals/measure compares the file with kwtool's DIR/out.fits (cmp).
int run_write_floor(const std::string &dir, int repeats) {
  const std::string out = dir + "/out.floor.fits";
  long headers_written = 0, cards_written = 0;
  measure([&] { std::filesystem::remove(out); },
          [&] {
            kwfloor::Dictionary d;
            if (!kwfloor::load_dictionary(dir + "/keywords.nam", dir + "/layouts.nam", "CAM", d))
              die("floor cannot read the dictionary");
            kwfloor::Values values;
            int frames = kwfloor::load_values((dir + "/values.txt").c_str(), d.names, values);
            if (frames < 1) frames = 1;
            const kwfloor::Header *primary = d.header("PRIMARY"), *frame = d.header("FRAME");
            if (primary == nullptr || frame == nullptr) die("floor: no layouts");
            fitsfile *o = nullptr;
            int st = 0;
            fits_create_file(&o, out.c_str(), &st);
            fits_create_img(o, BYTE_IMG, 0, nullptr, &st);
            int nkeys = 0, more = 0;
            fits_get_hdrspace(o, &nkeys, &more, &st);
            for (int k = nkeys; k >= 1 && st == 0; --k) {  // the primary header without CFITSIO's comments
              char card[FLEN_CARD];
              fits_read_record(o, k, card, &st);
              if (std::strncmp(card, "COMMENT ", 8) == 0) fits_delete_record(o, k, &st);
            }
            auto write_header = [&](const kwfloor::Header &h, int group) {
              ++headers_written;
              for (const kwfloor::Entry &e : h.entries) {
                char card[FLEN_CARD];
                if (!kwfloor::card_of(d, values, e, group, card)) continue;
                fits_write_record(o, card, &st);
                ++cards_written;
              }
            };
            write_header(*primary, 0);
            for (int f = 1; f <= frames; ++f) {
              fits_create_img(o, BYTE_IMG, 0, nullptr, &st);
              write_header(*frame, f - 1);
            }
            fits_close_file(o, &st);
            if (st != 0) die("floor write failed");
            const int fd = open(out.c_str(), O_RDONLY);
            if (fd < 0 || fsync(fd) != 0) die("floor cannot flush " + out);
            close(fd);
          },
          repeats);
  std::printf("floor wrote %s: %ld headers, %ld cards\n", out.c_str(), headers_written, cards_written);
  return 0;
}

// ---- Table rows -------------------------------------------------------------------------------

// True when the files at `a` and `b` hold the same bytes.
bool same_bytes(const std::string &a, const std::string &b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

constexpr int kColumns = 69;
constexpr int kRows = 400;

int column_datatype(int c) {
  static const int types[] = {KW_TYPE_REAL4, KW_TYPE_REAL8, KW_TYPE_INTEGER, KW_TYPE_REAL8, KW_TYPE_LOGICAL, 8};
  return types[c % 6];
}

// A store of 69 keywords with a value and a raw value for each of 400 group numbers,
// and the layout LOG of all of them, as the loaders leave it.
void build_table_store() {
  KW_init_empty();
  for (int c = 0; c < kColumns; ++c) {
    char name[KW_KEYWORD_SIZE];
    std::snprintf(name, sizeof name, "COL%03d", c);
    KW_add_kw(name, 0, 0);
  }
  KW_INFO *last = nullptr;
  for (int c = 0; c < kColumns; ++c) {
    auto *info = static_cast<KW_INFO *>(std::calloc(1, sizeof(KW_INFO)));
    std::snprintf(info->keyword, sizeof info->keyword, "COL%03d", c);
    std::snprintf(info->comment, sizeof info->comment, "column%d %s value of column %d of the log", c,
                  c % 4 == 0 ? "_" : c % 4 == 1 ? "s" : c % 4 == 2 ? "deg" : "adu", c);
    info->datatype = column_datatype(c);
    info->optional = c % 23 == 7 ? KW_FIXED : KW_REQUIRED;
    std::snprintf(info->default_val, sizeof info->default_val, "%d", c);
    if (last == nullptr) KW_first_info = info; else last->next = info;
    last = info;
    KW_save_order(const_cast<char *>("LOG"), c, info);
  }
  Lcg rng(7);
  for (int g = 0; g < kRows; ++g) {
    for (int c = 0; c < kColumns; ++c) {
      char value[KW_VALUE_SIZE];
      std::snprintf(value, sizeof value, "%.6f", (rng.next() % 10000000) / 997.0);
      KW_set_value(c + 1, g, value);
      KW_set_raw(c + 1, g, static_cast<int>(rng.next() % 100000));
    }
  }
}

// Writes the table of the store through libkw into `out`.
void write_table(const std::string &out) {
  FITS_ID fits = 0;
  if (FITS_create(out.c_str(), 1, &fits) != 1 || FITS_new_table(fits) != 1) die("cannot create " + out);
  if (KW_tform_keywords(fits, "LOG") != 1) die("columns not written");
  for (int g = 0; g < kRows; ++g)
    if (KW_tform_row(fits, g, "LOG") != 1) die("row not written");
  if (FITS_close(fits) != 1) die("cannot close " + out);
}

// One table is written before the measured one, as the floor writes libkw's before its
// own: the libraries' first calls of the process (CFITSIO's start, the binding of
// symbols) are outside the measure on both sides.
int run_table(const std::string &dir, int repeats) {
  quiet();
  const std::string out = dir + "/table.fits";
  build_table_store();
  write_table(dir + "/table-warm-up.fits");
  std::filesystem::remove(dir + "/table-warm-up.fits");
  measure([&] { std::filesystem::remove(out); },
          [&] { write_table(out); },
          repeats);
  KW_free();
  return 0;
}

// The same file through bare CFITSIO from the same inputs: every card of libkw's two
// headers as libkw's file holds them (the column cards with their comments, in libkw's
// order), and each row built from the value texts libkw reads (the default of a fixed
// keyword) and the raw values: the real fields parsed with std::from_chars, every field
// put in the file's byte order (big-endian), the row handed to fits_write_tblbytes. The
// floor's file must come out byte for byte as libkw's.
int run_table_floor(const std::string &dir, int repeats) {
  quiet();
  const std::string kw_out = dir + "/table.fits";
  build_table_store();
  std::filesystem::remove(kw_out);
  write_table(kw_out);  // libkw's own table, for the cards to copy and the bytes to compare
  // The inputs: per column its data type, per row and column the value text (in a field
  // of the store's width, terminated) and the raw value, as the store holds them.
  std::vector<int> types;
  for (const KW_ORDER *e = KW_find_header("LOG")->first_keyword; e != nullptr; e = e->next)
    types.push_back(e->kw_info->datatype);
  struct Text {
    char text[KW_VALUE_SIZE];
  };
  std::vector<std::vector<Text>> texts(kRows, std::vector<Text>(kColumns));
  std::vector<std::vector<int>> raws(kRows, std::vector<int>(kColumns));
  {
    int c = 0;
    for (const KW_ORDER *e = KW_find_header("LOG")->first_keyword; e != nullptr; e = e->next, ++c) {
      for (int g = 0; g < kRows; ++g) {
        char name[KW_KEYWORD_SIZE], value[KW_VALUE_SIZE];
        KW_get_kw(e->keyword_index, g, name, value);
        std::snprintf(texts[g][c].text, KW_VALUE_SIZE, "%s", e->kw_info->optional == KW_FIXED ? e->kw_info->default_val : value);
        KW_get_raw(e->keyword_index, g, &raws[g][c]);
      }
    }
  }
  KW_free();
  std::vector<std::vector<std::string>> headers(2);
  long width = 0;
  {
    fitsfile *f = nullptr;
    int status = 0, type = 0;
    fits_open_diskfile(&f, kw_out.c_str(), READONLY, &status);
    for (int h = 1; h <= 2; ++h) {
      int nkeys = 0, more = 0;
      fits_movabs_hdu(f, h, &type, &status);
      fits_get_hdrspace(f, &nkeys, &more, &status);
      for (int k = 1; k <= nkeys && status == 0; ++k) {
        char card[FLEN_CARD];
        fits_read_record(f, k, card, &status);
        headers[h - 1].emplace_back(card);
      }
    }
    fits_read_key_lng(f, "NAXIS1", &width, nullptr, &status);
    fits_close_file(f, &status);
    if (status != 0) die("cannot read " + kw_out);
  }
  const std::string out = dir + "/table-floor.fits";
  std::vector<unsigned char> row(static_cast<std::size_t>(width));
  measure([&] { std::filesystem::remove(out); },
          [&] {
            fitsfile *f = nullptr;
            int st = 0;
            fits_create_diskfile(&f, out.c_str(), &st);
            for (const auto &cards : headers) {
              fits_create_hdu(f, &st);
              for (const std::string &card : cards) fits_write_record(f, card.c_str(), &st);
            }
            for (int r = 0; r < kRows; ++r) {
              unsigned char *at = row.data();
              for (int c = 0; c < kColumns; ++c) {
                const char *p = texts[r][c].text;
                while (*p == ' ') ++p;
                const char *end = p + std::strlen(p);
                if (types[c] == KW_TYPE_REAL4) {
                  float v = std::numeric_limits<float>::quiet_NaN();
                  std::from_chars(p, end, v);
                  std::uint32_t bits;
                  std::memcpy(&bits, &v, 4);
                  bits = __builtin_bswap32(bits);
                  std::memcpy(at, &bits, 4);
                  at += 4;
                } else if (types[c] == KW_TYPE_REAL8) {
                  double v = std::numeric_limits<double>::quiet_NaN();
                  std::from_chars(p, end, v);
                  std::uint64_t bits;
                  std::memcpy(&bits, &v, 8);
                  bits = __builtin_bswap64(bits);
                  std::memcpy(at, &bits, 8);
                  at += 8;
                } else {
                  std::uint32_t bits = __builtin_bswap32(static_cast<std::uint32_t>(raws[r][c]));
                  std::memcpy(at, &bits, 4);
                  at += 4;
                }
              }
              fits_write_tblbytes(f, r + 1, 1, width, row.data(), &st);
            }
            fits_close_file(f, &st);
            if (st != 0) die("floor table failed");
          },
          repeats);
  if (!same_bytes(kw_out, out)) die(out + " differs from " + kw_out);
  return 0;
}

// ---- Database route -------------------------------------------------------------------------

std::string database_of(const std::string &dir) { return dir + "/kw.db"; }

// The job's definitions, and layouts that take every keyword group: five headers of
// seven or eight groups each, so that the layout query delivers all 1,800 keywords.
int run_db_data(const std::string &dir) {
  quiet();
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", database_of(dir).c_str(), 1);
  std::filesystem::remove(database_of(dir));
  std::string layouts = "! kw benchmark layouts of the database: every group\n";
  char line[128];
  for (int g = 0; g < kGroups; ++g) {
    std::snprintf(line, sizeof line, "CAM %-20s %03d CAM %-3s\n", ("HEADER" + std::to_string(g % 5)).c_str(), g + 1,
                  group_code(g).c_str());
    layouts += line;
  }
  write_text(dir + "/db-layouts.def", layouts);
  std::ifstream names(dir + "/layouts.nam");
  std::string names_text((std::istreambuf_iterator<char>(names)), std::istreambuf_iterator<char>());
  const std::string from = "/layouts.def", to = "/db-layouts.def";
  names_text.replace(names_text.find(from), from.size(), to);
  write_text(dir + "/db-layouts.nam", names_text);
  kw::import::Options options;
  options.definitions = dir + "/keywords.nam";
  options.layouts = dir + "/db-layouts.nam";
  options.instruments = {"CAM"};
  if (!kw::import::import_names_files(options)) die("import failed");
  return 0;
}

int run_db_route(const std::string &dir, int repeats) {
  quiet();
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", database_of(dir).c_str(), 1);
  measure([] {
            KW_free();
            stdb_disconnect_all();
          },
          [] {
            if (KW_load_cgg1(1, "CAM") != 1 || KW_load_cgg4("CAM") != 1) die("database loads failed");
          },
          repeats);
  if (KW_num_keywords != kGroups * kKeywordsPerGroup + 1) die("unexpected table size");
  KW_free();
  return 0;
}

int run_db_floor(const std::string &dir, int repeats) {
  const std::string file = database_of(dir);
  long rows = 0;
  sqlite3 *db = nullptr;
  measure([&] {
            if (db != nullptr) sqlite3_close(db);
            db = nullptr;
            rows = 0;
          },
          [&] {
            if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
              die("cannot open " + file);
            kwbench::ColumnBuffers buffers;
            if (kwbench::read_statements(db, "CAM", buffers, rows) != SQLITE_OK) die(sqlite3_errmsg(db));
          },
          repeats);
  sqlite3_close(db);
  if (rows < kGroups * kKeywordsPerGroup) die("floor read too few rows");
  return 0;
}

// ---- The import --------------------------------------------------------------------------

constexpr int kImportInstruments = 40;
constexpr int kImportLinesPerInstrument = 5000;  // 200,000 lines in all

// 40 instruments of 5,000 keywords each in groups of 50, in the job's columns.
int run_import_data(const std::string &dir) {
  std::filesystem::create_directories(dir);
  std::string defs = "! kw benchmark definitions to import: 40 instruments, 200,000 lines\n";
  defs.reserve(static_cast<std::size_t>(kImportInstruments) * kImportLinesPerInstrument * 100);
  char line[256];
  for (int n = 0; n < kImportInstruments; ++n) {
    char instrument[8];
    std::snprintf(instrument, sizeof instrument, "I%02d", n);
    for (int i = 0; i < kImportLinesPerInstrument; ++i) {
      const int k = i % (kGroups * kKeywordsPerGroup);
      char optional = i % 11 == 3 ? 'Y' : i % 17 == 5 ? 'C' : ' ';
      std::snprintf(line, sizeof line, "%s %03d %03d %-14s %-4s %c %-20s %s %d of group %03d\n", instrument,
                    i / kKeywordsPerGroup, i % kKeywordsPerGroup + 1, keyword_name(k).c_str(), type_of(k).text,
                    optional, default_of(type_of(k).kind), "keyword", i, i / kKeywordsPerGroup);
      defs += line;
    }
  }
  write_text(dir + "/import.def", defs);
  std::ifstream names(dir + "/keywords.nam");
  std::string names_text((std::istreambuf_iterator<char>(names)), std::istreambuf_iterator<char>());
  if (names_text.empty()) die("write the job's files first (bench_goals data DIR)");
  const std::string from = "/keywords.def", to = "/import.def";
  names_text.replace(names_text.find(from), from.size(), to);
  write_text(dir + "/import.nam", names_text);
  return 0;
}

// Runs `sql` (statements without parameters) through the client; dies when it fails.
void execute(const std::string &sql) {
  qstdb_query_setup(2, "bench", 1, 2, "DSQUERY", "QUEX_DB", quex_stdb_error_handler);
  stdb_query(2, sql.c_str());
  if (stdb_execute(2) != 0) die("statement failed: " + std::string(stdb_last_error()));
  stdb_close_query(2);
}

int run_import(const std::string &dir, int repeats) {
  quiet();
  const bool sqlite = stdb_engine("DSQUERY") == STDB_SQLITE;
  const std::string file = dir + "/import.db";
  const std::string schema = "kwbench_import_" + std::to_string(getpid());
  if (sqlite) {
    setenv("DSQUERY", "sqlite", 1);
    setenv("QUEX_DB", file.c_str(), 1);
  }
  kw::import::Options options;
  options.definitions = dir + "/import.nam";
  kw::import::Summary summary;
  measure([&] {
            if (sqlite) {
              stdb_disconnect_all();
              std::filesystem::remove(file);
            } else {
              // The kept connection writes into an empty schema of its own.
              execute("drop schema if exists " + schema + " cascade; create schema " + schema +
                      "; set search_path to " + schema);
            }
          },
          [&] {
            if (!kw::import::import_names_files(options, &summary)) die("import failed");
          },
          repeats);
  if (summary.keywords != kImportInstruments * kImportLinesPerInstrument) die("unexpected row count");
  if (sqlite) {
    stdb_disconnect_all();
    std::filesystem::remove(file);
  } else {
    execute("drop schema " + schema + " cascade");
  }
  return 0;
}

// ---- The dictionary at two sizes ---------------------------------------------------------

// One instrument of `size` definitions in groups of 50, names spread over the file as
// the job's are, with layouts that take every group; the text route's files and the
// SQLite database imported from them, in DIR/dict-SIZE.
constexpr int kDictionarySizes[] = {10000, 100000};

std::string dictionary_dir(const std::string &dir, int size) { return dir + "/dict-" + std::to_string(size); }

// A group code of three characters for group g (0 to 46,655).
std::string group_code36(int g) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string code(3, '0');
  for (int i = 2; i >= 0; --i, g /= 36) code[i] = digits[g % 36];
  return code;
}

int run_dictionary_data(const std::string &dir) {
  quiet();
  for (int size : kDictionarySizes) {
    const std::string d = dictionary_dir(dir, size);
    std::filesystem::create_directories(d);
    const int groups = size / kKeywordsPerGroup;
    std::string defs = "! kw benchmark dictionary: one instrument, " + std::to_string(size) + " definitions\n";
    char line[256];
    for (int g = 0; g < groups; ++g) {
      for (int i = 0; i < kKeywordsPerGroup; ++i) {
        const int k = (i * groups + g) % size;
        char optional = i % 11 == 3 ? 'Y' : i % 17 == 5 ? 'C' : ' ';
        std::snprintf(line, sizeof line, "CAM %-3s %03d %-14s %-4s %c %-20s %s %d of group %s\n",
                      group_code36(g).c_str(), i + 1, keyword_name(k).c_str(), type_of(k).text, optional,
                      default_of(type_of(k).kind), "keyword", k, group_code36(g).c_str());
        defs += line;
      }
    }
    write_text(d + "/keywords.def", defs);
    std::ifstream names(dir + "/keywords.nam");
    std::string names_text((std::istreambuf_iterator<char>(names)), std::istreambuf_iterator<char>());
    if (names_text.empty()) die("write the job's files first (bench_goals data DIR)");
    names_text.replace(names_text.find(dir + "/keywords.def"), dir.size() + 13, d + "/keywords.def");
    write_text(d + "/keywords.nam", names_text);
    std::string layouts = "! kw benchmark layouts of the dictionary: every group\n";
    for (int g = 0; g < groups; ++g) {
      std::snprintf(line, sizeof line, "CAM %-20s %03d CAM %-3s\n", ("HEADER" + std::to_string(g % 5)).c_str(),
                    g / 5 % 1000, group_code36(g).c_str());
      layouts += line;
    }
    write_text(d + "/layouts.def", layouts);
    std::ifstream lnames(dir + "/layouts.nam");
    std::string lnames_text((std::istreambuf_iterator<char>(lnames)), std::istreambuf_iterator<char>());
    lnames_text.replace(lnames_text.find(dir + "/layouts.def"), dir.size() + 12, d + "/layouts.def");
    write_text(d + "/layouts.nam", lnames_text);
    setenv("DSQUERY", "sqlite", 1);
    setenv("QUEX_DB", (d + "/kw.db").c_str(), 1);
    std::filesystem::remove(d + "/kw.db");
    kw::import::Options options;
    options.definitions = d + "/keywords.nam";
    options.layouts = d + "/layouts.nam";
    options.instruments = {"CAM"};
    if (!kw::import::import_names_files(options)) die("import of " + d + " failed");
    stdb_disconnect_all();
  }
  return 0;
}

// The text route's definitions load of DIR (a dict-SIZE folder).
int run_dictionary_text(const std::string &d, int repeats) {
  quiet();
  measure([] { KW_free(); },
          [&] {
            if (KW_load_kw_names((d + "/keywords.nam").c_str(), "CAM", nullptr) != 1) die("definitions did not load");
          },
          repeats);
  if (KW_num_lines < kDictionarySizes[0]) die("too few definitions");
  KW_free();
  return 0;
}

// The database route's two loads of instrument CAM from DIR/kw.db.
int run_dictionary_db(const std::string &d, int repeats) {
  quiet();
  setenv("DSQUERY", "sqlite", 1);
  setenv("QUEX_DB", (d + "/kw.db").c_str(), 1);
  measure([] {
            KW_free();
            stdb_disconnect_all();
          },
          [] {
            if (KW_load_cgg1(1, "CAM") != 1 || KW_load_cgg4("CAM") != 1) die("database loads failed");
          },
          repeats);
  if (KW_num_keywords <= kDictionarySizes[0]) die("too few keywords");
  KW_free();
  return 0;
}

// ---- Memory for a large values file -----------------------------------------------------

// 40,000 keywords of instrument CAM and a values file of 400 frames of a card for each
// of them: 16 million values, in DIR/mem.
constexpr int kMemoryKeywords = 40000;

int run_memory_data(const std::string &dir) {
  const std::string d = dir + "/mem";
  std::filesystem::create_directories(d);
  std::string defs = "! kw benchmark: 40,000 keywords\n";
  char line[256];
  for (int k = 0; k < kMemoryKeywords; ++k) {
    std::snprintf(line, sizeof line, "CAM %-3s %03d %-14s %-4s %c %-20s %s %d\n", group_code36(k / 50).c_str(),
                  k % 50 + 1, keyword_name(k).c_str(), type_of(k).text, ' ', default_of(type_of(k).kind), "keyword",
                  k);
    defs += line;
  }
  write_text(d + "/keywords.def", defs);
  std::ifstream names(dir + "/keywords.nam");
  std::string names_text((std::istreambuf_iterator<char>(names)), std::istreambuf_iterator<char>());
  if (names_text.empty()) die("write the job's files first (bench_goals data DIR)");
  names_text.replace(names_text.find(dir + "/keywords.def"), dir.size() + 13, d + "/keywords.def");
  write_text(d + "/keywords.nam", names_text);
  std::ifstream lnames(dir + "/layouts.nam");
  std::string lnames_text((std::istreambuf_iterator<char>(lnames)), std::istreambuf_iterator<char>());
  lnames_text.replace(lnames_text.find(dir + "/layouts.def"), dir.size() + 12, d + "/layouts.def");
  write_text(d + "/layouts.nam", lnames_text);
  write_text(d + "/layouts.def", "CAM FRAME                000 CAM 000\n");
  FILE *out = std::fopen((d + "/values.txt").c_str(), "w");
  if (out == nullptr) die("cannot write " + d + "/values.txt");
  Lcg rng(16000000);
  for (int f = 1; f <= kFrames; ++f) {
    std::fprintf(out, "CAM observation 1, frame %d\n", f);
    for (int k = 0; k < kMemoryKeywords; ++k)
      std::fprintf(out, "%-8s= %s / keyword %d\n", keyword_name(k).c_str(), card_value(k, f, rng).c_str(), k);
  }
  if (std::fclose(out) != 0) die("cannot write " + d + "/values.txt");
  return 0;
}

long peak_rss_kb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Peak memory of the definitions and the values file of DIR/mem through libkw, and the
// data kept: each value's text with its terminator, its raw value and its quality.
int run_memory(const std::string &dir) {
  quiet();
  const std::string d = dir + "/mem";
  if (KW_load_kw_names((d + "/keywords.nam").c_str(), "CAM", nullptr) != 1) die("definitions did not load");
  FILE *fp = std::fopen((d + "/values.txt").c_str(), "r");
  if (fp == nullptr) die("no values file: bench_goals memory-data DIR");
  const int frames = KW_load_keyword_values(fp);
  std::fclose(fp);
  long long kept = 0, values = 0;
  for (int i = 1; i < KW_num_keywords; ++i)
    for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next, ++values)
      kept += static_cast<long long>(std::strlen(r->value_string)) + 1 + sizeof r->raw_value + sizeof r->quality;
  std::printf("memory: %d frames, %lld values, data kept %.1f MB, peak RSS %.1f MB\n", frames, values, kept / 1e6,
              peak_rss_kb() / 1e3 * 1.024);
  return 0;
}

int run_memory_floor(const std::string &dir) {
  quiet();
  const std::string d = dir + "/mem";
  kwfloor::Dictionary dict;
  if (!kwfloor::load_dictionary(d + "/keywords.nam", d + "/layouts.nam", "CAM", dict)) die("floor: no dictionary");
  kwfloor::Values v;
  const int frames = kwfloor::load_values((d + "/values.txt").c_str(), dict.names, v);
  long long kept = 0, values = 0;
  for (const auto &by_group : v.slots)
    for (const auto &slot : by_group)
      if (slot.text != nullptr) {
        kept += static_cast<long long>(std::strlen(slot.text)) + 1 + sizeof slot.raw + sizeof slot.quality;
        ++values;
      }
  std::printf("memory-floor: %d frames, %lld values, data kept %.1f MB, peak RSS %.1f MB\n", frames, values,
              kept / 1e6, peak_rss_kb() / 1e3 * 1.024);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_goals CASE PATH [REPEATS]\n");
    return 2;
  }
  const std::string what = argv[1];
  const std::string path = argv[2];
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  int rc = 2;
  if (what == "data") {
    write_job_files(path);
    return 0;
  }
  if (what == "db-data") return run_db_data(path);
  if (what == "import-data") return run_import_data(path);
  if (what == "dictionary-data") return run_dictionary_data(path);
  if (what == "memory-data") return run_memory_data(path);
  if (what == "memory") return run_memory(path);
  if (what == "memory-floor") return run_memory_floor(path);
  if (what == "values") rc = run_values(path, repeats);
  else if (what == "values-floor") rc = run_values_floor(path, repeats);
  else if (what == "values-fgets") rc = run_values_fgets(path, repeats);
  else if (what == "write-floor") rc = run_write_floor(path, repeats);
  else if (what == "table") rc = run_table(path, repeats);
  else if (what == "table-floor") rc = run_table_floor(path, repeats);
  else if (what == "db-route") rc = run_db_route(path, repeats);
  else if (what == "db-floor") rc = run_db_floor(path, repeats);
  else if (what == "import") rc = run_import(path, repeats);
  else if (what == "dictionary-text") rc = run_dictionary_text(path, repeats);
  else if (what == "dictionary-db") rc = run_dictionary_db(path, repeats);
  else die("unknown case " + what);
  std::printf("%s: %.3f ms\n", what.c_str(), g_best_seconds * 1e3);
  return rc;
}
