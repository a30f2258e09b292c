// The keyword definitions file: keeping the lines of the requested instruments,
// building the sorted keyword table and the definition list from them.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/store.h"
#include "strutil.h"
#include "text/text.h"

namespace {

using kw::text::cut_field;
using kw::text::kDataLineSize;
using kw::text::kFieldSize;

// The field list of a definitions file, in the order of the column tables.
enum Field { INSTRUMENT, GROUP, ORDER, NAME, TYPE, DEFAULT, COMMENT, OPTIONAL, kNumFields };
const char *const kFieldNames[] = {"INSTRUMENT", "GROUP",   "ORDER",    "NAME",
                                   "TYPE",       "DEFAULT", "COMMENT", "OPTIONAL", nullptr};

// Only the first three characters of an instrument name take part in the line test.
constexpr std::size_t kInstrumentMatch = 3;

struct Fields {
  char text[kNumFields][kFieldSize + 1];
};

// Cuts the fields `wanted` of `line` by the column tables, each without trailing
// blanks except TYPE and OPTIONAL, which are used as extracted.
void cut(const char *line, const int *offset, const int *len, std::initializer_list<Field> wanted, Fields &f) {
  std::size_t line_len = std::strlen(line);
  for (Field i : wanted) {
    std::size_t n = cut_field(line, line_len, offset[i], len[i], f.text[i]);
    if (i != TYPE && i != OPTIONAL) kw::text::trim_blanks(f.text[i], n);
  }
}

int type_code(const char *type) {
  if (std::strncmp(type, "COM", 3) == 0) return KW_TYPE_COMMENT;
  if (std::strncmp(type, "CHR", 3) == 0) return 18;
  if (type[0] == 'C') {
    const char *digits = type + 1;
    if (*digits == '0') ++digits;
    return std::atoi(digits);
  }
  if (std::strncmp(type, "R4", 2) == 0) return KW_TYPE_REAL4;
  if (std::strncmp(type, "R8", 2) == 0) return KW_TYPE_REAL8;
  if (type[0] == 'L') return KW_TYPE_LOGICAL;
  return KW_TYPE_INTEGER;
}

int optional_code(const char *optional) {
  if (optional[0] == 'Y') return KW_OPTIONAL;
  if (optional[0] == 'C') return KW_FIXED;
  return KW_REQUIRED;
}

// The name the table pass takes from a kept line: the NAME field of the line up to its
// first newline, without trailing blanks, cut to the table's width.
std::string table_name(const char *line, const int *offset, const int *len) {
  char field[kFieldSize + 1];
  cut_field(line, std::strcspn(line, "\n"), offset[NAME], len[NAME], field);
  STR_truncate(field, field, " ");
  char name[KW_KEYWORD_SIZE];
  kw::copy_field(name, field);
  return name;
}

// True when a NAME field holds a control character: the only way the line sort can
// leave names out of table order (see below).
bool control_character_in_names(const std::vector<char *> &lines, int offset, int size) {
  if (offset < 0) return false;
  for (const char *line : lines) {
    const char *p = line;
    for (int i = 0; i < offset && *p != '\0'; ++i) ++p;
    for (int i = 0; i < size && *p != '\0' && *p != '\n'; ++i, ++p)
      if (static_cast<unsigned char>(*p) < ' ') return true;
  }
  return false;
}

// The line sort puts names in table order only while the blank padding after a
// shorter name sorts before whatever a longer name goes on with. A name that goes on
// with a control character (a tab, say) breaks that, and the binary search would then
// miss names that are in the table. Such lines are put in order of their names, equal
// names keeping the order the line sort gave them; well-formed files are left alone.
void order_by_table_name(std::vector<char *> &lines, const int *offset, const int *len) {
  if (!control_character_in_names(lines, offset[NAME], len[NAME])) return;
  std::vector<std::pair<std::string, char *>> keyed;
  keyed.reserve(lines.size());
  for (char *line : lines) keyed.emplace_back(table_name(line, offset, len), line);
  auto by_name = [](const auto &a, const auto &b) { return a.first < b.first; };
  if (std::is_sorted(keyed.begin(), keyed.end(), by_name)) return;
  std::stable_sort(keyed.begin(), keyed.end(), by_name);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = keyed[i].second;
}

void report_open_failure(const char *filename) {
  std::string text = std::string("Failed to open ") + filename;
  MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr);
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
}

}  // namespace

namespace kw::text {

void report_read_failure(const char *names_file) {
  std::string text = std::string("Failed to read the data file of ") + names_file;
  MSGRPT_report_c("E", text.c_str(), &MSGRPT_stderr);
  MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
}

}  // namespace kw::text

