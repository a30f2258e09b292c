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

#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "store/store.h"
#include "strutil.h"
#include "text/definitions.h"
#include "text/fixed_columns.h"
#include "text/text.h"

namespace {

using kw::text::DefinitionFields;

// The fields each pass takes.
constexpr unsigned kTableFields = 1u << KW_DEF_NAME | 1u << KW_DEF_DEFAULT;
constexpr unsigned kDefinitionPassFields = kw::text::kAllFields & ~(1u << KW_DEF_ORDER);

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
  if (!control_character_in_names(lines, offset[KW_DEF_NAME], len[KW_DEF_NAME])) return;
  std::vector<std::pair<std::string, char *>> keyed;
  keyed.reserve(lines.size());
  for (char *line : lines) keyed.emplace_back(kw::text::table_name(line, offset, len), line);
  auto by_name = [](const auto &a, const auto &b) { return a.first < b.first; };
  if (std::is_sorted(keyed.begin(), keyed.end(), by_name)) return;
  std::stable_sort(keyed.begin(), keyed.end(), by_name);
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = keyed[i].second;
}

int load_kw_names(const char *filename, const std::vector<std::string> &instr_name, std::vector<bool> *found) {
  kw::text::DataFile data(filename, KW_DEFINITIONS_FILE);
  if (!data.ok()) return -1;
  const int *offset = data.offset();
  const int *len = data.len();

  // One copy of each kept line, as read, in one block; both tables point into it.
  // A physical line is one line: what lies past the line width is dropped.
  std::vector<char> copies;
  std::vector<std::size_t> starts;
  while (data.next()) {
    const char *line = data.line();
    const int i = kw::text::definition_instrument(line, instr_name);
    if (i < 0) continue;
    starts.push_back(copies.size());
    copies.insert(copies.end(), line, line + data.length() + 1);
    if (found != nullptr) {
      // Every name of the list that the line begins with (a name may be given twice).
      for (std::size_t j = static_cast<std::size_t>(i); j < instr_name.size(); ++j)
        if (std::strncmp(line, instr_name[j].c_str(), kw::text::kInstrumentMatch) == 0) (*found)[j] = true;
    }
  }
  if (!data.finish()) return -1;  // a read error is no end of file: the store stays as it is

  const int n = static_cast<int>(starts.size());
  KW_num_lines = n;
  MSGRPT_printf(MSGRPT_stderr, "I", "num_keyword = %d\n", n);

  std::vector<char *> keyword_nm(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) keyword_nm[i] = copies.data() + starts[i];
  std::vector<char *> keyword_line = keyword_nm;
  STR_sort_table(keyword_nm.data(), n, offset[KW_DEF_NAME], 1);
  order_by_table_name(keyword_nm, offset, len);
  STR_sort_table(keyword_line.data(), n, offset[KW_DEF_INSTRUMENT], 1);

  KW_init_empty();

  // Table pass: one entry per run of equal names, in name order.
  DefinitionFields f;
  char last_keyword[KW_KEYWORD_SIZE] = "";
  int next = 1;
  for (int i = 0; i < n; ++i) {
    char *text = keyword_nm[i];
    char *nl = std::strchr(text, '\n');
    if (nl != nullptr) *nl = '\0';
    kw::text::cut_definition(text, nl != nullptr ? static_cast<std::size_t>(nl - text) : std::strlen(text), offset, len,
                             kTableFields, f);
    if (next == KW_num_alloc) kw::store::grow_table();
    char name[KW_KEYWORD_SIZE];
    kw::copy_field(name, f.text[KW_DEF_NAME]);
    if (i == 0 || std::strcmp(name, last_keyword) != 0) {
      KW_ENTRY &entry = KW_array[next];
      kw::copy_field(entry.keyword, name);
      kw::copy_field(entry.default_val, f.text[KW_DEF_DEFAULT]);
      entry.group_vals = nullptr;
      kw::copy_field(last_keyword, name);
      ++next;
    }
  }
  KW_num_keywords = next;

  // Definition pass: one definition per kept line, in instrument order.
  KW_INFO *last = nullptr;
  kw::store::lists_changed();
  for (int i = 0; i < n; ++i) {
    const char *text = keyword_line[i];
    kw::text::cut_definition(text, std::strlen(text), offset, len, kDefinitionPassFields, f);
    auto *info = kw::new_record<KW_INFO>();
    kw::text::make_definition(f, info);
    if (last == nullptr) {
      KW_first_info = info;
    } else {
      last->next = info;
    }
    last = info;
  }
  return 1;
}

}  // namespace

namespace kw::text {

int load_definitions(const char *filename, const char *const *instruments, int count, std::vector<std::string> *names,
                     std::vector<bool> *found) {
  std::vector<std::string> instr_name;
  if (!kw::store::instrument_names(instruments, count, instr_name, KW_MAX_INSTRUMENTS)) {
    MSG_append_c("E", "Too many instruments passed in KW_read_keywords");
    kw::note_error("Too many instruments passed in KW_read_keywords");
    return -1;
  }
  if (filename == nullptr) {
    report_open_failure("(null)");
    return -1;
  }
  if (found != nullptr) found->assign(instr_name.size(), false);
  if (names != nullptr) *names = instr_name;
  return load_kw_names(filename, instr_name, found);
}

}  // namespace kw::text

namespace {

int load_kw_names_list(const char *filename, const char *const *instruments, int count) {
  return kw::text::load_definitions(filename, instruments, count, nullptr, nullptr);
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
  return kw::Call::run("KW_load_kw_names", -1, [](int r) { return r != 1; },
                       [&] { return load_kw_names_list(filename, names.data(), count); });
}

int KW_load_kw_names_list(const char *filename, const char *const *instruments, int count) {
  return kw::Call::run("KW_load_kw_names_list", -1, [](int r) { return r != 1; },
                       [&] { return load_kw_names_list(filename, instruments, count); });
}

}  // extern "C"
