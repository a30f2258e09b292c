// The C interface of the checks of values before they are written: one value, one
// name, one header, a table's columns and rows; the texts of types and column names,
// and the lines and report of findings.
#include <algorithm>
#include <cstring>

#include "checks/header_checks.h"
#include "internal/internal.h"

namespace {

using namespace kw::checks;

// `text` into `out` of `size` bytes, cut to fit and terminated; its whole length.
size_t put_text(const std::string &text, char *out, size_t size) {
  // A null `out` or a zero `size` writes nothing, so a caller can ask for the length first.
  // "ABCDE" into 4 bytes gives n = min(5, 3) = 3, so "ABC" and its NUL are written, and 5 is
  // returned: a result of `size` or more means the text was cut.
  if (out != nullptr && size > 0) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

// Runs `check` into `out`, or into a list of its own when `out` is null; the number of
// findings it made.
template <class Check>
int counted(KW_FINDINGS *out, Check &&check) {
  KW_FINDINGS_STR own;
  KW_FINDINGS *list = out != nullptr ? out : &own;
  // The caller's list may already hold findings, so the count is a difference: 3 before and 5
  // after gives 2.
  const int before = KW_findings_count(list);
  check(list);
  return KW_findings_count(list) - before;
}

// Adds one finding if `p` holds a problem; 1 if it did, else 0. Header, layout and keyword keep
// their defaults, since a lone value belongs to no header.
int add_problem(const MaybeProblem &p, std::string value, KW_FINDINGS *list) {
  if (!p) return 0;
  Finding f;
  f.rule = p->rule.code;
  f.severity = p->rule.severity;
  f.value = std::move(value);
  f.text = p->text;
  add(list, std::move(f));
  return 1;
}

}  // namespace

extern "C" {

int KW_check_value(int datatype, int optional, const char *value, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const std::string_view text = value != nullptr ? value : "";
    return counted(out, [&](KW_FINDINGS *list) {
      // A value as findings show it: a number without the blanks that right-justify it.
      std::string shown(text);
      // For these types "  42 " is shown as "42" (b = 2, last = 3, length 2), and a value of
      // blanks alone as empty. The checks below still get `text` with its blanks.
      if (datatype <= 0) {
        const std::size_t b = shown.find_first_not_of(' ');
        shown = b == std::string::npos ? std::string() : shown.substr(b, shown.find_last_not_of(' ') - b + 1);
      }
      add_problem(missing_value(datatype, optional, text), shown, list);
      add_problem(card_value(datatype, text), shown, list);
    });
  });
}

int KW_check_keyword(const char *keyword, int datatype, int optional, const char *value, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const int found = KW_check_value(datatype, optional, value, out);
    // Passed on before the sum below: -1 plus one date finding would read as 0, no findings.
    if (found < 0) return found;
    const std::string_view text = value != nullptr ? value : "";
    std::string name = keyword != nullptr ? keyword : "";
    // Folds ASCII letters only, whatever the locale. The folded name just decides whether the date
    // check applies; it is not put into the finding.
    for (char &c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!is_date_keyword(name, datatype)) return found;
    return found + counted(out, [&](KW_FINDINGS *list) {
             add_problem(date_value(datatype, text), std::string(text), list);
           });
  });
}

// Makes at most one finding, with the name as its keyword and not as its value. A null name is
// checked as an empty one.
int KW_check_name(const char *name, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const std::string_view text = name != nullptr ? name : "";
    return counted(out, [&](KW_FINDINGS *list) {
      if (MaybeProblem p = card_name(text)) {
        Finding f;
        f.rule = p->rule.code;
        f.severity = p->rule.severity;
        f.keyword = std::string(text);
        f.text = p->text;
        add(list, std::move(f));
      }
    });
  });
}

// An unknown header gives -1, which keeps it apart from 0, a header without findings. `group`
// counts from 0; findings show it as frame `group` + 1.
int KW_check_header(const char *header_name, int group, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const KW_HEADERS *header = KW_find_header(header_name);
    if (header == nullptr) return -1;
    return counted(out, [&](KW_FINDINGS *list) { header_findings(*header, group, list); });
  });
}

// Takes no group number, because column names come from the definitions' comments and are the same
// for every row.
int KW_check_columns(const char *header_name, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const KW_HEADERS *header = KW_find_header(header_name);
    if (header == nullptr) return -1;
    return counted(out, [&](KW_FINDINGS *list) { column_findings(*header, list); });
  });
}

// Judges values as table columns, not as cards: a blank optional real passes, since its column
// holds NaN.
int KW_check_row(const char *header_name, int group, KW_FINDINGS *out) {
  return kw::guard(-1, [&] {
    const KW_HEADERS *header = KW_find_header(header_name);
    if (header == nullptr) return -1;
    return counted(out, [&](KW_FINDINGS *list) { row_findings(*header, group, list); });
  });
}

size_t KW_type_text(int datatype, char *out, size_t size) {
  return kw::guard(static_cast<size_t>(0), [&] { return put_text(type_words(datatype), out, size); });
}

size_t KW_column_name(const char *comment, char *out, size_t size) {
  return kw::guard(static_cast<size_t>(0), [&] { return put_text(column_name(comment), out, size); });
}

// A null finding gives an empty text and the length 0.
size_t KW_finding_line(const KW_FINDING *finding, char *out, size_t size) {
  return kw::guard(static_cast<size_t>(0), [&] {
    return put_text(finding != nullptr ? finding_line(*finding) : std::string(), out, size);
  });
}

// Looks at all `length` bytes, going on past a NUL. Each byte is tested in a view of its own, so
// the offset returned is `i`, not the result of the test.
long KW_unprintable_at(const char *text, size_t length) {
  if (text == nullptr) return -1;
  for (size_t i = 0; i < length; ++i)
    if (unprintable(std::string_view(text + i, 1)) >= 0) return static_cast<long>(i);
  return -1;
}

// Counts the findings held, not the lines printed: 5 for one keyword and layout with `per_keyword`
// 3 print 3 lines and "2 more findings", and return 5.
int KW_report_findings(const KW_FINDINGS *list, int per_keyword) {
  return kw::guard(-1, [&] {
    if (list == nullptr) return 0;
    report_findings(*list, per_keyword);
    return KW_findings_count(list);
  });
}

}  // extern "C"
