// The check of a keyword values file: read as KW_load_keyword_values reads it, each
// card cut by the loader's own rule and held against the definitions and layouts in
// the store, without storing anything.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "checks/sources.h"
#include "internal/errors.h"
#include "internal/internal.h"
#include "kw_public.h"
#include "msgrpt.h"
#include "text/values_lines.h"

namespace {

using namespace kw::checks;
using namespace kw::checks::sources;
using namespace kw::text::values;

// The data types a value of a keyword is written under. With layouts loaded, those of
// the entries that name its keyword in the first header of each name (the one writes
// reach): the value goes into each of them, so it must suit each. A keyword that no
// layout names, or a check without layouts, has only its definitions to go by; they
// may belong to other instruments' headers (a name can be a string in one and a number
// in another), so the value needs to suit one of them. Fixed keywords and commentary
// aside: a fixed keyword writes its default whatever its value.
class ValueTypes {
 public:
  struct Types {
    std::vector<int> list;  // in order of first appearance
    bool each = false;      // from layouts: the value must suit every one
  };

  ValueTypes() {
    std::set<std::string> headers;
    for (const KW_HEADERS *h = KW_first_header; h != nullptr; h = h->next) {
      if (!headers.insert(h->header_name).second) continue;
      for (const KW_ORDER *e = h->first_keyword; e != nullptr; e = e->next) {
        if (e->kw_info == nullptr || e->keyword_index < 0 || e->keyword_index >= KW_get_num()) continue;
        add(KW_array[e->keyword_index].keyword, *e->kw_info, true);
      }
    }
    for (const KW_INFO *info = KW_first_info; info != nullptr; info = info->next) add(info->keyword, *info, false);
  }

  const Types *find(const std::string &name) const {
    auto it = types_.find(name);
    return it != types_.end() && !it->second.list.empty() ? &it->second : nullptr;
  }