namespace {

using kw::text::report_read_failure;

int load_kw_names(const char *filename, const std::vector<std::string> &instr_name) {
  int offset[kNumFields] = {};
  int len[kNumFields] = {};
  std::string data_path;
  FILE *fp = kw::text::open_names(filename, const_cast<char **>(kFieldNames), offset, len, data_path);
  if (fp == nullptr) {
    report_open_failure(filename);
    return -1;
  }

  // One copy of each kept line, as read, in one block; both tables point into it.
  // A physical line is one line: what lies past the line width is dropped.
  std::vector<char> copies;
  std::vector<std::size_t> starts;
  char line[kDataLineSize];
  bool dropped_text = false;
  for (long number = 1; kw::text::read_line(fp, line, kDataLineSize, &dropped_text); ++number) {
    if (dropped_text) kw::text::report_long_line(data_path, number);
    for (const std::string &name : instr_name) {
      if (std::strncmp(line, name.c_str(), kInstrumentMatch) == 0) {
        starts.push_back(copies.size());
        copies.insert(copies.end(), line, line + std::strlen(line) + 1);
        break;
      }
    }
  }
  if (std::ferror(fp)) {  // a read error is no end of file: the store stays as it is
    int err = errno;
    std::fclose(fp);
    errno = err;
    report_read_failure(filename);
    return -1;
  }
  std::fclose(fp);

  const int n = static_cast<int>(starts.size());
  KW_num_lines = n;
  MSGRPT_printf(MSGRPT_stderr, "I", "num_keyword = %d\n", n);

  std::vector<char *> keyword_nm(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) keyword_nm[i] = copies.data() + starts[i];
  std::vector<char *> keyword_line = keyword_nm;
  STR_sort_table(keyword_nm.data(), n, offset[NAME], 1);
  order_by_table_name(keyword_nm, offset, len);
  STR_sort_table(keyword_line.data(), n, offset[INSTRUMENT], 1);

  KW_init_empty();

  // Table pass: one entry per run of equal names, in name order.
  Fields f;
  char last_keyword[KW_KEYWORD_SIZE] = "";
  int next = 1;
  for (int i = 0; i < n; ++i) {
    char *text = keyword_nm[i];
    if (char *nl = std::strchr(text, '\n')) *nl = '\0';
    cut(text, offset, len, {NAME, DEFAULT}, f);
    if (next == KW_num_alloc) kw::store::grow_table();
    char name[KW_KEYWORD_SIZE];
    kw::copy_field(name, f.text[NAME]);
    if (i == 0 || std::strcmp(name, last_keyword) != 0) {
      KW_ENTRY &entry = KW_array[next];
      kw::copy_field(entry.keyword, name);
      kw::copy_field(entry.default_val, f.text[DEFAULT]);
      entry.group_vals = nullptr;
      kw::copy_field(last_keyword, name);
      ++next;
    }
  }
  KW_num_keywords = next;

  // Definition pass: one definition per kept line, in instrument order.
  KW_INFO *last = nullptr;
  for (int i = 0; i < n; ++i) {
    cut(keyword_line[i], offset, len, {INSTRUMENT, GROUP, NAME, TYPE, DEFAULT, COMMENT, OPTIONAL}, f);
    auto *info = kw::new_record<KW_INFO>();
    kw::copy_field(info->keyword, f.text[NAME]);
    kw::copy_field(info->comment, f.text[COMMENT]);
    if (std::strlen(f.text[COMMENT]) >= sizeof info->comment) {
      MSGRPT_printf(MSGRPT_stderr, "W", "Comment of keyword %s is longer than %d characters; it is cut", f.text[NAME],
                    KW_COMMENT_SIZE - 1);
    }
    kw::copy_field(info->instrument, f.text[INSTRUMENT]);
    kw::copy_field(info->group, f.text[GROUP]);
    kw::copy_field(info->default_val, f.text[DEFAULT]);
    info->datatype = type_code(f.text[TYPE]);
    if (info->datatype == KW_TYPE_COMMENT) kw::copy_field(info->keyword, " ");
    info->optional = optional_code(f.text[OPTIONAL]);
    if (last == nullptr) {
      KW_first_info = info;
    } else {
      last->next = info;
    }
    last = info;
  }
  return 1;
}

// The instrument names of a list: at most `count`, ended early by a null pointer or an
// empty string; a 21st name is an error before anything is opened.
int load_kw_names_list(const char *filename, const char *const *instruments, int count) {
  std::vector<std::string> instr_name;
  for (int i = 0; instruments != nullptr && i < count; ++i) {
    const char *name = instruments[i];
    if (name == nullptr || name[0] == '\0') break;
    if (instr_name.size() == KW_MAX_INSTRUMENTS) {
      MSG_append_c("E", "Too many instruments passed in KW_read_keywords");
      return -1;
    }
    instr_name.emplace_back(name, strnlen(name, KW_INSTRUMENT_SIZE - 1));
  }
  if (filename == nullptr) {
    report_open_failure("(null)");
    return -1;
  }
  return load_kw_names(filename, instr_name);
}

}  // namespace

extern "C" {

int KW_load_kw_names(const char *filename, ...) {
  // Nothing after the end mark or after a 21st name is read.
  std::array<const char *, KW_MAX_INSTRUMENTS + 1> names{};
  int count = 0;
  std::va_list args;
  va_start(args, filename);
  while (count < static_cast<int>(names.size())) {
    const char *name = va_arg(args, const char *);
    if (name == nullptr || name[0] == '\0') break;
    names[count++] = name;
  }
  va_end(args);
  return kw::guard(-1, [&] { return load_kw_names_list(filename, names.data(), count); });
}

int KW_load_kw_names_list(const char *filename, const char *const *instruments, int count) {
  return kw::guard(-1, [&] { return load_kw_names_list(filename, instruments, count); });
}

}  // extern "C"
