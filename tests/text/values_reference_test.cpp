// The values file read by KW_load_keyword_values and by a plain reading of its rules
// (fgets, strstr, strrchr, strtol, strtoull and the public setters) leave the same
// store and make the same host calls in the same order, over generated files full of
// odd lines. This program defines the message and string calls itself, as a pipeline
// that replaces those libraries does, records every call with its arguments and
// passes the string calls on to the string library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kw_public.h"
#include "msgrpt.h"
#include "reliability/store_snapshot.h"
#include "strutil.h"
#include "support/store_fixture.h"

namespace {

// The four recording functions below append here. run clears the log just before a load and moves
// it out straight after, so calls made while the table is built stay out of the comparison.
std::vector<std::string> g_calls;

// RTLD_NEXT asks for the definition that comes after this program in the search order. A plain
// call by name would reach the recorder defined here and recurse.
template <class F>
F next_definition(const char *name) {
  void *f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) std::abort();
  return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" {

// The format is logged beside the expanded text, so two messages that print alike from different
// formats still count as different.
void MSGRPT_printf(int destination, const char *severity, const char *format, ...) {
  char text[2048];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_calls.push_back("printf " + std::to_string(destination) + " " + severity + " [" + format + "] " + text);
}

void MSGRPT_report_c(const char *severity, const char *text, const int *destination) {
  g_calls.push_back(std::string("report ") + severity + " " + text + " " + std::to_string(*destination));
}

void MSG_append_c(const char *severity, const char *text) {
  g_calls.push_back(std::string("append ") + severity + " " + text);
}

// errno is read at the moment of the call, which makes its value part of the comparison. run sets
// it to 0 before the load so that nothing stale shows up here.
void MSGRPT_add_and_rpt_sysmsg_c(const char *severity, const int *destination) {
  g_calls.push_back(std::string("sysmsg ") + severity + " " + std::to_string(*destination) + " " +
                    (errno != 0 ? std::strerror(errno) : "(no errno)"));
}

// The input is logged before the real call, which may overwrite it when out and in are the same
// buffer. Addresses differ between the two loaders, so the log notes just whether they were equal.
char *STR_truncate(char *out, const char *in, const char *chars) {
  static auto real = next_definition<char *(*)(char *, const char *, const char *)>("STR_truncate");
  g_calls.push_back(std::string("truncate ") + (out == in ? "in place" : "copy") + " [" + in + "] [" + chars + "]");
  return real(out, in, chars);
}

void STR_skip_blank(char **p) {
  static auto real = next_definition<void (*)(char **)>("STR_skip_blank");
  g_calls.push_back(std::string("skip_blank [") + *p + "]");
  real(p);
}

}  // extern "C"

namespace {

// ---- The rules, read plainly ------------------------------------------------------------

constexpr int kLineSize = 256;

// A card has its name in columns 0 to 7 and its value from column 10. The line is modified on the
// way, so name and value are copied out before the raw number is looked for.
void reference_card(char *line, int frame) {
  char name[KW_KEYWORD_SIZE] = "";
  std::memcpy(name, line, std::min<std::size_t>(std::strlen(line), 8));
  if (char *blank = std::strchr(name, ' ')) *blank = '\0';

  long length = 20;
  // The first " / " ends the value, even inside quotes. In "EXPTIME = 1.5 / s" it is at index 13,
  // giving length 3 and "1.5"; "OBJECT  = 'a / b'" has it at 12 and keeps just "'a".
  if (const char *sep = std::strstr(line, " / ")) {
    length = (sep - line) - 10;
  } else if (const char *slash = std::strrchr(line, '/');
             slash != nullptr && std::strspn(slash, "/ \n\t\r") == std::strlen(slash)) {
    // A last slash followed by nothing but white space also ends the value, so "KEY     = T  /"
    // gets length 3. With neither separator the length stays at 20.
    length = (slash - line) - 10;
  }
  // A separator before column 10 gives a negative length: one at index 4 gives -6, and the card is
  // dropped before any setter runs. At index 10 the length is 0 and the card goes on with an empty
  // value.
  if (length < 0) {
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to parse line: %s\n", line);
    return;
  }
  char value[kLineSize] = {};  // zeros past the copy end the blank scan there
  std::size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') {  // the line's end, LF or CRLF, is no part of the value
    --len;
    if (len > 0 && line[len - 1] == '\r') --len;
  }
  // The test on len comes first because len - 10 is unsigned and would wrap to a huge count on a
  // shorter line.
  if (len > 10) std::memcpy(value, line + 10, std::min<std::size_t>(static_cast<std::size_t>(length), len - 10));
  // The scan starts at the nominal length, not at the end of the copied text. A short value with
  // no separator, such as "T  ", therefore keeps its blanks, since value[19] is already zero.
  // Index 0 is never cleared, so an all-blank field can end as a single blank, which still gets
  // quality 1.
  for (long i = length - 1; i >= 1 && value[i] == ' '; --i) value[i] = '\0';
  int quality = value[0] != '\0' ? 1 : 0;

