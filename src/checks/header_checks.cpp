// The findings of a header layout about to be written, as header cards for one group
// number or as a table's columns and rows, with the names, values and defaults the
// writers take; their lines and their report.
#include "checks/header_checks.h"

#include <cctype>
#include <cstring>
#include <map>
#include <utility>

#include "internal/internal.h"
#include "msgrpt.h"
#include "writers/cards.h"

namespace kw::checks {

namespace {

bool has_non_blank(std::string_view text) {
  for (char c : text)
    if (c != ' ') return true;
  return false;
}

std::string_view trim_blanks(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

// A value as findings show it: a number without the blanks that right-justify it; a
// string whole, since its blanks count.
std::string shown_value(int datatype, std::string_view value) {
  return std::string(datatype > 0 ? value : trim_blanks(value));
}

// A field of a record into a buffer of at least its size: its text up to its NUL or
// its last byte.
template <std::size_t N>
void copy_text(char *dst, const char (&field)[N]) {
  const std::size_t n = strnlen(field, N - 1);
  std::memcpy(dst, field, n);
  dst[n] = '\0';
}

// Upper case as toupper makes it, as the card writer's STR_upper_c does: a byte it
// could change is an ASCII lower-case letter, or one above 0x7f in a locale of single
// bytes.
void upper_case(char *text) {
  for (char *c = text; *c != '\0'; ++c) {
    const auto u = static_cast<unsigned char>(*c);
    if ((u >= 'a' && u <= 'z') || u >= 0x80) *c = static_cast<char>(std::toupper(u));
  }
}

// The effective name and value of a layout entry, as the card writer takes them:
// from the table for the group number, or the definition's own name and default for
// an entry whose keyword is not in the table; a fixed keyword always has its default.
// The texts are held in the record itself, so that looking at one costs no allocation.
struct EntryValue {
  bool in_table;
  std::string_view name;
  std::string_view value;
  char name_text[KW_KEYWORD_SIZE];
  char value_text[KW_VALUE_SIZE];
};

void entry_value(const KW_ORDER &entry, int group, EntryValue &out) {
  const KW_INFO &info = *entry.kw_info;
  out.in_table = entry.keyword_index >= 0 && entry.keyword_index < KW_get_num();
  out.name_text[0] = out.value_text[0] = '\0';
  if (out.in_table) {
    KW_get_kw(entry.keyword_index, group, out.name_text, out.value_text);
  } else {
    copy_text(out.name_text, info.keyword);
    copy_text(out.value_text, info.default_val);
  }
  upper_case(out.name_text);
  if (info.optional == KW_FIXED) copy_text(out.value_text, info.default_val);
  out.name = out.name_text;
  out.value = out.value_text;
}

// An entry that gets no named card whatever its value: commentary, or the blank card
// of the blank entry with a comment of up to 4 characters.
bool no_named_card(const KW_ORDER &entry) {
  const KW_INFO *info = entry.kw_info;
  return info == nullptr || info->datatype == KW_TYPE_COMMENT ||
         kw::fits::is_blank_card(entry.keyword_index, info->comment);
}

const char *const kNoValueReaches = "not in the keyword table, so no value reaches it; ";

Finding finding(const Rule &rule, const KW_HEADERS &header, int frame, std::string keyword, std::string value,
                std::string text) {
  Finding f;
  f.rule = rule.code;
  f.severity = rule.severity;
  f.frame = frame;
  f.layout = header.header_name;
  f.keyword = std::move(keyword);
  f.value = std::move(value);
  f.text = std::move(text);
  return f;
}

}  // namespace

void header_findings(const KW_HEADERS &header, int group, KW_FINDINGS *out) {
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    if (no_named_card(*entry)) continue;
    const KW_INFO *info = entry->kw_info;
    EntryValue v;
    entry_value(*entry, group, v);
    if (v.name == "END") continue;
    if (info->optional == KW_OPTIONAL && !has_non_blank(v.value)) continue;  // no card
    auto add = [&](const MaybeProblem &p) {
      if (p) kw::checks::add(out, finding(p->rule, header, group + 1, std::string(v.name), shown_value(info->datatype, v.value),
                                 p->text));
    };
    if (!v.in_table) add(Problem{rule::kNotInTable, std::string(kNoValueReaches) + "the card gets its definition's default"});
    add(card_name(v.name));
    add(missing_value(info->datatype, info->optional, v.value));
    add(card_value(info->datatype, v.value));
    if (is_date_keyword(v.name, info->datatype)) add(date_value(info->datatype, v.value));
  }
}

HeaderChecker::HeaderChecker(const KW_HEADERS &header) : header_(header) {
  const int in_store = KW_get_num();
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    if (no_named_card(*entry)) continue;
    const KW_INFO *info = entry->kw_info;
    Entry e;
    e.order = entry;
    e.info = info;
    e.in_table = entry->keyword_index >= 0 && entry->keyword_index < in_store;
    e.constant = !e.in_table || info->optional == KW_FIXED;
    if (e.constant) {
      char text[KW_VALUE_SIZE];
      copy_text(text, info->default_val);
      e.value = text;
    }
    entries_.push_back(std::move(e));
  }
}

