// The checks of keyword sources and values files: their rule codes and what they share.
#pragma once

#include <string>
#include <string_view>

#include "checks/findings.h"
#include "checks/value_rules.h"
#include "kw_public.h"

namespace kw::checks::sources {

// Rules of definitions and layouts, from files or the database (300-399).
enum SourceRule {
  kLineTooLong = 301,
  kLineHoldsNul = 302,
  kFieldTooWide = 303,
  kTypeLoadsAsInteger = 304,
  kDefaultsDiffer = 305,
  kNameCutByCard = 307,
  kLayoutMatchesNothing = 308,
  kKeywordNotInTable = 309,
  kHeaderComesBack = 310,
  kTableColumnsAlike = 311,
};

// Rules of values files (400-499).
enum ValuesFileRule {
  kValuesLineTooLong = 401,
  kFrameWithoutNumber = 402,
  kFrameInCard = 403,
  kCardNotParsed = 404,
  kCardTooShort = 405,
  kUnknownKeyword = 406,
  kValueCutAt30 = 407,
  kValueInFitsQuotes = 408,
  kRawValueFromWord = 410,
};

// Where a finding is: a file and a line of it (line from 1), or a database row (line 0).
struct Place {
  std::string source;
  long line = 0;

  // "file:line", or the row's name: how findings that name another place show it.
  std::string shown() const { return line > 0 ? source + ":" + std::to_string(line) : source; }
};

// Appends one finding. Severity "E" for what a load loses or refuses, "W" for what it
// takes other than meant.
void add(KW_FINDINGS *out, int rule, char severity, const Place &at, std::string keyword, std::string value,
         std::string text, std::string layout = "");

// What the rule of values (KW_check_value's) says of `value` as a value of `datatype`:
// the rule broken, with its code and severity, and words that follow "default 'V' of
// NAME " or "value 'V' of NAME "; nothing when the value suits its type.
MaybeProblem value_rule(int datatype, const std::string &value);

}  // namespace kw::checks::sources