  int raw = 0;
  STR_truncate(line, line, " ");
  // The raw number is the hexadecimal text between the last blank before the final 'x' and that
  // 'x': " 7530x" gives 0x7530, or 30000. A blank directly before the 'x' leaves no digits and raw
  // stays 0. "-1x", or a number too large for strtoull, ends as -1 once cut to 32 bits.
  if (char *x = std::strrchr(line, 'x')) {
    *x = '\0';
    if (char *blank = std::strrchr(line, ' ')) {
      char *end = nullptr;
      unsigned long long n = std::strtoull(blank, &end, 16);
      if (end != blank) raw = static_cast<int>(static_cast<std::uint32_t>(n));
    }
  }

  // The lookup comes after the truncation, so a card with an unknown name still logs a truncate
  // call. Moving it earlier would change the recorded order.
  int index = KW_access_kw(name);
  if (index == -1) {
    MSGRPT_printf(MSGRPT_stderr, "D", "No such keyword: %s\n", name);
    return;
  }
  // Frames count from 1 and groups from 0. Cards ahead of the first frame heading share group 0
  // with frame 1, and a negative frame passes a negative group to the setters.
  int group = frame == 0 ? 0 : frame - 1;
  KW_set_value(index, group, value);
  KW_set_raw(index, group, raw);
  KW_set_quality(index, group, quality);
}

int reference_load(FILE *fp) {
  int frame = 0, highest = 0;
  char line[kLineSize];
  for (long number = 1;; ++number) {
    // fgets overwrites this last byte just when it fills the buffer, so a '\0' there marks 255
    // characters read. The mark is set again on each pass, and unlike strlen it is not misled by
    // zero bytes inside the line.
    line[kLineSize - 1] = '\x01';
    if (std::fgets(line, kLineSize, fp) == nullptr) break;
    if (line[kLineSize - 1] == '\0' && line[kLineSize - 2] != '\n') {  // more of the line follows
      bool text = false;
      // The rest of the long line is consumed in every case, or it would be read as a line of its
      // own. The warning depends on whether that rest held more than blanks, tabs and carriage
      // returns.
      for (int c = std::getc(fp); c != EOF && c != '\n'; c = std::getc(fp))
        if (c != ' ' && c != '\t' && c != '\r') text = true;
      if (text) {
        MSGRPT_printf(MSGRPT_stderr, "W",
                      "Line %ld of the keyword values file is longer than %d characters; the rest of it is ignored\n",
                      number, kLineSize - 1);
      }
    }
    if (char *mark = std::strstr(line, ", frame")) {
      char *p = mark + 7;
      STR_skip_blank(&p);
      char *end = nullptr;
      long n = std::strtol(p, &end, 10);
      if (end != p) {
        // The upper bound turns 401 into 400. The lower bound of INT_MIN + 1 keeps the later frame
        // - 1 within an int. Text without a number leaves the current frame unchanged.
        frame = static_cast<int>(std::max<long>(std::min<long>(n, 400), INT_MIN + 1L));
        if (frame > highest) highest = frame;
      }
    }
    // A heading that also contains '=' goes on to be read as a card, in the frame it has just set.
    if (std::strchr(line, '=') == nullptr) continue;
    reference_card(line, frame);
  }
  if (std::ferror(fp)) {
    MSGRPT_printf(MSGRPT_stderr, "E", "Failed to read the keyword values file after frame %d\n", frame);
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
  }
  return highest;
}