void HeaderChecker::findings(int group, KW_FINDINGS *out) {
  for (Entry &e : entries_) {
    char name_text[KW_KEYWORD_SIZE];
    char value_text[KW_VALUE_SIZE];
    name_text[0] = value_text[0] = '\0';
    if (e.in_table) {
      KW_get_kw(e.order->keyword_index, group, e.named ? nullptr : name_text, value_text);
    } else if (!e.named) {
      copy_text(name_text, e.info->keyword);
    }
    if (!e.named) {
      upper_case(name_text);
      e.name = name_text;
      e.is_end = e.name == "END";
      e.name_problem = card_name(e.name);
      e.date = is_date_keyword(e.name, e.info->datatype);
      e.named = true;
    }
    if (e.is_end) continue;
    const int datatype = e.info->datatype;
    const std::string_view value = e.constant ? std::string_view(e.value) : std::string_view(value_text);
    if (e.info->optional == KW_OPTIONAL && !has_non_blank(value)) continue;  // no card
    auto add = [&](const Problem &p) {
      kw::checks::add(out, finding(p.rule, header_, group + 1, e.name, shown_value(datatype, value), p.text));
    };
    if (!e.in_table) add({rule::kNotInTable, std::string(kNoValueReaches) + "the card gets its definition's default"});
    if (e.name_problem) add(*e.name_problem);
    if (e.constant) {
      if (!e.judged) {
        for (const MaybeProblem &p : {missing_value(datatype, e.info->optional, value), card_value(datatype, value),
                                      e.date ? date_value(datatype, value) : MaybeProblem()})
          if (p) e.value_problems.push_back(*p);
        e.judged = true;
      }
      for (const Problem &p : e.value_problems) add(p);
    } else {
      if (!plainly_passes(datatype, value)) {
        if (MaybeProblem p = missing_value(datatype, e.info->optional, value)) add(*p);
        if (MaybeProblem p = card_value(datatype, value)) add(*p);
      }
      if (e.date) {
        if (MaybeProblem p = date_value(datatype, value)) add(*p);
      }
    }
  }
}

void row_findings(const KW_HEADERS &header, int group, KW_FINDINGS *out) {
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    const KW_INFO *info = entry->kw_info;
    if (info == nullptr) continue;
    EntryValue v;
    entry_value(*entry, group, v);
    const bool real = info->datatype == KW_TYPE_REAL4 || info->datatype == KW_TYPE_REAL8;
    auto add = [&](const Rule &rule, std::string_view value, std::string text) {
      kw::checks::add(out, finding(rule, header, group + 1, std::string(v.name), shown_value(info->datatype, value),
                          std::move(text)));
    };
    if (!v.in_table) {
      add(rule::kNotInTable, "", std::string(kNoValueReaches) + "its column holds " + (real ? "NaN" : "0"));
    } else if (real && !has_non_blank(v.value)) {
      // NaN is how a table says "no value": right for an optional keyword.
      if (info->optional != KW_OPTIONAL) {
        add(rule::kRequiredBlank, v.value, "required, but has neither a value nor a default; its column holds NaN");
      }
    } else if (MaybeProblem p = column_value(info->datatype, v.value)) {
      add(p->rule, v.value, p->text);
    }
  }
}

void column_findings(const KW_HEADERS &header, KW_FINDINGS *out) {
  std::map<std::string, int> first;
  int column = 0;
  for (const KW_ORDER *entry = header.first_keyword; entry != nullptr; entry = entry->next) {
    ++column;
    if (entry->kw_info == nullptr) continue;
    const std::string name = column_name(entry->kw_info->comment);
    if (name.empty()) continue;
    auto [it, inserted] = first.try_emplace(name, column);
    if (inserted) continue;
    kw::checks::add(out, finding(rule::kColumnNameTwice, header, 0, entry->kw_info->keyword, "",
                        "column " + std::to_string(column) + " is named " + name + " like column " +
                            std::to_string(it->second) + "; FITS readers cannot tell the two apart"));
  }
}

std::string finding_line(const KW_FINDING &f) {
  const std::string text = f.text != nullptr ? f.text : "";
  const std::string keyword = f.keyword != nullptr ? f.keyword : "";
  if (f.header >= 0) {
    const std::string extname = f.extname != nullptr ? f.extname : "";
    return std::string(f.source != nullptr ? f.source : "") + "[" + std::to_string(f.header) +
           (extname.empty() ? "" : " " + extname) + "]: " + keyword + ": " + text;
  }
  if (f.rule >= KW_RULES_FILES && f.rule < KW_RULES_SOURCES) {
    // A finding of a file as a whole (one that cannot be read), of no header.
    return std::string(f.source != nullptr ? f.source : "") + ": " + text;
  }
  return "header " + std::string(f.layout != nullptr ? f.layout : "") +
         (f.frame > 0 ? ", frame " + std::to_string(f.frame) : std::string()) + ", keyword " + keyword +
         (f.frame > 0 ? ", value " + in_quotes(f.value != nullptr ? f.value : "") : std::string()) + ": " + text;
}

void report_findings(const KW_FINDINGS &list, int per_keyword) {
  std::map<std::pair<std::string, std::string>, int> seen;  // (keyword, layout) -> findings
  for (const KW_FINDING &f : list.records) {
    if (++seen[{f.keyword, f.layout}] > per_keyword) continue;
    MSGRPT_report_c("W", finding_line(f).c_str(), &MSGRPT_stderr);
  }
  for (const auto &[key, n] : seen) {
    if (n <= per_keyword) continue;
    const int more = n - per_keyword;
    const std::string text = "header " + key.second + ", keyword " + key.first + ": " + std::to_string(more) +
                             " more finding" + (more == 1 ? "" : "s");
    MSGRPT_report_c("W", text.c_str(), &MSGRPT_stderr);
  }
}

}  // namespace kw::checks
