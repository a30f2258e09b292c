// Keyword values, defaults and names held against their definitions: what a header card
// or a table column will carry, and whether a FITS reader takes it as the type asks.
// Shared by kwtool write (before a file is written), check (files and database) and
// the checks of a written product's header.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kw_public.h"

namespace kwtool::validate {

// Longest keyword name a header card holds; a longer one is cut.
inline constexpr std::size_t kCardNameWidth = 8;

// What is wrong with one value, in words that follow the value ("not an integer"), or
// nothing when the value is fine.
using Problem = std::optional<std::string>;

// `text` in single quotes, with newlines and tabs shown as \n and \t: a text as the
// findings quote it.
std::string in_quotes(std::string_view text);

// The type a data-type code asks for, in words: "integer", "real (R4)", "logical",
// "string of 8 characters", "text as it stands (C)", "commentary".
std::string type_words(int datatype);

// A value text of a keyword of `datatype` as the header card writer will put it in
// its card: an integer, a real (judged on the text the writer makes of it: "abc"
// becomes 0.0), T or F, a string within its declared width and the 68 characters of
// a card, or, for a C type without width, which is written as it stands, any text a
// reader takes as a value (a number, T or F, a quoted string).
// A blank value is no problem here (see missing_value); commentary has no value.
Problem card_value(int datatype, std::string_view value);

// A value text of a keyword of `datatype` in a binary-table column: a real column
// (R4, R8) holds the number the text scans as, or NaN when it does not scan. The other
// columns hold the raw value and take nothing from the text.
Problem column_value(int datatype, std::string_view value);

// A keyword that is written with a blank value although it is not optional: what the
// card gets instead. `value` is the text the card would carry (the default of a fixed
// keyword).
Problem missing_value(int datatype, int optional, std::string_view value);

// A keyword name longer than a card holds.
Problem card_name(std::string_view name);

// The value field of a FITS card as a reader sees it (the text between "= " and the
// comment, e.g. "'NGC 891 '", "30.0" or "T"): of the kind `datatype` asks for (any
// kind for a C type without width), a string of printable ASCII only (what card_value
// says of a byte outside it, which no FITS card may hold) and no longer than its
// declared width. An empty field (an undefined value) is no problem.
Problem fits_value(int datatype, std::string_view field);

// One 80-column header card as a FITS reader splits it.
struct CardParts {
  std::string_view name;     // columns 1 to 8 without trailing blanks; "" for a blank keyword
  bool has_value = false;    // "= " stands in columns 9 and 10
  std::string_view field;    // the value field without the blanks around it: a string from
                             // its opening to its closing quote (to the end when unclosed),
                             // anything else up to the "/" of the comment; "" when undefined
};
CardParts card_parts(std::string_view card);

// The text a string value field holds ("'O''HARA  '" holds O'HARA: quotes single again,
// trailing blanks dropped, as FITS readers take them), or nothing when the field is
// no well-formed string.
std::optional<std::string> string_text(std::string_view field);

// The value field the card writer gives a keyword of `datatype` whose value text is
// `value` (a fixed keyword's default): the field of the card it builds.
std::string written_field(int datatype, const char *value);

// True when two value fields give a keyword of `datatype` the same value as a FITS
// reader takes it: strings by their text, reals by the number they read as (30 and
// 30.0, 1.5D3 and 1500.0 alike), integers by their number, anything else as written.
bool same_value(int datatype, std::string_view a, std::string_view b);

// The column definitions the table writer gives a table layout, as a reader of the
// file sees them: the TTYPE text (cut to the 18 characters its card holds), the TUNIT
// text ("" when the column gets no TUNIT card) and the TFORM letter.
struct Column {
  std::string ttype;
  std::string tunit;
  std::string tform;
  const char *format;   // the letter in words: "integer value", "floating point", ...
};
std::vector<Column> layout_columns(const KW_HEADERS &header);

// A TFORM text as the format it gives: blanks dropped, and a repeat count of 1 ("1E")
// written as none, as the table writer writes its formats.
std::string tform_letter(std::string_view tform);

// The column name a table layout entry gets (the first word of its comment, as its
// TTYPE card holds it), compared without letter case as FITS readers compare them.
std::string column_name(const char *comment);

// A column of a table layout whose name an earlier column of it has already (FITS
// readers need the names to differ, letter case aside).
struct DuplicateColumn {
  int column;  // from 1
  int first;   // the earlier column of that name
  std::string name;
  std::string keyword;  // of the later column
};
std::vector<DuplicateColumn> duplicate_columns(const KW_HEADERS &header);

// One finding about a header that is about to be written.
struct Finding {
  std::string header;
  int frame;  // 1 for group number 0; 0 for a finding of the layout itself
  std::string keyword;
  std::string value;
  std::string text;
};

// The findings of writing layout `header` as header cards for group number `group`,
// on the values now in the store: the same name, value and default the card writer
// takes for each entry.
void header_findings(const KW_HEADERS &header, int group, std::vector<Finding> &out);

// Whether a value of type `datatype` plainly passes the card writer's checks: when
// true, missing_value and card_value find nothing in it. False decides nothing; the
// full checks do.
bool plainly_passes(int datatype, std::string_view value);

// header_findings for one layout over many group numbers: what does not change with the
// group number (each entry's name and what is said of it, the verdict on a value that
// is fixed or outside the table) is worked out once, and a value that plainly passes
// costs little more than reading it. findings(group, out) gives what
// header_findings(header, group, out) gives, as long as the store and the layout stay
// as they were at the first call.
class HeaderChecker {
 public:
  explicit HeaderChecker(const KW_HEADERS &header);
  void findings(int group, std::vector<Finding> &out);

 private:
  struct Entry {
    const KW_ORDER *order = nullptr;
    const KW_INFO *info = nullptr;
    bool in_table = false;
    bool constant = false;  // its value is its definition's default, whatever the group
    bool named = false;
    bool is_end = false;
    std::string name;
    std::string value;  // of a constant entry
    Problem name_problem;
    bool judged = false;  // a constant entry's value problems are in `value_problems`
    std::vector<std::string> value_problems;
  };
  const KW_HEADERS &header_;
  std::vector<Entry> entries_;
};

// The findings of writing layout `header` as one table row for group number `group`.
void row_findings(const KW_HEADERS &header, int group, std::vector<Finding> &out);

// The findings of writing layout `header` as the columns of a table (frame 0).
void column_findings(const KW_HEADERS &header, std::vector<Finding> &out);

// Reports findings as "W" messages, one per finding and at most `per_keyword` for any
// one keyword of a header; finish() reports how many more each keyword had.
class FindingReport {
 public:
  explicit FindingReport(int per_keyword = 3) : per_keyword_(per_keyword) {}
  void add(const Finding &finding);
  void finish();
  int count() const { return count_; }

 private:
  int per_keyword_;
  int count_ = 0;
  std::map<std::pair<std::string, std::string>, int> seen_;  // (header, keyword) -> findings
};

}  // namespace kwtool::validate