// ---- Generated files ----------------------------------------------------------------------

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
  template <class T, std::size_t N>
  const T &pick(const T (&items)[N]) {
    return items[below(N)];
  }

  std::string file(const std::vector<std::string> &names, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += line(names);
    // After a CRLF line this leaves a bare '\r' at the end, which the reference keeps in the text
    // because it strips '\r' just ahead of '\n'.
    if (chance(30) && !text.empty()) text.pop_back();  // no newline at the end
    return text;
  }

 private:
  std::string junk(std::size_t n) {
    static const char alphabet[] = {' ', ' ', ' ', '/', '/', '=', 'x', 'x', ',', '\t', '\r', '\0', '\'', 'a',
                                    'F', '0', '9', '-', '+', 'e', 'E', '.', 'X', 'f', '\v', '\x80', '\xff'};
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pick(alphabet);
    return s;
  }

  std::string number_text() {
    static const char *const numbers[] = {"0",  "1",  "2",  "3",   "17",  "399",         "400",      "401",
                                          "750", "-1", "-3", "+5",  " 12", "\t8",         "12abc",    "x9",
                                          "",    "-",  "99999999999",  "-99999999999", "2147483647", "-2147483648"};
    if (chance(60)) return std::to_string(1 + below(400));
    return pick(numbers);
  }

  std::string name(const std::vector<std::string> &names) {
    static const char *const others[] = {"NOPE", "t_new", "t_", "", "A", "LONGNAME12", "OBJ ECT", "t_z1"};
    if (chance(75)) return names[below(static_cast<std::uint32_t>(names.size()))];
    return pick(others);
  }

  std::string value_text() {
    static const char *const values[] = {"'M31'", "'a / b'", "'O''HARA'", "T", "F", "1.5D3", "-7", "",
                                         " ",     "\t",      "1234567",   "'2026-12-20'"};
    switch (below(4)) {
      case 0: {
        char text[32];
        // The width of 20 matches the default value length, so these numbers survive whole on
        // cards without a separator.
        std::snprintf(text, sizeof text, "%20.4f", static_cast<double>(below(100000)) / 7.0);
        return text;
      }
      case 1: return std::string(below(3), ' ') + pick(values) + std::string(below(4), ' ');
      case 2: return std::string(below(160), 'v');  // past the 99 characters of a record at times
      default: return junk(below(30));
    }
  }

  std::string comment() {
    static const char *const endings[] = {"exposure time", "raw in ms  7530x", "0x1Fx", "zzx", "-1x",
                                          "10000000000000000x", "1Ex   ", "\t1Ax", "x", "", "ends in x  ",
                                          "frame count, frame 9"};
    std::string c = pick(endings);
    if (chance(20)) c += junk(below(20));
    return c;
  }

  std::string card(const std::vector<std::string> &names) {
    std::string n = name(names);
    std::string head = n.substr(0, std::min<std::size_t>(n.size(), 8));
    head.resize(8, ' ');
    if (chance(10)) head = n;  // names of other widths move "="
    // Both forms take two characters, so after a head of eight the value starts at column 10
    // either way; just the '=' moves from column 8 to 9.
    std::string text = head + (chance(90) ? "= " : " =") + value_text();
    switch (below(6)) {
      case 0: text += " / " + comment(); break;
      case 1: text += std::string(below(3), ' ') + "/" + std::string(below(3), ' ') + (chance(50) ? "\t" : ""); break;
      case 2: break;  // no separator: 20 characters of value
      case 3: text += "/" + comment(); break;
      // With a head of eight, positions 0 to 9 produce a negative length, while 10 and 11 produce
      // lengths 0 and 1, which covers both sides of the parse error.
      case 4: text.insert(std::min<std::size_t>(text.size(), below(12)), " / "); break;  // before column 10
      default: text += " / " + comment() + std::string(below(5), ' '); break;
    }
    return text;
  }

  std::string frame_line() {
    static const char *const heads[] = {"Keywords", "CAM observation 42", "", "x", "OBJECT  = 'F' / x"};
    std::string text = std::string(pick(heads)) + (chance(90) ? ", frame" : ",frame") + std::string(below(3), ' ') +
                       number_text();
    if (chance(15)) text += " = also a card / x";
    return text;
  }

  std::string line(const std::vector<std::string> &names) {
    std::string text;
    switch (below(10)) {
      case 0: text = frame_line(); break;
      case 1: text = junk(below(40)); break;
      case 2: text = std::string(below(260), chance(50) ? ' ' : 'c'); break;
      default: text = card(names); break;
    }
    // Lengths of 250 to 269 put the newline on both sides of the 255 characters fgets can take.
    // Blank filling exercises the silent overrun and 'y' the one that warns.
    if (chance(4)) text.resize(250 + below(20), chance(50) ? ' ' : 'y');  // at and past the line width
    if (chance(5)) text += junk(below(4));
    return text + (chance(10) ? "\r\n" : "\n");
  }

  std::mt19937 rng_;
};

// ---- The comparison -----------------------------------------------------------------------

// A stream over `text` that hands it out in pieces of 1 to 97 bytes, and from byte
// `fail_at` on (when not negative) fails every read with EIO.
struct Pieces {
  std::string text;
  std::size_t pos = 0;
  long fail_at;
  std::mt19937 rng;
};

