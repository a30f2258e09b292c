// The quiet message sink, the scratch directory and the input reader of the fuzz
// targets.
#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kw_public.h"
#include "msgrpt.h"

namespace kwfuzz {

namespace {

// One slot for each value of an unsigned char, so no severity can index outside the table.
long g_counts[256];

// Storing the length in a volatile keeps the compiler from dropping the strlen call, whose result
// nothing else needs.
void sink(char severity, const char *text, void *) {
  // strlen walks the whole text: an unterminated buffer is an ASan report here.
  volatile std::size_t n = std::strlen(text);
  (void)n;
  // The cast matters where char is signed: a severity of -1 counts in slot 255 instead of before
  // the array.
  ++g_counts[static_cast<unsigned char>(severity)];
}

std::string g_dir;

void remove_scratch() {
  // With an error code, remove_all reports failure without throwing; an exception leaving an exit
  // handler would end the process.
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

// Only the first call installs the sink and level, so later calls leave the counts and settings
// alone.
void quiet_messages() {
  static bool done = false;
  if (done) return;
  done = true;
  MSGRPT_set_sink(sink, nullptr);
  MSGRPT_set_level("D");
}

long message_count(char severity) { return g_counts[static_cast<unsigned char>(severity)]; }

void reset_message_counts() { std::memset(g_counts, 0, sizeof g_counts); }

const std::string &scratch_dir() {
  if (g_dir.empty()) {
    // Memory-backed when the system has it: the targets write files at every input.
    std::error_code ec;
    // The directory must be writable as well as present, or mkdtemp would fail there while the
    // system's temporary directory might work.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string pattern = (base / "kwfuzz-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    // Set only after mkdtemp succeeds: a non-empty g_dir means the directory was made and its
    // removal is registered once.
    g_dir = pattern;
    std::atexit(remove_scratch);
  }
  return g_dir;
}

std::string write_file(const std::string &name, std::string_view data) {
  std::string path = scratch_dir() + "/" + name;
  // A new file each time: rewriting one in place makes some file systems flush it.
  std::remove(path.c_str());
  // The stream is local, so its destructor flushes and closes the file before the caller can use
  // the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

std::uint8_t Input::byte() {
  if (left_ == 0) return 0;
  --left_;
  return static_cast<std::uint8_t>(*p_++);
}

// The remainder of four input bytes picks the value: int_in(3, 7) has a span of 5, so v = 12 gives
// 3 + 2 = 5. A dry input gives lo.
int Input::int_in(int lo, int hi) {
  std::uint32_t span = static_cast<std::uint32_t>(hi - lo) + 1;
  std::uint32_t v = static_cast<std::uint32_t>(int32());
  return span == 0 ? lo + static_cast<int>(v) : lo + static_cast<int>(v % span);
}

std::int32_t Input::int32() {
  std::uint32_t v = 0;
  // The first byte is the highest: 1, 2, 3, 4 give 0x01020304. If only the 1 is left, zeros follow
  // and give 0x01000000.
  for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
  return static_cast<std::int32_t>(v);
}

std::string Input::line(std::size_t max) {
  std::string out;
  // A line cut by max leaves its newline unread: "ab\n" with max 2 gives "ab", and the next call
  // gives an empty line.
  while (left_ > 0 && out.size() < max) {
    char c = static_cast<char>(byte());
    if (c == '\n') break;
    out += c;
  }
  return out;
}

std::string Input::take(std::size_t n) {
  // Clamping first keeps the copy inside the input and left_ from wrapping below zero.
  if (n > left_) n = left_;
  std::string out(p_, n);
  p_ += n;
  left_ -= n;
  return out;
}

namespace {

int column_number(Input &in) {
  static const int kSpecial[] = {-1, 0, 79, 80, 81, 131, 132, 255, 100000, -2147483647 - 1, 2147483647};
  std::uint8_t b = in.byte();
  if (b < 224) return b - 16;  // -16 .. 207
  // Bytes 224 to 255 cycle through the table: 224 gives -1, 226 gives 79, and 235 starts again at
  // -1.
  return kSpecial[(b - 224) % (sizeof kSpecial / sizeof kSpecial[0])];
}

}  // namespace

std::string names_text(const std::string &filename, const std::vector<std::string> &fields, Input &in) {
  std::uint8_t omit = in.byte();  // one key in eight inputs goes missing
  // Number 0 omits FILENAME, 2i + 1 the OFFSET of field i and 2i + 2 its SIZE. With two fields,
  // byte 23 has low bits 7 and 23 >> 3 = 2, so the first SIZE goes missing. The all-ones value
  // matches no key.
  std::size_t omitted = (omit & 7) == 7 ? (omit >> 3) % (2 * fields.size() + 1) : ~std::size_t{0};
  std::string text = "! generated\n";
  if (omitted != 0) text += "FILENAME = " + filename + "\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Both columns are drawn even when a key is omitted, so the omission doesn't shift the input
    // bytes of later fields.
    int offset = column_number(in);
    int size = column_number(in);
    if (omitted != 2 * i + 1) text += fields[i] + ".OFFSET = " + std::to_string(offset) + "\n";
    if (omitted != 2 * i + 2) text += fields[i] + ".SIZE = " + std::to_string(size) + "\n";
  }
  return text;
}

int check_store(bool sorted, bool indexes_current) {
  if (KW_array == nullptr) {
    check(KW_num_keywords == 0, "entries counted without a table");
  } else {
    check(KW_num_keywords >= 1 && KW_num_keywords <= KW_num_alloc, "entry count outside the slots");
    check(KW_num_alloc % KW_TABLE_STEP == 0, "table not grown in steps");
    check(std::strcmp(KW_array[0].keyword, " ") == 0, "entry 0 is not the blank entry");
  }
  for (int i = 0; i < KW_num_keywords; ++i) {
    // strnlen returns the full width when it finds no NUL, so the longest text that passes is one
    // character shorter than its array.
    check(strnlen(KW_array[i].keyword, KW_KEYWORD_SIZE) < KW_KEYWORD_SIZE, "name not terminated");
    check(strnlen(KW_array[i].default_val, KW_DEFAULT_SIZE) < KW_DEFAULT_SIZE, "default not terminated");
    for (const KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next)
      check(strnlen(r->value_string, KW_VALUE_SIZE) < KW_VALUE_SIZE, "value not terminated");
    // Starting at 2 leaves the blank entry out of the comparison; the strict order also rejects
    // duplicate names.
    if (sorted && i >= 2) {
      check(std::strcmp(KW_array[i - 1].keyword, KW_array[i].keyword) < 0, "table out of order");
    }
    if (sorted && i >= 1 && KW_array[i].keyword[0] > ' ') {
      check(KW_access_kw(KW_array[i].keyword) == i, "table name not found by lookup");
    }
  }
  int definitions = 0;
  for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) {
    check(strnlen(info->keyword, KW_KEYWORD_SIZE) < KW_KEYWORD_SIZE, "definition name not terminated");
    check(strnlen(info->instrument, KW_INSTRUMENT_SIZE) < KW_INSTRUMENT_SIZE, "instrument not terminated");
    check(strnlen(info->group, KW_GROUP_SIZE) < KW_GROUP_SIZE, "group not terminated");
    check(strnlen(info->default_val, KW_DEFAULT_SIZE) < KW_DEFAULT_SIZE, "definition default not terminated");
    check(strnlen(info->comment, KW_COMMENT_SIZE) < KW_COMMENT_SIZE, "comment not terminated");
    check(info->optional >= 0 && info->optional <= 2, "optional code out of range");
    ++definitions;
    // A list that links back to itself never reaches null; this bound turns that into a failed
    // check.
    check(definitions < 10000000, "definition list loops");
  }
  int entries = 0;
  for (const KW_HEADERS *hdr = KW_first_header; hdr != nullptr; hdr = hdr->next) {
    check(strnlen(hdr->header_name, KW_HEADER_SIZE) < KW_HEADER_SIZE, "header name not terminated");
    check(hdr->hdr_type == 0, "header type not 0");
    check(KW_find_header(hdr->header_name) != nullptr, "header not found by its name");
    for (const KW_ORDER *o = hdr->first_keyword; o != nullptr; o = o->next) {
      check(o->kw_info != nullptr, "layout entry without definition");
      bool listed = false;
      // Compares addresses, not names: an equal definition outside the list doesn't count.
      for (const KW_INFO *info = KW_first_info; info != nullptr && !listed; info = info->next)
        listed = info == o->kw_info;
      check(listed, "layout entry's definition is not in the definition list");
      if (indexes_current) {
        check(o->keyword_index == KW_access_kw(o->kw_info->keyword), "layout entry index is not its keyword's");
      }
      // The count runs on across all headers, so the bound is on their layout entries together.
      check(++entries < 10000000, "layout list loops");
    }
  }
  return definitions;
}

namespace {

void abort_on_failure(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

CheckHandler g_handler = abort_on_failure;

}  // namespace

// Returns to the caller if the handler does, so code after a failed check may still run.
void check(bool ok, const char *what) {
  if (!ok) g_handler(what);
}

// Passing null restores the aborting default, so g_handler is never null.
void set_check_handler(CheckHandler handler) { g_handler = handler != nullptr ? handler : abort_on_failure; }

}  // namespace kwfuzz
