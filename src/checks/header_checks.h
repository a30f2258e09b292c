// The findings of writing a header layout, before anything is written: its cards for
// one group number, its table columns and rows, and how kwtool and the Python
// package report them.
#pragma once

#include <string>
#include <vector>

#include "checks/findings.h"
#include "checks/value_rules.h"
#include "kw_public.h"

namespace kw::checks {

// The findings of writing layout `header` as header cards for group number `group`,
// on the values now in the store: the same name, value and default the card writer
// takes for each entry.
void header_findings(const KW_HEADERS &header, int group, KW_FINDINGS *out);

// header_findings for one layout over many group numbers: what does not change with the
// group number (each entry's name and what is said of it, the verdict on a value that
// is fixed or outside the table) is worked out once, and a value that plainly passes
// costs little more than reading it. findings(group, out) gives what
// header_findings(header, group, out) gives, as long as the store and the layout stay
// as they were at the first call.
class HeaderChecker {
 public:
  explicit HeaderChecker(const KW_HEADERS &header);
  void findings(int group, KW_FINDINGS *out);

 private:
  struct Entry {
    const KW_ORDER *order = nullptr;
    const KW_INFO *info = nullptr;
    bool in_table = false;
    bool constant = false;  // its value is its definition's default, whatever the group
    bool named = false;
    bool is_end = false;
    bool date = false;  // a date keyword: its string is held against the date forms
    std::string name;
    std::string value;  // of a constant entry
    MaybeProblem name_problem;
    bool judged = false;  // a constant entry's value problems are in `value_problems`
    std::vector<Problem> value_problems;
  };
  const KW_HEADERS &header_;
  std::vector<Entry> entries_;
};

// The findings of writing layout `header` as one table row for group number `group`.
void row_findings(const KW_HEADERS &header, int group, KW_FINDINGS *out);

// The findings of writing layout `header` as the columns of a table (frame 0).
void column_findings(const KW_HEADERS &header, KW_FINDINGS *out);

// A finding as one line: "header H, frame F, keyword K, value 'V': text" for a finding
// of a header about to be written ("header H, keyword K: text" without a frame),
// "SOURCE[n EXTNAME]: KEYWORD: text" for one of a header of a file.
std::string finding_line(const KW_FINDING &finding);

// Reports the findings of `list` as "W" messages, one per finding and at most
// `per_keyword` for any one keyword of a layout, then for each keyword that had more
// how many more ("header H, keyword K: N more findings").
void report_findings(const KW_FINDINGS &list, int per_keyword);

}  // namespace kw::checks