FILE *open_pieces(const std::string &text, long fail_at, std::uint32_t seed) {
  cookie_io_functions_t io{};
  io.read = [](void *cookie, char *buf, std::size_t size) -> ssize_t {
    auto *p = static_cast<Pieces *>(cookie);
    if (p->fail_at >= 0 && p->pos >= static_cast<std::size_t>(p->fail_at)) {
      errno = EIO;
      return -1;
    }
    std::size_t n = std::min<std::size_t>({size, 1 + p->rng() % 97, p->text.size() - p->pos});
    // The piece is cut to end exactly at fail_at, so the next read fails: from position 60 with
    // fail_at 100, at most 40 bytes go out.
    if (p->fail_at >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(p->fail_at) - p->pos);
    std::memcpy(buf, p->text.data() + p->pos, n);
    p->pos += n;
    return static_cast<ssize_t>(n);
  };
  // fclose ends up here, which frees the Pieces object allocated for the stream.
  io.close = [](void *cookie) {
    delete static_cast<Pieces *>(cookie);
    return 0;
  };
  return fopencookie(new Pieces{text, 0, fail_at, std::mt19937(seed)}, "r", io);
}

struct Outcome {
  int result;
  std::string after;  // what the stream says afterwards: the next read, its end and error flags
  std::string store;
  std::vector<std::string> calls;
};

class ValuesReference : public kwtest::StoreTest {
 protected:
  kwtest::TempDir dir;

  // A sorted table holding a name twice (the quality window rule) and two temporary
  // names found by the backward scan.
  static void build_table(const std::vector<std::string> &names) {
    make_table(names);
    KW_add_kw("t_TEMP", -2, 0);
    KW_add_kw("t_new", -2, 0);
  }

  template <class Open>
  Outcome run(const std::vector<std::string> &names, Open &&open, bool reference) {
    KW_free();
    build_table(names);
    FILE *fp = open();
    EXPECT_NE(fp, nullptr);
    g_calls.clear();
    errno = 0;
    Outcome out;
    out.result = reference ? reference_load(fp) : KW_load_keyword_values(fp);
    out.calls = std::move(g_calls);
    // Reading one more character shows whether both loaders stopped at the same place, and the
    // flags are taken after it.
    int next = std::fgetc(fp);
    out.after = std::to_string(next) + " eof " + std::to_string(std::feof(fp) != 0) + " error " +
                std::to_string(std::ferror(fp) != 0);
    std::fclose(fp);
    out.store = kwtest::store_snapshot();
    return out;
  }

  template <class Open>
  void expect_same(const std::vector<std::string> &names, Open &&open) {
    // open is called once per run and so must give a fresh stream at the start of the same text
    // both times.
    Outcome loaded = run(names, open, false);
    Outcome plain = run(names, open, true);
    ASSERT_EQ(loaded.result, plain.result);
    ASSERT_EQ(loaded.after, plain.after);
    ASSERT_EQ(loaded.store, plain.store);
    ASSERT_EQ(loaded.calls.size(), plain.calls.size());
    for (std::size_t c = 0; c < plain.calls.size(); ++c) ASSERT_EQ(loaded.calls[c], plain.calls[c]) << "call " << c;
  }

  // `files` generated files of up to `lines` lines each, from a file and from a stream
  // that delivers them in pieces, at times failing part way.
  void compare(const std::vector<std::string> &names, std::uint32_t seed, int files, int lines) {
    Generator gen(seed);
    for (int i = 0; i < files; ++i) {
      std::string text = gen.file(names, 1 + static_cast<int>(gen.below(static_cast<std::uint32_t>(lines))));
      std::string path = dir.write("values.txt", text);
      SCOPED_TRACE("file " + std::to_string(i) + " of seed " + std::to_string(seed));
      expect_same(names, [&] { return std::fopen(path.c_str(), "r"); });
      // fail_at may equal the text size, in which case all bytes arrive and the stream then ends
      // in an error instead of a normal end of file.
      long fail_at = gen.chance(50) ? static_cast<long>(gen.below(static_cast<std::uint32_t>(text.size()) + 1)) : -1;
      // Drawn once outside the lambda, so that both runs get the same sequence of piece sizes.
      std::uint32_t pieces = gen.below(1000);
      SCOPED_TRACE("in pieces, failing at " + std::to_string(fail_at));
      expect_same(names, [&] { return open_pieces(text, fail_at, pieces); });
    }
  }
};

TEST_F(ValuesReference, SmallTableWithARepeatedName) {
  compare({"BBB", "DATE-OBS", "EXPTIME", "EXPTIME", "FILTER", "OBJECT", "OBJECT", "ZZZZZZZZ"}, 1, 300, 60);
}

TEST_F(ValuesReference, TableOfAThousandNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%c%03d", 'A' + i % 26, 'A' + (i / 26) % 26, i);
    names.push_back(name);
  }
  // The first letter cycles with i, so the names are not generated in order: 25 gives "ZA025" and
  // 26 gives "AB026".
  std::sort(names.begin(), names.end());
  compare(names, 2, 40, 400);
}

}  // namespace