 private:
  void add(const std::string &name, const KW_INFO &info, bool from_layout) {
    Types &t = types_[name];
    if (from_layout) {
      t.each = true;
    } else if (t.each) {
      return;  // the layouts decide
    }
    if (info.optional == KW_FIXED || info.datatype == KW_TYPE_COMMENT) return;
    if (std::find(t.list.begin(), t.list.end(), info.datatype) == t.list.end()) t.list.push_back(info.datatype);
  }
  std::map<std::string, Types> types_;
};

// A well-formed FITS string: quotes at both ends (blanks around them aside), the
// quotes inside doubled.
bool is_fits_string(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (e - b < 2 || text[b] != '\'') return false;
  for (std::size_t i = b + 1; i < e; ++i) {
    if (text[i] != '\'') continue;
    if (i + 1 < e && text[i + 1] == '\'') {
      ++i;
    } else {
      return i + 1 == e;
    }
  }
  return false;
}

// What is wrong with `value` written as a keyword `name` of `datatype`, and the rule
// that says so. A well-formed FITS string for a string of declared width gets its
// quotes twice: the header writer quotes the value itself. A value that merely starts
// with a quote is a text like any other.
MaybeProblem value_problem(const std::string &name, int datatype, const std::string &value) {
  if (datatype >= 1 && is_fits_string(value)) {
    return Problem{{kValueInFitsQuotes, 'W'},
                     "is written with FITS quotes, which the header adds again to a string of " +
                         std::to_string(datatype) + " characters: drop the quotes, or declare " + name +
                         " as \"C\" to write the value as it stands"};
  }
  return value_rule(datatype, value.substr(0, KW_VALUE_SIZE - 1));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The raw-value rule reads the token before the line's last "x". It is the token its
// author meant when it is hexadecimal digits (after an optional 0x) ending the line at
// that "x"; otherwise a number read from it comes from a word of the comment. The
// word, or "" when the raw value is a meant one or no number is read.
std::string raw_value_word(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const auto x = text.rfind('x');
  if (x == std::string::npos) return "";
  const auto blank = text.rfind(' ', x);
  if (blank == std::string::npos) return "";
  unsigned long number = 0;
  if (std::sscanf(text.substr(blank, x - blank).c_str(), "%lx", &number) != 1) return "";
  std::string token = text.substr(blank + 1, x - blank - 1);
  if (token.starts_with("0x") || token.starts_with("0X")) token = token.substr(2);
  const bool meant = x + 1 == text.size() && !token.empty() && std::all_of(token.begin(), token.end(), is_hex_digit);
  if (meant) return "";
  auto end = text.find(' ', x);
  return text.substr(blank + 1, (end == std::string::npos ? text.size() : end) - blank - 1);
}

int check_values_file(FILE *fp, const std::string &name, const KW_CHECK_OPTIONS &options, KW_FINDINGS *out) {
  const ValueTypes types;
  LineReader reader(fp);
  bool dropped = false;
  std::size_t len = 0;
  long number = 1;
  for (char *line; (line = reader.next(&len, &dropped)) != nullptr; ++number) {
    const Place at{name, number};
    if (dropped) {
      add(out, kValuesLineTooLong, 'E', at, "", "",
          "line longer than " + std::to_string(kLineSize - 1) + " characters; the rest of it is ignored");
    }
    int frame = 0;
    bool frame_read = false;
    if (const char *mark = frame_mark(line, len)) {
      frame_read = read_frame_number(mark + kDelimiterLength, &frame);
      if (!frame_read) {
        add(out, kFrameWithoutNumber, 'W', at, "", "",
            "frame line without a frame number; the cards after it stay in the previous frame");
      }
    }
    if (!is_card_line(line, len)) continue;
    if (frame_read) {
      add(out, kFrameInCard, 'W', at, "", "",
          "card line holds \", frame\": it switches to frame " + std::to_string(frame) +
              " (this card included), which in a comment is seldom meant");
    }
    // The card rule changes the line it cuts: it works on a copy.
    char copy[kLineSize + 64] = {};
    std::memcpy(copy, line, len);
    CardText c;
    if (!parse_card(copy, len, c)) {
      add(out, kCardNotParsed, 'E', at, c.name, "", "card cannot be parsed: its \" / \" stands before column 11");
      continue;
    }
    const std::string keyword = c.name;
    if (len < static_cast<std::size_t>(kValueColumn)) {
      add(out, kCardTooShort, 'W', at, keyword, "", "card ends before column 11; its value is empty");
      continue;
    }
    if (KW_access_kw(keyword.c_str()) < 0) {
      add(out, kUnknownKeyword, 'E', at, keyword, "",
          "no keyword " + keyword + " in the keyword table; the card is skipped");
      continue;
    }
    const std::string value(c.value, c.copied);
    if (c.fixed && cut_at_30(line, len)) {
      add(out, kValueCutAt30, 'E', at, keyword, value,
          "value of " + keyword +
              " runs past column 30 with no \" / \" or final \"/\" to end it; only columns 11 to 30 are kept: " +
              in_quotes(value));
    }
    if (const ValueTypes::Types *t = types.find(keyword)) {
      // The first problem, when the value must suit every type or suits none.
      std::optional<std::pair<int, Problem>> first;  // datatype, what is wrong
      bool suits_one = false;
      for (int datatype : t->list) {
        if (auto p = value_problem(keyword, datatype, value)) {
          if (!first) first.emplace(datatype, std::move(*p));
        } else {
          suits_one = true;
        }
      }
      if (first && (t->each || !suits_one)) {
        // A number is shown without the blanks that right-justify it.
        const std::string shown =
            first->first > 0 ? value : value.substr(std::min(value.find_first_not_of(' '), value.size()));
        add(out, first->second.rule.code, first->second.rule.severity, at, keyword, shown,
            "value " + in_quotes(shown) + " of " + keyword + " " + first->second.text);
      }
    }
    if (options.raw_words) {
      const std::string word = raw_value_word(std::string(line, len));
      if (!word.empty()) {
        add(out, kRawValueFromWord, 'W', at, keyword, word,
            "the raw value of " + keyword + " is read from the word " + in_quotes(word) +
                " before the line's last \"x\", not from a hexadecimal token ending the line");
      }
    }
  }
  if (std::ferror(fp)) {
    if (reader.read_failed()) errno = reader.read_errno();
    const std::string text = "Failed to read the keyword values file " + name;
    kw::report_error(text);
    MSGRPT_add_and_rpt_sysmsg_c("E", &MSGRPT_stderr);
    kw::note_system_reason();
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" int KW_check_values_file(FILE *fp, const char *name, const KW_CHECK_OPTIONS *options,
                                    KW_FINDINGS *findings) {
  return kw::Call::run("KW_check_values_file", -1, [](int r) { return r != 1; }, [&] {
    if (fp == nullptr) {
      MSG_append_c("E", "KW_check_values_file: no values file (null stream)");
      kw::note_error("KW_check_values_file: no values file (null stream)");
      return -1;
    }
    KW_CHECK_OPTIONS o{};
    if (options != nullptr) o = *options;
    return check_values_file(fp, name != nullptr ? name : "", o, findings);
  });
}
